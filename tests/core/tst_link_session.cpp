/*
 * Checks how a link session sorts incoming datagrams, opens its sockets and finds its controllers.
 * Most cases build a LinkSession on a silent configuration, pass it datagrams through route()
 * along with a sender address, and compare what reached the Heard receiver with what the session's
 * DatagramCounters hold. The socket cases use real UDP ports on loopback addresses, so a datagram
 * takes the whole way from the kernel to the receiver. Focus is set on the worker, so
 * startWorker() has to come before focusOn(). Results that arrive later are awaited with the QTRY_
 * macros, which run the event loop while they wait.
 */
#include "core/diagnostics/network_check.h"
#include "core/session/link_session.h"
#include "core/trust/problem_texts.h"
#include "link/coop_info.h"
#include "link/datagram_counters.h"
#include "link/fixed_text.h"
#include "link/update_task.h"
#include "tests/support/frames.h"
#include "tests/support/free_port.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <chrono>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A front end that remembers what reached it.
struct Heard : LinkSession::Receiver
{
    QList<QByteArray> discoveredFrom;
    int tokens = 0;
    // Replies from the controller in focus land here, through the reference focusReplies() gives
    // out. A field that is still unset proves that no such reply was let through.
    StatusCollector status;

    void discoveryReported(const Reply &, QByteArrayView sender) override
    {
        // The view does not own its bytes, so the list keeps a copy that outlives the call.
        discoveredFrom.append(sender.toByteArray());
    }
    void tokenReported(const Reply &) override { ++tokens; }
    void credentialsNeeded() override { ++credentialRequests; }
    FocusReplies &focusReplies() override { return status; }
    // Counted apart from the tokens, because an empty token raises both numbers.
    int credentialRequests = 0;
};

// A link that sends nothing: no discovery address, no controller port.
LinkConfig silentLink()
{
    LinkConfig config;
    config.discoveryAddresses.clear();
    config.controllerPort = 0;
    // With port 0, open() ends in NotConfigured. Tests that listen put a free port here first.
    config.listenPort = 0;
    // A short pause lets two cycles pass well within the five seconds a QTRY_ macro waits by
    // default.
    config.cyclePause = std::chrono::milliseconds(50);
    return config;
}

// A link that signs in: its requests go to a loopback port where nothing
// listens.
LinkConfig signingInLink()
{
    LinkConfig config = silentLink();
    // Unlike port 0, this gives the worker somewhere to send its sign-in, so a token can become
    // awaited without a real controller.
    config.controllerPort = freeUdpPort();
    config.sharedKey = "0123456789abcdef";
    return config;
}

// Makes the controller at this address the one whose replies count. It goes through
// session.worker() without a check, so the worker must have been started.
void focusOn(LinkSession &session, const char *address)
{
    // The empty braces value-initialise the struct, so the fields not set below have defined
    // values too.
    SCoopInfo coop{};
    copyToField(coop.szName, "Barn");
    copyToField(coop.szAddress, address);
    session.worker()->SetInFocusCoop(&coop);
}

// Log lines of roostwick.link while a test runs.
QStringList g_linkLines;
// A message handler is a plain function and can capture nothing, so its state is global. This
// pointer is set when the log test installs keepLinkLines() and is used to put the old handler
// back.
QtMessageHandler g_previousHandler = nullptr;

// Lines of other categories go on to the handler that was there before, so the test's own output
// is not swallowed while this one is installed.
void keepLinkLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (context.category && QByteArrayView(context.category) == "roostwick.link")
        g_linkLines.append(text);
    else
        g_previousHandler(type, context, text);
}

// This process's name as the system shows it (cut to 15 bytes).
QString ownProcessName()
{
    // The kernel ends the name with a newline, which trimmed() removes. If the file cannot be
    // opened the name is empty.
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                          : QString();
}

