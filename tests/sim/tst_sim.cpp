// Simulated controllers against the program's own link code: real UDP
// sockets on loopback, requests as its link worker sends them through its
// sender (or its whole link worker), answers read with its reply and
// event-record parsers, status pages over real TCP.
#include "program_side.h"

#include "cipher/credential_cipher.h"
#include "core/watch/sun_times.h"
#include "link/coop_info.h"
#include "link/event_records.h"
#include "link/fixed_text.h"
#include "link/update_task.h"
#include "sim/command_line.h"
#include "sim/reply_frames.h"
#include "sim/simulated_controller.h"
#include "sim/simulator.h"

#include <QDeadlineTimer>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;
using Wire::tokenFrame;

namespace {

const QByteArray User = "admin";
const QByteArray Password = "hen-house-7";
const QHostAddress LoopbackBroadcast(QStringLiteral("127.255.255.255"));

QHostAddress controllerAddress(int number)
{
    return QHostAddress(QStringLiteral("127.1.0.%1").arg(number + 1));
}

// The number shows up in the name, the address and the last byte of the MAC, and the tests compare
// all three as literals, so changing a pattern here means changing the expectations in the
// discovery and status page tests too.
ControllerConfig controllerConfig(int number)
{
    ControllerConfig config;
    config.name = "Coop " + QByteArray::number(number);
    config.address = controllerAddress(number);
    // The first byte 0x02 has the "locally administered" bit set, so the address cannot belong to
    // a real network card.
    config.mac = {0x02, 0x52, 0x57, 0x00, 0x00, std::uint8_t(number)};
    config.username = User;
    config.password = Password;
    config.firmware = "test 2.5";
    // Far above the 600 seconds that the reboot test allows afterwards. With a small start value
    // that test could not tell a restarted counter from one that simply ran on.
    config.upTimeAtStart = 100000;
    config.events = defaultSchedule();
    return config;
}

// Controller N ends up at index N - 1. Tests that adjust one controller before the start index
// this list, while everything after the start goes by number.
QList<ControllerConfig> controllers(int count)
{
    QList<ControllerConfig> list;
    for (int number = 1; number <= count; ++number)
        list.append(controllerConfig(number));
    return list;
}

// London on midsummer day, in UTC, so that the expected times do not hang
// on the machine's time zone database.
PlaceConfig testPlace()
{
    // In UTC the midsummer sunrise is near minute 223 (03:43), an hour earlier than the 04:43
    // local summer time in the published table rows below.
    return {51.5074, -0.1278, QTimeZone("UTC"), QDate(2024, 6, 21)};
}

// Splits minutes since midnight, so 223 becomes 3 and 43, and formats them with the same
// twelveHourTime the tests apply to received times. Comparing texts therefore compares hour and
// minute, not two ways of formatting.
QString minuteText(int minuteOfDay)
{
    return QString::fromLatin1(twelveHourTime(minuteOfDay / 60, minuteOfDay % 60));
}

// Reduces replies to their code bytes, in order of arrival, so that one comparison with a list of
// literals checks number, kind and sequence together.
QList<quint8> codesOf(const QList<Reply> &replies)
{
    QList<quint8> codes;
    for (const Reply &reply : replies)
        codes.append(quint8(reply.code));
    return codes;
}

// What the program's event table and door times make of the event records.
struct ScheduleSeen
{
    // Everything starts at zero, so a record that never arrived shows up as zeros in the checks
    // instead of as leftover memory.
    SRelayEvent events[RelayEventCount] = {};
    std::int32_t openHour = 0, openMinute = 0, closeHour = 0, closeMinute = 0;

