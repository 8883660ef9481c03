/*
 * Checks the network diagnosis from both ends: the findings drawn from a set of facts, and the
 * code that collects such facts from the system. The findings cases touch no network. Their rows
 * build on the machine described by farmOffice(), change some fields, and name the findings wanted
 * and the exact number of problems. The port cases hold a real loopback socket, in this process or
 * in a forked child, and ask probeListenPort() who has it. The parser cases feed in text in the
 * form of /proc/net/udp, /proc/net/route and an nft ruleset, including broken and overlong text.
 */
#include "core/diagnostics/network_check.h"
#include "tests/support/free_port.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Lets these types be columns of a test table. The macro has to stand at global scope, hence its
// place ahead of the unnamed namespace.
Q_DECLARE_METATYPE(NetworkCheckInputs)
Q_DECLARE_METATYPE(ListenPortState::Holder)

namespace {

using Holder = ListenPortState::Holder;

// Describes an interface the way the check sees it. Addresses are numbers in host order, and the
// text must be a full dotted address because the parsed result is used without a check.
Ipv4Interface interface(const char *name, const char *address, int prefix, bool up = true)
{
    Ipv4Interface made;
    made.name = QString::fromLatin1(name);
    made.address = *parseDottedIPv4(QString::fromLatin1(address));
    made.prefixLength = prefix;
    made.loopback = made.address >> 24 == 127;
    if (!made.loopback)
        made.broadcast = made.network() | ~made.netmask();
    made.up = up;
    return made;
}

Ipv4Route route(const char *destination, int prefix, const char *gateway)
{
    Ipv4Route made;
    made.interfaceName = QStringLiteral("eth0");
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++. For 24
    // the shift is 8, which gives 0xFFFFFF00.
    made.mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
    made.destination = *parseDottedIPv4(QString::fromLatin1(destination)) & made.mask;
    made.gateway = *parseDottedIPv4(QString::fromLatin1(gateway));
    made.up = true;
    return made;
}

// A machine on 10.77.0.0/24 with the default settings, where nothing
// answered in three seconds of listening.
NetworkCheckInputs farmOffice()
{
    NetworkCheckInputs in;
    in.settingsPath = QStringLiteral("/home/op/.config/Roostwick/Roostwick.conf");
    in.interfaces = {interface("lo", "127.0.0.1", 8), interface("eth0", "10.77.0.5", 24)};
    in.routes = {route("0.0.0.0", 0, "10.77.0.1"), route("10.77.0.0", 24, "0.0.0.0")};
    in.listenPort.holder = Holder::Free;
    // The rules could be read and mention none of the ports, so the firewall gives no hint unless
    // a row changes this.
    in.firewall.toolFound = true;
    in.firewall.readable = true;
    in.listened = true;
    in.secondsListened = 3;
    in.controllersAnswered = 0;
    return in;
}

// Takes the inputs by value and returns the changed copy, so calls can be nested in a row and the
// shared base stays as it is.
NetworkCheckInputs withDiscovery(NetworkCheckInputs in, QList<QByteArray> addresses,
                                 bool all = false)
{
    in.link.discoveryAddresses = std::move(addresses);
    in.link.discoverOnAllInterfaces = all;
    return in;
}

// Adds controllers that answered: each has 3 datagrams used and none dropped. Senders, list and
// number are set together so that they agree. With an empty list nobody has answered.
NetworkCheckInputs answered(NetworkCheckInputs in, QList<QByteArray> controllers)
{
    for (const QByteArray &address : controllers)
        in.senders.append({address, 3, 0});
    in.listedAddresses = controllers;
    in.controllersAnswered = int(controllers.size());
    return in;
}

// The order every report keeps.
const QStringList SubjectOrder{QStringLiteral("settings"),   QStringLiteral("interfaces"),
                               QStringLiteral("discovery"),  QStringLiteral("controllerAddresses"),
                               QStringLiteral("listenPort"), QStringLiteral("firewall"),
                               QStringLiteral("senders"),    QStringLiteral("controllers"),
                               QStringLiteral("focus")};

// Puts the whole report into one text for failure messages, so that a failed row shows what was
// found instead.
QString shown(const QList<NetworkFinding> &findings)
{
    QString text;
    for (const NetworkFinding &finding : findings)
        text += QStringLiteral("\n  %1 %2: %3")
                    .arg(QString::fromLatin1(findingLevelName(finding.level)), finding.subject,
                         finding.text);
    return text;
}

// A process of its own, holding `fd` until it is killed.
pid_t holdInChild(int fd)
{
    // The child inherits the socket through fork(), and the parent then closes its own copy, which
    // leaves the child as the only holder. The child never returns into the test: pause() ends
    // after a handled signal, hence the loop. If fork() fails, -1 is returned and the socket is
    // closed all the same.
    const pid_t child = ::fork();
    if (child == 0) {
        for (;;)
            ::pause();
    }
    ::close(fd);
    return child;
}

// Returns a bound socket that the caller has to close, or -1. Address and port are given in host
// order and converted here.
int boundUdpSocket(quint32 address, quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    // bind() is tried only on a valid socket. If it fails the socket is closed, so -1 never leaves
    // a descriptor behind.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks the system instead of using the file name, because the kernel keeps only 15 bytes: a
// program called tst_network_check would show as tst_network_che.
QString ownProcessName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                          : QString();
}

} // namespace

