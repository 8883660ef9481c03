// The command-line client's own logic, without a network: its command line,
// how CONTROLLER picks controllers, what it prints, which settings stop it and
// the exit codes scripts rely on.
#include "cli/arguments.h"
#include "cli/controller_pick.h"
#include "cli/exit_code.h"
#include "cli/known_command.h"
#include "cli/output.h"
#include "cli/settings_check.h"
#include "cli/state_text.h"
#include "core/session/controller_status.h"
#include "core/texts/control_texts.h"
#include "core/trust/coop_registry.h"
#include "status_lines.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstring>

namespace {

// Mac1 is 02-52-57-00-00-01 as text. Mac3 is the one with letters among its digits, which the rows
// about upper and lower case need.
constexpr std::uint8_t Mac1[6] = {0x02, 0x52, 0x57, 0x00, 0x00, 0x01};
constexpr std::uint8_t Mac2[6] = {0x02, 0x52, 0x57, 0x00, 0x00, 0x02};
constexpr std::uint8_t Mac3[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// For replies whose content is one number. The text stays empty and the last field, the up time in
// seconds, stays 0.
Reply stateReply(ReplyCode code, std::uint8_t value)
{
    Reply reply{code, {}, value, {}, 0};
    return reply;
}

// For replies whose content is text, such as event records and the firmware version; the state
// value stays 0.
Reply textReply(ReplyCode code, const QByteArray &text)
{
    Reply reply{code, text, 0, {}, 0};
    return reply;
}

// What a controller sends for one status request: states, event records,
// the version (with which the door times show), the up time.
StatusCollector collectedBurst()
{
    StatusCollector collector;
    collector.apply(stateReply(ReplyCode::DoorState, 1));
    collector.apply(stateReply(ReplyCode::LedState, 0));
    // A state of 2 and not 1, to show that any value but 0 counts as on.
    collector.apply(stateReply(ReplyCode::Relay1State, 2));
    collector.apply(stateReply(ReplyCode::Relay2State, 0));
    // The first event's time is when the door opens, 06:50, the second's when it closes, 19:05.
    collector.apply(textReply(ReplyCode::EventRecord,
                              "relayevent1,relaynum=5,actual_on_hour=6,actual_on_min=50"));
    collector.apply(textReply(ReplyCode::EventRecord,
                              "relayevent2,relaynum=6,actual_on_hour=19,actual_on_min=5"));
    // Has to follow the event records: the collector publishes the door times it has parsed when a
    // version arrives.
    collector.apply(textReply(ReplyCode::Version, "fw 2.1"));
    // 90061 seconds are 86400 + 3600 + 60 + 1, one of each unit, so a mix-up between days, hours,
    // minutes and seconds would show in the text.
    Reply upTime{ReplyCode::UpTime, {}, 0, {}, 90061};
    collector.apply(upTime);
    return collector;
}

} // namespace

// Feeds the client's functions directly with arguments, replies and lists and compares what they
// return. There is no setup and no shared state: each test builds its own input. Qt Test finds a
// test's rows by the name with _data, so the order of the declarations does not tie them together.
class TestCliLogic : public QObject
{
    Q_OBJECT
private slots:
    void acceptsCommandLines_data();
    void acceptsCommandLines();
    void refusesCommandLines_data();
    void readsCommandsToMany_data();
    void readsCommandsToMany();
    void refusesCommandLines();
    void readsKnownCommandsAndIdentityOptions_data();
    void readsKnownCommandsAndIdentityOptions();

    void controllerPicksEntries_data();
    void controllerPicksEntries();

    void statesShowAsTheControlTab_data();
    void statesShowAsTheControlTab();
    void collectsStatusAsTheControlTab();
    void statusTextAndJsonHoldTheSameValues();
    void controllerTextIsMadePrintable_data();
    void controllerTextIsMadePrintable();
    void discoverListsAligned();
    void commandReportsSentAndReached();
    void knownListShowsEachPin();

    void settingsThatStopACommand_data();
    void settingsThatStopACommand();

    void exitCodesStayAsPromised();
};

// Each row gives every field of the expected invocation, also those the command does not use, so
// an option that ends up in the wrong field or changes a default is noticed.
void TestCliLogic::acceptsCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("controller");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("relay");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("waitState");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<int>("discoverWaitMs");
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("user");