    void apply(const QList<Reply> &replies)
    {
        // Replies of other kinds are skipped, so a whole status burst can be passed in. The parser
        // gets the four time members through DoorTimes and the test reads them afterwards, so
        // DoorTimes has to refer to these members and not hold copies.
        for (const Reply &reply : replies) {
            if (reply.code == ReplyCode::EventRecord)
                parseEventRecord(reply.text, events,
                                 DoorTimes{openHour, openMinute, closeHour, closeMinute});
        }
    }
};

// One HTTP exchange over the event loop (the server runs on this thread).
QByteArray httpExchange(const QHostAddress &address, quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    QByteArray response;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { response += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    // The end of the exchange is the server closing the connection; Content-Length is not looked
    // at. A refused connection also returns the socket to UnconnectedState and so gives an empty
    // result. A server that kept the connection open would cost the full ten seconds, after which
    // whatever has come is returned.
    const QDeadlineTimer deadline(10000);
    // connectToHost leaves UnconnectedState at once, so the loop does not end on its first check.
    // The waiting runs the event loop that both the client socket and the server need; a blocking
    // wait on the socket would starve the server.
    while (socket.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
        QTest::qWait(5);
    // Picks up bytes that are still in the socket's buffer when the connection closes.
    return response + socket.readAll();
}

} // namespace

// Readable failures: QCOMPARE finds this through the outcome's type.
static char *toString(const std::optional<Simulator::Outcome> &outcome)
{
    // The test library frees the returned text with delete[], so each branch has to hand over a
    // qstrdup copy and never a literal.
    if (!outcome)
        return qstrdup("no outcome");
    return qstrdup(QMetaEnum::fromType<Simulator::Outcome>().valueToKey(int(*outcome)));
}

class TestSimulator : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void sunTimesMatchPublishedTables_data();
    void sunTimesMatchPublishedTables();
    void discoveryAnswersFromEachAddress();
    void authentication_data();
    void authentication();
    void everySignInGetsItsOwnToken_data();
    void everySignInGetsItsOwnToken();
    void statusBurstInOrder();
    void outputCommands_data();
    void outputCommands();
    void doorMovesThenSettles_data();
    void doorMovesThenSettles();
    void requestsWithoutAValidTokenAreIgnored_data();
    void requestsWithoutAValidTokenAreIgnored();
    void rebootIsSilentAndKeepsTokens();
    void doorFaults_data();
    void doorFaults();
    void restartsOnItsOwnAndForgetsTokens();
    void shiftedScheduleMovesEveryTime_data();
    void shiftedScheduleMovesEveryTime();
    void faultsFromFileAndCommandLine_data();
    void faultsFromFileAndCommandLine();
    void programSignsInPollsAndCommands();
    void statusPage_data();
    void statusPage();
    void statusPageEscapesAndFollowsState();
    void malformedRepliesAreRejected_data();
    void malformedRepliesAreRejected();
    void misbehaviour_data();
    void misbehaviour();
    void dropChoiceRepeatsWithTheSeed();

private:
    QString start(SimulatorConfig config);
    SimulatorConfig config(QList<ControllerConfig> list) const;
    SimulatedController *controller(int number) const;
    // Sends `frame` to `to` and waits until the simulator has handled it.
    std::optional<Simulator::Outcome> request(const QByteArray &frame, const QHostAddress &to);
    QByteArray signIn(const QHostAddress &to);
    QList<bool> dropPattern(quint64 seed);

    std::unique_ptr<ProgramSide> m_program;
    std::unique_ptr<Simulator> m_simulator;
};

// Runs before every test function and again for each data row. If the sockets cannot be bound, the
// failure here keeps the test body from running.
void TestSimulator::init()
{
    m_program = std::make_unique<ProgramSide>();
    QVERIFY(m_program->open());
}

void TestSimulator::cleanup()
{
    // The simulator goes first, while the listener it replies to still exists. Cleanup also runs
    // after a failed check has left a test early, so nothing from that row reaches the next one.
    m_simulator.reset();
    m_program.reset();
    // The key pointer is a global of the program that the link worker test sets. Clearing it keeps
    // later tests from depending on the order in which they run.
    pszSharedAesKey = nullptr;
}

// Shared settings for all tests that start a simulator. Ports of 0 let the system choose, so
// parallel runs do not collide; the real ones are read back through listenPort() and
// statusPagePort(). The program's listener must be open already, since its port is copied here.
SimulatorConfig TestSimulator::config(QList<ControllerConfig> list) const
{
    SimulatorConfig config;
    config.sharedKey = TestKey;
    // The wildcard address, because requests go to the single 127.1.0.x addresses as well as to
    // the loopback broadcast.
    config.listenAddress = QHostAddress::AnyIPv4;
    config.listenPort = 0;
    config.replyPort = m_program->port();
    config.httpPort = 0;
    config.place = testPlace();
    // A compromise: the door has to be still moving while a test makes several exchanges to look
    // at it, and yet settle without slowing the run. Shortening it makes the "moving" checks in
    // the door, link worker and status page tests fail on a slow machine.
    config.doorTravel = 300ms;
    // Has to outlast the handful of requests that the reboot test sends to the rebooting
    // controller and its neighbour.
    config.rebootTime = 1500ms;
    config.controllers = std::move(list);
    return config;
}

// Returns an empty text on success and the reason otherwise, so callers check isEmpty() and print
// the text when it is not. The simulator must exist before request(), signIn() or controller() is
// used, since those follow m_simulator unchecked.
QString TestSimulator::start(SimulatorConfig config)
{
    m_simulator = std::make_unique<Simulator>(std::move(config));
    QString error;
    // An empty error would read as success to the callers, so a failure without a reason gets a
    // text of its own.
    if (!m_simulator->start(&error))
        return error.isEmpty() ? QStringLiteral("start failed") : error;
    return {};
}

// Takes the number counted from 1, as in controllerAddress(). It must lie between 1 and the number
// of configured controllers.
SimulatedController *TestSimulator::controller(int number) const
{
    return m_simulator->controllers().at(number - 1);
}

std::optional<Simulator::Outcome> TestSimulator::request(const QByteArray &frame,
                                                         const QHostAddress &to)
{
    // The spy has to exist before the datagram leaves, or a quickly handled request would go
    // unseen. It records from here on, so the first entry belongs to this request as long as
    // requests are made one at a time. For a broadcast it would report just the first controller,
    // which is why the discovery test keeps a spy of its own.
    QSignalSpy handled(m_simulator.get(), &Simulator::requestHandled);
    m_program->send(frame, to, m_simulator->listenPort());
    const QDeadlineTimer deadline(10000);
    // wait() returns as soon as the signal comes, so the 50 ms are an upper limit for one round
    // and not a delay. The outcome tells how the simulator dealt with the request; its replies may
    // still be on their way, so callers run settle() before they read any.
    while (handled.isEmpty() && !deadline.hasExpired())
        handled.wait(50);
    if (handled.isEmpty())
        return std::nullopt;
    // The outcome is the third argument of requestHandled. Changing the order of that signal's
    // parameters breaks this without a compile error.
    return handled.first().at(2).value<Simulator::Outcome>();
}

// Returns the token, or an empty array when the sign-in was not answered or no token came. The
// token reply stays in the received list. Because lastReply() searches from the end, a second
// sign-in returns the second token although the first is still there.
QByteArray TestSimulator::signIn(const QHostAddress &to)
{
    if (request(Wire::authenticationFrame(User, Password, TestKey), to) !=
        Simulator::Outcome::Answered)
        return {};
    m_program->settle();
    const auto token = m_program->lastReply(to, ReplyCode::Token);
    return token ? token->text : QByteArray();
}

void TestSimulator::sunTimesMatchPublishedTables_data()
{
    QTest::addColumn<double>("latitude");
    QTest::addColumn<double>("longitude");
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("sunrise");
    QTest::addColumn<QString>("sunset");
    QTest::addColumn<int>("day");

    const int normal = int(SunTimes::Day::Normal);
    // The two London rows check daylight saving: the June times are in UTC+1, the December times
    // in UTC. They need the machine's time zone database, while the rows with fixed offsets do
    // not.
    QTest::newRow("London, midsummer")
        << 51.5074 << -0.1278 << QByteArray("Europe/London") << QDate(2024, 6, 21) << "04:43"
        << "21:21" << normal;
    QTest::newRow("London, midwinter")
        << 51.5074 << -0.1278 << QByteArray("Europe/London") << QDate(2024, 12, 21) << "08:03"
        << "15:53" << normal;
    // South latitudes are negative and east longitudes positive, so this row catches a swapped
    // sign that London, close to longitude 0, would hardly show.
    QTest::newRow("Sydney, fixed offset")
        << -33.8688 << 151.2093 << QByteArray("UTC+10:00") << QDate(2024, 6, 21) << "07:00"
        << "16:53" << normal;
    // On a day without sunrise or sunset only the kind of day is compared. The test returns before
    // it reads the empty texts.
    QTest::newRow("Svalbard, midnight sun")
        << 78.22 << 15.65 << QByteArray("UTC+02:00") << QDate(2024, 6, 21) << ""
        << "" << int(SunTimes::Day::MidnightSun);
    QTest::newRow("Svalbard, polar night")
        << 78.22 << 15.65 << QByteArray("UTC+01:00") << QDate(2024, 12, 21) << ""
        << "" << int(SunTimes::Day::PolarNight);
}

void TestSimulator::sunTimesMatchPublishedTables()
{
    QFETCH(double, latitude);
    QFETCH(double, longitude);
    QFETCH(QByteArray, zone);
    QFETCH(QDate, date);
    QFETCH(QString, sunrise);
    QFETCH(QString, sunset);
    QFETCH(int, day);

    const QTimeZone timeZone(zone);
    // Without this, a zone unknown to the machine would show up as puzzling differences in the
    // times.
    QVERIFY(timeZone.isValid());
    const SunTimes times = sunTimes(date, latitude, longitude, timeZone);
    QCOMPARE(int(times.day), day);
    if (times.day != SunTimes::Day::Normal)
        return;
    // Published tables round to the minute; the calculation is good to about
    // one.
    const auto minutes = [](const QString &text) {
        // Gives minutes since midnight, the unit of sunrise and sunset: "04:43" becomes 4 * 60 +
        // 43 = 283, and results from 281 to 285 pass.
        const QTime time = QTime::fromString(text, QStringLiteral("HH:mm"));
        return time.hour() * 60 + time.minute();
    };
    QVERIFY2(qAbs(times.sunrise - minutes(sunrise)) <= 2, qPrintable(minuteText(times.sunrise)));
    QVERIFY2(qAbs(times.sunset - minutes(sunset)) <= 2, qPrintable(minuteText(times.sunset)));
}

void TestSimulator::discoveryAnswersFromEachAddress()
{
    QList<ControllerConfig> list = controllers(4);
    list[1].door = DoorOpen;
    list[2].door = DoorUnknown;
    list[3].answersBroadcast = false; // like the access point on its own subnet
    const QString error = start(config(list));
    QVERIFY2(error.isEmpty(), qPrintable(error));

    // One broadcast is handled by several controllers, each with its own signal, so the test waits
    // for three of them here; request() would return after the first.
    QSignalSpy handled(m_simulator.get(), &Simulator::requestHandled);
    m_program->send(Wire::discoveryRequest(), LoopbackBroadcast, m_simulator->listenPort());
    QTRY_COMPARE(handled.size(), 3);
    QVERIFY(m_program->settle());

    // Indexed by number - 1: controller 1 keeps the closed door of the default configuration, 2
    // and 3 have the states set above.
    const std::uint8_t doors[] = {DoorClosed, DoorOpen, DoorUnknown};
    for (int number = 1; number <= 3; ++number) {
        const QList<Reply> replies = m_program->repliesFrom(controllerAddress(number));
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies[0].code, ReplyCode::Discovery);
        QCOMPARE(replies[0].text, "Coop " + QByteArray::number(number));
        QCOMPARE(replies[0].value, doors[number - 1]);
        const std::uint8_t mac[6] = {0x02, 0x52, 0x57, 0x00, 0x00, std::uint8_t(number)};
        QVERIFY(std::equal(std::begin(mac), std::end(mac), std::begin(replies[0].mac)));
    }
    QVERIFY(m_program->repliesFrom(controllerAddress(4)).isEmpty());
    // The total also counts datagrams that the parser refuses or that come from other addresses,
    // so it proves that nothing arrived beyond the three checked replies.
    QCOMPARE(m_program->received().size(), 3);

