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
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <memory>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
    void emptyListOffersTheCheck();
    void portHeldElsewhereIsNamed();

private:
    void makeWindow(const AppSettings &settings);
    QString messageBar() const { return m_window->findChild<QLabel *>("MessageBar")->text(); }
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

void TestNetworkCheckWindow::makeWindow(const AppSettings &settings)
{
    m_window = std::make_unique<TTabbedForm>(settings);
    TabbedForm = m_window.get();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestNetworkCheckWindow::emptyListOffersTheCheck()
{
    // Cycles of a second, as in use: a controller that answered once stays
    // listed for the rest of the test. A controller's host name that does
    // not resolve is said on the bar.
    AppSettings settings = loopbackSettings();
    settings.link.controllerAddresses = {"no-such-coop.invalid"};
    makeWindow(settings);
    QTRY_VERIFY2_WITH_TIMEOUT(
        messageBar().contains("In link/controllerAddresses, no-such-coop.invalid cannot be "
                              "looked up"),
        qPrintable(messageBar()), 30000);

    // Nothing answers: after ten seconds the bar says so and offers the check,
    // which is not made before it is asked for.
    QVERIFY(!barAction()->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(barAction()->isVisible(), 30000);
    QVERIFY2(messageBar().contains(
                 "No controller answers (discovery goes to 127.255.255.255, no-such-coop.invalid)"),
             qPrintable(messageBar()));
    QCOMPARE(barAction()->text(), QString("Network check..."));
    QVERIFY(!m_window->networkCheckWindow());
    barAction()->click();
    QWidget *check = m_window->networkCheckWindow();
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
    m_window->IdUDPServer1UDPRead(
        Wire::discoveryReply("Barn", 3, QByteArray::fromHex("246f280ab101")), "127.0.0.1");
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
    makeWindow(settings);

    const QString named = QStringLiteral("(process %1)").arg(holder);
    QTRY_VERIFY2(messageBar().contains(named), qPrintable(messageBar()));
    QVERIFY2(messageBar().contains(
                 QStringLiteral("UDP port %1 is held by").arg(settings.link.listenPort)),
             qPrintable(messageBar()));
    QVERIFY2(!messageBar().contains(QStringLiteral("link/listenPort")), qPrintable(messageBar()));

    // The tray's entry opens the same check.
    m_window->coopTray()->networkCheckAction()->trigger();
    QWidget *check = m_window->networkCheckWindow();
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