    // Splits at "|" and not at spaces, so "Coop 1" stays one argument, as it would when quoted in
    // a shell.
    const auto args = [](const char *line) {
        return QString::fromUtf8(line).split(QLatin1Char('|'));
    };
    // The defaults: a timeout of 15000 ms and 3000 ms of listening for discover. Most rows below
    // repeat them.
    QTest::newRow("discover") << args("discover") << int(CliCommand::Discover) << QString() << false
                              << 0 << false << false << 15000 << 3000 << QString() << QString();
    // Options may stand before the command, and seconds may have a fraction: 1.5 becomes 1500 ms.
    QTest::newRow("discover --wait, --json first")
        << args("--json|discover|--wait|1.5") << int(CliCommand::Discover) << QString() << false
        << 0 << true << false << 15000 << 1500 << QString() << QString();
    // An option's value may also follow "=" in the same argument.
    QTest::newRow("status with a spaced name, --config=")
        << args("status|Coop 1|--config=/etc/farm.conf") << int(CliCommand::Status)
        << QStringLiteral("Coop 1") << false << 0 << false << false << 15000 << 3000
        << QStringLiteral("/etc/farm.conf") << QString();
    // "open" is read as on. With --wait-state and no --timeout, the default timeout rises from
    // 15000 to 120000 ms, as the command then waits for the door to get there.
    QTest::newRow("door open waits longer")
        << args("door|open|127.0.0.2|--wait-state") << int(CliCommand::Door)
        << QStringLiteral("127.0.0.2") << true << 0 << false << true << 120000 << 3000 << QString()
        << QString();
    // The option and its value stand before the command and must not be taken for it; 2.25 seconds
    // become 2250 ms. "close" is read as off.
    QTest::newRow("door close with --timeout")
        << args("--timeout|2.25|door|close|Coop") << int(CliCommand::Door) << QStringLiteral("Coop")
        << false << 0 << false << false << 2250 << 3000 << QString() << QString();
    // The number goes to relay and the direction to on; commands without a relay leave the number
    // at 0.
    QTest::newRow("relay 2 on") << args("relay|2|on|Coop") << int(CliCommand::Relay)
                                << QStringLiteral("Coop") << true << 2 << false << false << 15000
                                << 3000 << QString() << QString();
    QTest::newRow("relay 1 off") << args("relay|1|off|Coop") << int(CliCommand::Relay)
                                 << QStringLiteral("Coop") << false << 1 << false << false << 15000
                                 << 3000 << QString() << QString();
    QTest::newRow("led on, --timeout=")
        << args("led|on|Coop|--timeout=60") << int(CliCommand::Led) << QStringLiteral("Coop")
        << true << 0 << false << false << 60000 << 3000 << QString() << QString();
    QTest::newRow("reboot") << args("reboot|02-52-57-00-00-01") << int(CliCommand::Reboot)
                            << QStringLiteral("02-52-57-00-00-01") << false << 0 << false << false
                            << 15000 << 3000 << QString() << QString();
    QTest::newRow("credentials set")
        << args("credentials|set|Coop 1|--user|admin") << int(CliCommand::CredentialsSet)
        << QStringLiteral("Coop 1") << false << 0 << false << false << 15000 << 3000 << QString()
        << QStringLiteral("admin");
    // After "--" nothing is read as an option, which is the way to give a name that begins with
    // "-".
    QTest::newRow("name beginning with - after --")
        << args("status|--|-odd-") << int(CliCommand::Status) << QStringLiteral("-odd-") << false
        << 0 << false << false << 15000 << 3000 << QString() << QString();
    // check accepts --timeout but has no CONTROLLER, so that field stays empty.
    QTest::newRow("check --json with --timeout")
        << args("check|--json|--timeout|40") << int(CliCommand::Check) << QString() << false << 0
        << true << false << 40000 << 3000 << QString() << QString();
    QTest::newRow("help check") << args("help|check") << int(CliCommand::Help) << QString() << false
                                << 0 << false << false << 15000 << 3000 << QString() << QString();
    // "ajar" would be refused as a direction, but --help anywhere on the line comes first. The
    // times are 0 here because the rest of the line is not evaluated and the defaults are not
    // filled in.
    QTest::newRow("--help wins") << args("door|ajar|--help") << int(CliCommand::Help) << QString()
                                 << false << 0 << false << false << 0 << 0 << QString()
                                 << QString();
    // Like --help, it leaves both times at 0.
    QTest::newRow("--version") << args("--version") << int(CliCommand::Version) << QString()
                               << false << 0 << false << false << 0 << 0 << QString() << QString();
}

void TestCliLogic::acceptsCommandLines()
{
    QFETCH(QStringList, arguments);
    const ParsedArguments parsed = parseArguments(arguments);
    // A refused command line has no invocation; the parser's error is then the text of the
    // failure, and the dereference below is not reached.
    QVERIFY2(parsed.invocation, qPrintable(parsed.error));
    const Invocation &invocation = *parsed.invocation;
    // QTEST compares with a column of the same type, hence the casts of the command and the times
    // to int.
    QTEST(int(invocation.command), "command");
    QTEST(invocation.controller, "controller");
    QTEST(invocation.on, "on");
    QTEST(invocation.relay, "relay");
    QTEST(invocation.json, "json");
    QTEST(invocation.waitState, "waitState");
    QTEST(int(invocation.timeout.count()), "timeoutMs");
    QTEST(int(invocation.discoverWait.count()), "discoverWaitMs");
    QTEST(invocation.configPath, "config");
    QTEST(invocation.userName, "user");
}