    // Addressed directly, it answers.
    QCOMPARE(request(Wire::discoveryRequest(), controllerAddress(4)), Simulator::Outcome::Answered);
    QVERIFY(m_program->settle());
    QCOMPARE(codesOf(m_program->repliesFrom(controllerAddress(4))), QList<quint8>{0x81});
}

void TestSimulator::authentication_data()
{
    QTest::addColumn<QByteArray>("configuredUser");
    QTest::addColumn<QByteArray>("configuredPassword");
    QTest::addColumn<QByteArray>("sentUser");
    QTest::addColumn<QByteArray>("sentPassword");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("accepted");

    const QByteArray key = TestKey;
    // 19 characters, of which the first 16 are "0123456789abcdef". The row ending in ABC has the
    // same 16 and the same length, so it is accepted; the one ending in XYZW has the same 16 but
    // length 20, so it is refused.
    const QByteArray long19 = "0123456789abcdefXYZ";
    QTest::newRow("matching") << User << Password << User << Password << key << true;
    QTest::newRow("wrong password")
        << User << Password << User << QByteArray("hen-house-8") << key << false;
    QTest::newRow("wrong user name")
        << User << Password << QByteArray("admim") << Password << key << false;
    QTest::newRow("password cut short")
        << User << Password << User << QByteArray("hen-house") << key << false;
    // The simulator holds TestKey, so credentials made with another key must end exactly like a
    // wrong password: refused, and without any reply.
    QTest::newRow("another shared key")
        << User << Password << User << Password << QByteArray(OtherKey) << false;
    // An empty password is a password like any other and not a wildcard: the empty one matches,
    // and "x" in the next row does not.
    QTest::newRow("empty password") << User << QByteArray() << User << QByteArray() << key << true;
    QTest::newRow("empty password expected")
        << User << QByteArray() << User << QByteArray("x") << key << false;
    // Exactly the 16 characters that travel. The row after it differs only in the last of them, so
    // a comparison that stopped one character early would be caught.
    QTest::newRow("16 characters") << User << QByteArray("sixteen-chars-16") << User
                                   << QByteArray("sixteen-chars-16") << key << true;
    QTest::newRow("16 characters, last differs") << User << QByteArray("sixteen-chars-16") << User
                                                 << QByteArray("sixteen-chars-17") << key << false;
    // Only the first 16 characters travel; the length vouches for the rest.
    QTest::newRow("long, differs only past 16")
        << User << long19 << User << QByteArray("0123456789abcdefABC") << key << true;
    QTest::newRow("long, other length")
        << User << long19 << User << QByteArray("0123456789abcdefXYZW") << key << false;
}

void TestSimulator::authentication()
{
    QFETCH(QByteArray, configuredUser);
    QFETCH(QByteArray, configuredPassword);
    QFETCH(QByteArray, sentUser);
    QFETCH(QByteArray, sentPassword);
    QFETCH(QByteArray, key);
    QFETCH(bool, accepted);

    QList<ControllerConfig> list = controllers(1);
    list[0].username = configuredUser;
    list[0].password = configuredPassword;
    const QString error = start(config(list));
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const auto outcome = request(Wire::authenticationFrame(sentUser, sentPassword, key.constData()),
                                 controllerAddress(1));
    QCOMPARE(outcome, accepted ? Simulator::Outcome::Answered : Simulator::Outcome::Refused);
    QVERIFY(m_program->settle());
    const QList<Reply> replies = m_program->repliesFrom(controllerAddress(1));
    QCOMPARE(m_program->received().size(), replies.size()); // nothing the program drops
    if (!accepted) {
        QVERIFY(replies.isEmpty());
        return;
    }
    QCOMPARE(codesOf(replies), QList<quint8>{0x88});
    const QByteArray token = replies[0].text;
    QCOMPARE(token.size(), SimulatedController::TokenLength);
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char c : token)
        QVERIFY(std::isalnum(static_cast<unsigned char>(c)));
}

void TestSimulator::everySignInGetsItsOwnToken_data()
{
    QTest::addColumn<bool>("oneToken");
    QTest::addColumn<Simulator::Outcome>("firstAfterSecond");

    // By default a token lasts until the program drops it.
    QTest::newRow("every token kept") << false << Simulator::Outcome::Answered;
    // As a controller that holds one: a second program signing in takes the
    // first one's place.
    QTest::newRow("only the last token") << true << Simulator::Outcome::UnknownToken;
}

void TestSimulator::everySignInGetsItsOwnToken()
{
    QFETCH(bool, oneToken);
    QFETCH(Simulator::Outcome, firstAfterSecond);

    QList<ControllerConfig> list = controllers(1);
    list[0].oneToken = oneToken;
    const QString error = start(config(list));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray first = signIn(controllerAddress(1));
    QVERIFY(!first.isEmpty());
    QCOMPARE(request(tokenFrame(0x02, first), controllerAddress(1)), Simulator::Outcome::Answered);
    const QByteArray second = signIn(controllerAddress(1));
    QVERIFY(!second.isEmpty());
    QVERIFY(first != second);
    QCOMPARE(request(tokenFrame(0x02, first), controllerAddress(1)), firstAfterSecond);
    QCOMPARE(request(tokenFrame(0x03, first, 1), controllerAddress(1)),
             oneToken ? Simulator::Outcome::UnknownToken : Simulator::Outcome::CarriedOut);
    QCOMPARE(request(tokenFrame(0x02, second), controllerAddress(1)), Simulator::Outcome::Answered);
    QCOMPARE(controller(1)->doorState(), std::uint8_t(oneToken ? DoorClosed : DoorMoving));
}

