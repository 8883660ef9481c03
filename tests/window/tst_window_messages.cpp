// What the message bar says when a sign-in or a command does not happen, and
// that it takes it back once it does: the real window against the simulator
// on loopback, driven through its widgets.
#include "app/credentials_dialog.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "link/fixed_text.h"
#include "tests/support/cli_in_process.h"
#include "tests/support/loopback_settings.h"
#include "tests/support/night_zone.h"
#include "tests/support/temporary_home.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <memory>

namespace {

const QByteArray CoopAddress = "127.31.0.2";
const QString CoopMac = QStringLiteral("02-52-57-00-00-01");
// A key of the right form that the simulator was not set up with.
constexpr char OtherKey[] = "n0t-the-sim-key!";

} // namespace

class TestWindowMessages : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void signInThatDoesNotHappenIsSaid_data();
    void signInThatDoesNotHappenIsSaid();
    void missingCredentialsAreSetFromTheBar();
    void commandWhoseStateDoesNotComeIsSaid();
    void commandThatTakesLateIsSaidUntilItHas();
    void commandThatTakesSaysNothing();
    void commandWithoutSignInIsSaid();

private:
    // The simulator with one controller, Coop 1, whose door takes
    // `doorTravelMs` to move; the window listens for it.
    void start(int doorTravelMs = 50, const QByteArray &windowKey = SimKey);
    void pick();
    void store(const QByteArray &password);
    bool signedIn();
    QString bar() const { return m_window->messages().texts().join(QLatin1Char('\n')); }
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QLatin1String(name));
    }

    std::unique_ptr<TemporaryHome> m_home;
    std::unique_ptr<InProcessSim> m_sim;
    std::unique_ptr<TTabbedForm> m_window;
};

void TestWindowMessages::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_home->use();
}

void TestWindowMessages::cleanup()
{
    IPAddressForm = nullptr; // a child of the window
    TabbedForm = nullptr;
    m_window.reset();
    m_sim.reset();
}

void TestWindowMessages::start(int doorTravelMs, const QByteArray &windowKey)
{
    AppSettings settings = loopbackSettings();
    m_sim = std::make_unique<InProcessSim>();
    QVERIFY(m_sim->start(settings.link.listenPort,
                         {QStringLiteral("--controllers"), QStringLiteral("1"),
                          QStringLiteral("--first-address"), QString::fromLatin1(CoopAddress),
                          QStringLiteral("--door-travel-ms"), QString::number(doorTravelMs)}));
    settings.link.controllerPort = m_sim->port();
    settings.link.sharedKey = windowKey;
    settings.keyStore = QStringLiteral("file");
    settings.link.cyclePause = std::chrono::milliseconds(50);
    settings.watch.travelSeconds = 1;
    WindowPacing pacing;
    pacing.signInQuiet = std::chrono::milliseconds(300);
    pacing.focusQuiet = std::chrono::milliseconds(2000);
    pacing.watchJudging = std::chrono::milliseconds(100);
    pacing.watchZone = zoneWhereItIsNight();
    m_window = std::make_unique<TTabbedForm>(settings, pacing);
    TabbedForm = m_window.get();
    IPAddressForm = new TIPAddressForm(m_window.get(), settings.factoryPassword);
    m_window->commands().setTravel(std::chrono::milliseconds(400));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTRY_VERIFY_WITH_TIMEOUT(m_window->CoopList.indexOf(CoopAddress) >= 0, 10000);
}

void TestWindowMessages::pick()
{
    auto *list = m_window->findChild<QListWidget *>(QStringLiteral("IPListBox"));
    list->setCurrentRow(int(m_window->CoopList.indexOf(CoopAddress)));
    m_window->IPListBoxDblClick();
}

void TestWindowMessages::store(const QByteArray &password)
{
    QCOMPARE(SaveCoopCredentials(CredentialsFilePath(m_window->DataFolderPath, CoopMac),
                                 QStringLiteral("admin"), QString::fromLatin1(password),
                                 m_window->credentialKeys()),
             SaveStatus::Saved);
}

bool TestWindowMessages::signedIn()
{
    // The Control tab shows the firmware only once a status request was
    // answered, which needs a token.
    auto *version = m_window->findChild<QLabel *>(QStringLiteral("VersionLabel"));
    return QTest::qWaitFor([&] { return !version->text().isEmpty(); }, 10000);
}

void TestWindowMessages::signInThatDoesNotHappenIsSaid_data()
{
    QTest::addColumn<QByteArray>("storedPassword");
    QTest::addColumn<QByteArray>("windowKey");
    QTest::addColumn<QString>("said");

    QTest::newRow("no credentials")
        << QByteArray() << QByteArray(SimKey)
        << QStringLiteral("No user name and password are stored for Coop 1.");
    QTest::newRow("wrong password") << QByteArray("not-the-password") << QByteArray(SimKey)
                                    << QStringLiteral("Coop 1 has not accepted the sign-in for ");
    QTest::newRow("another shared key")
        << QByteArray(FactoryPassword) << QByteArray(OtherKey)
        << QStringLiteral("Coop 1 has not accepted the sign-in for ");
}

