// The poller against a controller of the test's own on a loopback address:
// what goes on the wire (bytes, order, pace) and which replies it takes. The
// replies are handed to it as the link session routes them.
#include "cipher/credential_cipher.h"
#include "core/session/controller_poller.h"
#include "link/reply_parser.h"
#include "tests/support/fake_controller.h"
#include "tests/support/frames.h"
#include "tests/support/free_port.h"

#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <array>

namespace {

// init() stores a pointer to this array in pszSharedAesKey, and the first test builds its expected
// sign-in frame from the same array, so the two sides agree byte for byte.
const char Key[] = "k3y-for-t3sts!AZ";
const QByteArray Mac = "02-52-57-00-00-09";
const QByteArray Address = "127.0.0.9";

// The least time between two requests to one controller, shortened from
// the program's second; what the test asserts of the pacing holds it to a
// tenth, as the poller's own tick does.
constexpr std::chrono::milliseconds Courtesy{200};
constexpr std::chrono::milliseconds Slack = Courtesy / 10;
// How long a refused sign-in waits before it is tried again.
constexpr std::chrono::milliseconds RetryAfterRefusal{400};

Reply token(const QByteArray &text)
{
    Reply reply{ReplyCode::Token, text};
    return reply;
}

Reply state(ReplyCode code, std::uint8_t value)
{
    Reply reply{code, {}};
    reply.value = value;
    return reply;
}

} // namespace

class TestControllerPoller : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void signsInThenPollsAtMostOnceACourtesy();
    void repliesCountOnlyFromTheControllerWhenAsked_data();
    void repliesCountOnlyFromTheControllerWhenAsked();
    void refusedOrFailedSignInWaits();
    void twoProgramsOnOneControllerSettle_data();
    void twoProgramsOnOneControllerSettle();
    void aTokenThatLastsStartsTheWaitOver();

private:
    ControllerPoller::Options options(std::chrono::milliseconds retry) const;
    std::unique_ptr<ControllerPoller>
    poller(std::function<ControllerPoller::Release()> release,
           std::chrono::milliseconds retry = std::chrono::seconds(30));
    std::unique_ptr<ControllerPoller> poller(std::function<ControllerPoller::Release()> release,
                                             const ControllerPoller::Options &options);
    // What arrived at the controller's address, every request kind left
    // unanswered: the test hands the poller its replies.
    QList<QByteArray> frames() const;
    qint64 arrivalGap(qsizetype index) const;

    std::unique_ptr<FakeControllers> m_controller;
    quint16 m_port = 0;
    int m_releases = 0;
};

void TestControllerPoller::init()
{
    pszSharedAesKey = Key;
    m_port = freeUdpPort();
    m_controller = std::make_unique<FakeControllers>();
    QVERIFY(m_controller->open(freeUdpPort(), QHostAddress(QString::fromLatin1(Address)), m_port));
    m_releases = 0;
}

// The pollers are locals of the test functions and are gone by now, so none is left to use the key
// when the pointer is cleared.
void TestControllerPoller::cleanup()
{
    m_controller.reset();
    pszSharedAesKey = nullptr;
}

ControllerPoller::Options TestControllerPoller::options(std::chrono::milliseconds retry) const
{
    ControllerPoller::Options options;
    options.pollInterval = Courtesy;
    options.courtesy = Courtesy;
    options.controllerPort = m_port;
    options.retryAfterRefusal = retry;
    return options;
}

std::unique_ptr<ControllerPoller>
TestControllerPoller::poller(std::function<ControllerPoller::Release()> release,
                             std::chrono::milliseconds retry)
{
    return poller(std::move(release), options(retry));
}

std::unique_ptr<ControllerPoller>
TestControllerPoller::poller(std::function<ControllerPoller::Release()> release,
                             const ControllerPoller::Options &options)
{
    return std::make_unique<ControllerPoller>(
        options, [this, release](const QByteArray &mac, const QByteArray &address) {
            ++m_releases;
            if (mac != Mac || address != Address)
                return ControllerPoller::Release{{}, {}, QStringLiteral("wrong one")};
            return release();
        });
}

