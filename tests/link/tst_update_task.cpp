// The link worker against a stand-in controller: a real UDP socket on
// loopback that receives whatever the worker sends.
#include "cipher/credential_cipher.h"
#include "core/trust/problem_texts.h"
#include "link/fixed_text.h"
#include "link/udp_sender.h"
#include "link/update_task.h"
#include "tests/support/frames.h"
#include "tests/support/private_namespace.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using namespace std::chrono_literals;

namespace {

// init() publishes this array through pszSharedAesKey, and the expected authentication frames are
// built from it as well, so both sides of a comparison rest on the same key.
constexpr char Key[] = "0123456789abcdef";
const QByteArray Discovery = Wire::discoveryRequest();
// Sent by the test itself behind the worker's datagrams.
const QByteArray Marker = QByteArrayLiteral("test-marker");

SCoopInfo coop(const char *name, const char *user, const char *password)
{
    SCoopInfo info{};
    copyToField(info.szName, name);
    copyToField(info.szAddress, "127.0.0.1");
    copyToField(info.szUsername, user);
    copyToField(info.szPassword, password);
    return info;
}

using Wire::tokenFrame;

// What the worker reported, collected on the main thread (a QSignalSpy would
// be appended to from the worker's thread).
struct Problems : QObject
{
    // Passing this as the context object makes Qt run the lambdas in the thread this object lives
    // in. What the worker's thread emits is therefore queued, and shows up in the lists once the
    // main thread processes events. Declare a Problems after its worker, so that it is destroyed
    // first and takes its connections with it.
    explicit Problems(CUpdateTask *worker)
    {
        connect(worker, &CUpdateTask::problem, this, [this](const LinkProblem &problem) {
            reported.append({CUpdateTask::problemKey(problem.cause), linkProblemText(problem)});
        });
        connect(worker, &CUpdateTask::problemGone, this,
                [this](LinkProblem::Cause cause) { gone.append(CUpdateTask::problemKey(cause)); });
    }
    QList<QPair<QString, QString>> reported;
    QStringList gone;
};

} // namespace

class TestUpdateTask : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void idleCycleSendsDiscoveryOnly();
    void cycleFollowsTheStates();
    void authenticationFields_data();
    void authenticationFields();
    void credentialsTooLongAreNotSent();
    void noSharedKeyNoAuthentication();
    void commands_data();
    void commands();
    void commandsWithoutTokenSendNothing();
    void tokenLimits_data();
    void tokenLimits();
    void tokenOnlyWhileSignInOutstanding();
    void concurrentUseNeverHangs();
    void sendFailureKeepsWorkerCycling();
    void everyDiscoveryFrameBeforeTheRequest();

private:
    std::unique_ptr<CUpdateTask> makeWorker(bool suspended, QHostAddress discovery = {},
                                            std::chrono::milliseconds pause = 30ms);
    // A worker that has sent its authentication request to "Barn" and then
    // sleeps: every datagram afterwards is a command's.
    std::unique_ptr<CUpdateTask> authenticatingWorker();
    // Waits for datagrams until `match` accepts one; returns it and drops
    // everything received before it.
    QNetworkDatagram waitFor(const std::function<bool(const QByteArray &)> &match,
                             int timeoutMs = 5000);
    QNetworkDatagram next(int timeoutMs = 5000);
    // Returns once everything sent to the stand-in before this call has
    // arrived: a marker sent now queues behind it on loopback.
    bool settle();
    // Whether nothing arrives beyond what was taken: every send of the
    // worker, its cycle's and a command's, happens under the link lock, so
    // once the lock is free all it sent so far has left.
    bool nothingMore(CUpdateTask &worker);

    QUdpSocket m_controller;
    // Second socket, used by settle() to send the marker from the test's side.
    QUdpSocket m_witness;
    bool m_markerSeen = false;
    // Datagrams in order of arrival, without the markers. next() takes from the front, so what a
    // test has not taken or cleared is still here for its final checks.
    QList<QNetworkDatagram> m_received;
    UdpSender m_sender;
    // Lives in the thread that runs the tests. The worker gets its address, and the aging callback
    // compares its own thread with this object's.
    QObject m_mainThread;
    // Serves as the tests' cycle counter. A plain int is enough as long as the callback runs on
    // the main thread, which m_agingOffMainThread records.
    int m_agingSteps = 0;
    bool m_agingOffMainThread = false;
};