void TestSimulator::statusBurstInOrder()
{
    QList<ControllerConfig> list = controllers(2);
    list[0].door = DoorOpen;
    list[0].led = true;
    list[0].relay2 = true;
    const QString error = start(config(list));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray token = signIn(controllerAddress(1));
    QVERIFY(!token.isEmpty());
    // Drops the token reply, so that index 0 below is the first reply of the burst.
    m_program->clear();

    QCOMPARE(request(tokenFrame(0x02, token), controllerAddress(1)), Simulator::Outcome::Answered);
    QVERIFY(m_program->settle());
    const QList<Reply> replies = m_program->repliesFrom(controllerAddress(1));
    // Every datagram is a reply the program takes, and only the asked
    // controller answers.
    QCOMPARE(m_program->received().size(), replies.size());
    // The indices used below follow from this order: door at 0, LED at 1, the relays at 2 and 3,
    // four event records at 4 to 7, firmware at 8 and up time at 9.
    const QList<quint8> order = {0x83, 0x84, 0x85, 0x86, 0x8C, 0x8C, 0x8C, 0x8C, 0x8B, 0x8D};
    QCOMPARE(codesOf(replies), order);

    QCOMPARE(replies[0].value, std::uint8_t(DoorOpen));
    QCOMPARE(replies[1].value, std::uint8_t(1)); // LED
    QCOMPARE(replies[2].value, std::uint8_t(0)); // relay 1
    QCOMPARE(replies[3].value, std::uint8_t(1)); // relay 2
    QCOMPARE(replies[8].text, QByteArray("test 2.5"));
    // The counter runs on from its start value, so the check leaves ten minutes of room for a slow
    // machine instead of expecting the exact number.
    QVERIFY(replies[9].seconds >= 100000 && replies[9].seconds < 100000 + 600);

    // The door times the program shows with the version.
    ScheduleSeen seen;
    seen.apply(replies);
    const PlaceConfig place = testPlace();
    // The expectation uses the same function that is checked against published tables above, so
    // what is tested here is the offsets and their way through the records. With sunrise at minute
    // 223 the door opens at 238, which is 03:58.
    const SunTimes sun = sunTimes(place.date, place.latitude, place.longitude, place.zone);
    QCOMPARE(QString::fromLatin1(twelveHourTime(seen.openHour, seen.openMinute)),
             minuteText(sun.sunrise + 15));
    QCOMPARE(QString::fromLatin1(twelveHourTime(seen.closeHour, seen.closeMinute)),
             minuteText(sun.sunset + 30));
    // The other two events as the program stores them.
    QCOMPARE(seen.events[0].relaynum, DoorOpeningRelay);
    QCOMPARE(seen.events[0].offset_from_sunrise, 15);
    QCOMPARE(seen.events[1].relaynum, DoorClosingRelay);
    QCOMPARE(seen.events[1].offset_from_sunset, 30);
    QCOMPARE(seen.events[2].relaynum, 1);
    QCOMPARE(seen.events[2].duration, 120);
    QCOMPARE(seen.events[2].off_when_door_shut, 1);
    // Hour and minute are joined before comparing, since the half hour before sunset can fall into
    // the previous hour.
    QCOMPARE(seen.events[2].actual_on_hour * 60 + seen.events[2].actual_on_min, sun.sunset - 30);
    QCOMPARE(seen.events[3].relaynum, 2);
    QCOMPARE(seen.events[3].hour, 6);
    QCOMPARE(seen.events[3].actual_on_hour, 6);
    QCOMPARE(seen.events[3].actual_on_min, 0);
    QCOMPARE(seen.events[3].duration, 60);
}

// "code" is the command and "reply" the status reply that must show its effect. "startOn" is the
// opposite of "stateByte" in each row, so a command that does nothing cannot pass.
void TestSimulator::outputCommands_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("reply");
    QTest::addColumn<bool>("startOn");
    QTest::addColumn<int>("stateByte");

    QTest::newRow("LED on") << 0x04 << 0x84 << false << 1;
    QTest::newRow("LED off") << 0x04 << 0x84 << true << 0;
    QTest::newRow("relay 1 on") << 0x05 << 0x85 << false << 1;
    QTest::newRow("relay 1 off") << 0x05 << 0x85 << true << 0;
    QTest::newRow("relay 2 on") << 0x06 << 0x86 << false << 1;
    QTest::newRow("relay 2 off") << 0x06 << 0x86 << true << 0;
}

void TestSimulator::outputCommands()
{
    QFETCH(int, code);
    QFETCH(int, reply);
    QFETCH(bool, startOn);
    QFETCH(int, stateByte);

    QList<ControllerConfig> list = controllers(1);
    // All three outputs start alike, so that a command reaching the wrong one is noticed as well.
    list[0].led = list[0].relay1 = list[0].relay2 = startOn;
    const QString error = start(config(list));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray token = signIn(controllerAddress(1));
    QVERIFY(!token.isEmpty());

    QSignalSpy changed(controller(1), &SimulatedController::stateChanged);
    QCOMPARE(request(tokenFrame(char(code), token, stateByte), controllerAddress(1)),
             Simulator::Outcome::CarriedOut);
    // Exactly one signal: none would leave observers with the old state, and more would mean that
    // the command touched something else or was carried out twice.
    QCOMPARE(changed.size(), 1);
    // A command is not answered; the next status shows it, and only it.
    QVERIFY(m_program->settle());
    QVERIFY(m_program->repliesFrom(controllerAddress(1)).size() == 1); // the token
    QCOMPARE(request(tokenFrame(0x02, token), controllerAddress(1)), Simulator::Outcome::Answered);
    QVERIFY(m_program->settle());
    // For "LED on", 0x84 must now carry 1 while 0x85 and 0x86 still carry the 0 they started with.
    for (int stateReply = 0x84; stateReply <= 0x86; ++stateReply) {
        const auto seen = m_program->lastReply(controllerAddress(1), ReplyCode(stateReply));
        QVERIFY(seen);
        QCOMPARE(seen->value, std::uint8_t(stateReply == reply ? stateByte : startOn));
    }
}

void TestSimulator::doorMovesThenSettles_data()
{
    QTest::addColumn<int>("initial");
    QTest::addColumn<bool>("open");

    QTest::newRow("open a closed door") << int(DoorClosed) << true;
    QTest::newRow("close an open door") << int(DoorOpen) << false;
    // The command does not depend on a known position: the door moves and ends in a definite
    // state.
    QTest::newRow("open a door in an unknown state") << int(DoorUnknown) << true;
}

void TestSimulator::doorMovesThenSettles()
{
    QFETCH(int, initial);
    QFETCH(bool, open);

    QList<ControllerConfig> list = controllers(1);
    list[0].door = std::uint8_t(initial);
    const QString error = start(config(list));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray token = signIn(controllerAddress(1));
    QVERIFY(!token.isEmpty());
    SimulatedController *door = controller(1);

    QCOMPARE(request(tokenFrame(0x03, token, open ? 1 : 0), controllerAddress(1)),
             Simulator::Outcome::CarriedOut);
    // Everything from here to the check of the discovery reply has to happen within the door's
    // travel time.
    QCOMPARE(door->doorState(), std::uint8_t(DoorMoving));
    QCOMPARE(request(tokenFrame(0x02, token), controllerAddress(1)), Simulator::Outcome::Answered);
    QVERIFY(m_program->settle());
    QCOMPARE(m_program->lastReply(controllerAddress(1), ReplyCode::DoorState)->value,
             std::uint8_t(DoorMoving));
    // Discovery reports the moving door as well.
    QCOMPARE(request(Wire::discoveryRequest(), controllerAddress(1)), Simulator::Outcome::Answered);
    QVERIFY(m_program->settle());
    QCOMPARE(m_program->lastReply(controllerAddress(1), ReplyCode::Discovery)->value,
             std::uint8_t(DoorMoving));

    const std::uint8_t settled = open ? DoorOpen : DoorClosed;
    // Retries while the event loop runs, since the door settles on its own after the travel time
    // with no request to trigger it.
    QTRY_COMPARE(door->doorState(), settled);
    QCOMPARE(request(tokenFrame(0x02, token), controllerAddress(1)), Simulator::Outcome::Answered);
    QVERIFY(m_program->settle());
    // Earlier "moving" replies are still in the list; only the newest door state counts.
    QCOMPARE(m_program->lastReply(controllerAddress(1), ReplyCode::DoorState)->value, settled);
}