// message is a fragment that must occur in the error; the wording around it is left free.
void TestCliLogic::refusesCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    const auto args = [](const char *line) {
        return QString::fromUtf8(line).split(QLatin1Char('|'));
    };
    QTest::newRow("nothing") << QStringList() << QStringLiteral("no command given");
    QTest::newRow("unknown command")
        << args("open|Coop") << QStringLiteral("unknown command \"open\"");
    QTest::newRow("door ajar") << args("door|ajar|Coop")
                               << QStringLiteral("the door's direction must be open or close");
    QTest::newRow("relay 3") << args("relay|3|on|Coop")
                             << QStringLiteral("the relay number must be 1 or 2");
    QTest::newRow("led without state")
        << args("led") << QStringLiteral("the LED's state is missing");
    QTest::newRow("status without controller")
        << args("status") << QStringLiteral("CONTROLLER is missing: status CONTROLLER");
    QTest::newRow("unquoted name")
        << args("status|Coop|1") << QStringLiteral("quote a name that contains spaces");
    // A controller made of a space only is treated as empty.
    QTest::newRow("empty controller") << args("reboot| ") << QStringLiteral("CONTROLLER is empty");
    // Positions count from 1: "a", "d", then the tab at 3.
    QTest::newRow("user name with a tab")
        << args("credentials|set|02-52-57-00-00-01|--user|ad\tmin")
        << QStringLiteral("control character or line break at position 3");
    // "admin" has five characters, so the separator U+2028 is at position 6. It is no ASCII
    // control character but breaks a line all the same.
    QTest::newRow("user name with a line separator")
        << args("credentials|set|02-52-57-00-00-01|--user=admin\u2028x")
        << QStringLiteral("position 6");
    // The error names the option without the "=yes" that came with it.
    QTest::newRow("unknown option")
        << args("discover|--loud=yes") << QStringLiteral("unknown option --loud");
    QTest::newRow("option without value")
        << args("status|Coop|--timeout") << QStringLiteral("--timeout needs a value");
    QTest::newRow("flag with value")
        << args("discover|--json=1") << QStringLiteral("--json takes no value");
    // Zero is refused too: a timeout has to leave some time.
    QTest::newRow("timeout zero") << args("status|Coop|--timeout|0")
                                  << QStringLiteral("--timeout must be a number of seconds");
    QTest::newRow("timeout as a word") << args("status|Coop|--timeout|inf")
                                       << QStringLiteral("--timeout must be a number of seconds");
    // The two times are kept apart: --wait is for discover only, and discover in turn takes no
    // --timeout.
    QTest::newRow("wait on status")
        << args("status|Coop|--wait|2") << QStringLiteral("--wait belongs to discover");
    QTest::newRow("timeout on discover")
        << args("discover|--timeout|2") << QStringLiteral("discover listens for --wait");
    QTest::newRow("wait-state on reboot")
        << args("reboot|Coop|--wait-state") << QStringLiteral("--wait-state belongs to the door");
    QTest::newRow("credentials without user")
        << args("credentials|set|Coop") << QStringLiteral("credentials set needs the user name");
    QTest::newRow("credentials get") << args("credentials|get|Coop|--user|admin")
                                     << QStringLiteral("credentials knows only \"set\"");
    QTest::newRow("user elsewhere")
        << args("status|Coop|--user|admin") << QStringLiteral("--user belongs to credentials set");
    QTest::newRow("known without action")
        << args("known") << QStringLiteral("known knows list, accept and forget");
    // The argument is surplus and malformed at once. The refusal is about the surplus one, and
    // refusesCommandLines() checks that its text is not repeated.
    QTest::newRow("known list with more") << args("known|list|0G-52-57-00-00-01")
                                          << QStringLiteral("unexpected argument after known list");
    // G is no hex digit.
    QTest::newRow("known accept, MAC not one")
        << args("known|accept|0G-52-57-00-00-01|127.0.0.2")
        << QStringLiteral("MAC must be six pairs of hex digits");
    // 300 does not fit in one part of an IPv4 address, which ends at 255.
    QTest::newRow("known accept, address not one")
        << args("known|accept|02-52-57-00-00-01|300.1.2.3")
        << QStringLiteral("ADDRESS must be an IPv4 address");
    QTest::newRow("known accept without address")
        << args("known|accept|02-52-57-00-00-01") << QStringLiteral("ADDRESS is missing");
    QTest::newRow("known forget without MAC")
        << args("known|forget") << QStringLiteral("MAC is missing");
    // Well formed, so it passes the check for six pairs of hex digits and needs this separate
    // refusal.
    QTest::newRow("known accept, the access point")
        << args("known|accept|00-00-00-00-00-00|127.0.0.2")
        << QStringLiteral("the access point's MAC is not pinned");
    QTest::newRow("known with a timeout")
        << args("known|list|--timeout|2") << QStringLiteral("takes no --timeout");
    QTest::newRow("accept-new-address on discover")
        << args("discover|--accept-new-address")
        << QStringLiteral("--accept-new-address belongs to the commands that sign in");
    QTest::newRow("check with a controller")
        << args("check|Coop") << QStringLiteral("check takes no further arguments");
    // check is refused the option just as discover is: neither counts as a command that signs in.
    QTest::newRow("accept-new-address on check")
        << args("check|--accept-new-address")
        << QStringLiteral("--accept-new-address belongs to the commands that sign in");
    // What follows help is not repeated: anything may be typed there.
    QTest::newRow("help of no command")
        << args("help|300.1") << QStringLiteral("help knows no such command");
    // --all, --group and named controllers are three ways to say who is meant, and a command takes
    // only one of them.
    QTest::newRow("--all with a controller")
        << args("door|close|Coop|--all") << QStringLiteral("no CONTROLLER with them");
    QTest::newRow("--all and --group")
        << args("door|close|--all|--group|Barn") << QStringLiteral("give one of them");
    QTest::newRow("--group on status")
        << args("status|--group|Barn") << QStringLiteral("belong to the door, relay and led");
    // An empty value after "=" counts as no name.
    QTest::newRow("--group without a name")
        << args("led|on|--group=") << QStringLiteral("--group needs a group's name");
    // Two names make it a command to many, which waits for the states anyway, so the option is
    // refused there.
    QTest::newRow("--wait-state to many") << args("door|close|Coop 1|Coop 2|--wait-state")
                                          << QStringLiteral("--wait-state is for one controller");
    QTest::newRow("two controllers to status")
        << args("status|Coop 1|Coop 2") << QStringLiteral("unexpected argument after CONTROLLER");
    // Storing credentials is not a sign-in, so there is no new address to accept.
    QTest::newRow("accept-new-address on credentials set")
        << args("credentials|set|Coop|--user|admin|--accept-new-address")
        << QStringLiteral("--accept-new-address belongs to the commands that sign in");
}

// Covers the ways to address several controllers. Who is meant ends up in exactly one of all,
// group and controllers, and the other two keep their defaults.
void TestCliLogic::readsCommandsToMany_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("toMany");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QStringList>("controllers");

    const auto args = [](const char *line) {
        return QString::fromUtf8(line).split(QLatin1Char('|'));
    };
    // A single name is not put in the list: controllers stays empty and toMany() is false, so the
    // command runs as one for a single controller.
    QTest::newRow("one controller")
        << args("door|close|Coop 1") << false << false << QString() << QStringList();
    QTest::newRow("--all") << args("door|close|--all") << true << true << QString()
                           << QStringList();
    QTest::newRow("--group") << args("relay|2|on|--group|Barn") << true << false
                             << QStringLiteral("Barn") << QStringList();
    // Names and MACs may be mixed, and the list keeps them in the order given.
    QTest::newRow("several named")
        << args("led|off|Coop 1|02-52-57-00-00-02") << true << false << QString()
        << QStringList{QStringLiteral("Coop 1"), QStringLiteral("02-52-57-00-00-02")};
}