void TestUpdateTask::init()
{
    // Has to be in place before a test creates its worker; noSharedKeyNoAuthentication() takes it
    // away again for its own run.
    pszSharedAesKey = Key;
    m_received.clear();
    m_agingSteps = 0;
    m_agingOffMainThread = false;
    m_controller.close();
    QVERIFY(m_controller.bind(QHostAddress::AnyIPv4, 0));
    // Drains the socket completely on each signal, since one readyRead may stand for several
    // datagrams. Markers are kept out of m_received so that settle() cannot disturb what the tests
    // compare.
    connect(&m_controller, &QUdpSocket::readyRead, this, [this] {
        while (m_controller.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_controller.receiveDatagram();
            if (datagram.data() == Marker)
                m_markerSeen = true;
            else
                m_received << datagram;
        }
    });
    if (m_witness.state() != QAbstractSocket::BoundState)
        QVERIFY(m_witness.bind(QHostAddress::LocalHost, 0));
    QVERIFY(m_sender.Active());
}

void TestUpdateTask::cleanup()
{
    // The socket and this object outlive a single test, so without the disconnect the next init()
    // would add a second handler to the same signal.
    disconnect(&m_controller, nullptr, this, nullptr);
    pszSharedAesKey = nullptr;
}

std::unique_ptr<CUpdateTask> TestUpdateTask::makeWorker(bool suspended, QHostAddress discovery,
                                                        std::chrono::milliseconds pause)
{
    LinkConfig config;
    config.discoveryAddresses = {discovery.isNull() ? QByteArray("127.255.255.255")
                                                    : discovery.toString().toLatin1()};
    config.controllerPort = m_controller.localPort();
    return std::make_unique<CUpdateTask>(
        suspended, config, &m_sender, &m_mainThread,
        [this] {
            // Runs once per aging step. Besides counting, it notes whether a step was ever
            // executed outside the main thread; the flag stays set until the next init().
            ++m_agingSteps;
            if (QThread::currentThread() != m_mainThread.thread())
                m_agingOffMainThread = true;
        },
        pause);
}

std::unique_ptr<CUpdateTask> TestUpdateTask::authenticatingWorker()
{
    // Suspended, so that the focus is set before the first cycle and that cycle already carries
    // the request. The 60 s pause then keeps the next cycle far beyond the few seconds a test
    // takes.
    auto worker = makeWorker(true, {}, 60s);
    SCoopInfo record = coop("Barn", "admin", "12345678");
    worker->SetInFocusCoop(&record);
    worker->start();
    // One cycle: discovery, then the authentication request.
    waitFor([](const QByteArray &d) { return d.size() > 3 && d[3] == 0x08; });
    m_received.clear();
    return worker;
}

// Waits in slices of 5 ms with QTest::qWait(), which runs the event loop and so lets the readyRead
// handler fill m_received. On timeout it returns a default datagram, whose empty data makes the
// caller's comparison fail instead of blocking. With a timeout of zero or less it still hands out
// a datagram already received.
QNetworkDatagram TestUpdateTask::next(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_received.isEmpty() && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return m_received.isEmpty() ? QNetworkDatagram() : m_received.takeFirst();
}

// The timeout covers the whole search, not a single datagram: after 1200 ms of 5000, next() is
// given the remaining 3800. A worker that cycles every 30 ms would otherwise keep restarting the
// wait with its discovery frames. An invalid datagram is returned if nothing matched.
QNetworkDatagram TestUpdateTask::waitFor(const std::function<bool(const QByteArray &)> &match,
                                         int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QNetworkDatagram datagram = next(int(timeoutMs - timer.elapsed()));
        if (datagram.isValid() && match(datagram.data()))
            return datagram;
    }
    return {};
}

bool TestUpdateTask::settle()
{
    // Cleared before sending, so that a marker from an earlier call cannot satisfy this one.
    m_markerSeen = false;
    m_witness.writeDatagram(Marker, QHostAddress::LocalHost, m_controller.localPort());
    // Keeps the event loop running while it waits, which also delivers queued worker signals.
    // Several tests rely on that before they look at a Problems list.
    return QTest::qWaitFor([this] { return m_markerSeen; }, 10000);
}