// While it lives, no new descriptor can be opened: the limit sits at the
// lowest free one.
class NoFreeDescriptors
{
public:
    // The system hands out the lowest free descriptor number, and the limit is one above the
    // highest number allowed. If the probe gets 7, then 0 to 6 are taken, and a limit of 7 makes
    // the next open fail with "Too many open files".
    NoFreeDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Without a probe there is no number to set. m_active stays false, and the test that uses
        // this class stops on it.
        if (lowest < 0)
            return;
        ::close(lowest);
        rlimit tight = m_saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without special rights.
        tight.rlim_cur = rlim_t(lowest);
        m_active = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    // A copy would put the limit back when it is destroyed, while the first object is still meant
    // to hold it down.
    NoFreeDescriptors(const NoFreeDescriptors &) = delete;
    NoFreeDescriptors &operator=(const NoFreeDescriptors &) = delete;
    bool isActive() const { return m_active; }

private:
    rlimit m_saved{};
    bool m_active = false;
};

} // namespace

// Qt Test runs each private slot as a test, and runs a slot ending in _data first to fill the
// table of the test it is named after. Every test makes its own session or counters, so none
// relies on an earlier one; the log globals are used by a single test.
class TestLinkSession : public QObject
{
    Q_OBJECT
private slots:
    void dropsAreCountedWithTheirReason_data();
    void dropsAreCountedWithTheirReason();
    void onlyTheControllerInFocusReachesTheModel();
    void onlyTheFirstTokenAfterASignInIsTaken();
    void sendersAreBoundedAndForgottenAfterAMinute();
    void lastAnswerIsKeptPastTheMinute();
    void dropLogIsRateLimitedAndCarriesNoPayload();
    void newListenPortTakesEffectWhileRunning();
    void listensOnTheNamedAddressOnly();
    void openingSaysItsCause_data();
    void openingSaysItsCause();
    void controllerAddressesGetDiscoveryByNameOrAddress();
};

// Each row is one datagram and the single reason it must be dropped for. All are sent from an
// address that is not in focus, yet only the last row expects that reason: faults in the datagram
// itself are judged before the sender is.
void TestLinkSession::dropsAreCountedWithTheirReason_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("reason");

    // The reason travels through the table as an int and is cast back to DropReason in the test.
    const auto reason = [](DropReason why) { return int(why); };
    QTest::newRow("empty") << QByteArray() << reason(DropReason::TooShort);
    QTest::newRow("43 43 81") << QByteArray::fromHex("434381") << reason(DropReason::TooShort);
    QTest::newRow("43 44") << QByteArray::fromHex("434404830155aa")
                           << reason(DropReason::WrongMarker);
    QTest::newRow("58 43") << QByteArray::fromHex("584304830155aa")
                           << reason(DropReason::WrongMarker);
    QTest::newRow("our own discovery") << Wire::discoveryRequest() << reason(DropReason::Request);
    QTest::newRow("reply code 87")
        << Wire::frame(QByteArray::fromHex("8701")) << reason(DropReason::UnknownCode);
    // The datagram ends right after the code 83, so there is no state to read.
    QTest::newRow("state reply of 4 bytes")
        << QByteArray::fromHex("43430383") << reason(DropReason::Incomplete);
    // The text 41 42 runs up to the last byte of the datagram, with nothing to mark its end.
    QTest::newRow("text without its end")
        << QByteArray::fromHex("4343058b4142") << reason(DropReason::Incomplete);
    // A complete state reply with 1024 bytes added is over the limit however short the reply is.
    // The next row sends the same reply without the padding and gets past the length check.
    QTest::newRow("over 1024 bytes")
        << Wire::stateReply(ReplyCode::DoorState, 1) + QByteArray(1024, '\0')
        << reason(DropReason::TooLong);
    QTest::newRow("state reply from elsewhere")
        << Wire::stateReply(ReplyCode::DoorState, 1) << reason(DropReason::SenderNotInFocus);
}

void TestLinkSession::dropsAreCountedWithTheirReason()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, reason);

    Heard heard;
    LinkSession session(silentLink(), heard);
    session.startWorker([] {});
    // Something is in focus, but not the sender used below, so the last row tests a mismatch and
    // not merely a missing focus.
    focusOn(session, "127.0.0.2");

    session.route(datagram, "127.0.0.9");
    const DatagramCounters &counters = session.counters();
    QCOMPARE(counters.received(), 1u);
    QCOMPARE(counters.accepted(), 0u);
    QCOMPARE(counters.dropped(DropReason(reason)), 1u);
    // The expected reason and the total are both 1, so no second reason was counted for the same
    // datagram.
    QCOMPARE(counters.droppedTotal(), 1u);
    QVERIFY(heard.discoveredFrom.isEmpty());
    QVERIFY(!heard.status.status().door);
}