// No row gives a --timeout, so the last check sees the default that the parser chose.
void TestCliLogic::readsCommandsToMany()
{
    QFETCH(QStringList, arguments);
    const ParsedArguments parsed = parseArguments(arguments);
    QVERIFY2(parsed.invocation, qPrintable(parsed.error));
    QTEST(parsed.invocation->toMany(), "toMany");
    QTEST(parsed.invocation->all, "all");
    QTEST(parsed.invocation->group, "group");
    QTEST(parsed.invocation->controllers, "controllers");
    // A command to many waits for each one's state, so as long as a wait
    // for one.
    if (parsed.invocation->toMany())
        QCOMPARE(parsed.invocation->timeout, std::chrono::milliseconds(DefaultStateTimeout));
}

// Besides the expected fragment it checks rules that hold for all refusals, with every row as a
// sample.
void TestCliLogic::refusesCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const ParsedArguments parsed = parseArguments(arguments);
    QVERIFY(!parsed.invocation);
    QVERIFY2(parsed.error.contains(message), qPrintable(parsed.error));
    // The error stays on one line, also in the rows whose input holds a tab or a line separator.
    QVERIFY(!parsed.error.contains(QLatin1Char('\n')));
    // A value that is refused is not repeated.
    for (const char *refused : {"0G-52", "300.1"})
        QVERIFY(!parsed.error.contains(QLatin1String(refused)));
}

// mac and address are expected in the form they are kept in; they stay empty where the command has
// no such argument.
void TestCliLogic::readsKnownCommandsAndIdentityOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("acceptNewAddress");

    const auto args = [](const char *line) {
        return QString::fromUtf8(line).split(QLatin1Char('|'));
    };
    QTest::newRow("known list, JSON first")
        << args("--json|known|list") << int(CliCommand::KnownList) << QByteArray() << QByteArray()
        << false;
    // A MAC is brought to one form while the line is parsed: 0a:0b:... becomes 0A-0B-..., so later
    // comparisons can be exact.
    QTest::newRow("known accept, MAC in lower case with colons")
        << args("known|accept|0a:0b:0c:0d:0e:0f|192.168.5.23") << int(CliCommand::KnownAccept)
        << QByteArray("0A-0B-0C-0D-0E-0F") << QByteArray("192.168.5.23") << false;
    QTest::newRow("known forget") << args("known|forget|02-52-57-00-00-01")
                                  << int(CliCommand::KnownForget) << QByteArray("02-52-57-00-00-01")
                                  << QByteArray() << false;
    QTest::newRow("door with --accept-new-address")
        << args("door|open|Coop 1|--accept-new-address") << int(CliCommand::Door) << QByteArray()
        << QByteArray() << true;
    // The MAC here is the CONTROLLER of status and not a MAC to pin, so the column for the known
    // commands stays empty.
    QTest::newRow("status with --accept-new-address first")
        << args("--accept-new-address|status|02-52-57-00-00-01") << int(CliCommand::Status)
        << QByteArray() << QByteArray() << true;
}

void TestCliLogic::readsKnownCommandsAndIdentityOptions()
{
    QFETCH(QStringList, arguments);
    const ParsedArguments parsed = parseArguments(arguments);
    QVERIFY2(parsed.invocation, qPrintable(parsed.error));
    QTEST(int(parsed.invocation->command), "command");
    QTEST(parsed.invocation->knownMac, "mac");
    QTEST(parsed.invocation->knownAddress, "address");
    QTEST(parsed.invocation->acceptNewAddress, "acceptNewAddress");
    // The known commands need nothing of the network or the key store.
    const bool known = isKnownCommand(parsed.invocation->command);
    // In these rows a command either is a known command or needs both the network and a
    // CONTROLLER. This does not hold for all commands: credentials set by MAC takes a controller
    // without needing the network.
    QCOMPARE(needsNetwork(*parsed.invocation), !known);
    QCOMPARE(takesController(parsed.invocation->command), !known);
}

// The kind is decided by the text alone, before the registry is searched, so a text may have a
// clear kind and still match nothing.
void TestCliLogic::controllerPicksEntries_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("addresses");

    const int address = int(ControllerPick::Kind::Address);
    const int mac = int(ControllerPick::Kind::Mac);
    const int name = int(ControllerPick::Kind::Name);
    QTest::newRow("address") << QStringLiteral("127.0.0.3") << address
                             << QStringList{QStringLiteral("127.0.0.3")};
    QTest::newRow("address nobody has") << QStringLiteral("127.0.0.9") << address << QStringList();
    // Some address parsers read 127.1 as 127.0.0.1. Here only the full form with four parts is an
    // address, and the rest is a name.
    QTest::newRow("shorthand address is a name")
        << QStringLiteral("127.1") << name << QStringList();
    QTest::newRow("MAC as written")
        << QStringLiteral("02-52-57-00-00-01") << mac << QStringList{QStringLiteral("127.0.0.2")};
    QTest::newRow("MAC in lower case with colons")
        << QStringLiteral("0a:0b:0c:0d:0e:0f") << mac << QStringList{QStringLiteral("127.0.0.4")};
    // One separator has to be used throughout; a mix of "-" and ":" turns the text into a name.
    QTest::newRow("mixed separators is a name")
        << QStringLiteral("02-52:57-00-00-01") << name << QStringList();
    QTest::newRow("unique name") << QStringLiteral("Coop 1") << name
                                 << QStringList{QStringLiteral("127.0.0.2")};
    // Names are compared with case, unlike MACs.
    QTest::newRow("names are exact") << QStringLiteral("coop 1") << name << QStringList();
    // Both matches are returned, in the order of the registry. matchingControllers() does not
    // choose between them, so more than one result is for its caller to deal with.
    QTest::newRow("every unnamed controller")
        << QStringLiteral("NewCoop") << name
        << QStringList{QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")};
}