class TestNetworkCheck : public QObject
{
    Q_OBJECT
private slots:
    void findings_data();
    void findings();

    void listenPortHolder_data();
    void listenPortHolder();
    void unusableListenSettings_data();
    void unusableListenSettings();

    void procNetUdp_data();
    void procNetUdp();
    void procNetRoute();
    void firewallRules_data();
    void firewallRules();
};

// Each expectation is "level subject: words the text holds"; every other
// finding may say what it likes, but only the problems listed may be there.
void TestNetworkCheck::findings_data()
{
    // The whole set of facts is one column, so a row can change any of it without further columns.
    QTest::addColumn<NetworkCheckInputs>("inputs");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("problems");

    const NetworkCheckInputs office = farmOffice();

    // Four expectations speak of discovery, but only 2 problems are allowed: they are parts of one
    // discovery finding, and the other problem is the silence of the controllers.
    QTest::newRow("default address on another network")
        << office
        << QStringList{QStringLiteral("ok interfaces: eth0 10.77.0.5/24, broadcast 10.77.0.255"),
                       QStringLiteral("problem discovery: 192.168.5.255"),
                       QStringLiteral("problem discovery: 10.77.0.0/24 (eth0)"),
                       QStringLiteral(
                           "problem discovery: set link/discoveryAddress to 10.77.0.255 (or "
                           "all) in /home/op/.config/Roostwick/Roostwick.conf"),
                       QStringLiteral("problem discovery: link/controllerAddresses"),
                       QStringLiteral("problem controllers: discovery to 192.168.5.255 reaches no "
                                      "network here")}
        << 2;
    QTest::newRow("broadcast of this network, a controller answered")
        << answered(withDiscovery(office, {"10.77.0.255"}), {"10.77.0.21"})
        << QStringList{QStringLiteral("ok discovery: 10.77.0.0/24 on eth0"),
                       QStringLiteral("ok senders: 10.77.0.21: 3 datagrams"),
                       QStringLiteral("ok controllers: 1 controller answered")}
        << 0;
    {
        NetworkCheckInputs onlyLoopback = withDiscovery(office, {"10.99.0.255"});
        onlyLoopback.interfaces = {interface("lo", "127.0.0.1", 8)};
        onlyLoopback.routes.clear();
        QTest::newRow("only loopback here")
            << onlyLoopback
            << QStringList{QStringLiteral("problem discovery: 127.0.0.0/8 (lo)"),
                           QStringLiteral("problem discovery: set link/discoveryAddress to "
                                          "127.255.255.255 in"),
                           QStringLiteral("note interfaces: Only loopback is up")}
            << 2;
        // "All" does not count loopback, so with no other interface up there is nowhere to send
        // and the setting itself becomes the problem.
        NetworkCheckInputs allOnLoopback = withDiscovery(onlyLoopback, {}, true);
        QTest::newRow("all, with only loopback up")
            << allOnLoopback << QStringList{QStringLiteral("problem discovery: all")} << 2;
        // The same machine is in order once the loopback broadcast is set and something answers
        // there.
        QTest::newRow("loopback broadcast")
            << answered(withDiscovery(onlyLoopback, {"127.255.255.255"}), {"127.0.0.2"})
            << QStringList{QStringLiteral("ok discovery: 127.255.255.255 stays on this machine")}
            << 0;
    }
    {
        // "All" becomes one broadcast address for each network, here eth0 and wlan0; lo adds none.
        NetworkCheckInputs twoNetworks = answered(withDiscovery(office, {}, true), {"10.77.0.9"});
        twoNetworks.interfaces.append(interface("wlan0", "192.168.1.20", 24));
        QTest::newRow("all, two networks")
            << twoNetworks
            << QStringList{QStringLiteral("ok discovery: all stands for 10.77.0.255, "
                                          "192.168.1.255")}
            << 0;
    }
    {
        // The address fits wlan0, so the advice must not be to change it but to say that the
        // interface is down.
        NetworkCheckInputs down = withDiscovery(office, {"192.168.1.255"});
        down.interfaces.append(interface("wlan0", "192.168.1.20", 24, false));
        QTest::newRow("the interface for the address is down")
            << down
            << QStringList{QStringLiteral("note interfaces: wlan0 192.168.1.20/24, broadcast "
                                          "192.168.1.255, down"),
                           QStringLiteral("problem discovery: through wlan0, which is down")}
            << 2;
    }
    {
        // The empty list means that nobody answered. That silence is the one problem in this row,
        // since both controller addresses can be reached.
        NetworkCheckInputs behindRouter = answered(withDiscovery(office, {"10.77.0.255"}), {});
        behindRouter.link.controllerAddresses = {QStringLiteral("203.0.113.7"),
                                                 QStringLiteral("farm-gate")};
        behindRouter.resolvedControllerAddresses = {"10.77.0.30"};
        QTest::newRow("controller addresses through a gateway and a name")
            << behindRouter
            << QStringList{QStringLiteral("ok controllerAddresses: 203.0.113.7 is reached "
                                          "through gateway 10.77.0.1 on eth0"),
                           QStringLiteral("ok controllerAddresses: 10.77.0.30 is in 10.77.0.0/24"),
                           QStringLiteral("note controllerAddresses: answers to UDP port 4444 "
                                          "(link/controllerPort) of the address the request came "
                                          "from, not to its source port"),
                           QStringLiteral("problem controllers: No controller answered in 3 s")}
            << 1;
        NetworkCheckInputs noRoute = behindRouter;
        noRoute.routes.clear();
        noRoute.link.controllerAddresses = {QStringLiteral("203.0.113.7")};
        noRoute.resolvedControllerAddresses.clear();
        QTest::newRow("controller address without a route")
            << noRoute
            << QStringList{QStringLiteral("problem controllerAddresses: No network or route of "
                                          "this machine reaches 203.0.113.7"),
                           QStringLiteral("problem controllers: no controller address can be "
                                          "reached")}
            << 2;
        // The failed lookup arrives as a name with its reason, and the finding must pass both on.
        NetworkCheckInputs unresolved = noRoute;
        unresolved.link.controllerAddresses = {QStringLiteral("farm-gate")};
        unresolved.unresolvedControllerNames = {
            QStringLiteral("farm-gate: Name or service not known")};
        QTest::newRow("a name that does not resolve")
            << unresolved
            << QStringList{QStringLiteral("problem controllerAddresses: farm-gate: Name or "
                                          "service not known; check the name")}
            << 2;
    }
    {
        // With listened set to false nobody could have been heard. Senders and controllers then
        // become notes, and the held port is the only problem.
        NetworkCheckInputs held = withDiscovery(office, {"10.77.0.255"});
        held.listenPort = {Holder::OtherProcess, QStringLiteral("socat"), 321, {}};
        held.listened = false;
        QTest::newRow("port held by another process")
            << held
            << QStringList{QStringLiteral("problem listenPort: held by socat (pid 321); stop it."),
                           QStringLiteral("note senders: nothing listened"),
                           QStringLiteral("note controllers: not known")}
            << 1;
        held.listenPort = {Holder::OurProgram, QStringLiteral("roostwick"), 4711, {}};
        QTest::newRow("port held by the window")
            << held
            << QStringList{QStringLiteral("problem listenPort: held by roostwick (pid 4711), "
                                          "another Roostwick program")}
            << 1;
        // The last value says that the port is in use. With no holder known, the finding gives a
        // command the user can run to see it.
        held.listenPort = {Holder::Unknown, {}, 0, QStringLiteral("Address already in use"), true};
        QTest::newRow("port held by someone unseen")
            << held
            << QStringList{QStringLiteral("problem listenPort: (Address already in use)"),
                           QStringLiteral("problem listenPort: sudo ss -ulpn 'sport = :4444'")}
            << 1;
        // Here the port is not in use and the bind failed for another reason, so the hint is about
        // the address setting and not about finding a holder.
        held.listenPort = {
            Holder::Unknown, {}, 0, QStringLiteral("Cannot assign requested address"), false};
        QTest::newRow("listen address not this machine's")
            << held
            << QStringList{QStringLiteral("problem listenPort: cannot be used (Cannot assign "
                                          "requested address); check link/listenAddress")}
            << 1;
        // A port held by the very program that runs the check is the normal state and must not be
        // reported as trouble.
        NetworkCheckInputs ours = answered(withDiscovery(office, {"10.77.0.255"}), {"10.77.0.2"});
        ours.listenPort = {Holder::ThisProgram, QStringLiteral("roostwick"), 99, {}};
        QTest::newRow("port held by this program")
            << ours << QStringList{QStringLiteral("ok listenPort: which this program holds")} << 0;
    }
    {
        // Rules that mention the port may or may not block it, so in all three rows the firewall
        // gives a note and adds no problem.
        NetworkCheckInputs rules = answered(withDiscovery(office, {"10.77.0.255"}), {"10.77.0.2"});
        rules.firewall.linesMentioningPorts = {QStringLiteral("udp dport 4444 drop")};
        QTest::newRow("firewall rules mention the port")
            << rules << QStringList{QStringLiteral("note firewall: udp dport 4444 drop")} << 0;
        // The tool is there but its rules could not be read, so the user is given the command to
        // look at them.
        rules.firewall = {true, false, {}};
        QTest::newRow("firewall rules unreadable")
            << rules
            << QStringList{QStringLiteral("note firewall: sudo nft list ruleset shows them (look "
                                          "for udp port 4444)")}
            << 0;
        // No tool at all. The controller port now differs from the listen port, so the note has to
        // name both; above they were both 4444 and one number was enough.
        rules.firewall = {};
        rules.link.controllerPort = 4445;
        QTest::newRow("no nft here")
            << rules
            << QStringList{QStringLiteral("note firewall: nft is not installed here"),
                           QStringLiteral("note firewall: UDP port 4444 or 4445")}
            << 0;
    }
    {
        NetworkCheckInputs heard = answered(withDiscovery(office, {"10.77.0.255"}), {"10.77.0.2"});
        // This one had 2 datagrams used but is not among the listed addresses, which is what the
        // note is about.
        heard.senders.append({"10.77.0.66", 2, 0});
        heard.senders.append({"10.77.0.5", 0, 3});
        heard.senders.append({"10.77.0.99", 0, 1});
        // Kept in step with the senders above: 3 requests from this machine and 1 wrong marker
        // from 10.77.0.99.
        heard.droppedByReason[std::size_t(DropReason::Request)] = 3;
        heard.droppedByReason[std::size_t(DropReason::WrongMarker)] = 1;
        QTest::newRow("senders, unlisted and dropped")
            << heard
            << QStringList{QStringLiteral("note senders: 10.77.0.66 answered discovery in the last "
                                          "minute but is no longer listed"),
                           QStringLiteral("ok senders: 10.77.0.5 (this machine): 3 datagrams in "
                                          "the last minute, 0 used, 3 dropped"),
                           QStringLiteral("note senders: 10.77.0.99: 1 datagram in"),
                           QStringLiteral("note senders: Dropped: 1 (wrong marker); 3 (a request, "
                                          "not a reply).")}
            << 0;
        NetworkCheckInputs full = heard;
        full.link.maxControllers = 1;
        QTest::newRow("a full list leaves a controller out")
            << full
            << QStringList{QStringLiteral("note senders: 10.77.0.66 answered discovery but is not "
                                          "in the list: it holds at most 1 controllers")}
            << 0;
        // The 4 senders from before and 40 new ones make 44. Summing up 28 leaves 16 that are not,
        // and as each of the 28 sent one datagram, the two numbers are equal.
        NetworkCheckInputs flood = heard;
        for (int i = 0; i < 40; ++i)
            flood.senders.append({"127.2.0." + QByteArray::number(i), 0, 1});
        QTest::newRow("a flood of senders is summed up")
            << flood << QStringList{QStringLiteral("note senders: 28 more senders: 28 datagrams")}
            << 0;
    }
    {
        NetworkCheckInputs silent =
            answered(withDiscovery(office, {"10.77.0.255"}), {"10.77.0.21"});
        // After name and address come whether it is signed in and how many seconds a sign-in has
        // gone unanswered. A fifth value, used below, is the seconds of silence since it signed
        // in.
        silent.focus = FocusState{QStringLiteral("Coop 1"), "10.77.0.21", false, 12};
        QTest::newRow("sign-in unanswered")
            << silent
            << QStringList{QStringLiteral("problem focus: Coop 1 (10.77.0.21) has not answered its "
                                          "sign-in for 12 seconds"),
                           QStringLiteral("problem focus: link/sharedKey in "
                                          "/home/op/.config/Roostwick/Roostwick.conf"),
                           QStringLiteral("problem focus: roostwick-cli credentials set")}
            << 1;
        silent.focus = FocusState{QStringLiteral("Coop 1"), "10.77.0.21", true, 0, 7};
        QTest::newRow("signed in, then silent")
            << silent
            << QStringList{QStringLiteral("problem focus: Coop 1 (10.77.0.21) is signed in but has "
                                          "not answered for 7 seconds")}
            << 1;
        // The name has an escape character and a newline, which could steer a terminal or break
        // the report into false lines. Each becomes a question mark, and the rest of the name
        // stays.
        silent.focus = FocusState{QStringLiteral("Coop\x1b[31m\n1"), "10.77.0.21", true, 0};
        QTest::newRow("a name from the network is printable")
            << silent
            << QStringList{QStringLiteral("ok focus: Coop?[31m?1 (10.77.0.21) is signed in")} << 0;
    }
    {
        // The window has listened for 218 s; its coops answered until 40 s
        // ago and have left the list since.
        NetworkCheckInputs fallenSilent = withDiscovery(office, {"10.77.0.255"});
        // The span reported is the shorter of the time listened and the time since the last
        // answer: 40 s out of 218 s here, and 30 s in the third row.
        fallenSilent.secondsListened = 218;
        fallenSilent.secondsSinceAnswer = 40;
        fallenSilent.secondsSinceDatagram = 40;
        QTest::newRow("answers 40 s ago, after 218 s of listening")
            << fallenSilent
            << QStringList{QStringLiteral("problem controllers: No controller answered in 40 s: "),
                           QStringLiteral("note senders: No datagram arrived on UDP port 4444 in "
                                          "the last 40 s.")}
            << 1;
        // Only something that was no answer (a stray datagram) came later.
        fallenSilent.secondsSinceDatagram = 3;
        // The two findings use different figures: controllers count from the last answer, 40 s
        // ago, senders from the last datagram of any kind, 3 s ago.
        QTest::newRow("a stray datagram after the last answer")
            << fallenSilent
            << QStringList{QStringLiteral("problem controllers: No controller answered in 40 s: "),
                           QStringLiteral("note senders: in the last 3 s.")}
            << 1;
        // Heard before this listening began (the port changed since): from
        // the start of listening.
        fallenSilent.secondsListened = 30;
        QTest::newRow("the last answer came before listening began")
            << fallenSilent
            << QStringList{QStringLiteral("problem controllers: No controller answered in 30 s: ")}
            << 1;
        NetworkCheckInputs neverHeard = withDiscovery(office, {"10.77.0.255"});
        // 7509 seconds are shown as "2 h 5 min"; the 9 seconds are left out. No answer has ever
        // been noted, so the time is that of listening.
        neverHeard.secondsListened = 2 * 3600 + 5 * 60 + 9;
        QTest::newRow("nothing ever received, for hours")
            << neverHeard
            << QStringList{QStringLiteral("problem controllers: No controller answered in "
                                          "2 h 5 min: "),
                           QStringLiteral("note senders: No datagram arrived on UDP port 4444 in "
                                          "the last 2 h 5 min.")}
            << 1;
        NetworkCheckInputs longSilent =
            answered(withDiscovery(office, {"10.77.0.255"}), {"10.77.0.21"});
        // 3659 seconds are 1 hour and no full minute, so the text says "1 h" with no "0 min". The
        // expected words run on past it to make sure of that.
        longSilent.focus = FocusState{QStringLiteral("Coop 1"), "10.77.0.21", true, 0, 3600 + 59};
        QTest::newRow("signed in, silent for over an hour")
            << longSilent
            << QStringList{QStringLiteral("problem focus: Coop 1 (10.77.0.21) is signed in but has "
                                          "not answered for 1 h; the states")}
            << 1;
    }
    {
        // The two problems are the short key and the silent controllers. The check must not blame
        // the key for the silence, and the notice about the file adds no problem.
        NetworkCheckInputs unusable = withDiscovery(office, {"10.77.0.255"});
        unusable.settingsProblems = {{QStringLiteral("settings/link/sharedKey"),
                                      QStringLiteral("The shared key is short.")}};
        unusable.settingsNotices = {
            {QStringLiteral("settings/fileReadable"), QStringLiteral("Others can read the file.")}};
        QTest::newRow("a bad shared key explains no silence")
            << unusable
            << QStringList{QStringLiteral("problem settings: The shared key is short."),
                           QStringLiteral("note settings: Others can read the file."),
                           QStringLiteral("problem controllers: nothing found here explains it")}
            << 2;
        // The third problem is the setting itself. It is counted although the expected texts do
        // not list it.
        unusable = withDiscovery(office, {});
        unusable.settingsProblems = {{QStringLiteral("settings/link/discoveryAddress"),
                                      QStringLiteral("The setting is \"x\".")}};
        QTest::newRow("an unusable discovery setting")
            << unusable
            << QStringList{QStringLiteral("problem discovery: No discovery request is sent"),
                           QStringLiteral("problem controllers: link/discoveryAddress cannot be "
                                          "used; no discovery request is sent")}
            << 3;
    }
}