bool TestUpdateTask::nothingMore(CUpdateTask &worker)
{
    (void)worker.credentialsHeld(); // waits for the link lock
    // A marker that fails to arrive counts as failure too, so a broken loopback is not mistaken
    // for silence. The check suits a worker that is suspended or in its long pause; one cycling
    // every 30 ms would go on sending discovery.
    return settle() && m_received.isEmpty();
}

void TestUpdateTask::idleCycleSendsDiscoveryOnly()
{
    auto worker = makeWorker(false);
    // Takes three datagrams in a row without skipping any, so a request of another kind between
    // the discovery frames would fail the comparison.
    for (int i = 0; i < 3; ++i) {
        const QNetworkDatagram datagram = next();
        QCOMPARE(datagram.data().toHex(' '), Discovery.toHex(' '));
        QCOMPARE(datagram.destinationAddress(), QHostAddress("127.255.255.255"));
    }
    // Checked without further waiting: by the time the third discovery frame is taken, three aging
    // steps are expected to have run.
    QVERIFY(m_agingSteps >= 3);
    QVERIFY(!m_agingOffMainThread);
}

void TestUpdateTask::cycleFollowsTheStates()
{
    auto worker = makeWorker(false);
    const QByteArray auth = Wire::authenticationFrame("admin", "12345678", Key);
    const QByteArray status = tokenFrame(0x02, "tok");
    // The inner lambda copies the frame, so the matcher stays valid after the call that made it.
    const auto is = [](const QByteArray &frame) {
        return [frame](const QByteArray &data) { return data == frame; };
    };

    // Authenticating: discovery, then the authentication request, each cycle.
    SCoopInfo record = coop("Barn", "admin", "12345678");
    worker->SetInFocusCoop(&record);
    // Skips discovery frames from cycles that ran before the focus was set. From here on next() is
    // used, which pins the exact order of the following cycle.
    const QNetworkDatagram first = waitFor(is(auth));
    QVERIFY(first.isValid());
    // 8 bytes of fixed frame, 5 for the user name, 8 for the password and one more byte after each
    // of them: 8 + 5 + 1 + 8 + 1 = 23.
    QCOMPARE(first.data().size(), 23);
    QCOMPARE(first.destinationAddress(), QHostAddress("127.0.0.1"));
    QCOMPARE(next().data().toHex(' '), Discovery.toHex(' '));
    QCOMPARE(next().data().toHex(' '), auth.toHex(' '));

    // Polling once the token is there.
    worker->SetAuthenticateValue("tok");
    // Authentication requests sent before the token was set may still be queued and are skipped.
    // The two comparisons after this one then show that the status request has taken their place
    // in the cycle.
    QVERIFY(waitFor(is(status)).isValid());
    QCOMPARE(next().data().toHex(' '), Discovery.toHex(' '));
    QCOMPARE(next().data().toHex(' '), status.toHex(' '));

    // Picking the same controller again forgets the token.
    worker->SetInFocusCoop(&record);
    // This must be a new request: the search for the status frame above has already dropped the
    // earlier ones.
    QVERIFY(waitFor(is(auth)).isValid());
    worker->SetAuthenticateValue("tok");
    QVERIFY(waitFor(is(status)).isValid());

    // An empty token means authenticating again, with the credentials the
    // front end reads again: the worker wiped them once signed in.
    QCOMPARE(worker->SetAuthenticateValue(""), CUpdateTask::TokenTaken::Emptied);
    QVERIFY(!worker->credentialsHeld());
    // Three whole cycles later, none has signed in.
    const int steps = m_agingSteps;
    // The first step counted may fall in the middle of a cycle, so four steps are needed to
    // enclose three complete cycles.
    QTRY_VERIFY(m_agingSteps >= steps + 4);
    QVERIFY(settle());
    // Nothing was taken since the last status frame, so the list still holds all that was sent
    // after it, including the cycles without a token.
    QVERIFY(std::none_of(m_received.cbegin(), m_received.cend(),
                         [&](const QNetworkDatagram &d) { return d.data() == auth; }));
    worker->SetCredentials("127.0.0.2", "admin", "12345678"); // not the one in focus
    QVERIFY(!worker->credentialsHeld());
    // The address matches the focused controller's, so these credentials are accepted and the
    // sign-in requests resume. The call above with another address left the worker without any.
    worker->SetCredentials("127.0.0.1", "admin", "12345678");
    QVERIFY(waitFor(is(auth)).isValid());
    QCOMPARE(next().data().toHex(' '), Discovery.toHex(' '));
    QCOMPARE(next().data().toHex(' '), auth.toHex(' '));
    QVERIFY(!m_agingOffMainThread);
}

