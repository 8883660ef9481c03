// What roostwick-cli puts on the wire, seen by a controller of the test's
// own making: the window's frames and nothing else, a command exactly once,
// and only the replies of the controller asked counting, whatever a second
// host on the network sends. The client runs in this process.
#include "tests/support/cli_in_process.h"
#include "tests/support/fake_controller.h"
#include "tests/support/frames.h"

#include "link/coop_info.h"
#include "link/reply_parser.h"

#include <QJsonObject>
#include <QTest>

using namespace Wire;

namespace {

const QHostAddress Self(QStringLiteral("127.33.0.2"));
const QHostAddress Impostor(QStringLiteral("127.33.0.9"));
const QByteArray FakeMac = QByteArray::fromHex("025257330002");
const QString FakeMacText = QStringLiteral("02-52-57-33-00-02");
const QByteArray Token = "tok-1";

} // namespace

class TestCliWire : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void commandGoesOnceInTheWindowsFrames();
    void tokenFromAnotherHostIsIgnored();
    void statusComesFromTheControllerAsked();
    void tokenBeforeTheSignInIsIgnored();
    void waitStateCountsOnlyReportsAfterTheCommand();
    void signsInAgainWhenTheControllerDropsTheSignIn();
    void waitStateSendsAgainWhileTheOldStateIsReported_data();
    void waitStateSendsAgainWhileTheOldStateIsReported();

private:
    CliRun runAnswered(const QStringList &arguments);

    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<InProcessCli> m_cli;
    std::unique_ptr<FakeControllers> m_fake;
    // Answers like a controller at Self.
    FakeDevice *m_self = nullptr;
    // At another address it answers each request to Self too, first, with
    // what a controller might say, and must be ignored.
    FakeDevice *m_impostor = nullptr;
    QString m_settings;
};

void TestCliWire::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_cli = std::make_unique<InProcessCli>(*m_home);
    m_fake = std::make_unique<FakeControllers>();
    QVERIFY(m_fake->open(m_home->listenPort()));

    m_impostor = m_fake->add(Impostor, QByteArray::fromHex("025257330009"), "Evil");
    QVERIFY(m_impostor);
    m_impostor->answersForOthers = true;
    m_impostor->silence(RequestCode::Discovery);
    m_impostor->answer(RequestCode::Authenticate, [](const FakeRequest &) {
        return QList<QByteArray>{textReply(ReplyCode::Token, "evil")};
    });
    m_impostor->answer(RequestCode::Status, [](const FakeRequest &) {
        return QList<QByteArray>{stateReply(ReplyCode::DoorState, DoorOpen),
                                 textReply(ReplyCode::Version, "evil")};
    });

    m_self = m_fake->add(Self, FakeMac);
    QVERIFY(m_self);
    m_self->led = true;
    m_self->relay2 = true;
    m_self->upTimeSeconds = 3661;
    m_self->token = Token;
    // Its token, twice.
    m_self->answer(RequestCode::Authenticate, [](const FakeRequest &) {
        return QList<QByteArray>(2, textReply(ReplyCode::Token, Token));
    });

    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_fake->port());
    QVERIFY(m_cli->storeCredentials(m_settings, FakeMacText));
    // Its credentials went to it before, as on a machine that has used it:
    // the first sign-in waits no rounds for other claimants of the MAC.
    QVERIFY(m_cli->pin(m_settings, FakeMacText, Self.toString()));
}

void TestCliWire::cleanup()
{
    m_self = m_impostor = nullptr;
    m_fake.reset();
    m_cli.reset();
    m_home.reset();
}

CliRun TestCliWire::runAnswered(const QStringList &arguments)
{
    return m_cli->run(QStringList{QStringLiteral("--config"), m_settings} + arguments);
}