// Checks each report in three ways: form and order of all findings, the presence of each expected
// one, and the number of problems.
void TestNetworkCheck::findings()
{
    QFETCH(NetworkCheckInputs, inputs);
    QFETCH(QStringList, expected);
    QFETCH(int, problems);

    const QList<NetworkFinding> findings = networkFindings(inputs);
    const QString report = shown(findings);
    int problemsFound = 0;
    // Starts at the first subject. An unknown subject has the index -1 and so fails the order
    // check as well; equal indexes pass, because one subject may have several findings.
    qsizetype lastSubject = 0;
    for (const NetworkFinding &finding : findings) {
        // A finding has to fit on one line and must not carry an escape character, whatever names
        // from the network went into it.
        QVERIFY2(!finding.text.isEmpty() && !finding.text.contains(QLatin1Char('\n')) &&
                     !finding.text.contains(QChar(0x1b)),
                 qPrintable(report));
        const qsizetype subject = SubjectOrder.indexOf(finding.subject);
        QVERIFY2(subject >= lastSubject, qPrintable(QStringLiteral("order:") + report));
        lastSubject = subject;
        if (finding.level == NetworkFinding::Level::Problem)
            ++problemsFound;
    }
    for (const QString &expectation : expected) {
        // Splits the expectation at the first space and the first ": ". In "ok discovery: all"
        // these are at 2 and 12, which gives the level "ok", the 9 letters of "discovery", and the
        // words from 14 on. Colons further on stay part of the words.
        const qsizetype space = expectation.indexOf(QLatin1Char(' '));
        const qsizetype colon = expectation.indexOf(QStringLiteral(": "));
        const QString level = expectation.left(space);
        const QString subject = expectation.mid(space + 1, colon - space - 1);
        const QString words = expectation.mid(colon + 2);
        // Level, subject and words must all fit the same finding; matches spread over several do
        // not count.
        const bool found =
            std::any_of(findings.cbegin(), findings.cend(), [&](const NetworkFinding &finding) {
                return QString::fromLatin1(findingLevelName(finding.level)) == level &&
                       finding.subject == subject && finding.text.contains(words);
            });
        QVERIFY2(found,
                 qPrintable(QStringLiteral("expected \"%1\" in:%2").arg(expectation, report)));
    }
    // An exact comparison: a problem the row did not foresee fails it just as a missing one does.
    QVERIFY2(problemsFound == problems, qPrintable(report));
}

