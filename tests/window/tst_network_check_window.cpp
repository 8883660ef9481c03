// The network check as the user meets it in the window: offered on the
// message bar while no controller answers, opened from there and from the
// tray, judging the window's own listener, counters and list.
#include "app/coop_tray.h"
#include "app/network_check_module.h"
#include "app/tabbed_form.h"
#include "tests/support/frames.h"
#include "tests/support/loopback_settings.h"
#include "tests/support/temporary_home.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QUdpSocket>

#include <memory>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A controller on loopback where the window sends its requests: it counts
// the discovery requests, one a cycle, and once told to answers each of them
// as Barn from 127.0.0.1.
class StandIn : public QObject
{
public:
    bool open()
    {
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                if (m_socket.receiveDatagram().data() != Wire::discoveryRequest())
                    continue;
                ++m_discoveries;
                if (m_answerTo != 0)
                    m_socket.writeDatagram(
                        Wire::discoveryReply("Barn", 3, QByteArray::fromHex("246f280ab101")),
                        QHostAddress::LocalHost, m_answerTo);
            }
        });
        return m_socket.bind(QHostAddress::AnyIPv4, 0);
    }
    quint16 port() const { return m_socket.localPort(); }
    void answerTo(quint16 listenPort) { m_answerTo = listenPort; }
    // Waits until the window has run `count` whole cycles from now.
    bool cyclesPass(int count)
    {
        const int until = m_discoveries + count + 1;
        return QTest::qWaitFor([&] { return m_discoveries >= until; }, 10000);
    }

private:
    QUdpSocket m_socket;
    int m_discoveries = 0;
    quint16 m_answerTo = 0;
};

// The check's window and what it found come from its module, which the
// window loaded: the same one this test loads.
NetworkCheckModule *checkModule()
{
    QString error;
    NetworkCheckModule *module = loadNetworkCheckModule(&error);
    if (!module)
        qFatal("%s", qPrintable(error));
    return module;
}

std::optional<NetworkFinding> findingAbout(const QWidget *check, const char *subject)
{
    for (const NetworkFinding &finding : checkModule()->findings(check)) {
        if (finding.subject == QLatin1String(subject))
            return finding;
    }
    return std::nullopt;
}

} // namespace

class TestNetworkCheckWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void nothingOfferedBeforeTheListWasEmptyLong();
    void emptyListOffersTheCheck();
    void portHeldElsewhereIsNamed();

private:
    // Cycles of 50 ms, discovery to `standIn`.
    AppSettings fastSettings(const StandIn &standIn) const;
    void makeWindow(const AppSettings &settings, const WindowPacing &pacing = {});
    // The check, opened (by the window's pacing, it refreshes every 50 ms).
    QWidget *openedCheck() const;
    QString messageBar() const
    {
        return m_window->findChild<QLabel *>("MessageBar")->accessibleDescription();
    }
    QPushButton *barAction() const
    {
        return m_window->findChild<QPushButton *>("MessageBarAction");
    }

    std::unique_ptr<TemporaryHome> m_home;
    std::unique_ptr<TTabbedForm> m_window;
};

void TestNetworkCheckWindow::initTestCase()
{
    qputenv("ROOSTWICK_NETWORK_CHECK_MODULE", NETWORK_CHECK_MODULE);
}

void TestNetworkCheckWindow::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_home->use();
}

void TestNetworkCheckWindow::cleanup()
{
    TabbedForm = nullptr;
    m_window.reset();
}

AppSettings TestNetworkCheckWindow::fastSettings(const StandIn &standIn) const
{
    AppSettings settings = loopbackSettings();
    settings.link.controllerPort = standIn.port();
    settings.link.cyclePause = 50ms;
    return settings;
}