void TestCliWire::commandGoesOnceInTheWindowsFrames()
{
    // The fake keeps saying "closed" while the impostor says "open": waiting
    // for the open door must end only with the timeout.
    const CliRun waited = runAnswered({QStringLiteral("door"), QStringLiteral("open"),
                                       QStringLiteral("Fake"), QStringLiteral("--wait-state"),
                                       QStringLiteral("--timeout"), QStringLiteral("1")});
    QCOMPARE(waited.exitCode, 6);
    QVERIFY2(waited.err.contains("did not report OPENED within 1 s (last reported: CLOSED)"),
             waited.shown());

    // Every request is one the window sends, built the same way.
    const QByteArray discovery = discoveryRequest();
    const QByteArray signIn = authenticationFrame("admin", FactoryPassword, SimKey);

    QStringList seen;
    for (const FakeRequest &request : m_fake->received()) {
        if (request.datagram == discovery)
            seen.append(QStringLiteral("discovery"));
        else if (request.datagram == signIn)
            seen.append(QStringLiteral("sign-in"));
        else if (request.datagram == tokenFrame(0x03, Token, 1))
            seen.append(QStringLiteral("door open"));
        else if (request.datagram == tokenFrame(0x02, Token))
            seen.append(QStringLiteral("status"));
        else
            QFAIL(request.datagram.toHex(' ').constData());
    }
    // Discovery each cycle; one sign-in (two tokens came back); the door
    // command once, right after it; then status requests.
    seen.removeAll(QStringLiteral("discovery"));
    QVERIFY2(seen.size() >= 3, qPrintable(seen.join(QLatin1Char(','))));
    QCOMPARE(seen.mid(0, 2), QStringList({QStringLiteral("sign-in"), QStringLiteral("door open")}));
    QCOMPARE(seen.mid(2), QStringList(seen.size() - 2, QStringLiteral("status")));
    QVERIFY(m_fake->count(RequestCode::Discovery) >= 3);
}

void TestCliWire::tokenFromAnotherHostIsIgnored()
{
    m_self->silence(RequestCode::Authenticate);
    const CliRun refused =
        runAnswered({QStringLiteral("relay"), QStringLiteral("1"), QStringLiteral("on"),
                     Self.toString(), QStringLiteral("--timeout"), QStringLiteral("0.5")});
    QCOMPARE(refused.exitCode, 5);
    QVERIFY2(refused.err.contains("did not sign in within 0.5 s"), refused.shown());
    // Sign-in went out again each cycle; no command, no status request.
    QVERIFY(m_fake->count(RequestCode::Authenticate) >= 2);
    QCOMPARE(m_fake->count(RequestCode::Relay1), 0);
    QCOMPARE(m_fake->count(RequestCode::Status), 0);
}

void TestCliWire::statusComesFromTheControllerAsked()
{
    const CliRun status =
        runAnswered({QStringLiteral("status"), Self.toString(), QStringLiteral("--json")});
    QVERIFY2(status.exitCode == 0, status.shown());
    const QJsonObject values = status.json().object();
    QCOMPARE(values.value(QStringLiteral("name")).toString(), QStringLiteral("Fake"));
    QCOMPARE(values.value(QStringLiteral("mac")).toString(), FakeMacText);
    QCOMPARE(values.value(QStringLiteral("door")).toString(), QStringLiteral("CLOSED"));
    QCOMPARE(values.value(QStringLiteral("firmware")).toString(), QStringLiteral("fake 1.0"));
    QCOMPARE(values.value(QStringLiteral("led")).toString(), QStringLiteral("ON"));
    QCOMPARE(values.value(QStringLiteral("relay2")).toString(), QStringLiteral("ON"));
    QCOMPARE(values.value(QStringLiteral("upTime")).toString(),
             QStringLiteral("00 Days 01 Hours 01 Mins 01 Secs"));
    // No schedule reported: the Control tab's times after a version.
    QCOMPARE(values.value(QStringLiteral("doorOpens")).toString(), QStringLiteral("00:00 AM"));
    for (const RequestCode command : {RequestCode::Door, RequestCode::Led, RequestCode::Relay1,
                                      RequestCode::Relay2, RequestCode::Reboot})
        QCOMPARE(m_fake->count(command), 0);
}

void TestCliWire::tokenBeforeTheSignInIsIgnored()
{
    // The early token arrives once the fake is in focus, before the sign-in
    // goes out: it must not carry the command.
    bool first = true;
    m_self->answer(RequestCode::Discovery, [&](const FakeRequest &request) {
        QList<QByteArray> frames = m_self->usualAnswer(request);
        if (std::exchange(first, false))
            frames.append(textReply(ReplyCode::Token, "early"));
        return frames;
    });
    const CliRun done =
        runAnswered({QStringLiteral("relay"), QStringLiteral("1"), QStringLiteral("on"),
                     Self.toString(), QStringLiteral("--verbose")});
    QVERIFY2(done.exitCode == 0, done.shown());
    QVERIFY2(done.err.contains("datagram from 127.33.0.2 dropped: token not awaited"),
             done.shown());
    QCOMPARE(m_fake->count(RequestCode::Authenticate), 1);
    QCOMPARE(m_fake->datagrams(RequestCode::Relay1), QList<QByteArray>{tokenFrame(0x05, Token, 1)});
    for (const FakeRequest &request : m_fake->received())
        QVERIFY2(!request.datagram.contains("early"), request.datagram.toHex(' ').constData());
}