QList<QByteArray> TestControllerPoller::frames() const
{
    QList<QByteArray> datagrams;
    for (const FakeRequest &request : m_controller->received())
        datagrams.append(request.datagram);
    return datagrams;
}

qint64 TestControllerPoller::arrivalGap(qsizetype index) const
{
    const QList<FakeRequest> &received = m_controller->received();
    return received.at(index).atMs - received.at(index - 1).atMs;
}

void TestControllerPoller::signsInThenPollsAtMostOnceACourtesy()
{
    auto polling = poller([] { return ControllerPoller::Release{"admin", "Fact0ry-Pw", {}}; });
    QSignalSpy signedIn(polling.get(), &ControllerPoller::signInResult);
    polling->watch(Mac, Address, QStringLiteral("Coop 9"));

    QTRY_COMPARE_WITH_TIMEOUT(frames().size(), 1, 10000);
    QCOMPARE(frames().first(), Wire::authenticationFrame("admin", "Fact0ry-Pw", Key));
    DropReason why{};
    QVERIFY(polling->take(token("T0k"), Address, &why));
    QCOMPARE(signedIn.size(), 1);
    QVERIFY(polling->isSignedIn(Mac));

    // Three commands at once go one a courtesy apart, before the next status
    // request.
    QVERIFY(polling->queueCommand(Mac, CommandTarget::Door, true));
    QVERIFY(polling->queueCommand(Mac, CommandTarget::Relay2, false));
    QVERIFY(polling->queueCommand(Mac, CommandTarget::Led, true));
    QTRY_VERIFY_WITH_TIMEOUT(frames().size() >= 6, 20000);
    const QList<QByteArray> expected{
        Wire::tokenFrame(0x03, "T0k", 1), Wire::tokenFrame(0x06, "T0k", 0),
        Wire::tokenFrame(0x04, "T0k", 1), Wire::tokenFrame(0x02, "T0k")};
    QCOMPARE(frames().mid(1, 4), expected);
    for (qsizetype i = 1; i < m_controller->received().size(); ++i)
        QVERIFY2(arrivalGap(i) >= (Courtesy - Slack).count(),
                 qPrintable(QStringLiteral("request %1 came %2 ms after the one before")
                                .arg(i)
                                .arg(arrivalGap(i))));
}

void TestControllerPoller::repliesCountOnlyFromTheControllerWhenAsked_data()
{
    // The sender is the address handed to take() along with each reply, and taken is how many of
    // them it must accept.
    QTest::addColumn<QByteArray>("sender");
    QTest::addColumn<bool>("signInFirst");
    QTest::addColumn<int>("tokens");
    QTest::addColumn<int>("states");
    QTest::addColumn<int>("taken");

    // A token: from the controller while a sign-in is out, and only the first.
    QTest::newRow("token from the controller") << Address << false << 1 << 0 << 1;
    QTest::newRow("token from another address") << QByteArray("127.0.0.10") << false << 1 << 0 << 0;
    // The first token answers the sign-in, so nothing is awaited when the second comes: 2 handed
    // over, 1 taken.
    QTest::newRow("a second token") << Address << false << 2 << 0 << 1;
    // States: only once signed in and asked, and not without end.
    QTest::newRow("state before signing in") << Address << false << 0 << 1 << 0;
    QTest::newRow("states after a request") << Address << true << 0 << 20 << 20;
    // Of 500 replies exactly 64 are accepted. They are handed over without running the event loop,
    // so all of them fall to the same status request.
    QTest::newRow("states without end") << Address << true << 0 << 500 << 64;
}

