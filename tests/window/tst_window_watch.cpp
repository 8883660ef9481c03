// The window's night watch against the simulator on loopback: the
// controllers besides the one in focus signed in to and polled, what a fault
// of theirs becomes (a desktop notification, the message bar, the tray, a
// row of the history), and the switch that stops it.
#include "app/coop_tray.h"
#include "app/credentials_dialog.h"
#include "app/tabbed_form.h"
#include "core/history/history_store.h"
#include "core/session/watch_state_file.h"
#include "core/settings/settings.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "link/reply_parser.h"
#include "link/request_code.h"
#include "sim/simulator.h"
#include "tests/support/cli_in_process.h"
#include "tests/support/loopback_settings.h"
#include "tests/support/night_zone.h"
#include "tests/support/notification_server.h"
#include "tests/support/temporary_home.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <functional>
#include <memory>

namespace {

QByteArray macOf(int number)
{
    return QByteArray("02-52-57-00-00-0") + QByteArray::number(number);
}

QString addressOf(int number)
{
    return QStringLiteral("127.31.2.%1").arg(number + 1);
}

} // namespace

class TestWindowWatch : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pollsEveryOtherControllerWithCredentials();
    void switchedOffPollsOnlyTheFocus();
    void faultReachesTheKeeper();
    void twoProgramsOnAOneTokenControllerKeepReading();

private:
    // The simulator with `controllers` controllers, Coop 1 at 127.31.2.2
    // and on, and the window listening for them, polling every second.
    void start(int controllers, const QStringList &faults = {},
               const std::function<void(AppSettings &, WindowPacing &)> &adjust = {});
    void store(int number);
    void pick(int number);
    // Requests other than discovery that reached controller `number`, when
    // (on one clock from the start).
    QList<qint64> requestsTo(int number) const { return m_requests.value(addressOf(number)); }
    qsizetype statusRequestsTo(int number) const { return m_statuses.value(addressOf(number)); }
    QString bar() const { return m_window->messages().texts().join(QLatin1Char('\n')); }

    NotificationServer m_notifications;
    QString m_noNotifications;
    QTimeZone m_zone;
    std::unique_ptr<TemporaryHome> m_home;
    std::unique_ptr<InProcessSim> m_sim;
    std::unique_ptr<TTabbedForm> m_window;
    QElapsedTimer m_clock;
    QHash<QString, QList<qint64>> m_requests;
    QHash<QString, qsizetype> m_statuses;
    // By the requester's address: sign-ins, and status requests answered.
    QHash<QString, int> m_signInsFrom;
    QHash<QString, int> m_statusesFrom;
};

void TestWindowWatch::initTestCase()
{
    // Before anything asks for the session bus.
    if (!m_notifications.start(&m_noNotifications))
        qWarning().noquote() << m_noNotifications;
}

void TestWindowWatch::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_home->use();
    m_zone = zoneWhereItIsNight();
    m_requests.clear();
    m_statuses.clear();
    m_signInsFrom.clear();
    m_statusesFrom.clear();
}

void TestWindowWatch::cleanup()
{
    IPAddressForm = nullptr; // a child of the window
    TabbedForm = nullptr;
    m_window.reset();
    m_sim.reset();
}

void TestWindowWatch::start(int controllers, const QStringList &faults,
                            const std::function<void(AppSettings &, WindowPacing &)> &adjust)
{
    AppSettings settings = loopbackSettings();
    m_sim = std::make_unique<InProcessSim>();
    QVERIFY(m_sim->start(settings.link.listenPort,
                         QStringList{QStringLiteral("--controllers"), QString::number(controllers),
                                     QStringLiteral("--first-address"), addressOf(1),
                                     QStringLiteral("--door-travel-ms"), QStringLiteral("50"),
                                     QStringLiteral("--time-zone"), offsetZoneName(m_zone)} +
                             faults));
    m_clock.start();
    connect(&m_sim->simulator(), &Simulator::requestHandled, this,
            [this](const QHostAddress &controller, quint8 code, Simulator::Outcome outcome,
                   const QHostAddress &from) {
                if (code == quint8(RequestCode::Discovery))
                    return;
                m_requests[controller.toString()].append(m_clock.elapsed());
                if (code == quint8(RequestCode::Status))
                    ++m_statuses[controller.toString()];
                if (code == quint8(RequestCode::Authenticate))
                    ++m_signInsFrom[from.toString()];
                if (code == quint8(RequestCode::Status) && outcome == Simulator::Outcome::Answered)
                    ++m_statusesFrom[from.toString()];
            });
    settings.link.controllerPort = m_sim->port();
    settings.link.sharedKey = SimKey;
    settings.keyStore = QStringLiteral("file");
    settings.link.cyclePause = std::chrono::milliseconds(50);
    WindowPacing pacing;
    pacing.watchJudging = std::chrono::milliseconds(100);
    pacing.watchZone = m_zone;
    pacing.watchPollInterval = std::chrono::seconds(1);
    if (adjust)
        adjust(settings, pacing);
    m_window = std::make_unique<TTabbedForm>(settings, pacing);
    TabbedForm = m_window.get();
    IPAddressForm = new TIPAddressForm(m_window.get(), settings.factoryPassword);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    for (int number = 1; number <= controllers; ++number)
        QTRY_VERIFY_WITH_TIMEOUT(m_window->CoopList.indexOf(addressOf(number).toLatin1()) >= 0,
                                 10000);
}