void TestUpdateTask::tokenOnlyWhileSignInOutstanding()
{
    using Taken = CUpdateTask::TokenTaken;
    const QByteArray auth = Wire::authenticationFrame("admin", "12345678", Key);
    auto worker = makeWorker(true, {}, 60s);
    SCoopInfo record = coop("Barn", "admin", "12345678");
    worker->SetInFocusCoop(&record);
    // Before any authentication request: anyone may have sent it.
    QCOMPARE(worker->SetAuthenticateValue("early"), Taken::NotAwaited);
    // Shows that the early token was not merely reported as unwanted but not kept either: with a
    // stored token this would send a reboot request.
    worker->Reboot();
    QVERIFY(nothingMore(*worker));

    worker->start();
    // The token becomes acceptable through the request having left, so the test waits for the
    // frame itself and not just for the thread to run.
    QVERIFY(waitFor([&auth](const QByteArray &d) { return d == auth; }).isValid());
    QVERIFY(worker->credentialsHeld());
    QCOMPARE(worker->SetAuthenticateValue("first"), Taken::Taken);
    QVERIFY(!worker->credentialsHeld());
    // Only the first: a second answer cannot replace it.
    QCOMPARE(worker->SetAuthenticateValue("second"), Taken::NotAwaited);
    // Leaves the queue empty, and the 60 s pause keeps the cycle quiet, so the next datagram has
    // to be the reboot request. Its token tells which of the two answers was kept.
    m_received.clear();
    worker->Reboot();
    QCOMPARE(next().data().toHex(' '), tokenFrame(0x55, "first").toHex(' '));
}

void TestUpdateTask::authenticationFields_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");

    QTest::newRow("5 and 8 characters") << QByteArray("admin") << QByteArray("12345678");
    QTest::newRow("empty password") << QByteArray("admin") << QByteArray();
    QTest::newRow("empty user name") << QByteArray() << QByteArray("12345678");
    // This row and the next lie on either side of a 16-byte boundary, where code that works in
    // blocks of that size would differ.
    QTest::newRow("15 characters") << QByteArray("fifteen-chars15") << QByteArray("pw");
    QTest::newRow("16 characters") << QByteArray("sixteen-chars-16") << QByteArray("pw");
    QTest::newRow("40 characters") << QByteArray(40, 'u') << QByteArray("pw");
    // The largest pair the worker sends: 8 + 35 + 1 + 35 + 1 gives a frame of 80 bytes.
    // credentialsTooLongAreNotSent() continues with one byte more.
    QTest::newRow("70 bytes together") << QByteArray(35, 'u') << QByteArray(35, 'p');
}

void TestUpdateTask::authenticationFields()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);

    auto worker = makeWorker(false);
    SCoopInfo record = coop("Barn", user.constData(), password.constData());
    worker->SetInFocusCoop(&record);
    const QNetworkDatagram datagram =
        waitFor([](const QByteArray &data) { return data.size() > 3 && data[3] == 0x08; });
    QVERIFY(datagram.isValid());
    const QByteArray expected = Wire::authenticationFrame(user, password, Key);
    QCOMPARE(datagram.data().toHex(' '), expected.toHex(' '));
    // Checks the length apart from the frame helper. With "admin" and an empty password it is 8 +
    // 5 + 1 + 0 + 1 = 15, so an empty field still takes its one closing byte.
    QCOMPARE(datagram.data().size(), 8 + user.size() + 1 + password.size() + 1);
}