void TestCliLogic::controllerPicksEntries()
{
    QFETCH(QString, given);
    QFETCH(int, kind);
    QFETCH(QStringList, addresses);

    CoopRegistry registry;
    QByteArray coop1 = "Coop 1";
    // Added with an empty name, these two are found under "NewCoop", which the last row above
    // relies on.
    QByteArray unnamed;
    QByteArray unnamedToo;
    registry.add(coop1, "127.0.0.2", DoorClosed, Mac1);
    registry.add(unnamed, "127.0.0.3", DoorOpen, Mac2);
    registry.add(unnamedToo, "127.0.0.4", DoorMoving, Mac3);

    const ControllerPick pick = controllerPick(given);
    QCOMPARE(int(pick.kind), kind);
    QStringList matched;
    // The order counts as well: the addresses are compared as a list.
    for (const SCoopInfo *coop : matchingControllers(registry, pick))
        matched.append(QString::fromLatin1(coop->szAddress));
    QCOMPARE(matched, addresses);
}

// The same number is read in two ways. As a door state only 0 to 3 have a text; as on or off,
// everything but 0 is ON.
void TestCliLogic::statesShowAsTheControlTab_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("door");
    QTest::addColumn<QString>("onOff");

    QTest::newRow("0") << 0 << QStringLiteral("CLOSED") << QStringLiteral("OFF");
    QTest::newRow("1") << 1 << QStringLiteral("OPENED") << QStringLiteral("ON");
    QTest::newRow("2") << 2 << QStringLiteral("MOVING") << QStringLiteral("ON");
    QTest::newRow("3") << 3 << QStringLiteral("UNKNOWN") << QStringLiteral("ON");
    QTest::newRow("4") << 4 << QString() << QStringLiteral("ON");
    QTest::newRow("255") << 255 << QString() << QStringLiteral("ON");
}

void TestCliLogic::statesShowAsTheControlTab()
{
    QFETCH(int, value);
    QFETCH(QString, door);
    // doorStateText() returns no value for 4 and 255, which the empty text in those rows stands
    // for.
    QCOMPARE(doorStateText(std::uint8_t(value)).value_or(QString()), door);
    QTEST(onOffText(value != 0), "onOff");
}

// Follows one collector through a status request and then through later replies, since what it
// shows depends on the order in which they arrive.
void TestCliLogic::collectsStatusAsTheControlTab()
{
    StatusCollector collector;
    // With nothing received, all six parts are missing, in this fixed order. The door times are
    // not among them, so a status can be complete without them.
    QCOMPARE(collector.status().missing(),
             QStringList({QStringLiteral("door"), QStringLiteral("relay 1"),
                          QStringLiteral("relay 2"), QStringLiteral("LED"),
                          QStringLiteral("firmware"), QStringLiteral("up time")}));
    // A state outside the table leaves the door as it was.
    collector.apply(stateReply(ReplyCode::DoorState, 4));
    QVERIFY(!collector.status().door);

    // Starts over with a filled collector; the state refused above must not play a part in the
    // checks that follow.
    collector = collectedBurst();
    const ControllerStatus &status = collector.status();
    QVERIFY(status.complete());
    QCOMPARE(status.door, std::optional<std::uint8_t>(1));
    // collectedBurst() sent 2 for this relay; the status keeps on or off and not the number.
    QCOMPARE(status.relay1, std::optional<bool>(true));
    QCOMPARE(*status.firmware, QStringLiteral("fw 2.1"));
    // Each door time is kept twice, with AM or PM as the Control tab shows it and on the 24-hour
    // clock: 19:05 is also 07:05 PM, as 19 - 12 = 7.
    QCOMPARE(*status.doorOpens, QStringLiteral("06:50 AM"));
    QCOMPARE(*status.doorCloses, QStringLiteral("07:05 PM"));
    QCOMPARE(*status.doorOpensAt, QStringLiteral("06:50"));
    QCOMPARE(*status.doorClosesAt, QStringLiteral("19:05"));

    // Times parsed after the version show only with the next version.
    collector.apply(textReply(ReplyCode::EventRecord, "relayevent2,actual_on_hour=20"));
    // The new record has been parsed but is not shown yet: both forms keep the old time together.
    QCOMPARE(*collector.status().doorCloses, QStringLiteral("07:05 PM"));
    QCOMPARE(*collector.status().doorClosesAt, QStringLiteral("19:05"));
    collector.apply(textReply(ReplyCode::Version, "fw 2.1"));
    // The record changed only the hour. The minute 05 stays from the earlier record, giving 20:05.
    QCOMPARE(*collector.status().doorCloses, QStringLiteral("08:05 PM"));
    QCOMPARE(*collector.status().doorClosesAt, QStringLiteral("20:05"));

    // An hour no clock shows: the Control tab's text as it comes, no time of
    // day.
    collector.apply(textReply(ReplyCode::EventRecord, "relayevent2,actual_on_hour=25"));
    collector.apply(textReply(ReplyCode::Version, "fw 2.1"));
    // 25 - 12 = 13, so the text has an hour that no 12-hour clock has. Only the 24-hour form
    // checks the range and is left out.
    QCOMPARE(*collector.status().doorCloses, QStringLiteral("13:05 PM"));
    QVERIFY(!collector.status().doorClosesAt);
}

