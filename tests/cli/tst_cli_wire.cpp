// What roostwick-cli puts on the wire, seen by a controller of the test's
// own making: the window's frames and nothing else, a command exactly once,
// and only the replies of the controller asked counting, whatever a second
// host on the network sends.
#include "tests/support/cli_harness.h"

#include "link/coop_info.h"
#include "link/reply_parser.h"
#include "sim/request_frame.h"
#include "tests/support/frames.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

using namespace Wire;

namespace {

const QHostAddress Self(QStringLiteral("127.33.0.2"));
const QHostAddress Impostor(QStringLiteral("127.33.0.9"));
const QByteArray FakeMac = QByteArray::fromHex("025257330002");
const QString FakeMacText = QStringLiteral("02-52-57-33-00-02");
const QByteArray Token = "tok-1";

} // namespace

// Answers like a controller at Self; every request it hears is kept. The
// impostor at another address answers each request too, with what a
// controller might say, and must be ignored.
class FakeController : public QObject
{
public:
    bool open(quint16 replyPort)
    {
        m_replyPort = replyPort;
        if (!m_requests.bind(QHostAddress::AnyIPv4, 0) || !m_self.bind(Self, 0) ||
            !m_impostor.bind(Impostor, 0))
            return false;
        connect(&m_requests, &QUdpSocket::readyRead, this, &FakeController::read);
        return true;
    }
    quint16 port() const { return m_requests.localPort(); }

    QList<QByteArray> requests;
    bool answersSignIn = true;
    // Sends a token of its own with its first discovery answer, before any
    // authentication request.
    bool earlyToken = false;
    // Reports the door open with the sign-in, as if answers to an earlier
    // status request were still on their way, then closed to the first status
    // request after the door command, and open from the second on.
    bool staleDoor = false;
    // Status requests heard after the door command.
    int statusAfterCommand = 0;
    // Answers the first status request with an empty token: the controller
    // has dropped the sign-in.
    bool dropsSignIn = false;

private:
    void reply(QUdpSocket &from, const QByteArray &frame)
    {
        from.writeDatagram(frame, QHostAddress::LocalHost, m_replyPort);
    }

    void read()
    {
        while (m_requests.hasPendingDatagrams()) {
            const QByteArray data = m_requests.receiveDatagram().data();
            requests.append(data);
            const std::optional<Request> request = parseRequest(data);
            if (!request)
                continue;
            switch (static_cast<RequestCode>(request->code)) {
            case RequestCode::Discovery:
                reply(m_self, discoveryReply("Fake", DoorClosed, FakeMac));
                if (earlyToken && ++m_discoveries == 1)
                    reply(m_self, textReply(ReplyCode::Token, "early"));
                break;
            case RequestCode::Authenticate:
                if (staleDoor)
                    reply(m_self, stateReply(ReplyCode::DoorState, DoorOpen));
                // A token from elsewhere first; then ours, twice.
                reply(m_impostor, textReply(ReplyCode::Token, "evil"));
                if (answersSignIn) {
                    reply(m_self, textReply(ReplyCode::Token, Token));
                    reply(m_self, textReply(ReplyCode::Token, Token));
                }
                if (staleDoor)
                    reply(m_self, stateReply(ReplyCode::DoorState, DoorOpen));
                break;
            case RequestCode::Door:
                m_doorCommanded = true;
                break;
            case RequestCode::Status:
                if (dropsSignIn && ++m_statusRequests == 1) {
                    reply(m_self, textReply(ReplyCode::Token, QByteArray()));
                    break;
                }
                if (staleDoor) {
                    if (m_doorCommanded)
                        ++statusAfterCommand;
                    // Another state first: the door's last report stays as
                    // it was until the door's own reply.
                    reply(m_self, stateReply(ReplyCode::LedState, 1));
                    reply(m_self, stateReply(ReplyCode::DoorState,
                                             statusAfterCommand >= 2 ? DoorOpen : DoorClosed));
                    break;
                }
                reply(m_impostor, stateReply(ReplyCode::DoorState, DoorOpen));
                reply(m_impostor, textReply(ReplyCode::Version, "evil"));
                reply(m_self, stateReply(ReplyCode::DoorState, DoorClosed));
                reply(m_self, stateReply(ReplyCode::LedState, 1));
                reply(m_self, stateReply(ReplyCode::Relay1State, 0));
                reply(m_self, stateReply(ReplyCode::Relay2State, 1));
                reply(m_self, textReply(ReplyCode::Version, "fake 1.0"));
                reply(m_self, upTimeReply(3661));
                break;
            default:
                break;
            }
        }
    }