void TestUpdateTask::credentialsTooLongAreNotSent()
{
    auto worker = makeWorker(false);
    Problems problems(worker.get());
    // 36 + 35 = 71 bytes, one above the 70 that still go out. The temporary arrays live until the
    // end of this statement, by which time coop() has copied their text.
    SCoopInfo record = coop("Barn", QByteArray(36, 'u').constData(), QByteArray(35, 'p'));
    worker->SetInFocusCoop(&record);

    QTRY_VERIFY(!problems.reported.isEmpty());
    QCOMPARE(problems.reported[0].first,
             CUpdateTask::problemKey(CUpdateTask::CredentialsTooLongProblem));
    QVERIFY2(problems.reported[0].second.contains("71 bytes"),
             qPrintable(problems.reported[0].second));
    // A few more cycles: discovery goes on, the request never leaves.
    const int steps = m_agingSteps;
    // Lets further cycles pass, as a request sent late would not show up in the first one.
    QTRY_VERIFY(m_agingSteps >= steps + 3);
    QVERIFY(settle());
    // No datagram was taken in this test so far, so the loop covers everything since the worker
    // started.
    for (const QNetworkDatagram &datagram : std::as_const(m_received))
        QCOMPARE(datagram.data().toHex(' '), Discovery.toHex(' '));

    // Shorter credentials clear the message and are sent.
    record = coop("Barn", "admin", "12345678");
    worker->SetInFocusCoop(&record);
    QVERIFY(waitFor([](const QByteArray &d) { return d.size() > 3 && d[3] == 0x08; }).isValid());
    QTRY_VERIFY(
        problems.gone.contains(CUpdateTask::problemKey(CUpdateTask::CredentialsTooLongProblem)));
}

void TestUpdateTask::noSharedKeyNoAuthentication()
{
    pszSharedAesKey = nullptr;
    auto worker = makeWorker(false);
    SCoopInfo record = coop("Barn", "admin", "12345678");
    worker->SetInFocusCoop(&record);
    QTRY_VERIFY(m_agingSteps >= 4);
    QVERIFY(settle());
    // Without this check the loop below would also pass if the worker had sent nothing at all.
    QVERIFY(!m_received.isEmpty());
    for (const QNetworkDatagram &datagram : std::as_const(m_received))
        QCOMPARE(datagram.data().toHex(' '), Discovery.toHex(' '));
}

using Command = std::function<void(CUpdateTask &)>;
// Lets QTest keep the std::function in a data column, since columns hold their values through Qt's
// metatype system.
Q_DECLARE_METATYPE(Command)

void TestUpdateTask::commands_data()
{
    QTest::addColumn<Command>("command");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("door open") << Command([](CUpdateTask &w) { w.DoorOpenClose(true); })
                               << tokenFrame(0x03, "tok", 1);
    QTest::newRow("door close") << Command([](CUpdateTask &w) { w.DoorOpenClose(false); })
                                << tokenFrame(0x03, "tok", 0);
    QTest::newRow("LED on") << Command([](CUpdateTask &w) { w.LedOnOff(1); })
                            << tokenFrame(0x04, "tok", 1);
    QTest::newRow("relay 1 off") << Command([](CUpdateTask &w) { w.RelayOnOff(1, 0); })
                                 << tokenFrame(0x05, "tok", 0);
    QTest::newRow("relay 2 on") << Command([](CUpdateTask &w) { w.RelayOnOff(2, 1); })
                                << tokenFrame(0x06, "tok", 1);
    // A relay number other than 1 or 2 is not refused here: 7 produces the same 0x06 request as
    // relay 2.
    QTest::newRow("relay 7 is relay 2")
        << Command([](CUpdateTask &w) { w.RelayOnOff(7, 1); }) << tokenFrame(0x06, "tok", 1);
    // The state is not reduced to 0 or 1. Where char is signed the argument is -1, and the frame
    // must still carry the byte 0xff.
    QTest::newRow("state byte passed unchanged")
        << Command([](CUpdateTask &w) { w.LedOnOff(char(0xff)); }) << tokenFrame(0x04, "tok", 0xff);
    QTest::newRow("reboot") << Command([](CUpdateTask &w) { w.Reboot(); })
                            << tokenFrame(0x55, "tok");
}

void TestUpdateTask::commands()
{
    QFETCH(Command, command);
    QFETCH(QByteArray, frame);

    auto worker = authenticatingWorker();
    // Accepted because authenticatingWorker() returns after a request has left. If none had, the
    // result would be NotAwaited and the test would stop here.
    QCOMPARE(worker->SetAuthenticateValue("tok"), CUpdateTask::TokenTaken::Taken);
    command(*worker);
    const QNetworkDatagram datagram = next();
    QCOMPARE(datagram.data().toHex(' '), frame.toHex(' '));
    QCOMPARE(datagram.destinationAddress(), QHostAddress("127.0.0.1"));
    // One call must give exactly one datagram, so a repeated command would be caught here.
    QVERIFY(nothingMore(*worker));
}