// A socket on a free loopback port, held by this process, by another process,
// or by another process that a runtime file names as one of ours.
void TestNetworkCheck::listenPortHolder_data()
{
    QTest::addColumn<QString>("heldBy");
    QTest::addColumn<QByteArray>("probedAddress");
    QTest::addColumn<Holder>("holder");

    QTest::newRow("this process, same address")
        << "this" << QByteArray("127.0.0.1") << Holder::ThisProgram;
    QTest::newRow("this process, every address probed")
        << "this" << QByteArray() << Holder::ThisProgram;
    QTest::newRow("another process") << "child" << QByteArray() << Holder::OtherProcess;
    QTest::newRow("another of our programs")
        << "ours" << QByteArray("127.0.0.1") << Holder::OurProgram;
}

// Holds a port in one of three ways, checks which holder, process number and program name the
// probe gives, then lets go and expects the port to be free.
void TestNetworkCheck::listenPortHolder()
{
    QFETCH(QString, heldBy);
    QFETCH(QByteArray, probedAddress);
    QFETCH(Holder, holder);

    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    // The runtime directory is swapped for an empty one, so files of programs really running here
    // cannot change the result.
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // A failing check returns at once, so the variable is put back by a guard. A null value means
    // it was not set before and has to be removed, not set to nothing.
    const auto restore = qScopeGuard([&] {
        if (savedRuntime.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", savedRuntime);
    });

    const quint16 port = freeUdpPort();
    QVERIFY(port != 0);
    int fd = boundUdpSocket(0x7f000001, port);
    QVERIFY(fd >= 0);
    qint64 pid = QCoreApplication::applicationPid();
    pid_t child = 0;
    if (heldBy != QLatin1String("this")) {
        child = holdInChild(fd);
        QVERIFY(child > 0);
        // holdInChild() has closed this descriptor. With -1 the guard below does not close a
        // number that may by then belong to something else.
        fd = -1;
        pid = child;
    }
    // Frees the socket and ends the child when a check fails midway. It captures by reference and
    // so sees the values of that moment; the resets further down leave it nothing to do after a
    // normal run.
    const auto stop = qScopeGuard([&] {
        if (fd >= 0)
            ::close(fd);
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    });
    // A forked child keeps the name of the process it came from, so the plain child row expects
    // this name too.
    QString program = ownProcessName();
    if (heldBy == QLatin1String("ours")) {
        // As the window writes it (core/system/runtime_file.h), for the child.
        QVERIFY(QDir(runtime.path()).mkpath(QStringLiteral("roostwick")));
        // The process number is part of the file name and is repeated in the content; both must be
        // the child's.
        QFile file(runtime.filePath(QStringLiteral("roostwick/roostwick-%1").arg(pid)));
        // mkpath() leaves the access rights to the umask, so they are set to the owner alone here.
        QVERIFY(QFile::setPermissions(runtime.filePath(QStringLiteral("roostwick")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // One key and value to a line. Address and port are those of the socket the child really
        // holds, so the file and the system tell the same story.
        file.write("program=roostwick\npid=" + QByteArray::number(pid) +
                   "\nlistenAddress=127.0.0.1\nlistenPort=" + QByteArray::number(port) +
                   "\nsendPort=4444\nstarted=2026-12-14T14:48:45Z\n");
        // Closing writes out the buffered content before the probe reads the file.
        file.close();
        // The name now comes from the runtime file and no longer from the process, whose own name
        // is that of the test.
        program = QStringLiteral("roostwick");
    }

    const ListenPortState state = probeListenPort(probedAddress, port);
    QCOMPARE(state.holder, holder);
    QCOMPARE(state.pid, pid);
    QCOMPARE(state.program, program);

    // Once let go, the port is free.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    // kill() returns before the process is gone. Waiting for it makes sure that its socket is
    // closed before the port is probed again, and leaves no zombie.
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        child = 0;
    }
    QCOMPARE(probeListenPort(probedAddress, port).holder, Holder::Free);
}

void TestNetworkCheck::unusableListenSettings_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<Holder>("holder");

    QTest::newRow("no port") << QByteArray() << 0 << Holder::NotConfigured;
    // Some system functions take "127.1" as short for 127.0.0.1. Here an address needs all four
    // parts, so this counts as none.
    QTest::newRow("no address") << QByteArray("127.1") << 4444 << Holder::NotConfigured;
    // Not an address of this machine: the bind fails for another reason,
    // which is said as it is.
    QTest::newRow("an address not here")
        << QByteArray("203.0.113.9") << int(freeUdpPort()) << Holder::Unknown;
}

void TestNetworkCheck::unusableListenSettings()
{
    QFETCH(QByteArray, address);
    QFETCH(int, port);
    QFETCH(Holder, holder);

    const ListenPortState state = probeListenPort(address, quint16(port));
    QCOMPARE(state.holder, holder);
    // An error text comes only with a bind that was tried and failed. Settings that cannot be used
    // are reported by the holder value alone.
    QCOMPARE(state.error.isEmpty(), holder != Holder::Unknown);
    // None of these rows has a port that is taken, and the flag must not suggest one.
    QVERIFY(!state.inUse);
}

void TestNetworkCheck::procNetUdp_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("sockets"); // "address:port inode uid"

    // The first line of the file names its columns and must not turn into an entry.
    const QByteArray heading = "   sl  local_address rem_address   st tx_queue rx_queue tr "
                               "tm->when retrnsmt   uid  timeout inode ref pointer drops\n";
    // Addresses are in hex with their bytes reversed, as a little-endian machine prints them:
    // 0100007F is 127.0.0.1. Ports are plain hex: 115C is 4444 and A2D1 is 41681.
    QTest::newRow("two sockets")
        << heading + "  123: 0100007F:115C 00000000:0000 07 00000000:00000000 00:00000000 "
                     "00000000  1000        0 45678 2 0000000000000000 0\n"
                     " 4567: 00000000:A2D1 00000000:0000 07 00000000:00000000 00:00000000 "
                     "00000000     0        0 99 2 0000000000000000 0\n"
        << QStringList{QStringLiteral("127.0.0.1:4444 45678 1000"),
                       QStringLiteral("0.0.0.0:41681 99 0")};
    QTest::newRow("no trailing newline, an address of a network")
        << heading + "  1: 0A4D000A:115C 00000000:0000 07 00000000:00000000 00:00000000 "
                     "00000000  1000        0 7"
        << QStringList{QStringLiteral("10.0.77.10:4444 7 1000")};
    // One fault to a line: it ends before the user id, the address has a G, the port has five
    // digits, the user id is no number, and the inode does not fit in 64 bits.
    QTest::newRow("lines that do not parse are skipped")
        << heading + "  1: 0100007F:115C\n"
                     "  2: 0100007G:115C 00000000:0000 07 0:0 0:0 0 1000 0 8\n"
                     "  3: 0100007F:1115C 00000000:0000 07 0:0 0:0 0 1000 0 8\n"
                     "  4: 0100007F:115C 00000000:0000 07 0:0 0:0 0 x 0 8\n"
                     "  5: 0100007F:115C 00000000:0000 07 0:0 0:0 0 1000 0 99999999999999999999\n"
        << QStringList{};
    QTest::newRow("empty") << QByteArray() << QStringList{};
}

void TestNetworkCheck::procNetUdp()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, sockets);

    QStringList parsed;
    // Each entry is written in the form the table uses, so order and number of entries are
    // compared along with the values.
    for (const UdpSocketEntry &entry : parseProcNetUdp(text))
        parsed.append(QStringLiteral("%1:%2 %3 %4")
                          .arg(QString::fromLatin1(dottedIPv4(entry.localAddress)))
                          .arg(entry.localPort)
                          .arg(entry.inode)
                          .arg(entry.uid));
    QCOMPARE(parsed, sockets);
    // Bounded however long the text.
    QByteArray many = text;
    // Fifty more lines leave well over ten even if the first of them is taken for the heading, or
    // runs on from a last line that had no newline.
    for (int i = 0; i < 50; ++i)
        many += "  1: 0100007F:115C 00000000:0000 07 0:0 0:0 0 1000 0 8\n";
    QCOMPARE(parseProcNetUdp(many, 10).size(), 10);
}