void TestSimulator::requestsWithoutAValidTokenAreIgnored_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("token"); // "own", "other controller's" or the text to send
    QTest::addColumn<int>("stateByte");
    QTest::addColumn<Simulator::Outcome>("outcome");

    // The two outcomes differ in what is wrong. UnknownToken is a well-formed request whose token
    // this controller did not hand out. Invalid is a request that cannot be accepted even with a
    // good token: a state byte other than 0 or 1, a missing one, or an unknown command. An empty
    // token counts as invalid too.
    const auto unknown = Simulator::Outcome::UnknownToken;
    const auto invalid = Simulator::Outcome::Invalid;
    QTest::newRow("status, unknown token") << 0x02 << "Zx0000000000000000000000" << -1 << unknown;
    QTest::newRow("door, unknown token") << 0x03 << "Zx0000000000000000000000" << 1 << unknown;
    QTest::newRow("reboot, unknown token") << 0x55 << "Zx0000000000000000000000" << -1 << unknown;
    // Tokens belong to the controller that issued them, so one that is good at controller 2 means
    // nothing to controller 1.
    QTest::newRow("status, another controller's token")
        << 0x02 << "other controller's" << -1 << unknown;
    QTest::newRow("LED, another controller's token")
        << 0x04 << "other controller's" << 1 << unknown;
    QTest::newRow("status, empty token") << 0x02 << "" << -1 << invalid;
    QTest::newRow("door, state byte 2") << 0x03 << "own" << 2 << invalid;
    QTest::newRow("door, no state byte") << 0x03 << "own" << -1 << invalid;
    QTest::newRow("unknown command 0x07") << 0x07 << "own" << 1 << invalid;
}

void TestSimulator::requestsWithoutAValidTokenAreIgnored()
{
    QFETCH(int, code);
    QFETCH(QString, token);
    QFETCH(int, stateByte);
    QFETCH(Simulator::Outcome, outcome);

    const QString error = start(config(controllers(2)));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray own = signIn(controllerAddress(1));
    const QByteArray others = signIn(controllerAddress(2));
    QVERIFY(!own.isEmpty() && !others.isEmpty());
    m_program->clear();

    // Tokens exist only once the simulator runs, while the rows are built before that, so the rows
    // name them and the names are resolved here.
    const QByteArray sent = token == QLatin1String("own")                  ? own
                            : token == QLatin1String("other controller's") ? others
                                                                           : token.toLatin1();
    // Created after the sign-ins, so that it sees only what the tested request does.
    QSignalSpy changed(controller(1), &SimulatedController::stateChanged);
    QCOMPARE(request(tokenFrame(char(code), sent, stateByte), controllerAddress(1)), outcome);
    QVERIFY(m_program->settle());
    QVERIFY(m_program->received().isEmpty());
    QVERIFY(changed.isEmpty());
    QCOMPARE(controller(1)->doorState(), std::uint8_t(DoorClosed));
    QVERIFY(!controller(1)->isRebooting());
}

void TestSimulator::rebootIsSilentAndKeepsTokens()
{
    const QString error = start(config(controllers(2)));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray token = signIn(controllerAddress(1));
    QVERIFY(!token.isEmpty());
    m_program->clear();

    // The command itself is carried out without an answer; the three requests that follow must
    // reach the controller before it is back.
    QCOMPARE(request(tokenFrame(0x55, token), controllerAddress(1)),
             Simulator::Outcome::CarriedOut);
    QVERIFY(controller(1)->isRebooting());
    // Nothing is heard from it while it reboots; the other one answers.
    QCOMPARE(request(Wire::discoveryRequest(), controllerAddress(1)),
             Simulator::Outcome::NotAnswering);
    QCOMPARE(request(tokenFrame(0x02, token), controllerAddress(1)),
             Simulator::Outcome::NotAnswering);
    QCOMPARE(request(Wire::authenticationFrame(User, Password, TestKey), controllerAddress(1)),
             Simulator::Outcome::NotAnswering);
    QCOMPARE(request(Wire::discoveryRequest(), controllerAddress(2)), Simulator::Outcome::Answered);
    QVERIFY(m_program->settle());
    QVERIFY(m_program->repliesFrom(controllerAddress(1)).isEmpty());
    QCOMPARE(m_program->repliesFrom(controllerAddress(2)).size(), 1);

    // Back again: the old token works and the up time started over.
    QTRY_VERIFY_WITH_TIMEOUT(!controller(1)->isRebooting(), 10000);
    QCOMPARE(request(tokenFrame(0x02, token), controllerAddress(1)), Simulator::Outcome::Answered);
    QVERIFY(m_program->settle());
    const auto upTime = m_program->lastReply(controllerAddress(1), ReplyCode::UpTime);
    QVERIFY(upTime);
    // The controller started at 100000 seconds, so a value below 600 can only come from a counter
    // that began again.
    QVERIFY2(upTime->seconds < 600, qPrintable(QString::number(upTime->seconds)));
}

void TestSimulator::doorFaults_data()
{
    QTest::addColumn<bool>("sticks"); // otherwise it ignores door commands
    QTest::addColumn<Simulator::Outcome>("outcome");
    QTest::addColumn<int>("meanwhile"); // once a sound door, told at the same time, has arrived
    QTest::addColumn<int>("toldAgain");

    QTest::newRow("sticks while moving")
        << true << Simulator::Outcome::CarriedOut << int(DoorMoving) << int(DoorOpen);
    QTest::newRow("ignores commands")
        << false << Simulator::Outcome::Ignored << int(DoorClosed) << int(DoorClosed);
}

void TestSimulator::doorFaults()
{
    QFETCH(bool, sticks);
    QFETCH(Simulator::Outcome, outcome);
    QFETCH(int, meanwhile);
    QFETCH(int, toldAgain);

    // Controller 1 is faulty; controller 2 shows how long a move takes.
    QList<ControllerConfig> list = controllers(2);
    list[0].doorSticks = sticks;
    list[0].doorIgnoresCommands = !sticks;
    const QString error = start(config(list));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QByteArray token = signIn(controllerAddress(1));
    const QByteArray soundToken = signIn(controllerAddress(2));
    QVERIFY(!token.isEmpty() && !soundToken.isEmpty());
    SimulatedController *faulty = controller(1);
    QSignalSpy changed(faulty, &SimulatedController::stateChanged);

    QCOMPARE(request(tokenFrame(0x03, token, 1), controllerAddress(1)), outcome);
    QCOMPARE(request(tokenFrame(0x03, soundToken, 1), controllerAddress(2)),
             Simulator::Outcome::CarriedOut);
    QTRY_COMPARE(controller(2)->doorState(), std::uint8_t(DoorOpen));
    QCOMPARE(faulty->doorState(), std::uint8_t(meanwhile));
    QCOMPARE(faulty->isDoorStuck(), sticks);
    // What it reports, to status and to discovery alike.
    m_program->clear();
    QCOMPARE(request(tokenFrame(0x02, token), controllerAddress(1)), Simulator::Outcome::Answered);
    QCOMPARE(request(Wire::discoveryRequest(), controllerAddress(1)), Simulator::Outcome::Answered);
    QVERIFY(m_program->settle());
    QCOMPARE(m_program->lastReply(controllerAddress(1), ReplyCode::DoorState)->value,
             std::uint8_t(meanwhile));
    QCOMPARE(m_program->lastReply(controllerAddress(1), ReplyCode::Discovery)->value,
             std::uint8_t(meanwhile));

    // Told again: a stuck door comes free and arrives; an ignoring one stays.
    QCOMPARE(request(tokenFrame(0x03, token, 1), controllerAddress(1)), outcome);
    QTRY_COMPARE(faulty->doorState(), std::uint8_t(toldAgain));
    QVERIFY(!faulty->isDoorStuck());
    QCOMPARE(changed.isEmpty(), !sticks);
}