void TestLinkSession::onlyTheControllerInFocusReachesTheModel()
{
    Heard heard;
    LinkSession session(signingInLink(), heard);

    // Before the worker runs nothing is in focus; discovery still counts.
    session.route(Wire::stateReply(ReplyCode::DoorState, 1), "127.0.0.2");
    // Discovery replies are taken from any sender, since they are how controllers become known
    // before one can be put in focus.
    session.route(Wire::discoveryReply("Coop", 0, QByteArray(6, '\1')), "127.0.0.3");
    QCOMPARE(heard.discoveredFrom, QList<QByteArray>{"127.0.0.3"});
    QVERIFY(!heard.status.status().door);

    // Two calls are awaited below, not one, so that a whole cycle lies between them at whatever
    // point of the cycle the call is made.
    int cycles = 0;
    session.startWorker([&cycles] { ++cycles; });
    focusOn(session, "127.0.0.2");
    // A cycle has passed: the authentication request is out.
    QTRY_VERIFY(cycles >= 2);
    session.route(Wire::stateReply(ReplyCode::Relay2State, 1), "127.0.0.22");
    session.route(Wire::textReply(ReplyCode::Token, "stolen"), "127.0.0.22");
    QCOMPARE(heard.tokens, 0);
    QVERIFY(!heard.status.status().relay2);

    session.route(Wire::stateReply(ReplyCode::Relay2State, 1), "127.0.0.2");
    session.route(Wire::textReply(ReplyCode::Token, "tok"), "127.0.0.2");
    // 90061 seconds are 1 day, 1 hour, 1 minute and 1 second (86400 + 3600 + 60 + 1), a value that
    // does not fit in 16 bits.
    session.route(Wire::upTimeReply(90061), "127.0.0.2");
    QCOMPARE(heard.tokens, 1);
    // Comparing with an optional keeps "never reported" apart from "reported as off".
    QCOMPARE(heard.status.status().relay2, std::optional<bool>(true));
    QCOMPARE(heard.status.status().upTimeSeconds, std::optional<std::uint32_t>(90061));
    QVERIFY(heard.status.status().reportedAt.upTime > 0);

    const DatagramCounters &counters = session.counters();
    QCOMPARE(counters.accepted(), 4u);
    QCOMPARE(counters.dropped(DropReason::SenderNotInFocus), 3u);
    // The window is measured back from the time passed in, so the counters' own clock is asked for
    // it.
    const QList<DatagramCounters::SourceCounts> sources =
        counters.lastMinute(DatagramCounters::monotonicSeconds());
    QCOMPARE(sources.size(), 3);
    // Entries are picked out by address, so the test does not depend on their order.
    for (const DatagramCounters::SourceCounts &source : sources) {
        if (source.address == "127.0.0.22")
            QCOMPARE(source.dropped, 2u);
        else if (source.address == "127.0.0.2")
            QCOMPARE(source.accepted, 3u);
    }
}

// A token is only taken while a sign-in request is waiting for one, and the first token ends that
// wait. This follows one sign-in through a token that is too early, the right one, a repeated one
// and an empty one.
void TestLinkSession::onlyTheFirstTokenAfterASignInIsTaken()
{
    Heard heard;
    LinkSession session(signingInLink(), heard);
    int cycles = 0;
    session.startWorker([&cycles] { ++cycles; });
    focusOn(session, "127.0.0.2");

    // The worker's first cycle waits for this thread: no request is out yet.
    session.route(Wire::textReply(ReplyCode::Token, "early"), "127.0.0.2");
    QCOMPARE(heard.tokens, 0);
    QTRY_VERIFY(cycles >= 2);
    session.route(Wire::textReply(ReplyCode::Token, "tok"), "127.0.0.2");
    session.route(Wire::textReply(ReplyCode::Token, "later"), "127.0.0.2");
    QCOMPARE(heard.tokens, 1);
    // The two are "early", which came before any request was out, and "later", which came after
    // "tok" had used up the request.
    QCOMPARE(session.counters().dropped(DropReason::TokenNotAwaited), 2u);
    QCOMPARE(heard.credentialRequests, 0);

    // An empty token asks for a new sign-in, and the credentials the worker
    // wiped once the token came.
    session.route(Wire::textReply(ReplyCode::Token, ""), "127.0.0.2");
    // The empty token is reported although no token was awaited any more; the rule that dropped
    // "later" does not hold for it.
    QCOMPARE(heard.tokens, 2);
    QCOMPARE(heard.credentialRequests, 1);
}