void TestCliWire::waitStateCountsOnlyReportsAfterTheCommand()
{
    // Reports the door open with the sign-in, as if answers to an earlier
    // status request were still on their way, then closed to the first
    // status request after the door command, and open from the second on.
    bool doorCommanded = false;
    int statusAfterCommand = 0;
    m_impostor->silence(RequestCode::Status);
    m_self->answer(RequestCode::Authenticate, [](const FakeRequest &) {
        return QList<QByteArray>{
            stateReply(ReplyCode::DoorState, DoorOpen), textReply(ReplyCode::Token, Token),
            textReply(ReplyCode::Token, Token), stateReply(ReplyCode::DoorState, DoorOpen)};
    });
    m_self->answer(RequestCode::Door, [&](const FakeRequest &) {
        doorCommanded = true;
        return QList<QByteArray>();
    });
    m_self->answer(RequestCode::Status, [&](const FakeRequest &) {
        if (doorCommanded)
            ++statusAfterCommand;
        // Another state first: the door's last report stays as it was
        // until the door's own reply.
        return QList<QByteArray>{
            stateReply(ReplyCode::LedState, 1),
            stateReply(ReplyCode::DoorState, statusAfterCommand >= 2 ? DoorOpen : DoorClosed)};
    });
    const CliRun done = runAnswered({QStringLiteral("door"), QStringLiteral("open"),
                                     Self.toString(), QStringLiteral("--wait-state"),
                                     QStringLiteral("--timeout"), QStringLiteral("15")});
    QVERIFY2(done.exitCode == 0, done.shown());
    QCOMPARE(done.out, QByteArray("Fake (127.33.0.2): door open sent, door now OPENED\n"));
    // "Open" before the command and "closed" to its first status request
    // did not end the wait; "open" to the second did.
    QCOMPARE(statusAfterCommand, 2);
}

void TestCliWire::signsInAgainWhenTheControllerDropsTheSignIn()
{
    // The worker wiped the credentials once signed in; the client reads them
    // again from the file for the second sign-in. The controller drops the
    // sign-in with an empty token to the first status request.
    int statusRequests = 0;
    m_self->answer(RequestCode::Status, [&](const FakeRequest &request) {
        if (++statusRequests == 1)
            return QList<QByteArray>{textReply(ReplyCode::Token, QByteArray())};
        return m_self->usualAnswer(request);
    });
    const CliRun status = runAnswered({QStringLiteral("status"), Self.toString()});
    QVERIFY2(status.exitCode == 0, status.shown());
    QCOMPARE(m_fake->datagrams(RequestCode::Authenticate),
             QList<QByteArray>(2, authenticationFrame("admin", FactoryPassword, SimKey)));
}

void TestCliWire::waitStateSendsAgainWhileTheOldStateIsReported_data()
{
    QTest::addColumn<int>("takenAt");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("sends");
    QTest::addColumn<QByteArray>("said");

    QTest::newRow("the first send takes") << 1 << 0 << 1 << QByteArray("door open");
    QTest::newRow("the second send takes") << 2 << 0 << 2 << QByteArray("door open");
    QTest::newRow("none takes: four sends")
        << 0 << 6 << 4
        << QByteArray("\"door open\" not confirmed (the door still reports closed), sent 4 times");
}

void TestCliWire::waitStateSendsAgainWhileTheOldStateIsReported()
{
    QFETCH(int, takenAt);
    QFETCH(int, exitCode);
    QFETCH(int, sends);
    QFETCH(QByteArray, said);

    m_impostor->answersForOthers = false;
    auto commands = std::make_shared<int>(0);
    m_self->answer(RequestCode::Door, [this, takenAt, commands](const FakeRequest &request) {
        if (++*commands == takenAt)
            m_self->door = request.state.value_or(0) ? DoorOpen : DoorClosed;
        return QList<QByteArray>();
    });
    m_cli->options.many.recheck = std::chrono::milliseconds(300);
    const CliRun waited = runAnswered({QStringLiteral("door"), QStringLiteral("open"),
                                       QStringLiteral("Fake"), QStringLiteral("--wait-state"),
                                       QStringLiteral("--timeout"), QStringLiteral("20")});
    QVERIFY2(waited.exitCode == exitCode, waited.shown());
    QVERIFY2((exitCode == 0 ? waited.out : waited.err).contains(said), waited.shown());
    QCOMPARE(m_fake->count(RequestCode::Door, Self), qsizetype(sends));
}

QTEST_GUILESS_MAIN(TestCliWire)
#include "tst_cli_wire.moc"