void TestSimulator::restartsOnItsOwnAndForgetsTokens()
{
    // Controller 1 restarts once; controller 2, sooner and again and again,
    // is the clock that says controller 1 would have restarted again by now.
    QList<ControllerConfig> list = controllers(2);
    list[0].restartAfter = 200ms;
    list[1].restartAfter = 100ms;
    list[1].restartRepeats = true;
    SimulatorConfig settings = config(list);
    settings.rebootTime = 300ms;
    const QString error = start(settings);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Issued before the event loop runs, so before any restart.
    const QByteArray token = controller(1)->issueToken();

    QObject guard;
    QList<int> restarts(2, 0);
    for (int i = 0; i < 2; ++i) {
        connect(controller(i + 1), &SimulatedController::activity, &guard,
                [&restarts, i](const QString &what) {
                    if (what == QLatin1String("restarting on its own"))
                        ++restarts[i];
                });
    }
    QTRY_COMPARE_WITH_TIMEOUT(restarts[1], 3, 10000);
    QCOMPARE(restarts[0], 1);
    QTRY_VERIFY_WITH_TIMEOUT(!controller(1)->isRebooting(), 10000);

    // Back as after a power cut: the token is gone and the up time starts
    // over; a new sign-in works.
    QCOMPARE(request(tokenFrame(0x02, token), controllerAddress(1)),
             Simulator::Outcome::UnknownToken);
    const QByteArray fresh = signIn(controllerAddress(1));
    QVERIFY(!fresh.isEmpty());
    QCOMPARE(request(tokenFrame(0x02, fresh), controllerAddress(1)), Simulator::Outcome::Answered);
    QVERIFY(m_program->settle());
    const auto upTime = m_program->lastReply(controllerAddress(1), ReplyCode::UpTime);
    QVERIFY(upTime);
    QVERIFY2(upTime->seconds < 600, qPrintable(QString::number(upTime->seconds)));
}

void TestSimulator::shiftedScheduleMovesEveryTime_data()
{
    QTest::addColumn<int>("hours");

    QTest::newRow("not shifted") << 0;
    QTest::newRow("five hours late, the closing past midnight") << 5;
    QTest::newRow("seven hours early, the opening before midnight") << -7;
    QTest::newRow("as far as it goes") << -23;
}

void TestSimulator::shiftedScheduleMovesEveryTime()
{
    QFETCH(int, hours);

    // Controller 2 keeps the right time.
    QList<ControllerConfig> list = controllers(2);
    list[0].scheduleShiftHours = hours;
    const QString error = start(config(list));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    ScheduleSeen seen[2];
    for (int i = 0; i < 2; ++i) {
        const QByteArray token = signIn(controllerAddress(i + 1));
        QVERIFY(!token.isEmpty());
        m_program->clear();
        QCOMPARE(request(tokenFrame(0x02, token), controllerAddress(i + 1)),
                 Simulator::Outcome::Answered);
        QVERIFY(m_program->settle());
        seen[i].apply(m_program->repliesFrom(controllerAddress(i + 1)));
    }

    const auto shifted = [hours](int hour, int minute) {
        return ((hour * 60 + minute + hours * 60) % 1440 + 1440) % 1440;
    };
    QCOMPARE(seen[0].openHour * 60 + seen[0].openMinute,
             shifted(seen[1].openHour, seen[1].openMinute));
    QCOMPARE(seen[0].closeHour * 60 + seen[0].closeMinute,
             shifted(seen[1].closeHour, seen[1].closeMinute));
    for (int i = 0; i < int(defaultSchedule().size()); ++i) {
        const SRelayEvent &faulty = seen[0].events[i];
        const SRelayEvent &right = seen[1].events[i];
        QCOMPARE(faulty.relaynum, right.relaynum);
        QCOMPARE(faulty.hour * 60 + faulty.min, shifted(right.hour, right.min));
        QCOMPARE(faulty.actual_on_hour * 60 + faulty.actual_on_min,
                 shifted(right.actual_on_hour, right.actual_on_min));
        QCOMPARE(faulty.offset_from_sunset, right.offset_from_sunset);
    }
}

void TestSimulator::faultsFromFileAndCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments"); // after --config with the key and password
    QTest::addColumn<QByteArray>("simFile");
    QTest::addColumn<bool>("faulty");

    QTest::newRow("generated, no faults")
        << QStringList{QStringLiteral("--controllers"), QStringLiteral("2")} << QByteArray()
        << false;
    QTest::newRow("generated, every fault")
        << QStringList{QStringLiteral("--controllers"),
                       QStringLiteral("2"),
                       QStringLiteral("--one-token"),
                       QStringLiteral("--door-sticks"),
                       QStringLiteral("--door-ignores-commands"),
                       QStringLiteral("--restart-after-ms"),
                       QStringLiteral("2500"),
                       QStringLiteral("--restart-repeats"),
                       QStringLiteral("--schedule-shift-hours=-3")}
        << QByteArray() << true;
    QTest::newRow("listed, no faults")
        << QStringList{QStringLiteral("--sim-config"), QStringLiteral("@sim")}
        << QByteArray("[controller1]\naddress=127.1.0.9\n") << false;
    QTest::newRow("listed, every fault")
        << QStringList{QStringLiteral("--sim-config"), QStringLiteral("@sim")}
        << QByteArray("[controller1]\naddress=127.1.0.9\noneToken=yes\ndoorSticks=yes\n"
                      "doorIgnoresCommands=yes\nrestartAfterMs=2500\nrestartRepeats=yes\n"
                      "scheduleShiftHours=-3\n")
        << true;
}

void TestSimulator::faultsFromFileAndCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, simFile);
    QFETCH(bool, faulty);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const auto write = [&folder](const QString &name, const QByteArray &contents) {
        QFile file(folder.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size()
                   ? file.fileName()
                   : QString();
    };
    const QString settings = write(QStringLiteral("roostwick.conf"),
                                   QByteArray("[link]\nsharedKey=\"") + TestKey +
                                       "\"\n\n[credentials]\nfactoryPassword=Fact0ry-Pw\n");
    QVERIFY(!settings.isEmpty());
    for (QString &argument : arguments) {
        if (argument == QLatin1String("@sim"))
            argument = write(QStringLiteral("sim.ini"), simFile);
    }

    const CommandLine line = parseCommandLine(
        QStringList{QStringLiteral("roostwick-sim"), QStringLiteral("--config"), settings} +
        arguments);
    QVERIFY2(line.status == CommandLine::Status::Run, qPrintable(line.text));
    QVERIFY(!line.config.controllers.isEmpty());
    for (const ControllerConfig &controller : line.config.controllers) {
        QCOMPARE(controller.oneToken, faulty);
        QCOMPARE(controller.doorSticks, faulty);
        QCOMPARE(controller.doorIgnoresCommands, faulty);
        QCOMPARE(controller.restartAfter, faulty ? 2500ms : 0ms);
        QCOMPARE(controller.restartRepeats, faulty);
        QCOMPARE(controller.scheduleShiftHours, faulty ? -3 : 0);
    }
}