// Works on the counters alone and passes the time in, so a minute goes by without waiting.
void TestLinkSession::sendersAreBoundedAndForgottenAfterAMinute()
{
    DatagramCounters counters;
    const std::int64_t start = 1000;
    const auto address = [](int i) {
        return QByteArray("10.0.") + QByteArray::number(i / 256) + '.' +
               QByteArray::number(i % 256);
    };
    for (int i = 0; i < 300; ++i)
        counters.countDropped(address(i), DropReason::WrongMarker, start);
    // A sender that already has a place gets this count in its own entry, which then shows one
    // accepted and one dropped.
    counters.countAccepted(address(0), start + 5);

    QList<DatagramCounters::SourceCounts> sources = counters.lastMinute(start + 5);
    // The extra entry has an empty address and sums up the senders that found no place. Each was
    // dropped once, so its figure is the number of senders left over.
    QCOMPARE(sources.size(), DatagramCounters::MaxSources + 1);
    QCOMPARE(sources.first().address, address(0));
    QCOMPARE(sources.first().accepted, 1u);
    QCOMPARE(sources.first().dropped, 1u);
    QVERIFY(sources.last().address.isEmpty());
    QCOMPARE(sources.last().dropped, 300u - DatagramCounters::MaxSources);
    QCOMPARE(counters.received(), 301u);

    // A minute later the old traffic is out of the window, and a quiet
    // sender's place goes to a new one.
    QVERIFY(counters.lastMinute(start + 66).isEmpty());
    // The youngest count was from start + 5, 61 seconds before the window found empty above. The
    // new sender gets an entry under its own name although 300 addresses had filled the table.
    counters.countAccepted("192.0.2.1", start + 70);
    sources = counters.lastMinute(start + 70);
    QCOMPARE(sources.size(), 1);
    QCOMPARE(sources.first().address, QByteArray("192.0.2.1"));
    // The totals are not bound to the window: 301 from before and the one just counted.
    QCOMPARE(counters.received(), 302u);
}

void TestLinkSession::lastAnswerIsKeptPastTheMinute()
{
    DatagramCounters counters;
    // Both times are unset at first, so "nothing yet" cannot be mistaken for second 0 of the
    // clock.
    QVERIFY(!counters.lastAcceptedAt() && !counters.lastReceivedAt());
    const std::int64_t start = 1000;
    counters.countDropped("10.0.0.9", DropReason::WrongMarker, start);
    QVERIFY(!counters.lastAcceptedAt());
    QCOMPARE(counters.lastReceivedAt(), std::optional<std::int64_t>(start));
    counters.countAccepted("10.0.0.2", start + 5);
    // From here the two times part: the last datagram is at 1200, the last accepted one still at
    // 1005.
    counters.countDropped("10.0.0.9", DropReason::Request, start + 200);
    // Long out of the minute's window, still the last answer.
    QVERIFY(counters.lastMinute(start + 200).first().accepted == 0);
    QCOMPARE(counters.lastAcceptedAt(), std::optional<std::int64_t>(start + 5));
    QCOMPARE(counters.lastReceivedAt(), std::optional<std::int64_t>(start + 200));

    // What the network check is handed of a running session.
    Heard heard;
    LinkSession session(silentLink(), heard);
    // Each step fills a fresh struct, so no figure can be left over from the step before.
    NetworkCheckInputs before;
    gatherLinkFigures(before, session);
    QVERIFY(!before.secondsSinceAnswer && !before.secondsSinceDatagram);
    // A discovery request, such as the program's own coming back, is a datagram but no answer.
    // Only the datagram's age may be set by it.
    session.route(Wire::discoveryRequest(), "127.0.0.1");
    NetworkCheckInputs ownRequest;
    gatherLinkFigures(ownRequest, session);
    QVERIFY(!ownRequest.secondsSinceAnswer);
    // An age of 0 is a real value, for a datagram that came within this second, so presence is
    // checked apart from the number.
    QVERIFY(ownRequest.secondsSinceDatagram && *ownRequest.secondsSinceDatagram >= 0);
    session.route(Wire::discoveryReply("Barn", DoorClosed, "02-52-57-00-00-01"), "127.0.0.2");
    NetworkCheckInputs answered;
    gatherLinkFigures(answered, session);
    QVERIFY(answered.secondsSinceAnswer && *answered.secondsSinceAnswer >= 0);
    QCOMPARE(heard.discoveredFrom, QList<QByteArray>{"127.0.0.2"});
}