void TestControllerPoller::repliesCountOnlyFromTheControllerWhenAsked()
{
    QFETCH(QByteArray, sender);
    QFETCH(bool, signInFirst);
    QFETCH(int, tokens);
    QFETCH(int, states);
    QFETCH(int, taken);

    auto polling = poller([] { return ControllerPoller::Release{"admin", "pw", {}}; });
    polling->watch(Mac, Address, QStringLiteral("Coop 9"));
    QTRY_COMPARE_WITH_TIMEOUT(frames().size(), 1, 10000);
    DropReason why{};
    if (signInFirst) {
        QVERIFY(polling->take(token("T0k"), Address, &why));
        QTRY_COMPARE_WITH_TIMEOUT(frames().size(), 2, 10000); // a status request
    }
    int count = 0;
    for (int i = 0; i < tokens; ++i)
        count += polling->take(token("T0k"), sender, &why) ? 1 : 0;
    for (int i = 0; i < states; ++i)
        count +=
            polling->take(state(ReplyCode::Relay1State, std::uint8_t(i % 2)), sender, &why) ? 1 : 0;
    QCOMPARE(count, taken);
}

void TestControllerPoller::refusedOrFailedSignInWaits()
{
    bool refuse = true;
    auto polling = poller(
        [&refuse] {
            return refuse ? ControllerPoller::Release{{}, {}, QStringLiteral("pinned elsewhere")}
                          : ControllerPoller::Release{"admin", "pw", {}};
        },
        RetryAfterRefusal);
    QSignalSpy refused(polling.get(), &ControllerPoller::signInRefused);
    QSignalSpy results(polling.get(), &ControllerPoller::signInResult);
    polling->watch(Mac, Address, QStringLiteral("Coop 9"));

    // Refused: nothing goes out, said once however often it is tried.
    QTRY_VERIFY_WITH_TIMEOUT(m_releases >= 3, 10000);
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.first().at(1).toString(), QStringLiteral("pinned elsewhere"));
    QVERIFY(frames().isEmpty());

    // Released: a sign-in; the controller refuses it with an empty token,
    // and the next one comes after the wait, not at once.
    refuse = false;
    QTRY_COMPARE_WITH_TIMEOUT(frames().size(), 1, 10000);
    DropReason why{};
    QVERIFY(polling->take(token({}), Address, &why));
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().at(1).toBool(), false);
    QVERIFY(!polling->isSignedIn(Mac));
    QTRY_COMPARE_WITH_TIMEOUT(frames().size(), 2, 10000);
    QVERIFY2(arrivalGap(1) >= (RetryAfterRefusal - Slack).count(),
             qPrintable(QStringLiteral("the second sign-in came after %1 ms").arg(arrivalGap(1))));
}

void TestControllerPoller::twoProgramsOnOneControllerSettle_data()
{
    QTest::addColumn<bool>("oneToken");
    QTest::newRow("a controller that keeps one token") << true;
    QTest::newRow("a controller that keeps several") << false;
}