    quint16 m_replyPort = 0;
    int m_discoveries = 0;
    int m_statusRequests = 0;
    bool m_doorCommanded = false;
    QUdpSocket m_requests;
    QUdpSocket m_self;
    QUdpSocket m_impostor;
};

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

private:
    // Runs the client while the fake answers: the client is a separate
    // process, the fake lives in this one's event loop.
    CliRun runAnswered(const QStringList &arguments);
    QList<QByteArray> requestsWithCode(char code) const;

    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<FakeController> m_fake;
    QString m_settings;
};

void TestCliWire::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_fake = std::make_unique<FakeController>();
    QVERIFY(m_fake->open(m_home->listenPort()));
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_fake->port());
    QVERIFY(m_home->storeCredentials(m_settings, FakeMacText));
    // Its credentials went to it before, as on a machine that has used it:
    // the first sign-in waits no rounds for other claimants of the MAC.
    QCOMPARE(m_home
                 ->run({QStringLiteral("--config"), m_settings, QStringLiteral("known"),
                        QStringLiteral("accept"), FakeMacText, Self.toString()})
                 .exitCode,
             0);
}

void TestCliWire::cleanup()
{
    m_fake.reset();
    m_home.reset();
}

CliRun TestCliWire::runAnswered(const QStringList &arguments)
{
    CliRun result;
    bool finished = false;
    QThread *runner = QThread::create([&] {
        result = m_home->run(QStringList{QStringLiteral("--config"), m_settings} + arguments);
        finished = true;
    });
    runner->start();
    // The fake answers from this thread's event loop meanwhile.
    while (!runner->wait(QDeadlineTimer(10)))
        QCoreApplication::processEvents();
    delete runner;
    QCoreApplication::processEvents();
    return finished ? result : CliRun();
}

QList<QByteArray> TestCliWire::requestsWithCode(char code) const
{
    QList<QByteArray> found;
    for (const QByteArray &request : m_fake->requests) {
        if (request.size() > 3 && request[3] == code)
            found.append(request);
    }
    return found;
}

void TestCliWire::commandGoesOnceInTheWindowsFrames()
{
    // The fake keeps saying "closed" while the impostor says "open": waiting
    // for the open door must end only with the timeout.
    const CliRun waited = runAnswered({QStringLiteral("door"), QStringLiteral("open"),
                                       QStringLiteral("Fake"), QStringLiteral("--wait-state"),
                                       QStringLiteral("--timeout"), QStringLiteral("5")});
    QCOMPARE(waited.exitCode, 6);
    QVERIFY2(waited.err.contains("did not report OPENED within 5 s (last reported: CLOSED)"),
             waited.shown());

    // Every request is one the window sends, built the same way.
    const QByteArray discovery = discoveryRequest();
    const QByteArray signIn = authenticationFrame("admin", FactoryPassword, SimKey);

    QStringList seen;
    for (const QByteArray &request : m_fake->requests) {
        if (request == discovery)
            seen.append(QStringLiteral("discovery"));
        else if (request == signIn)
            seen.append(QStringLiteral("sign-in"));
        else if (request == tokenFrame(0x03, Token, 1))
            seen.append(QStringLiteral("door open"));
        else if (request == tokenFrame(0x02, Token))
            seen.append(QStringLiteral("status"));
        else
            QFAIL(request.toHex(' ').constData());
    }
    // Discovery each cycle; one sign-in (two tokens came back); the door
    // command once, right after it; then status requests.
    seen.removeAll(QStringLiteral("discovery"));
    QVERIFY2(seen.size() >= 3, qPrintable(seen.join(QLatin1Char(','))));
    QCOMPARE(seen.mid(0, 2), QStringList({QStringLiteral("sign-in"), QStringLiteral("door open")}));
    QCOMPARE(seen.mid(2), QStringList(seen.size() - 2, QStringLiteral("status")));
    QVERIFY(requestsWithCode(0x01).size() >= 3);
}