// Sends a thousand droppable datagrams and checks that all are counted, that few are logged, and
// that the log names sender and reason but not the content.
void TestLinkSession::dropLogIsRateLimitedAndCarriesNoPayload()
{
    QLoggingCategory::setFilterRules(QStringLiteral("roostwick.link.debug=true"));
    g_linkLines.clear();
    g_previousHandler = qInstallMessageHandler(keepLinkLines);

    Heard heard;
    LinkSession session(silentLink(), heard);
    const QByteArray secretish = Wire::textReply(ReplyCode::Token, "TOKEN-SHOULD-NOT-APPEAR");
    for (int i = 0; i < 1000; ++i)
        session.route(secretish, "127.0.0.7");

    // The handler goes back before the checks, because a failing check returns from the function
    // at once and would leave it installed for the tests after this one.
    qInstallMessageHandler(g_previousHandler);
    QLoggingCategory::setFilterRules(QString());

    // The limit holds for the log alone, not for the counting. The sender is also judged before
    // the question of whether a token was awaited, so all of these count as SenderNotInFocus.
    QCOMPARE(session.counters().dropped(DropReason::SenderNotInFocus), 1000u);
    QVERIFY(!g_linkLines.isEmpty());
    QVERIFY2(g_linkLines.size() <= 20, qPrintable(QString::number(g_linkLines.size())));
    QVERIFY2(g_linkLines.first().contains(QLatin1String("127.0.0.7")),
             qPrintable(g_linkLines.first()));
    QVERIFY2(g_linkLines.first().contains(QLatin1String("sender not in focus")),
             qPrintable(g_linkLines.first()));
    // The search minds upper and lower case: a line may use the word "token" itself, but only the
    // payload has it in capitals.
    for (const QString &line : std::as_const(g_linkLines))
        QVERIFY2(!line.contains(QLatin1String("TOKEN")), qPrintable(line));
}

void TestLinkSession::newListenPortTakesEffectWhileRunning()
{
    LinkConfig config = silentLink();
    config.listenPort = freeUdpPort();
    QVERIFY(config.listenPort != 0);
    Heard heard;
    LinkSession session(config, heard);
    QVERIFY(session.listen());
    session.startWorker([] {});

    config.listenPort = freeUdpPort();
    // The new port has to differ from the one in use; otherwise a session that ignored the change
    // would pass as well.
    QVERIFY(config.listenPort != 0 && config.listenPort != session.config().listenPort);
    QVERIFY(session.reconfigure(config));
    QVERIFY(session.worker() && session.worker()->isRunning());

    QUdpSocket controller;
    QVERIFY(controller.bind(QHostAddress(QStringLiteral("127.0.0.5")), 0));
    // Sent to the new port only, so it arrives only if the running session has moved its listening
    // there.
    controller.writeDatagram(Wire::discoveryReply("Moved", 0, QByteArray(6, '\2')),
                             QHostAddress::LocalHost, config.listenPort);
    QTRY_COMPARE(heard.discoveredFrom, QList<QByteArray>{"127.0.0.5"});
}