void TestNetworkCheck::procNetRoute()
{
    const QByteArray text =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t01004D0A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t00004D0A\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "wg0\t0000A8C0\t00000000\t0000\t0\t0\t0\t0000FFFF\t0\t0\t0\n";
    const QList<Ipv4Route> routes = parseProcNetRoute(text);
    QCOMPARE(routes.size(), 3);
    QCOMPARE(routes[0].gateway, *parseDottedIPv4(QStringLiteral("10.77.0.1")));
    // The default route has the mask 0, which leaves nothing to compare, so any address matches.
    QVERIFY(routes[0].up && routes[0].matches(*parseDottedIPv4(QStringLiteral("203.0.113.7"))));
    QCOMPARE(routes[1].destination, *parseDottedIPv4(QStringLiteral("10.77.0.0")));
    QCOMPARE(routes[1].gateway, 0u);
    QVERIFY(routes[1].matches(*parseDottedIPv4(QStringLiteral("10.77.0.200"))));
    QVERIFY(!routes[1].matches(*parseDottedIPv4(QStringLiteral("10.77.1.2"))));
    QCOMPARE(routes[2].interfaceName, QStringLiteral("wg0"));
    // A route that is down is still returned, so whoever uses the list has to look at this flag.
    QVERIFY(!routes[2].up);
}