void TestSimulator::programSignsInPollsAndCommands()
{
    // The program's own link worker, with the reply routing of its window
    // done here: token to the worker, state to the checks below.
    const QString error = start(config(controllers(3)));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The worker builds its sign-in itself and is not handed the key, so the global has to be set
    // before the thread starts. TestKey has static storage and outlives the worker.
    pszSharedAesKey = TestKey;
    LinkConfig link;
    link.discoveryAddresses = {LoopbackBroadcast.toString().toLatin1()};
    link.controllerPort = m_simulator->listenPort();
    // The worker keeps using the sender, the context object and the counter. They are declared
    // before it and therefore destroyed after it.
    UdpSender sender;
    QObject mainThread;
    int agingSteps = 0;
    CUpdateTask worker(
        true, link, &sender, &mainThread, [&] { ++agingSteps; }, 50ms);
    // Zeroed first, so that fields not filled below hold no leftovers.
    SCoopInfo coop{};
    copyToField(coop.szName, "Coop 2");
    copyToField(coop.szAddress, controllerAddress(2).toString().toLatin1());
    copyToField(coop.szUsername, User);
    copyToField(coop.szPassword, Password);
    // Set before start(), so the thread finds its coop and the credentials from its first step on.
    worker.SetInFocusCoop(&coop);
    worker.start();

    // Every controller answers the broadcast discovery.
    for (int number = 1; number <= 3; ++number)
        QTRY_VERIFY(m_program->lastReply(controllerAddress(number), ReplyCode::Discovery));
    // Signed in, then polled.
    QTRY_VERIFY(m_program->lastReply(controllerAddress(2), ReplyCode::Token));
    worker.SetAuthenticateValue(
        m_program->lastReply(controllerAddress(2), ReplyCode::Token)->text.constData());
    // The up time comes last in a status burst, so once it is here the door state sent before it
    // can be read too.
    QTRY_VERIFY(m_program->lastReply(controllerAddress(2), ReplyCode::UpTime));
    QCOMPARE(m_program->lastReply(controllerAddress(2), ReplyCode::DoorState)->value,
             std::uint8_t(DoorClosed));

    // The door button: moving, then open, as the polls report it.
    worker.DoorOpenClose(true);
    // The door is moving for only 300 ms, so one of the worker's polls has to fall into that time.
    // The next check then waits for a later poll to report it open.
    QTRY_COMPARE(m_program->lastReply(controllerAddress(2), ReplyCode::DoorState)->value,
                 std::uint8_t(DoorMoving));
    QTRY_COMPARE(m_program->lastReply(controllerAddress(2), ReplyCode::DoorState)->value,
                 std::uint8_t(DoorOpen));
    worker.LedOnOff(1);
    QTRY_COMPARE(m_program->lastReply(controllerAddress(2), ReplyCode::LedState)->value,
                 std::uint8_t(1));
    // stop() alone does not mean that the thread has ended. Only after wait() is nobody using the
    // coop and the sender, and the worker has sent its last request.
    worker.stop();
    worker.wait();

    // Nothing went to the other controllers but discovery, and everything
    // that arrived is a reply the program accepts.
    for (const ReceivedDatagram &datagram : std::as_const(m_program->received()))
        QVERIFY(parseReply(datagram.data).has_value());
    for (int number : {1, 3}) {
        for (const Reply &reply : m_program->repliesFrom(controllerAddress(number)))
            QCOMPARE(reply.code, ReplyCode::Discovery);
    }
    // Looks at the simulated controllers directly: the LED command reached controller 2 and no
    // other.
    QVERIFY(controller(2)->led());
    QVERIFY(!controller(1)->led() && !controller(3)->led());
    QVERIFY(agingSteps > 0);
}

void TestSimulator::statusPage_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<bool>("page");

    QTest::newRow("GET /") << QByteArray("GET / HTTP/1.1\r\nHost: coop\r\n\r\n")
                           << QByteArray("HTTP/1.1 200 OK") << true;
    QTest::newRow("GET /index.html with a query")
        << QByteArray("GET /index.html?x=1 HTTP/1.0\r\n\r\n") << QByteArray("HTTP/1.1 200 OK")
        << true;
    // A HEAD request succeeds like a GET but must come without the body, so the status is 200 and
    // "page" is false.
    QTest::newRow("HEAD /") << QByteArray("HEAD / HTTP/1.1\r\n\r\n")
                            << QByteArray("HTTP/1.1 200 OK") << false;
    QTest::newRow("other path") << QByteArray("GET /setup HTTP/1.1\r\n\r\n")
                                << QByteArray("HTTP/1.1 404 Not Found") << false;
    QTest::newRow("POST") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                          << QByteArray("HTTP/1.1 405 Method Not Allowed") << false;
    // Two bare line feeds are enough to end the head here, so the server answers at once that it
    // is no HTTP request.
    QTest::newRow("not HTTP") << QByteArray("hello\n\n") << QByteArray("HTTP/1.1 400 Bad Request")
                              << false;
    // The blank line that ends a head never comes. The server can answer only because the head has
    // grown too long; one that waited for its end would run into the deadline of httpExchange().
    QTest::newRow("endless head") << QByteArray("GET / HTTP/1.1\r\nX-Filler: " +
                                                QByteArray(9000, 'a'))
                                  << QByteArray("HTTP/1.1 431 Request Header Fields Too Large")
                                  << false;
}

void TestSimulator::statusPage()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(bool, page);

    const QString error = start(config(controllers(2)));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const quint16 port = m_simulator->statusPagePort(controller(1));
    QVERIFY(port != 0);

    const QByteArray response = httpExchange(controllerAddress(1), port, request);
    QVERIFY2(response.startsWith(statusLine + "\r\n"), response.left(200).constData());
    // The blank line separates head from body. The security headers are checked in the head of the
    // error answers too, not only with the page.
    const qsizetype headEnd = response.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    const QByteArray head = response.left(headEnd);
    QVERIFY(head.contains("\r\nContent-Type: text/html; charset=utf-8"));
    QVERIFY(head.contains("\r\nContent-Security-Policy: default-src 'none'"));
    const QByteArray body = response.mid(headEnd + 4);
    // Works both ways: the page must show the door when one is expected, and a refused or HEAD
    // request must not reveal any of it.
    QCOMPARE(body.contains("id=\"door\">closed<"), page);
    if (page) {
        QVERIFY(body.contains("<h1 id=\"name\">Coop 1</h1>"));
        QVERIFY(body.contains("id=\"address\">127.1.0.2<"));
        QVERIFY(body.contains("id=\"mac\">02-52-57-00-00-01<"));
        QVERIFY(body.contains("id=\"firmware\">test 2.5<"));
        QVERIFY(body.contains("id=\"relay1\">off<"));
        QVERIFY(body.contains("id=\"event4\">"));
        // Compared with the bytes actually received, so a length counted in characters or a body
        // cut short would be noticed.
        QVERIFY(head.contains("\r\nContent-Length: " + QByteArray::number(body.size())));
    }
}