// Builds both outputs from one status and compares them field by field, so a value formatted
// differently in one of them is found.
void TestCliLogic::statusTextAndJsonHoldTheSameValues()
{
    const ControllerIdentity coop{QStringLiteral("Coop 1"), QStringLiteral("127.0.0.2"),
                                  QStringLiteral("02-52-57-00-00-01")};
    const ControllerStatus status = collectedBurst().status();
    const QMap<QString, QString> text = labelledLines(statusText(coop, status));
    const QJsonObject json = QJsonDocument::fromJson(statusJson(coop, status).toUtf8()).object();

    // The text has just as many labelled lines as StatusFields has entries. A line added to the
    // output without an entry there fails here instead of going unchecked.
    QCOMPARE(text.size(), StatusFields.size());
    // Each entry pairs the label in the text with the key in the JSON.
    for (const auto &[label, key] : StatusFields)
        QCOMPARE(json.value(key).toString(), text.value(label));
    QCOMPARE(text.value(QStringLiteral("Door")), QStringLiteral("OPENED"));
    QCOMPARE(text.value(QStringLiteral("Relay 1")), QStringLiteral("ON"));
    // The door times on the 24-hour clock; the JSON keeps the Control tab's
    // too, for the scripts that read them.
    QCOMPARE(text.value(QStringLiteral("Door opens")), QStringLiteral("06:50"));
    QCOMPARE(text.value(QStringLiteral("Door closes")), QStringLiteral("19:05"));
    QCOMPARE(json.value(QStringLiteral("doorOpens")).toString(), QStringLiteral("06:50 AM"));
    QCOMPARE(json.value(QStringLiteral("doorCloses")).toString(), QStringLiteral("07:05 PM"));
    QCOMPARE(text.value(QStringLiteral("Up time")),
             QStringLiteral("01 Days 01 Hours 01 Mins 01 Secs"));
    // The one value compared as a number: scripts get the seconds without having to parse "01 Days
    // 01 Hours 01 Mins 01 Secs".
    QCOMPARE(json.value(QStringLiteral("upTimeSeconds")).toInteger(), 90061);
}

void TestCliLogic::controllerTextIsMadePrintable_data()
{
    QTest::addColumn<QString>("name");  // as a controller sent it
    QTest::addColumn<QString>("shown"); // in the plain-text forms

    // Only the escape character and the line break become "?". The rest of the sequence, "[2J", is
    // plain text and harmless to a terminal without the escape.
    QTest::newRow("escape sequence and line break")
        << QStringLiteral("Coop\x1b[2J\nrm -rf") << QStringLiteral("Coop?[2J?rm -rf");
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("Coop\u2028x\u2029y") << QStringLiteral("Coop?x?y");
    // Both lie above ASCII, so a check for codes below 32 would miss them. U+009B does in one
    // character what escape and "[" do in two.
    QTest::newRow("next line and a C1 control")
        << QStringLiteral("Coop\u0085x\u009b2J") << QStringLiteral("Coop?x?2J");
    // The override would make a terminal show the rest of the name backwards.
    QTest::newRow("right-to-left override")
        << QStringLiteral("Coop \u202Egnp.exe") << QStringLiteral("Coop ?gnp.exe");
    // QString stores this character as two code units, yet it becomes a single "?": the text is
    // examined by whole characters.
    QTest::newRow("an invisible tag beyond the first plane")
        << QStringLiteral("Coop\U000E0041 1") << QStringLiteral("Coop? 1");
    // Also two code units, and kept. Replacing each surrogate for itself would destroy a name that
    // is printable.
    QTest::newRow("a printable character beyond the first plane")
        << QStringLiteral("Coop \U0001F414") << QStringLiteral("Coop \U0001F414");
}

// The same name goes through the plain text, where it is changed, and through the JSON outputs,
// where it has to survive unchanged.
void TestCliLogic::controllerTextIsMadePrintable()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(printable(name), shown);

    const ControllerIdentity coop{name, QStringLiteral("127.0.0.2"),
                                  QStringLiteral("02-52-57-00-00-01")};
    const QList<DiscoveredController> discovered{{coop, DoorClosed, {}}};
    const QString text = discoverText(discovered);
    // One line break for the header and one for the row. A break inside the name must not add a
    // third, or a controller could forge a row of its own.
    QCOMPARE(text.count(QLatin1Char('\n')), 2);
    QVERIFY2(text.contains(shown), qPrintable(text));

    // Every JSON output keeps the name whole, escaped, on one line that
    // shows nothing a terminal acts on.
    StatusCollector collector = collectedBurst();
    // The name doubles as the firmware text, because that too comes from the controller and is
    // printed.
    collector.apply(textReply(ReplyCode::Version, name.toLocal8Bit()));
    const QList<std::pair<const char *, QString>> outputs{
        {"discover", discoverJson(discovered)},
        {"status", statusJson(coop, collector.status())},
        {"command", commandJson(coop, {QStringLiteral("door"), QStringLiteral("open"), {}})},
        {"credentials", credentialsJson(coop, QStringLiteral("/tmp/x.dat"))},
        {"doctor", doctorJson({}, discovered)},
    };
    for (const auto &[command, json] : outputs) {
        // The only line break is the one at the end, so a script can read an output as one line.
        QVERIFY2(json.endsWith(QLatin1Char('\n')) && json.count(QLatin1Char('\n')) == 1, command);
        // Goes through code points and not through UTF-16 units, so a character beyond the first
        // plane is judged as one.
        for (const char32_t c : json.toStdU32String())
            QVERIFY2(c == U'\n' || !isUnprintable(c), command);
        const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
        // The outputs have three shapes: discover is an array, doctor an object with a
        // "controllers" array, and the others are an object that holds the name itself.
        const QJsonArray listed =
            document.isArray() ? document.array()
                               : document.object().value(QStringLiteral("controllers")).toArray();
        const QJsonObject object = listed.isEmpty() ? document.object() : listed.at(0).toObject();
        QVERIFY2(object.value(QStringLiteral("name")).toString() == name, command);
        // Only the status output carries the firmware. The command is a plain C string, so its
        // text has to be compared and not its pointer.
        if (qstrcmp(command, "status") == 0)
            QCOMPARE(object.value(QStringLiteral("firmware")).toString(), name);
    }
}