// Two programs (a poller and a socket each, and a user name each) poll one
// controller. The test's controller hands out a token per sign-in and, with
// one token kept, ignores a request with an earlier one, as a controller
// ignores an unknown token.
void TestControllerPoller::twoProgramsOnOneControllerSettle()
{
    QFETCH(bool, oneToken);
    // Each wants a status every poll interval, so the statuses they get
    // count the time that went by: a sign-in for every few statuses would
    // be several a minute at the program's pace.
    constexpr int StatusesEach = 32;
    constexpr int StatusesPerSignIn = 5;

    const std::array<QByteArray, 2> users{"barn", "laptop"};
    // Every wait a quarter of the other cases', in the same proportions:
    // the checks count, and the many turns take a quarter of the time.
    constexpr std::chrono::milliseconds Quick = Courtesy / 4;
    ControllerPoller::Options tuned = options(RetryAfterRefusal);
    tuned.pollInterval = Quick;
    tuned.courtesy = Quick;
    tuned.staleWait = 2 * Quick;
    tuned.staleWaitMax = 8 * Quick;
    std::array<std::unique_ptr<ControllerPoller>, 2> pollers;
    for (std::size_t i = 0; i < pollers.size(); ++i)
        pollers[i] = poller(
            [user = users[i]] {
                return ControllerPoller::Release{user, "pw", {}};
            },
            tuned);

    QHash<QByteArray, std::size_t> owners; // every token that works, and whose it is
    int issued = 0;
    std::array<int, 2> signIns{};
    std::array<int, 2> statuses{};
    // Who got each status, in order.
    QList<std::size_t> order;
    QObject context;
    connect(m_controller.get(), &FakeControllers::requestReceived, &context,
            [&](const FakeRequest &request) {
                DropReason why{};
                for (std::size_t i = 0; i < users.size(); ++i) {
                    if (request.datagram != Wire::authenticationFrame(users[i], "pw", Key))
                        continue;
                    const QByteArray issuedToken = "T0k-" + QByteArray::number(++issued);
                    if (oneToken)
                        owners.clear();
                    owners.insert(issuedToken, i);
                    ++signIns[i];
                    pollers[i]->take(token(issuedToken), Address, &why);
                }
                if (!request.is(RequestCode::Status) || !request.token ||
                    !owners.contains(*request.token))
                    return;
                const std::size_t owner = owners.value(*request.token);
                if (pollers[owner]->take(state(ReplyCode::DoorState, DoorClosed), Address, &why)) {
                    ++statuses[owner];
                    order.append(owner);
                }
            });
    for (const std::unique_ptr<ControllerPoller> &polling : pollers)
        polling->watch(Mac, Address, QStringLiteral("Coop 9"));

    QTRY_VERIFY_WITH_TIMEOUT(statuses[0] >= StatusesEach && statuses[1] >= StatusesEach, 120000);
    const QString counts = QStringLiteral("%1 and %2 sign-ins, %3 and %4 statuses")
                               .arg(signIns[0])
                               .arg(signIns[1])
                               .arg(statuses[0])
                               .arg(statuses[1]);
    qInfo().noquote() << counts;
    if (!oneToken) {
        // Both stay signed in: one sign-in each, as today.
        QCOMPARE(signIns, (std::array<int, 2>{1, 1}));
        return;
    }
    for (std::size_t i = 0; i < signIns.size(); ++i)
        QVERIFY2(signIns[i] * StatusesPerSignIn <= statuses[i] + StatusesPerSignIn,
                 qPrintable(counts));
    // Neither waits long for its turn: while one is signed out, the other
    // gets a few poll intervals' statuses, not all of them.
    qsizetype longestRun = 0;
    for (qsizetype start = 0, end = 0; start < order.size(); start = end) {
        while (end < order.size() && order.at(end) == order.at(start))
            ++end;
        longestRun = std::max(longestRun, end - start);
    }
    QVERIFY2(longestRun <= 4 * StatusesPerSignIn,
             qPrintable(QStringLiteral("%1 statuses in a row for one program").arg(longestRun)));
}

// A token lost soon after its sign-in, once, and then one that lasted: both
// are signed in to again at once, as after a restart, though a wait taken
// would outlast the test.
void TestControllerPoller::aTokenThatLastsStartsTheWaitOver()
{
    constexpr int PollsThatLast = 8;
    ControllerPoller::Options tuned = options(RetryAfterRefusal);
    tuned.staleWait = std::chrono::hours(1);
    tuned.staleWaitMax = std::chrono::hours(1);
    tuned.tokenLasts = PollsThatLast / 2 * Courtesy;
    auto polling = poller([] { return ControllerPoller::Release{"admin", "pw", {}}; }, tuned);

    QByteArray current; // the one token that works
    int issued = 0;
    int answered = 0;
    QObject context;
    connect(m_controller.get(), &FakeControllers::requestReceived, &context,
            [&](const FakeRequest &request) {
                DropReason why{};
                if (request.datagram == Wire::authenticationFrame("admin", "pw", Key)) {
                    current = "T0k-" + QByteArray::number(++issued);
                    polling->take(token(current), Address, &why);
                }
                if (!request.is(RequestCode::Status) || request.token != current ||
                    !polling->take(state(ReplyCode::DoorState, DoorClosed), Address, &why))
                    return;
                ++answered;
                // Another program signs in: right after the first status,
                // and after the second token has lasted.
                if (answered == 1 || answered == 1 + PollsThatLast)
                    current = "elsewhere";
            });
    polling->watch(Mac, Address, QStringLiteral("Coop 9"));

    QTRY_COMPARE_WITH_TIMEOUT(issued, 3, 20000);
}

QTEST_GUILESS_MAIN(TestControllerPoller)
#include "tst_controller_poller.moc"