void TestUpdateTask::commandsWithoutTokenSendNothing()
{
    // Never started, so no discovery frame can get in the way: a single datagram of any kind is a
    // failure.
    auto worker = makeWorker(true);
    const auto everyCommand = [&] {
        worker->DoorOpenClose(true);
        worker->LedOnOff(1);
        worker->RelayOnOff(1, 1);
        worker->RelayOnOff(2, 0);
        worker->Reboot();
    };
    everyCommand();                      // nothing in focus
    worker->SetAuthenticateValue("tok"); // ignored: nothing in focus
    everyCommand();
    SCoopInfo record = coop("Barn", "admin", "12345678");
    worker->SetInFocusCoop(&record);
    everyCommand(); // in focus, no token yet
    QVERIFY(nothingMore(*worker));
}

void TestUpdateTask::tokenLimits_data()
{
    QTest::addColumn<int>("tokenLength");
    QTest::addColumn<bool>("rebootSent");
    QTest::addColumn<bool>("doorSent");

    // Frames may have 80 bytes. A door request with its state byte needs 8 besides the token, so
    // 72 + 8 just fits; a reboot request has no state byte, needs 7 and still fits with 73. Tokens
    // of 74 to 79 bytes are accepted by the worker but are too long for either request.
    QTest::newRow("72: everything fits") << 72 << true << true;
    QTest::newRow("73: no room for a state byte") << 73 << true << false;
    QTest::newRow("74: fits no request") << 74 << false << false;
    QTest::newRow("79: longest token") << 79 << false << false;
    QTest::newRow("80: refused") << 80 << false << false;
}

void TestUpdateTask::tokenLimits()
{
    QFETCH(int, tokenLength);
    QFETCH(bool, rebootSent);
    QFETCH(bool, doorSent);

    auto worker = authenticatingWorker();
    Problems problems(worker.get());
    const QByteArray token(tokenLength, 't');
    QCOMPARE(worker->SetAuthenticateValue(token.constData()),
             tokenLength < 80 ? CUpdateTask::TokenTaken::Taken : CUpdateTask::TokenTaken::TooLong);

    worker->Reboot();
    // When no frame is expected nothing is read here, and an unexpected one is left for
    // nothingMore() to find.
    if (rebootSent) {
        const QByteArray frame = next().data();
        QCOMPARE(frame.toHex(), tokenFrame(0x55, token).toHex());
        QVERIFY(frame.size() <= 80);
    }
    worker->DoorOpenClose(true);
    if (doorSent) {
        const QByteArray frame = next().data();
        QCOMPARE(frame.toHex(), tokenFrame(0x03, token, 1).toHex());
        QVERIFY(frame.size() <= 80);
    }
    QVERIFY(nothingMore(*worker));
    // Whatever was not sent was reported.
    QCOMPARE(problems.reported.isEmpty(), rebootSent && doorSent);
    // A token can be reported more than once, for instance by both commands, but it has to be
    // under the same key each time.
    for (const auto &problem : std::as_const(problems.reported))
        QCOMPARE(problem.first, CUpdateTask::problemKey(CUpdateTask::TokenProblem));
}

void TestUpdateTask::concurrentUseNeverHangs()
{
    auto worker = makeWorker(false, {}, 1ms);
    SCoopInfo a = coop("A", "admin", "12345678");
    SCoopInfo b = coop("B", "user", "password");
    // Hundreds of cycles, each meeting the main thread's calls at another
    // point of its own.
    const QDeadlineTimer deadline(60000);
    int round = 0;
    while (m_agingSteps < 500 && !deadline.hasExpired()) {
        // The increment happens here, so the calls below use the new value. Round 3 focuses a,
        // empties the token, opens the door and passes relay 0; round 4 focuses b, sets a token,
        // closes the door and passes relay 1. Focus and token thus change in different rhythms and
        // meet in varying combinations.
        worker->SetInFocusCoop(++round % 2 ? &a : &b);
        worker->SetAuthenticateValue(round % 3 ? "tok" : "");
        worker->DoorOpenClose(round % 2);
        worker->RelayOnOff(round % 3, 1);
        worker->Reboot();
        QCoreApplication::processEvents(); // serves the aging hand-off
    }
    // Tells a finished run from one that the deadline ended because the cycles had stalled.
    QCOMPARE_GE(m_agingSteps, 500);
    // Destroying the worker stops it promptly even mid-cycle.
    QElapsedTimer stopping;
    stopping.start();
    // The main thread is busy in the destructor here and not in its loop, so stopping must not
    // depend on an aging step still being served.
    worker.reset();
    QVERIFY(stopping.elapsed() < 5000);
}