// Checks the layout to the last space, trailing ones included, then the same list as JSON.
void TestCliLogic::discoverListsAligned()
{
    // Two addresses claim the MAC 0A-...-0F; Odd answers from another
    // address than its credentials went to.
    IdentityDoubt twoClaim{IdentityDoubt::Kind::TwoClaim,
                           "0A-0B-0C-0D-0E-0F",
                           "Back Field",
                           {},
                           {"192.168.5.10", "192.168.5.12"}};
    // The fourth field is the address the credentials went to, the last one the addresses that
    // answer now. For two claimants without a pin, as above, the fourth is empty.
    IdentityDoubt moved{
        IdentityDoubt::Kind::Moved, "0A-0B-0C-0D-0E-10", "Odd", "192.168.5.9", {"192.168.5.11"}};
    const QList<DiscoveredController> controllers{
        {{QStringLiteral("Coop 1"), QStringLiteral("127.0.0.2"),
          QStringLiteral("02-52-57-00-00-01")},
         DoorClosed,
         {}},
        {{QStringLiteral("Back Field"), QStringLiteral("192.168.5.10"),
          QStringLiteral("0A-0B-0C-0D-0E-0F")},
         DoorMoving,
         twoClaim},
        {{QStringLiteral("Odd"), QStringLiteral("192.168.5.11"),
          QStringLiteral("0A-0B-0C-0D-0E-10")},
         7,
         moved},
        {{QStringLiteral("Back Field"), QStringLiteral("192.168.5.12"),
          QStringLiteral("0A-0B-0C-0D-0E-0F")},
         DoorOpen,
         twoClaim},
    };
    // Each column is as wide as its longest entry plus two spaces: 10 + 2 for "Back Field", 12 + 2
    // for 192.168.5.10. Odd's door state 7 has no text, so its row ends after the gap. The doubt
    // stands in two rows but gives a single note.
    QCOMPARE(discoverText(controllers),
             QStringLiteral("NAME        ADDRESS       MAC                DOOR\n"
                            "Coop 1      127.0.0.2     02-52-57-00-00-01  CLOSED\n"
                            "Back Field  192.168.5.10  0A-0B-0C-0D-0E-0F  MOVING\n"
                            "Odd         192.168.5.11  0A-0B-0C-0D-0E-10  \n"
                            "Back Field  192.168.5.12  0A-0B-0C-0D-0E-0F  OPENED\n"
                            "note: Two devices claim to be Back Field (0A-0B-0C-0D-0E-0F): "
                            "192.168.5.10 and 192.168.5.12.\n"
                            "note: Odd (0A-0B-0C-0D-0E-10) answers from 192.168.5.11, but its "
                            "credentials went to 192.168.5.9.\n"));
    const QJsonArray json = QJsonDocument::fromJson(discoverJson(controllers).toUtf8()).array();
    QCOMPARE(json.size(), 4);
    QCOMPARE(json.at(1).toObject().value(QStringLiteral("door")).toString(),
             QStringLiteral("MOVING"));
    // The key is there with null, not left out: isNull() is false for a key that is missing.
    QVERIFY(json.at(2).toObject().value(QStringLiteral("door")).isNull());
    // The same keys in every object; true only where the identity is in doubt.
    QList<bool> changed;
    for (const QJsonValue &row : json) {
        const QJsonValue value = row.toObject().value(QStringLiteral("addressChanged"));
        // Checked before toBool(), which would turn a missing key into false and hide it.
        QVERIFY(value.isBool());
        changed.append(value.toBool());
    }
    // In the order of the list: Coop 1 has no doubt, both rows of Back Field and the one of Odd
    // do.
    QCOMPARE(changed, QList<bool>({false, true, true, true}));
    // An empty list is still a valid array, so a script needs no special case for it.
    QCOMPARE(discoverJson({}), QStringLiteral("[]\n"));
}

void TestCliLogic::commandReportsSentAndReached()
{
    const ControllerIdentity coop{QStringLiteral("Coop 1"), QStringLiteral("127.0.0.2"),
                                  QStringLiteral("02-52-57-00-00-01")};
    // Without a state the text claims only that the command was sent, not that the door is open.
    QCOMPARE(commandText(coop, {QStringLiteral("door"), QStringLiteral("open"), std::nullopt}),
             QStringLiteral("Coop 1 (127.0.0.2): door open sent\n"));
    const CommandReport reached{QStringLiteral("relay 2"), QStringLiteral("on"),
                                QStringLiteral("ON")};
    // With a state reached, a second part names what the controller reported, next to the request:
    // "on" was asked for, "ON" is the state.
    QCOMPARE(commandText(coop, reached),
             QStringLiteral("Coop 1 (127.0.0.2): relay 2 on sent, relay 2 now ON\n"));
    const QJsonObject json = QJsonDocument::fromJson(commandJson(coop, reached).toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("command")).toString(), QStringLiteral("relay 2"));
    QCOMPARE(json.value(QStringLiteral("requested")).toString(), QStringLiteral("on"));
    QCOMPARE(json.value(QStringLiteral("state")).toString(), QStringLiteral("ON"));
    QCOMPARE(json.value(QStringLiteral("sent")).toBool(), true);
}

void TestCliLogic::knownListShowsEachPin()
{
    // The "Z" at the end makes the parsed time UTC, so the expected texts do not depend on the
    // time zone of the machine.
    const auto utc = [](const char *text) {
        return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    };
    // Each entry has the MAC, the address, the time it was pinned and the time it was last
    // confirmed. The two times differ in the first entry, so swapped columns would show.
    const QList<KnownController> entries{
        {"02-52-57-00-00-01", "192.168.5.21", utc("2026-12-14T14:00:00Z"),
         utc("2026-12-14T15:30:00Z")},
        {"0A-0B-0C-0D-0E-0F", "10.0.0.7", utc("2027-01-02T03:04:05Z"), utc("2027-01-02T03:04:05Z")},
    };
    QCOMPARE(knownListText(entries),
             QStringLiteral("MAC                ADDRESS       PINNED                CONFIRMED\n"
                            "02-52-57-00-00-01  192.168.5.21  2026-12-14T14:00:00Z  "
                            "2026-12-14T15:30:00Z\n"
                            "0A-0B-0C-0D-0E-0F  10.0.0.7      2027-01-02T03:04:05Z  "
                            "2027-01-02T03:04:05Z\n"));
    const QJsonArray json = QJsonDocument::fromJson(knownListJson(entries).toUtf8()).array();
    QCOMPARE(json.size(), 2);
    const QJsonObject first = json.at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("mac")).toString(), QStringLiteral("02-52-57-00-00-01"));
    QCOMPARE(first.value(QStringLiteral("address")).toString(), QStringLiteral("192.168.5.21"));
    QCOMPARE(first.value(QStringLiteral("pinned")).toString(),
             QStringLiteral("2026-12-14T14:00:00Z"));
    QCOMPARE(first.value(QStringLiteral("confirmed")).toString(),
             QStringLiteral("2026-12-14T15:30:00Z"));
    // Nothing pinned is an empty array for scripts but a sentence for readers.
    QCOMPARE(knownListJson({}), QStringLiteral("[]\n"));
    QVERIFY(knownListText({}).startsWith(QStringLiteral("No controller is known yet")));
}