void TestLinkSession::listensOnTheNamedAddressOnly()
{
    LinkConfig config = silentLink();
    config.listenPort = freeUdpPort();
    config.listenAddress = "127.0.0.1";
    Heard heard;
    LinkSession session(config, heard);
    QVERIFY(session.listen());

    // The same port on another local address is still free: the session holds
    // 127.0.0.1 alone.
    QUdpSocket other;
    // DontShareAddress asks for the port exclusively. This bind would fail if the session were
    // listening on all addresses.
    QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), config.listenPort,
                       QAbstractSocket::DontShareAddress));

    QUdpSocket controller;
    QVERIFY(controller.bind(QHostAddress(QStringLiteral("127.0.0.5")), 0));
    controller.writeDatagram(Wire::discoveryReply("Near", 0, QByteArray(6, '\3')),
                             QHostAddress::LocalHost, config.listenPort);
    QTRY_COMPARE(heard.discoveredFrom, QList<QByteArray>{"127.0.0.5"});
}

void TestLinkSession::openingSaysItsCause_data()
{
    QTest::addColumn<QByteArray>("address");
    // Where this is false the port stays at the 0 that silentLink() sets.
    QTest::addColumn<bool>("portSet");
    QTest::addColumn<bool>("portHeld");
    // No descriptors are left while the session is constructed; they are available again by the
    // time it is opened.
    QTest::addColumn<bool>("descriptorsSpent");
    QTest::addColumn<LinkOpening::Outcome>("outcome");
    QTest::addColumn<LinkOpening::Holder>("holder");
    // @port, @pid and @name stand for the port, this process and its name.
    QTest::addColumn<QString>("said");

    using Outcome = LinkOpening::Outcome;
    using Holder = LinkOpening::Holder;
    QTest::newRow("port free") << QByteArray("127.0.0.1") << true << false << false << Outcome::Open
                               << Holder::Unknown << QString();
    QTest::newRow("port held by another socket of this process")
        << QByteArray("127.0.0.1") << true << true << false << Outcome::PortHeld
        << Holder::ThisProcess
        << QStringLiteral("No replies can be received: UDP port @port on 127.0.0.1 is held by "
                          "@name (process @pid); stop it.");
    QTest::newRow("address not this machine's")
        << QByteArray("192.0.2.1") << true << false << false << Outcome::AddressUnusable
        << Holder::Unknown
        << QStringLiteral("No replies can be received on UDP port @port on 192.0.2.1: 192.0.2.1 "
                          "is not an address of this machine (Cannot assign requested address); "
                          "set link/listenAddress to one of its addresses, or leave it empty for "
                          "all of them.");
    QTest::newRow("no port to listen on")
        << QByteArray() << false << false << false << Outcome::NotConfigured << Holder::Unknown
        << QStringLiteral("No replies can be received: the settings name no usable port or "
                          "address to listen on.");
    // The listen port stays free: it would be held for no reply.
    QTest::newRow("no socket for requests")
        << QByteArray("127.0.0.1") << true << false << true << Outcome::NoSocket << Holder::Unknown
        << QStringLiteral("No network socket could be opened (Too many open files); nothing can "
                          "be sent to the controllers.");
}