void TestNetworkCheck::firewallRules_data()
{
    QTest::addColumn<QByteArray>("ruleset");
    QTest::addColumn<QStringList>("lines");

    // Opening lines of a ruleset that name no port. None of them may turn up in a result.
    const QByteArray table = "table inet filter {\n\tchain input {\n\t\ttype filter hook input "
                             "priority filter; policy accept;\n";
    // Lines are given back in their order and without the tabs in front. A port counts when it is
    // a member of a set, too, and for TCP as well as UDP.
    QTest::newRow("the port alone and in a set")
        << table + "\t\tudp dport 4444 drop\n\t\ttcp dport { 22, 4444 } accept\n\t}\n}\n"
        << QStringList{QStringLiteral("udp dport 4444 drop"),
                       QStringLiteral("tcp dport { 22, 4444 } accept")};
    // 44440 and 14444 contain 4444 but are other numbers. In the address it follows a dot, and in
    // the length rule the number stands alone but is not a port.
    QTest::newRow("longer numbers, addresses and lines without ports")
        << table + "\t\tudp dport 44440 drop\n\t\tip saddr 10.4.44.4444 drop\n\t\tmeta length "
                   "4444 drop\n\t\tudp sport 14444 drop\n"
        << QStringList{};
    // A source port counts as much as a destination port.
    QTest::newRow("the other port") << table + "\t\tudp sport 4445 accept\n"
                                    << QStringList{QStringLiteral("udp sport 4445 accept")};
    // The escape character becomes a question mark, as in the names from the network, because
    // these lines are printed in the report.
    QTest::newRow("control characters") << QByteArray("udp dport 4444 \x1b[2J drop\n")
                                        << QStringList{QStringLiteral("udp dport 4444 ?[2J drop")};
}

void TestNetworkCheck::firewallRules()
{
    QFETCH(QByteArray, ruleset);
    QFETCH(QStringList, lines);

    // Both ports are asked for in every row, so the rows that expect nothing rule out matches for
    // either.
    QCOMPARE(rulesMentioningPorts(ruleset, {4444, 4445}), lines);
    QByteArray many;
    for (int i = 0; i < 100; ++i)
        many += "udp dport 4444 counter drop\n";
    // All 100 lines match, but a large ruleset must not flood the report, so at most 8 are kept.
    QVERIFY(rulesMentioningPorts(many, {4444}).size() <= 8);
}

// An application object without a GUI is enough here. The moc output follows because the test
// class is defined in this source file.
QTEST_GUILESS_MAIN(TestNetworkCheck)
#include "tst_network_check.moc"