// Each row names one setting with a problem and says whether it stops the command. A broken
// setting must not get in the way of a command that does not use it.
void TestCliLogic::settingsThatStopACommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("problemKey");
    QTest::addColumn<bool>("stops");

    const auto args = [](const char *line) {
        return QString::fromUtf8(line).split(QLatin1Char('|'));
    };
    const QString sharedKey = QStringLiteral("settings/link/sharedKey");
    const QString listenPort = QStringLiteral("settings/link/listenPort");
    const QString keyStore = QStringLiteral("settings/credentials/keyStore");
    QTest::newRow("discover needs no key") << args("discover") << sharedKey << false;
    QTest::newRow("status needs the key") << args("status|Coop") << sharedKey << true;
    QTest::newRow("discover needs the listen port") << args("discover") << listenPort << true;
    // The door command needs the network, but not this address.
    QTest::newRow("the access point is not used")
        << args("door|open|Coop") << QStringLiteral("settings/link/accessPointAddress") << false;
    // A problem with the file itself leaves no setting to rely on, so it stops even discover,
    // which needs little.
    QTest::newRow("a bad file stops everything")
        << args("discover") << QStringLiteral("settings/file") << true;
    // A MAC already says whose credentials are stored, so nobody has to be asked; a name, as in
    // the next row, must first be looked up by discovery.
    QTest::newRow("credentials by MAC need no network")
        << args("credentials|set|02-52-57-00-00-01|--user|admin") << listenPort << false;
    QTest::newRow("credentials by name do")
        << args("credentials|set|Coop|--user|admin") << listenPort << true;
    // The key store is where the credentials go, so this holds with a MAC as well as with a name.
    QTest::newRow("credentials need the key store")
        << args("credentials|set|02-52-57-00-00-01|--user|admin") << keyStore << true;
    QTest::newRow("discover does not") << args("discover") << keyStore << false;
    QTest::newRow("known needs no network") << args("known|list") << listenPort << false;
    QTest::newRow("nor the key store")
        << args("known|forget|02-52-57-00-00-01") << keyStore << false;
}

// Puts a single problem into otherwise default settings. The problem's own sentence comes back
// when it stops the command, and an empty text when it does not.
void TestCliLogic::settingsThatStopACommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, problemKey);
    QFETCH(bool, stops);

    const ParsedArguments parsed = parseArguments(arguments);
    QVERIFY2(parsed.invocation, qPrintable(parsed.error));
    AppSettings settings;
    settings.problems.append({problemKey, QStringLiteral("the sentence")});
    QCOMPARE(blockingSettingsProblem(settings, *parsed.invocation),
             stops ? QStringLiteral("the sentence") : QString());
}

// Checks the numbers themselves and then that the help lists each of them.
void TestCliLogic::exitCodesStayAsPromised()
{
    // Scripts and the README rely on these numbers.
    QCOMPARE(int(ExitCode::Success), 0);
    QCOMPARE(int(ExitCode::Failed), 1);
    QCOMPARE(int(ExitCode::Usage), 2);
    QCOMPARE(int(ExitCode::Settings), 3);
    QCOMPARE(int(ExitCode::NotFound), 4);
    QCOMPARE(int(ExitCode::NotAuthenticated), 5);
    QCOMPARE(int(ExitCode::StateTimeout), 6);
    QCOMPARE(int(ExitCode::CredentialsUnusable), 7);
    QCOMPARE(int(ExitCode::IdentityNotConfirmed), 8);
    QCOMPARE(int(ExitCode::NeedsLook), 9);

    const QString help = helpText();
    const QList<ExitCodeMeaning> meanings = exitCodeMeanings();
    // With ten entries and each at the index of its number, the table has no gap, no duplicate and
    // no code out of order. A new exit code needs a check above and a new count here.
    QCOMPARE(meanings.size(), 10);
    for (qsizetype i = 0; i < meanings.size(); ++i) {
        QCOMPARE(int(meanings[i].code), int(i));
        // Looks for the whole line, with two spaces before the number and two after it.
        QVERIFY(help.contains(QStringLiteral("  %1  %2\n").arg(i).arg(meanings[i].meaning)));
    }
    // help check: its exit codes and the cron line, as wide as the rest.
    const std::optional<Invocation> helpCheck =
        parseArguments({QStringLiteral("help"), QStringLiteral("check")}).invocation;
    QVERIFY(helpCheck);
    // helpTopic holds the command that followed help, here check.
    const QString check = commandHelpText(helpCheck->helpTopic);
    QVERIFY(check.startsWith(QStringLiteral("Usage: roostwick-cli check [--json]")));
    QVERIFY(check.contains(QStringLiteral("9 a door needs a look")));
    // The example for cron runs at 21:30 every day. check ends with a code other than 0 when it
    // finds something, and "|| true" keeps cron from seeing that as a failed job.
    QVERIFY(check.contains(QStringLiteral("  30 21 * * * roostwick-cli check || true\n")));
    // Covers the general help and the one for check in one pass; 80 characters are the most a line
    // may have.
    for (const QString &line : (help + check).split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 80, qPrintable(line));
}

// Makes a main() with a QCoreApplication and no GUI, which is all these tests need.
QTEST_GUILESS_MAIN(TestCliLogic)
#include "tst_cli_logic.moc"