void TestWindowMessages::signInThatDoesNotHappenIsSaid()
{
    QFETCH(QByteArray, storedPassword);
    QFETCH(QByteArray, windowKey);
    QFETCH(QString, said);
    start(50, windowKey);
    if (!storedPassword.isEmpty())
        store(storedPassword);
    pick();
    QTRY_VERIFY_WITH_TIMEOUT(bar().contains(said), 10000);
    QVERIFY(bar().contains(QStringLiteral(": wrong user name, password or shared key.")) ||
            storedPassword.isEmpty());
    QCOMPARE(m_window->messages().action(), MessageAction::Credentials);
    QCOMPARE(button("MessageBarAction")->text(), QStringLiteral("Set Username / Password..."));

    // Mended, the next pick signs in and the message goes.
    if (windowKey != SimKey) {
        AppSettings fixed = m_window->settings();
        fixed.link.sharedKey = SimKey;
        m_window->applySettings(fixed);
    } else {
        store(FactoryPassword);
        pick();
    }
    QVERIFY(signedIn());
    QTRY_VERIFY(!bar().contains(QStringLiteral("Coop 1")));
}

void TestWindowMessages::missingCredentialsAreSetFromTheBar()
{
    start();
    pick();
    QTRY_VERIFY(bar().contains(QStringLiteral("No user name and password are stored for Coop 1.")));
    // The list's selection moved meanwhile: the bar's action is for the
    // controller in focus all the same.
    m_window->findChild<QListWidget *>(QStringLiteral("IPListBox"))->clearSelection();
    button("MessageBarAction")->click();
    QTRY_VERIFY(IPAddressForm->isVisible());
    IPAddressForm->findChild<QLineEdit *>(QStringLiteral("UsernameEdit"))
        ->setText(QStringLiteral("admin"));
    IPAddressForm->findChild<QLineEdit *>(QStringLiteral("PasswordEdit"))
        ->setText(QString::fromLatin1(FactoryPassword));
    IPAddressForm->findChild<QPushButton *>(QStringLiteral("Button1"))->click();
    QVERIFY(signedIn());
    QTRY_VERIFY(!bar().contains(QStringLiteral("Coop 1")));
}

void TestWindowMessages::commandWhoseStateDoesNotComeIsSaid()
{
    // The door moves for ten minutes: it reports MOVING, never OPENED.
    start(600000);
    store(FactoryPassword);
    pick();
    QVERIFY(signedIn());
    QPushButton *door = button("DoorStatusButton");
    QCOMPARE(door->text(), QStringLiteral("OPEN"));
    door->click();
    // The night watch says it, with the controller named.
    QTRY_VERIFY_WITH_TIMEOUT(
        bar().contains(QStringLiteral("Coop 1 did not open its door within 1 second of the "
                                      "command at ")),
        10000);
    // The button stays as it is, and can be pressed again.
    QVERIFY(door->isEnabled());
}

void TestWindowMessages::commandThatTakesLateIsSaidUntilItHas()
{
    // The door takes three seconds, one more than the travel time allows.
    start(3000);
    store(FactoryPassword);
    pick();
    QVERIFY(signedIn());
    button("DoorStatusButton")->click();
    const QString said = QStringLiteral("Coop 1 did not open its door within 1 second");
    QTRY_VERIFY_WITH_TIMEOUT(bar().contains(said), 10000);
    // Once it is open the watch's finding has ended, and the bar says no more.
    QTRY_VERIFY_WITH_TIMEOUT(!bar().contains(said), 10000);
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("DoorStatusLabel"))->text(),
             QStringLiteral("OPENED"));
}

void TestWindowMessages::commandThatTakesSaysNothing()
{
    start(50);
    store(FactoryPassword);
    pick();
    QVERIFY(signedIn());
    QSignalSpy confirmed(&m_window->commands(), &CommandWatch::confirmed);
    QSignalSpy overdue(&m_window->commands(), &CommandWatch::overdue);
    button("Relay1StatusButton")->click();
    QVERIFY(confirmed.wait(10000));
    QCOMPARE(overdue.count(), 0);
    QVERIFY2(!bar().contains(QStringLiteral("relay 1")), qPrintable(bar()));
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("Relay1Status"))->text(),
             QStringLiteral("ON"));
}

void TestWindowMessages::commandWithoutSignInIsSaid()
{
    start(50, OtherKey);
    store(FactoryPassword);
    pick();
    // Before any report the label shows "LED Status": the button switches it off.
    button("LedStatusButton")->click();
    QVERIFY2(bar().contains(QStringLiteral("\"led off\" was not sent to Coop 1: it is not signed "
                                           "in yet.")),
             qPrintable(bar()));
    // Nothing went out, so nothing is watched and the history has no row.
    QVERIFY(!m_window->commands().isWatching(CoopMac.toLatin1(), CommandTarget::Led));
}

QTEST_MAIN(TestWindowMessages)

#include "tst_window_messages.moc"