void TestUpdateTask::sendFailureKeepsWorkerCycling()
{
    // Outside a private namespace a broadcast to this address would really
    // leave the machine.
    if (!inPrivateNetworkNamespace())
        QSKIP("needs a private network namespace with only loopback (scripts/run-tests)");

    auto worker = makeWorker(false, QHostAddress("192.168.5.255"));
    Problems problems(worker.get());
    QTRY_VERIFY(!problems.reported.isEmpty());
    QCOMPARE(problems.reported[0].first,
             CUpdateTask::problemKey(CUpdateTask::DiscoverySendProblem));
    QVERIFY2(problems.reported[0].second.contains("192.168.5.255"),
             qPrintable(problems.reported[0].second));

    // The worker goes on: aging steps continue and requests to the
    // controller on loopback still leave.
    const int steps = m_agingSteps;
    SCoopInfo record = coop("Barn", "admin", "12345678");
    worker->SetInFocusCoop(&record);
    QVERIFY(waitFor([](const QByteArray &d) { return d.size() > 3 && d[3] == 0x08; }).isValid());
    // The request alone could come from the last cycle before a stop; three more steps show that
    // the loop is still turning.
    QTRY_VERIFY(m_agingSteps >= steps + 3);
    QVERIFY(worker->isRunning());
}

void TestUpdateTask::everyDiscoveryFrameBeforeTheRequest()
{
    // In a private namespace, an address no interface reaches sits among
    // the others: its failure is said and the rest still go.
    const bool privateNamespace = inPrivateNetworkNamespace();
    LinkConfig config;
    config.discoveryAddresses = {"127.255.255.255", "127.0.0.3"};
    // Placed between two reachable addresses, so that giving up at the first failure would lose
    // the frame for 127.0.0.3.
    if (privateNamespace)
        config.discoveryAddresses.insert(1, "192.168.5.255");
    config.controllerPort = m_controller.localPort();
    // Built directly because makeWorker() accepts one discovery address. It starts suspended, so
    // that addresses and focus are complete before the single cycle that the 60 s pause allows.
    CUpdateTask worker(
        true, config, &m_sender, &m_mainThread, [this] { ++m_agingSteps; }, 60s);
    Problems problems(&worker);
    // A controller address that is also a discovery address is sent once.
    worker.SetControllerAddresses({"127.0.0.4", "127.0.0.3"});
    SCoopInfo record = coop("Barn", "admin", "12345678");
    worker.SetInFocusCoop(&record);
    worker.start();

    const QList<QHostAddress> discovery{QHostAddress("127.255.255.255"), QHostAddress("127.0.0.3"),
                                        QHostAddress("127.0.0.4")};
    for (const QHostAddress &destination : discovery) {
        const QNetworkDatagram datagram = next();
        QCOMPARE(datagram.data().toHex(' '), Discovery.toHex(' '));
        QCOMPARE(datagram.destinationAddress(), destination);
    }
    const QNetworkDatagram request = next();
    QCOMPARE(request.data(), Wire::authenticationFrame("admin", "12345678", Key));
    QCOMPARE(request.destinationAddress(), QHostAddress("127.0.0.1"));
    QVERIFY(nothingMore(worker));

    if (privateNamespace) {
        // One report for the whole round of discovery, naming the address that failed and not the
        // ones that were reached. nothingMore() has run the event loop before this, so the queued
        // signal has been delivered.
        QCOMPARE(problems.reported.size(), 1);
        QCOMPARE(problems.reported[0].first,
                 CUpdateTask::problemKey(CUpdateTask::DiscoverySendProblem));
        QVERIFY2(problems.reported[0].second.contains("192.168.5.255") &&
                     !problems.reported[0].second.contains("127.0.0.3"),
                 qPrintable(problems.reported[0].second));
    }
}

QTEST_GUILESS_MAIN(TestUpdateTask)
#include "tst_update_task.moc"