void TestCliWire::tokenFromAnotherHostIsIgnored()
{
    m_fake->answersSignIn = false;
    const CliRun refused =
        runAnswered({QStringLiteral("relay"), QStringLiteral("1"), QStringLiteral("on"),
                     Self.toString(), QStringLiteral("--timeout"), QStringLiteral("3.5")});
    QCOMPARE(refused.exitCode, 5);
    QVERIFY2(refused.err.contains("did not sign in within 3.5 s"), refused.shown());
    // Sign-in went out again each cycle; no command, no status request.
    QVERIFY(requestsWithCode(0x08).size() >= 2);
    QVERIFY(requestsWithCode(0x05).isEmpty());
    QVERIFY(requestsWithCode(0x02).isEmpty());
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
    QCOMPARE(requestsWithCode(0x03).size() + requestsWithCode(0x04).size() +
                 requestsWithCode(0x05).size() + requestsWithCode(0x06).size() +
                 requestsWithCode(0x55).size(),
             0);
}

void TestCliWire::tokenBeforeTheSignInIsIgnored()
{
    // The early token arrives once the fake is in focus, before the sign-in
    // goes out: it must not carry the command.
    m_fake->earlyToken = true;
    const CliRun done =
        runAnswered({QStringLiteral("relay"), QStringLiteral("1"), QStringLiteral("on"),
                     Self.toString(), QStringLiteral("--verbose")});
    QVERIFY2(done.exitCode == 0, done.shown());
    QVERIFY2(done.err.contains("datagram from 127.33.0.2 dropped: token not awaited"),
             done.shown());
    QCOMPARE(requestsWithCode(0x08).size(), 1);
    QCOMPARE(requestsWithCode(0x05), QList<QByteArray>{tokenFrame(0x05, Token, 1)});
    for (const QByteArray &request : m_fake->requests)
        QVERIFY2(!request.contains("early"), request.toHex(' ').constData());
}

void TestCliWire::waitStateCountsOnlyReportsAfterTheCommand()
{
    m_fake->staleDoor = true;
    const CliRun done = runAnswered({QStringLiteral("door"), QStringLiteral("open"),
                                     Self.toString(), QStringLiteral("--wait-state"),
                                     QStringLiteral("--timeout"), QStringLiteral("15")});
    QVERIFY2(done.exitCode == 0, done.shown());
    QCOMPARE(done.out, QByteArray("Fake (127.33.0.2): door open sent, door now OPENED\n"));
    // "Open" before the command and "closed" to its first status request
    // did not end the wait; "open" to the second did.
    QCOMPARE(m_fake->statusAfterCommand, 2);
}

void TestCliWire::signsInAgainWhenTheControllerDropsTheSignIn()
{
    // The worker wiped the credentials once signed in; the client reads them
    // again from the file for the second sign-in.
    m_fake->dropsSignIn = true;
    const CliRun status = runAnswered({QStringLiteral("status"), Self.toString()});
    QVERIFY2(status.exitCode == 0, status.shown());
    QCOMPARE(requestsWithCode(0x08),
             QList<QByteArray>(2, authenticationFrame("admin", FactoryPassword, SimKey)));
}

QTEST_GUILESS_MAIN(TestCliWire)
#include "tst_cli_wire.moc"