void TestLinkSession::openingSaysItsCause()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, portSet);
    QFETCH(bool, portHeld);
    QFETCH(bool, descriptorsSpent);
    QFETCH(LinkOpening::Outcome, outcome);
    QFETCH(LinkOpening::Holder, holder);
    QFETCH(QString, said);

    LinkConfig config = silentLink();
    config.listenAddress = address;
    if (portSet) {
        config.listenPort = freeUdpPort();
        QVERIFY(config.listenPort != 0);
    }
    // Bound before the session opens and kept to the end of the test, so the port is still held
    // when the session looks for the holder.
    QUdpSocket other;
    if (portHeld)
        QVERIFY(other.bind(QHostAddress(QString::fromLatin1(address)), config.listenPort,
                           QAbstractSocket::DontShareAddress));

    Heard heard;
    // An optional lets the session be built inside the block below, while the descriptor limit
    // holds, and used after the limit is lifted.
    std::optional<LinkSession> session;
    {
        std::optional<NoFreeDescriptors> spent;
        if (descriptorsSpent) {
            spent.emplace();
            QVERIFY(spent->isActive());
        }
        session.emplace(config, heard);
    }
    // In the row without descriptors the failure happened during construction. open() must still
    // report it, although a socket could be opened by now.
    const LinkOpening opening = session->open();
    QCOMPARE(opening.outcome, outcome);
    QCOMPARE(bool(opening), outcome == LinkOpening::Outcome::Open);
    QCOMPARE(session->listener()->isListening(), outcome == LinkOpening::Outcome::Open);
    QCOMPARE(opening.port, config.listenPort);
    QCOMPARE(opening.holder, holder);
    // Process number and name are given only with a known holder. Otherwise they are 0 and empty.
    const bool named = holder != LinkOpening::Holder::Unknown;
    QCOMPARE(opening.pid, named ? QCoreApplication::applicationPid() : 0);
    QCOMPARE(opening.program, named ? ownProcessName() : QString());

    // Port, process number and name are known only at run time, so the table has placeholders.
    // replace() changes the string in place and returns it, which allows the chain.
    said.replace(QStringLiteral("@port"), QString::number(config.listenPort))
        .replace(QStringLiteral("@pid"), QString::number(QCoreApplication::applicationPid()))
        .replace(QStringLiteral("@name"), ownProcessName());
    QCOMPARE(linkOpeningText(opening), said);
    // Open once, open from then on: a front end that keeps trying is told so.
    if (opening)
        QVERIFY(session->listen());
}

void TestLinkSession::controllerAddressesGetDiscoveryByNameOrAddress()
{
    QUdpSocket controller;
    QVERIFY(controller.bind(QHostAddress::AnyIPv4, 0));
    LinkConfig config = silentLink();
    config.controllerPort = controller.localPort();
    // No broadcast at all: only the controllers named in the settings.
    config.controllerAddresses = {"127.0.0.7", "localhost", "no-such-coop.invalid"};
    Heard heard;
    LinkSession session(config, heard);
    // The address counts at once; the names once looked up.
    QCOMPARE(session.controllerAddresses().addresses(), QList<QByteArray>{"127.0.0.7"});
    // Names are looked up in the background. The wait is long because a resolver may take many
    // seconds to give up on a name.
    QTRY_VERIFY_WITH_TIMEOUT(!session.controllerAddresses().unresolved().isEmpty(), 30000);
    QCOMPARE(session.controllerAddresses().addresses(),
             (QList<QByteArray>{"127.0.0.7", "127.0.0.1"}));
    QCOMPARE(session.controllerAddresses().unresolved().size(), 1);
    // An entry is the name, a colon and the reason, the form in which the network check prints it.
    QVERIFY(session.controllerAddresses().unresolved()[0].startsWith("no-such-coop.invalid: "));

    session.startWorker([] {});
    // Requests are repeated while the worker runs; a set counts each destination once.
    QSet<QHostAddress> destinations;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Each try empties the queue and adds to the set, so the two requests may arrive in
            // different tries.
            while (controller.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = controller.receiveDatagram();
                if (datagram.data() == Wire::discoveryRequest())
                    destinations.insert(datagram.destinationAddress());
            }
            return destinations.size() == 2;
        }(),
        10000);
    QVERIFY(destinations.contains(QHostAddress("127.0.0.7")));
    QVERIFY(destinations.contains(QHostAddress("127.0.0.1")));

    // New settings without names: the lookup of the old ones is forgotten.
    config.controllerAddresses = {"127.0.0.8"};
    session.reconfigure(config);
    // No waiting here: the new list must hold as soon as reconfigure() returns.
    QCOMPARE(session.controllerAddresses().addresses(), QList<QByteArray>{"127.0.0.8"});
    QVERIFY(session.controllerAddresses().unresolved().isEmpty());
}

// Supplies main() with a QCoreApplication, which sockets and timers need, and without a GUI. The
// moc output is included below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestLinkSession)
#include "tst_link_session.moc"