void TestWindowWatch::store(int number)
{
    QCOMPARE(SaveCoopCredentials(
                 CredentialsFilePath(m_window->DataFolderPath, QString::fromLatin1(macOf(number))),
                 QStringLiteral("admin"), QString::fromLatin1(FactoryPassword),
                 m_window->credentialKeys()),
             SaveStatus::Saved);
}

void TestWindowWatch::pick(int number)
{
    auto *list = m_window->findChild<QListWidget *>(QStringLiteral("IPListBox"));
    list->setCurrentRow(int(m_window->CoopList.indexOf(addressOf(number).toLatin1())));
    m_window->IPListBoxDblClick();
}

void TestWindowWatch::pollsEveryOtherControllerWithCredentials()
{
    // Asked for more often than the courtesy allows: the second holds.
    start(3, {}, [](AppSettings &, WindowPacing &pacing) {
        pacing.watchPollInterval = std::chrono::milliseconds(200);
    });
    store(1);
    // Nothing goes to Coop 2 before its credentials are stored.
    const qint64 stored = m_clock.elapsed();
    store(2);
    pick(1);
    QTRY_VERIFY_WITH_TIMEOUT(statusRequestsTo(2) >= 4, 20000);
    const ControllerPoller *poller = m_window->watchPoller();
    QVERIFY(poller->isSignedIn(macOf(2)));
    // The one in focus is the worker's; one without credentials is watched
    // by what discovery shows.
    QVERIFY(!poller->isWatched(macOf(1)));
    QVERIFY(!poller->isWatched(macOf(3)));
    QVERIFY(requestsTo(3).isEmpty());
    // At most one request a second: counted from before the first could
    // leave to the last one's arrival, which no delay of the test's own
    // event loop can shorten.
    const QList<qint64> arrivals = requestsTo(2);
    QVERIFY2(arrivals.size() <= (arrivals.last() - stored) / 1000 + 1,
             qPrintable(QStringLiteral("%1 requests in %2 ms")
                            .arg(arrivals.size())
                            .arg(arrivals.last() - stored)));
    // What polling read reached the watch and the history: the door times
    // come from nothing else.
    const ControllerObservations *seen =
        m_window->farmWatch().observations().observations(macOf(2));
    QVERIFY(seen);
    QTRY_VERIFY(seen->openingTime.isValid());

    // The focus moves to Coop 2: the poller lets it go and takes Coop 1.
    pick(2);
    QVERIFY(!poller->isWatched(macOf(2)));
    QVERIFY(poller->isWatched(macOf(1)));
    QTRY_VERIFY_WITH_TIMEOUT(poller->isSignedIn(macOf(1)), 10000);
}

void TestWindowWatch::switchedOffPollsOnlyTheFocus()
{
    start(2);
    store(1);
    store(2);
    pick(1);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->watchPoller()->isSignedIn(macOf(2)), 20000);

    AppSettings off = m_window->settings();
    off.watch.enabled = false;
    m_window->applySettings(off);
    QCOMPARE(m_window->watchPoller()->count(), 0);
    // Whatever left before the switch has arrived once the focus was asked
    // again; from then on the focus alone is asked.
    const qsizetype focusAsked = statusRequestsTo(1);
    QTRY_VERIFY_WITH_TIMEOUT(statusRequestsTo(1) > focusAsked, 10000);
    const qsizetype before = requestsTo(2).size();
    QTRY_VERIFY_WITH_TIMEOUT(statusRequestsTo(1) >= focusAsked + 4, 10000);
    QCOMPARE(requestsTo(2).size(), before);

    // Switched on again, it is signed in to once more.
    off.watch.enabled = true;
    m_window->applySettings(off);
    QTRY_VERIFY_WITH_TIMEOUT(m_window->watchPoller()->isSignedIn(macOf(2)), 20000);
}