void TestNetworkCheckWindow::makeWindow(const AppSettings &settings, const WindowPacing &pacing)
{
    WindowPacing fast = pacing;
    fast.networkCheckRefresh = 50ms;
    m_window = std::make_unique<TTabbedForm>(settings, fast);
    TabbedForm = m_window.get();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

QWidget *TestNetworkCheckWindow::openedCheck() const
{
    return m_window->networkCheckWindow();
}

void TestNetworkCheckWindow::nothingOfferedBeforeTheListWasEmptyLong()
{
    // Ten seconds, as in use: the first cycles after the start find the list
    // empty, and the bar waits.
    StandIn standIn;
    QVERIFY(standIn.open());
    makeWindow(fastSettings(standIn));
    QVERIFY(standIn.cyclesPass(5));
    QVERIFY(!barAction()->isVisible());
    QVERIFY2(!messageBar().contains("No controller answers"), qPrintable(messageBar()));
}

void TestNetworkCheckWindow::emptyListOffersTheCheck()
{
    // A controller's host name that does not resolve is said on the bar.
    StandIn standIn;
    QVERIFY(standIn.open());
    AppSettings settings = fastSettings(standIn);
    settings.link.controllerAddresses = {"no-such-coop.invalid"};
    WindowPacing pacing;
    pacing.emptyList = 200ms;
    makeWindow(settings, pacing);
    QTRY_VERIFY2_WITH_TIMEOUT(
        messageBar().contains("In link/controllerAddresses, no-such-coop.invalid cannot be "
                              "looked up"),
        qPrintable(messageBar()), 30000);

    // Nothing answers: once the list was empty long enough, the bar says so
    // and offers the check, which is not made before it is asked for.
    QTRY_VERIFY_WITH_TIMEOUT(barAction()->isVisible(), 30000);
    QVERIFY2(messageBar().contains(
                 "No controller answers (discovery goes to 127.255.255.255, no-such-coop.invalid)"),
             qPrintable(messageBar()));
    QCOMPARE(barAction()->text(), QString("Network check..."));
    QVERIFY(!m_window->networkCheckWindow());
    barAction()->click();
    QWidget *check = openedCheck();
    QVERIFY(check);
    QVERIFY(QTest::qWaitForWindowExposed(check));
    QCOMPARE(check->windowTitle(), QString("Network check"));

    // The window's own figures: it listens, and no controller has answered.
    const auto port = findingAbout(check, "listenPort");
    QVERIFY(port);
    QCOMPARE(port->level, NetworkFinding::Level::Fine);
    QTRY_VERIFY(findingAbout(check, "controllers"));
    QCOMPARE(findingAbout(check, "controllers")->level, NetworkFinding::Level::Problem);
    QCOMPARE(findingAbout(check, "controllerAddresses")->level, NetworkFinding::Level::Problem);
    auto *list = check->findChild<QListWidget *>("FindingsList");
    QCOMPARE(list->count(), checkModule()->findings(check).size());
    QVERIFY(list->item(0)->text().startsWith("OK: ") ||
            list->item(0)->text().startsWith("Note: ") ||
            list->item(0)->text().startsWith("Problem: "));
    check->findChild<QPushButton *>("CopyButton")->click();
    const QString text = checkModule()->findingsText(check);
    QCOMPARE(QApplication::clipboard()->text(), text);
    QCOMPARE(text.count('\n'), checkModule()->findings(check).size());

    // A controller answers: the offer goes, and the check, still open,
    // counts it at its next refresh.
    standIn.answerTo(settings.link.listenPort);
    QTRY_VERIFY_WITH_TIMEOUT(!barAction()->isVisible(), 10000);
    QVERIFY(!messageBar().contains("No controller answers"));
    QTRY_COMPARE_WITH_TIMEOUT(findingAbout(check, "controllers")->level,
                              NetworkFinding::Level::Fine, 10000);
}

void TestNetworkCheckWindow::portHeldElsewhereIsNamed()
{
    // Another process holds the window's listen port: a child of this test
    // that binds it and waits.
    AppSettings settings = loopbackSettings();
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t holder = ::fork();
    QVERIFY(holder >= 0);
    if (holder == 0) {
        const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(settings.link.listenPort);
        const bool bound =
            ::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        const char said = bound ? 'y' : 'n';
        (void)!::write(ready[1], &said, 1);
        ::pause();
        ::_exit(0);
    }
    const auto stopHolder = qScopeGuard([holder] {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    });
    char said = 'n';
    QCOMPARE(::read(ready[0], &said, 1), ssize_t(1));
    ::close(ready[0]);
    ::close(ready[1]);
    QCOMPARE(said, 'y');
    WindowPacing pacing;
    pacing.listenRetry = 50ms;
    makeWindow(settings, pacing);

    const QString named = QStringLiteral("(process %1)").arg(holder);
    QTRY_VERIFY2(messageBar().contains(named), qPrintable(messageBar()));
    QVERIFY2(messageBar().contains(
                 QStringLiteral("UDP port %1 is held by").arg(settings.link.listenPort)),
             qPrintable(messageBar()));
    QVERIFY2(!messageBar().contains(QStringLiteral("link/listenPort")), qPrintable(messageBar()));

    // The tray's entry opens the same check.
    m_window->coopTray()->networkCheckAction()->trigger();
    QWidget *check = openedCheck();
    QVERIFY(check);
    QVERIFY(check->isVisible());
    const auto port = findingAbout(check, "listenPort");
    QVERIFY(port);
    QCOMPARE(port->level, NetworkFinding::Level::Problem);
    QVERIFY2(port->text.contains(QString::number(holder)), qPrintable(port->text));

    // Once the port is free the window takes it, and the check says so.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!messageBar().contains(named), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(findingAbout(check, "listenPort")->level, NetworkFinding::Level::Fine,
                              10000);
}

QTEST_MAIN(TestNetworkCheckWindow)
#include "tst_network_check_window.moc"