void TestSimulator::statusPageEscapesAndFollowsState()
{
    QList<ControllerConfig> list = controllers(2);
    list[0].name = "<b>\"Hen\" & Co</b>";
    list[0].firmware = "1.0<script>alert(1)</script>";
    const QString error = start(config(list));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const quint16 port = m_simulator->statusPagePort(controller(1));
    // Each call opens a new connection, so it shows the state at that moment.
    const auto page = [&] {
        return httpExchange(controllerAddress(1), port, "GET / HTTP/1.1\r\n\r\n");
    };

    const QByteArray first = page();
    QVERIFY(first.contains("<h1 id=\"name\">&lt;b&gt;&quot;Hen&quot; &amp; Co&lt;/b&gt;</h1>"));
    QVERIFY(first.contains("1.0&lt;script&gt;alert(1)&lt;/script&gt;"));
    // The escaped forms above could be present next to unescaped copies elsewhere on the page;
    // these two checks rule that out for the whole response.
    QVERIFY(!first.contains("<script>"));
    QVERIFY(!first.contains("<b>"));

    // Each controller serves its page at its own address only.
    QVERIFY(httpExchange(QHostAddress::LocalHost, port, "GET / HTTP/1.1\r\n\r\n").isEmpty());

    const QByteArray token = signIn(controllerAddress(1));
    QCOMPARE(request(tokenFrame(0x03, token, 1), controllerAddress(1)),
             Simulator::Outcome::CarriedOut);
    QVERIFY(page().contains("id=\"door\">moving<"));
    // Fetches the page again on every retry, until the door's travel time is over.
    QTRY_VERIFY(page().contains("id=\"door\">open<"));

    // A controller that does not answer serves no page either.
    controller(1)->setSilent(true);
    QVERIFY(page().isEmpty());
}

void TestSimulator::malformedRepliesAreRejected_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("how");

    const std::array<std::uint8_t, 6> mac = {2, 0x52, 0x57, 0, 0, 1};
    const std::pair<const char *, QByteArray> frames[] = {
        {"discovery", discoveryReply("Coop 1", DoorOpen, mac)},
        {"door state", stateReply(ReplyCode::DoorState, DoorClosed)},
        {"token", textReply(ReplyCode::Token, "abcdefghijklmnopqrstuvwx")},
        {"event record",
         textReply(ReplyCode::EventRecord,
                   eventRecord(1, ScheduledEvent{defaultSchedule().first(), 223, 238}))},
        {"up time", upTimeReply(0x01020304)},
    };
    // Indexed by the value of Malformation, so the names must keep the order of that enumeration.
    // They only label the rows: five frames spoiled in six ways make 30.
    const char *const ways[MalformationCount] = {"wrong magic",  "header only",
                                                 "request code", "unknown code",
                                                 "oversized",    "unterminated text"};
    for (const auto &[name, frame] : frames) {
        for (int how = 0; how < MalformationCount; ++how)
            QTest::addRow("%s, %s", name, ways[how]) << frame << how;
    }
}

void TestSimulator::malformedRepliesAreRejected()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, how);

    // The intact frame must be accepted first. Otherwise the rejection at the end could come from
    // a bad sample and would prove nothing about the damage.
    QVERIFY(parseReply(frame).has_value());
    const QByteArray spoiled = malformed(frame, Malformation(how));
    QVERIFY(spoiled != frame);
    QVERIFY(!parseReply(spoiled).has_value());
}

void TestSimulator::misbehaviour_data()
{
    QTest::addColumn<double>("drop");
    QTest::addColumn<double>("malformedShare");
    QTest::addColumn<int>("silentAfterMs");
    QTest::addColumn<Simulator::Outcome>("outcome");
    QTest::addColumn<int>("datagrams"); // arriving from the misbehaving controller

    QTest::newRow("drops every reply") << 1.0 << 0.0 << 0 << Simulator::Outcome::Answered << 0;
    QTest::newRow("spoils every reply") << 0.0 << 1.0 << 0 << Simulator::Outcome::Answered << 2;
    QTest::newRow("stops answering after a while")
        << 0.0 << 0.0 << 100 << Simulator::Outcome::NotAnswering << 0;
}

void TestSimulator::misbehaviour()
{
    QFETCH(double, drop);
    QFETCH(double, malformedShare);
    QFETCH(int, silentAfterMs);
    QFETCH(Simulator::Outcome, outcome);
    QFETCH(int, datagrams);

    // Controller 1 misbehaves; controller 2 shows that the rest goes on.
    QList<ControllerConfig> list = controllers(2);
    list[0].silentAfter = std::chrono::milliseconds(silentAfterMs);
    SimulatorConfig settings = config(list);
    const bool everyReply = drop > 0 || malformedShare > 0;
    settings.dropShare = drop;
    settings.malformedShare = malformedShare;
    if (everyReply)
        settings.controllers.removeLast();
    const QString error = start(settings);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    if (silentAfterMs > 0)
        QTRY_VERIFY_WITH_TIMEOUT(controller(1)->isSilent(), 10000);

    QSignalSpy sent(m_simulator.get(), &Simulator::replySent);
    QSignalSpy dropped(m_simulator.get(), &Simulator::replyDropped);
    QCOMPARE(request(Wire::discoveryRequest(), controllerAddress(1)), outcome);
    QCOMPARE(request(Wire::authenticationFrame(User, Password, TestKey), controllerAddress(1)),
             outcome);
    QVERIFY(m_program->settle());

    QList<ReceivedDatagram> fromFirst;
    for (const ReceivedDatagram &datagram : std::as_const(m_program->received())) {
        if (datagram.from == controllerAddress(1))
            fromFirst.append(datagram);
    }
    QCOMPARE(fromFirst.size(), datagrams);
    // Whatever arrives spoiled is dropped by the program.
    QVERIFY(m_program->repliesFrom(controllerAddress(1)).isEmpty());
    QCOMPARE(sent.size(), datagrams);
    QCOMPARE(dropped.size(), drop > 0 ? 2 : 0);
    if (!everyReply) {
        QCOMPARE(request(Wire::discoveryRequest(), controllerAddress(2)),
                 Simulator::Outcome::Answered);
        QVERIFY(m_program->settle());
        QCOMPARE(codesOf(m_program->repliesFrom(controllerAddress(2))), QList<quint8>{0x81});
    }
}

// Records for 16 equal requests whether the reply was sent (true) or dropped (false). It returns
// an empty list if the simulator does not start, which the caller's size check catches.
QList<bool> TestSimulator::dropPattern(quint64 seed)
{
    SimulatorConfig settings = config(controllers(1));
    settings.dropShare = 0.5;
    settings.seed = seed;
    if (const QString error = start(settings); !error.isEmpty())
        return {};
    QList<bool> pattern;
    connect(m_simulator.get(), &Simulator::replySent, this, [&] { pattern.append(true); });
    connect(m_simulator.get(), &Simulator::replyDropped, this, [&] { pattern.append(false); });
    // request() waits until each one is handled, so the requests cannot overtake one another and
    // the pattern depends on the seed alone.
    for (int i = 0; i < 16; ++i)
        request(Wire::discoveryRequest(), controllerAddress(1));
    // The two connections write into the local list, so the simulator has to be gone before the
    // list is.
    m_simulator.reset();
    return pattern;
}

void TestSimulator::dropChoiceRepeatsWithTheSeed()
{
    const QList<bool> first = dropPattern(7);
    QCOMPARE(first.size(), 16);
    // With half of the replies dropped, 16 draws should show both kinds. A pattern of one kind
    // would also repeat with a generator that ignores the seed or the share.
    QVERIFY(first.contains(true) && first.contains(false));
    QCOMPARE(dropPattern(7), first);
    // Shows that the seed is really used; a fixed sequence would pass the check before it.
    QVERIFY(dropPattern(8) != first);
}

// Supplies a core application, whose event loop the sockets and timers need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_sim.moc"