void TestWindowWatch::faultReachesTheKeeper()
{
    if (!m_noNotifications.isEmpty())
        QSKIP(qPrintable(m_noNotifications));
    // Its clock six hours off: its door times are far from the sun's here.
    start(1, {QStringLiteral("--schedule-shift-hours"), QStringLiteral("6")},
          [](AppSettings &settings, WindowPacing &) {
              settings.watch.latitude = 51.4769;
              settings.watch.longitude = -0.0005;
          });
    store(1);
    const qsizetype shownBefore = m_notifications.shown().size();
    QTRY_VERIFY_WITH_TIMEOUT(m_notifications.shown().size() > shownBefore, 20000);
    const NotificationServer::Shown shown = m_notifications.shown().last();
    QCOMPARE(shown.summary, QStringLiteral("Coop 1: schedule off"));
    QVERIFY2(shown.body.startsWith(QStringLiteral("The door times of Coop 1 (opening ")),
             qPrintable(shown.body));
    QCOMPARE(shown.hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(2));

    QVERIFY2(bar().contains(QStringLiteral("The door times of Coop 1 (opening ")),
             qPrintable(bar()));
    // The tray hears of the farm at most once a second.
    const auto trayEntries = [this] {
        QStringList entries;
        for (const QAction *action : m_window->coopTray()->menu()->actions())
            entries << action->text();
        return entries;
    };
    QTRY_VERIFY2(trayEntries().contains(QStringLiteral("1 door needs a look")),
                 qPrintable(trayEntries().join(QLatin1Char('|'))));

    HistoryStore store;
    QCOMPARE(store.open(historyDatabasePath(m_window->DataFolderPath)), HistoryStore::Status::Ok);
    QList<HistoryEvent> rows;
    QTRY_VERIFY_WITH_TIMEOUT(store.events({QString::fromLatin1(macOf(1)), {HistoryKind::Problem}},
                                          &rows) == HistoryStore::Status::Ok &&
                                 !rows.isEmpty(),
                             10000);
    QCOMPARE(rows.first().value, std::int64_t(JudgementKind::ScheduleOff));
    QVERIFY(rows.first().detail.startsWith(QStringLiteral("The door times of Coop 1")));

    // The client's check on this machine reads the same finding while the
    // window holds the listen port.
    const std::optional<WatchState> state =
        readWatchState(QStringLiteral("roostwick"), QCoreApplication::applicationPid());
    QVERIFY(state);
    QCOMPARE(state->needingLook, 1);
    QCOMPARE(state->sentence, QStringLiteral("1 door needs a look"));
}

// The window and a second program (a bridge in the barn: a poller of its
// own, on an address of its own) poll one controller that keeps only the
// last token. Each signs in again when its token stops working, and both
// keep reading its status without a sign-in every few polls.
void TestWindowWatch::twoProgramsOnAOneTokenControllerKeepReading()
{
    // Every wait a quarter of the program's, in the same proportions.
    constexpr std::chrono::milliseconds Quick{250};
    ControllerPoller::Options tuned;
    tuned.pollInterval = Quick;
    tuned.courtesy = Quick;
    tuned.signInWait = 4 * Quick;
    tuned.staleWait = 2 * Quick;
    tuned.staleWaitMax = 8 * Quick;
    const QHostAddress barn(QStringLiteral("127.0.0.50"));
    start(1, {QStringLiteral("--one-token")}, [&](AppSettings &settings, WindowPacing &pacing) {
        // The window hears on its own address; the barn's replies go to
        // the barn.
        settings.link.listenAddress = "127.0.0.1";
        pacing.watchPolling = tuned;
        pacing.watchPollInterval = Quick;
    });
    store(1);

    // The barn's program sends to its own address, which passes each
    // request on from there and hands it the controller's replies.
    QUdpSocket barnSocket;
    QVERIFY(barnSocket.bind(barn, m_window->settings().link.listenPort));
    const QHostAddress controller(addressOf(1));
    tuned.controllerPort = m_window->settings().link.listenPort;
    ControllerPoller barnPoller(tuned, [](const QByteArray &, const QByteArray &) {
        return ControllerPoller::Release{"admin", FactoryPassword, {}};
    });
    connect(&barnSocket, &QUdpSocket::readyRead, this, [&] {
        while (barnSocket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = barnSocket.receiveDatagram();
            if (datagram.senderAddress() != controller) {
                barnSocket.writeDatagram(datagram.data(), controller, m_sim->port());
                continue;
            }
            DropReason why{};
            if (const std::optional<Reply> reply = parseReply(datagram.data()))
                barnPoller.take(*reply, barn.toString().toLatin1(), &why);
        }
    });
    barnPoller.watch(macOf(1), barn.toString().toLatin1(), QStringLiteral("Coop 1"));

    constexpr int StatusesEach = 40;
    constexpr int StatusesPerSignIn = 5;
    const QString window = QStringLiteral("127.0.0.1");
    const QString other = barn.toString();
    QTRY_VERIFY_WITH_TIMEOUT(m_statusesFrom.value(window) >= StatusesEach &&
                                 m_statusesFrom.value(other) >= StatusesEach,
                             120000);
    const QString counts = QStringLiteral("%1 and %2 sign-ins, %3 and %4 statuses")
                               .arg(m_signInsFrom.value(window))
                               .arg(m_signInsFrom.value(other))
                               .arg(m_statusesFrom.value(window))
                               .arg(m_statusesFrom.value(other));
    qInfo().noquote() << counts;
    for (const QString &program : {window, other})
        QVERIFY2(m_signInsFrom.value(program) * StatusesPerSignIn <=
                     m_statusesFrom.value(program) + StatusesPerSignIn,
                 qPrintable(counts));
}

QTEST_MAIN(TestWindowWatch)

#include "tst_window_watch.moc"
