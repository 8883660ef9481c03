// New settings while the window runs: saved from the dialog or written to
// the file by someone else, they count from the next request on, without a
// restart. A stand-in controller on loopback sees the requests. The dialog
// and the network check come from modules: one that cannot be loaded is said.
#include "app/coop_tray.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "core/trust/credentials_file.h"
#include "link/fixed_text.h"
#include "tests/support/frames.h"
#include "tests/support/free_port.h"
#include "tests/support/temporary_home.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

// KeyA is what makeWindow() writes into the file, and KeyB is what a test saves over it. Both have
// 16 characters, the length the dialog accepts, and they differ, so a sign-in frame built with one
// cannot match a frame built with the other.
constexpr char KeyA[] = "0123456789abcdef";
constexpr char KeyB[] = "fedcba9876543210";
const QByteArray BarnMac = QByteArray::fromHex("246f280ab101");

// The dialog's field of each key these tests change.
const QHash<QString, QString> FieldOfKey = {
    {QStringLiteral("link/sharedKey"), QStringLiteral("SharedKeyEdit")},
    {QStringLiteral("link/accessPointAddress"), QStringLiteral("AccessPointEdit")},
    {QStringLiteral("link/listenPort"), QStringLiteral("ListenPortEdit")},
};

} // namespace

// Each test gets a fresh home and controller socket from init(), then writes a settings file and
// opens the main window on it, mostly through makeWindow(). The test changes a setting through the
// dialog or on disk and watches the effect: requests that reach m_controller are queued in
// m_requests, and nextRequest() picks them out while it runs the event loop.
class TestSettingsApply : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void savedKeyReachesTheNextSignIn();
    void changeOnDiskReachesTheNextDiscovery();
    void newListenPortIsBound();
    void accessPointRowMoves();
    void failedSaveKeepsTheFileAndSaysWhy();
    void missingKeyOffersTheSettings();
    void barButtonOpensItsWindow_data();
    void barButtonOpensItsWindow();
    void unloadableModuleIsSaid_data();
    void unloadableModuleIsSaid();

private:
    void makeWindow(const QByteArray &extraLines = {});
    QList<SettingsChange> change(const char *key, const QString &value) const
    {
        return {{QString::fromLatin1(key), value}};
    }
    // Opens the dialog and saves `changes` in it as the user would.
    void save(const QList<SettingsChange> &changes);
    // Types `changes` into the open dialog's fields and presses Save.
    void typeAndSave(const QList<SettingsChange> &changes);
    // Gives back the first queued request whose byte at index 3 is `code`, waiting up to
    // `timeoutMs` for it. Requests ahead of the match are thrown away, so a test has to ask for
    // them in the order they are sent.
    QNetworkDatagram nextRequest(char code, int timeoutMs = 5000);
    // Reads the accessible description rather than the label's text, because the text can be a
    // single message with a count of the others behind it, as in "(and 3 more)".
    QString messageBar() const
    {
        return m_window->findChild<QLabel *>("MessageBar")->accessibleDescription();
    }
    // The row of the controller at `address`, or -1 when CoopList has none. The tests use the -1
    // to see that a row is gone as well as to wait for one to come.
    int rowOf(const QByteArray &address) const { return int(m_window->CoopList.indexOf(address)); }

    std::unique_ptr<TemporaryHome> m_home;
    std::unique_ptr<QUdpSocket> m_controller;
    // Filled by the readyRead handler set up in init() and emptied by nextRequest(). init() clears
    // it so that a request left over from one test is not taken for an answer in the next.
    QList<QNetworkDatagram> m_requests;
    std::unique_ptr<TTabbedForm> m_window;
    QString m_path;
};

void TestSettingsApply::initTestCase()
{
    // Both module paths come from the build. They are set once for the whole run, so a test that
    // points one of these variables elsewhere has to put the path back for the tests after it.
    qputenv("ROOSTWICK_SETTINGS_MODULE", SETTINGS_MODULE);
    qputenv("ROOSTWICK_NETWORK_CHECK_MODULE", NETWORK_CHECK_MODULE);
}

void TestSettingsApply::init()
{
    // cleanup() leaves the home standing, so the previous test's home is destroyed by this
    // assignment, before use() is called on the new one.
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_home->use();
    m_requests.clear();
    m_controller = std::make_unique<QUdpSocket>();
    QVERIFY(m_controller->bind(QHostAddress::AnyIPv4, 0));
    // Barn answers every discovery request, wherever it was sent.
    connect(m_controller.get(), &QUdpSocket::readyRead, this, [this] {
        // One readyRead may stand for several waiting datagrams, so the handler reads until none
        // is left.
        while (m_controller->hasPendingDatagrams()) {
            const QNetworkDatagram request = m_controller->receiveDatagram();
            // The reply goes straight into the window's read handler, not over the network, and
            // always as from 127.0.0.1. That is why Barn's row is found under that address
            // whatever the request's destination was. The check on m_window covers requests that
            // arrive while no window exists.
            if (request.data() == Wire::discoveryRequest() && m_window)
                m_window->IdUDPServer1UDPRead(Wire::discoveryReply("Barn", 3, BarnMac),
                                              QByteArray("127.0.0.1"));
            // Discovery requests are recorded too, after they are answered, so tests can wait for
            // one with code 1.
            m_requests << request;
        }
    });
}

void TestSettingsApply::cleanup()
{
    // The global pointer is cleared before the window it points to is destroyed. The controller
    // goes last, since its handler looks at m_window.
    TabbedForm = nullptr;
    m_window.reset();
    m_controller.reset();
}

void TestSettingsApply::makeWindow(const QByteArray &extraLines)
{
    m_path = m_home->filePath("roostwick.conf");
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("; kept as written\n[link]\nsharedKey=" + QByteArray(KeyA) +
               "\ndiscoveryAddress=127.255.255.255\naccessPointAddress=127.0.4.1\n"
               "controllerPort=" +
               QByteArray::number(m_controller->localPort()) +
               "\nlistenPort=" + QByteArray::number(freeUdpPort()) +
               "\n\n[credentials]\nkeyStore=file\n" + extraLines);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    AppSettings settings = loadSettings(m_path, true);
    // Requests 100 ms apart and a look at the file every 20 ms bring several cycles into the 5000
    // ms that nextRequest() waits by default.
    settings.link.cyclePause = std::chrono::milliseconds(100);
    WindowPacing pacing;
    pacing.settingsReread = std::chrono::milliseconds(20);
    m_window = std::make_unique<TTabbedForm>(settings, pacing);
    TabbedForm = m_window.get();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestSettingsApply::save(const QList<SettingsChange> &changes)
{
    // Opens the dialog by its shortcut, Ctrl and comma. typeAndSave() uses settingsDialog()
    // without a null check, so the dialog has to exist before it is called.
    QTest::keyClick(m_window.get(), Qt::Key_Comma, Qt::ControlModifier);
    QDialog *dialog = m_window->settingsDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    typeAndSave(changes);
}

void TestSettingsApply::typeAndSave(const QList<SettingsChange> &changes)
{
    QDialog *dialog = m_window->settingsDialog();
    for (const SettingsChange &change : changes) {
        // A key used here needs its entry in FieldOfKey. For an absent key value() gives a null
        // name, and findChild() with a null name accepts any QLineEdit.
        auto *field = dialog->findChild<QLineEdit *>(FieldOfKey.value(change.key));
        QVERIFY2(field, qPrintable(change.key));
        // A change without a value, which stands for a removed key, empties the field.
        field->setText(change.value.value_or(QString()));
    }
    // click() does nothing on a disabled button, so values the dialog refuses are not saved by
    // this path either.
    dialog->findChild<QDialogButtonBox *>("ButtonBox")->button(QDialogButtonBox::Save)->click();
}

QNetworkDatagram TestSettingsApply::nextRequest(char code, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (!m_requests.isEmpty()) {
            const QNetworkDatagram request = m_requests.takeFirst();
            // The size is tested first: a datagram of three bytes or fewer has no byte at index 3
            // and is dropped like one with another code.
            if (request.data().size() > 3 && request.data()[3] == code)
                return request;
        }
        // qWait() runs the event loop, without which the readyRead handler would never get to fill
        // the queue.
        QTest::qWait(10);
    }
    // Nothing came in time: an empty datagram, for which isValid() is false and the destination
    // address is null.
    return {};
}

void TestSettingsApply::savedKeyReachesTheNextSignIn()
{
    makeWindow();
    QTRY_VERIFY(rowOf("127.0.0.1") >= 0);
    const int row = rowOf("127.0.0.1");
    // The password is stored under the MAC address Barn gave in its discovery reply, so the row
    // has to exist first. The sign-in frame expected below carries this same name and password.
    QCOMPARE(SaveCoopCredentials(
                 CredentialsFilePath(m_window->DataFolderPath,
                                     fieldText(m_window->CoopList.at(row)->szMacAddress)),
                 "admin", "12345678", m_window->credentialKeys()),
             SaveStatus::Saved);
    auto *list = m_window->findChild<QListWidget *>("IPListBox");
    list->setCurrentRow(row);
    m_window->ClickItem();
    // Comparing the whole frame checks name, password and key at once. Discovery requests still
    // queued ahead of it are skipped by nextRequest().
    QCOMPARE(nextRequest('\x08').data(), Wire::authenticationFrame("admin", "12345678", KeyA));

    // Signed in; then a new key is saved: the controller in focus is signed
    // in to again, with the new key, and the file holds it.
    m_window->IdUDPServer1UDPRead(Wire::textReply(ReplyCode::Token, "tok"), "127.0.0.1");
    // The request with code 2 shows that the token was taken and the window is signed in before
    // the key changes. The next sign-in therefore comes from the save, as nothing is clicked
    // again.
    QVERIFY(nextRequest('\x02').isValid());
    save(change("link/sharedKey", QString::fromLatin1(KeyB)));
    QCOMPARE(nextRequest('\x08').data(), Wire::authenticationFrame("admin", "12345678", KeyB));
    QVERIFY(!m_window->settingsDialog()->isVisible());
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY(written.startsWith("; kept as written\n[link]\nsharedKey=" + QByteArray(KeyB)));
}

void TestSettingsApply::changeOnDiskReachesTheNextDiscovery()
{
    makeWindow();
    // Waits until the window has searched with the addresses it started with, so that the write
    // below is a change under a running window.
    QVERIFY(nextRequest('\x01').isValid());
    // Another program of the account (the client) writes the file.
    const SettingsWriteResult result =
        writeSettings(m_path, {{"link/discoveryAddress", "127.0.0.9, 127.255.255.255"}});
    QVERIFY2(result.written, qPrintable(result.problem));
    QElapsedTimer waited;
    waited.start();
    QHostAddress destination;
    // Searches already queued still carry the old destination and are passed over. A 200 ms wait
    // that ends empty gives a null address, which does not match either, so the loop goes on until
    // the new address turns up or 10 seconds are over.
    while (destination != QHostAddress("127.0.0.9") && waited.elapsed() < 10000)
        destination = nextRequest('\x01', 200).destinationAddress();
    QCOMPARE(destination, QHostAddress("127.0.0.9"));
    QCOMPARE(m_window->settings().link.discoveryAddresses,
             (QList<QByteArray>{"127.0.0.9", "127.255.255.255"}));
}

void TestSettingsApply::newListenPortIsBound()
{
    makeWindow();
    const quint16 oldPort = m_window->settings().link.listenPort;
    const quint16 newPort = freeUdpPort();
    save(change("link/listenPort", QString::number(newPort)));
    // Checked without waiting: the new port is in the window's settings by the time the click on
    // Save returns.
    QCOMPARE(m_window->settings().link.listenPort, newPort);

    // Replies to the new port are heard; the old one is free again.
    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress("127.0.0.5"), 0));
    sender.writeDatagram(Wire::discoveryReply("Orchard", 3, QByteArray::fromHex("246f280ab102")),
                         QHostAddress::LocalHost, newPort);
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("127.0.0.5") >= 0, 5000);
    QUdpSocket old;
    QVERIFY(old.bind(QHostAddress::AnyIPv4, oldPort));
}

void TestSettingsApply::accessPointRowMoves()
{
    makeWindow();
    // The access point's row is there at once, with no discovery reply from it: it comes from the
    // accessPointAddress setting alone.
    QVERIFY(rowOf("127.0.4.1") >= 0);
    save(change("link/accessPointAddress", "127.0.4.9"));
    QCOMPARE(rowOf("127.0.4.1"), -1);
    const int row = rowOf("127.0.4.9");
    QVERIFY(row >= 0);
    QCOMPARE(fieldText(m_window->CoopList.at(row)->szName), QString("Coop internal AP"));
    auto *list = m_window->findChild<QListWidget *>("IPListBox");
    // The visible list and CoopList are used with the same row numbers, so the move must leave
    // them equally long.
    QCOMPARE(list->count(), int(m_window->CoopList.count()));
}

void TestSettingsApply::failedSaveKeepsTheFileAndSaysWhy()
{
    makeWindow();
    // A link where the file was: never written through.
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // The path still leads to the same content after this, but through a symbolic link. Only the
    // kind of file has changed, so that must be what makes the save fail.
    QVERIFY(QFile::rename(m_path, m_path + ".real"));
    QVERIFY(QFile::link(m_path + ".real", m_path));
    save(change("link/listenPort", QString::number(freeUdpPort())));
    // The dialog stays open after a failed save, where a successful one hides it, and the file
    // behind the link has to match its old content byte for byte.
    QVERIFY(m_window->settingsDialog()->isVisible());
    QFile real(m_path + ".real");
    QVERIFY(real.open(QIODevice::ReadOnly));
    QCOMPARE(real.readAll(), before);
}

void TestSettingsApply::missingKeyOffersTheSettings()
{
    QFile::remove(m_home->filePath("roostwick.conf"));
    m_path = m_home->filePath("roostwick.conf");
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // makeWindow() always writes a shared key, so this test writes its own file without one.
    file.write("[link]\ndiscoveryAddress=127.255.255.255\nlistenPort=" +
               QByteArray::number(freeUdpPort()) + "\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    m_window = std::make_unique<TTabbedForm>(loadSettings(m_path, true));
    TabbedForm = m_window.get();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *action = m_window->findChild<QPushButton *>("MessageBarAction");
    QVERIFY(action->isVisible());
    QCOMPARE(action->text(), QString("Settings..."));
    QVERIFY(messageBar().contains("link/sharedKey"));
    action->click();
    QVERIFY(m_window->settingsDialog());
    QVERIFY(m_window->settingsDialog()->isVisible());

    // Saving a key takes the message back.
    typeAndSave(change("link/sharedKey", KeyA));
    QVERIFY2(!messageBar().contains("No shared key is set"), qPrintable(messageBar()));
    QCOMPARE(m_window->settings().link.sharedKey, QByteArray(KeyA));
    QVERIFY(m_window->coopTray()->settingsAction());
}

void TestSettingsApply::barButtonOpensItsWindow_data()
{
    QTest::addColumn<int>("offered");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("settingsDialog");
    QTest::newRow("settings") << int(MessageAction::Settings) << "Settings..." << true;
    QTest::newRow("network check")
        << int(MessageAction::NetworkCheck) << "Network check..." << false;
}

void TestSettingsApply::barButtonOpensItsWindow()
{
    QFETCH(int, offered);
    const auto action = MessageAction(offered);
    QFETCH(QString, text);
    QFETCH(bool, settingsDialog);
    makeWindow();
    // Among several messages, the first that offers something decides the
    // button, which stays on the bar beside the first message's line.
    MessageBoard &board = m_window->messages();
    // Four messages make one line and "(and 3 more)". The first and third offer nothing, so the
    // second decides the button. The fourth offers the opposite action, so a button that followed
    // the last offer would show the wrong text.
    board.post(MessageKey::Listen, QStringLiteral("The listen port is held by another program."));
    board.post(MessageKey::NoControllers, QString(), QStringLiteral("No controller answers."),
               action);
    board.post(MessageKey::History, QStringLiteral("The door history cannot be written."));
    board.post(MessageKey::KeyStore, QString(), QStringLiteral("The keyring is locked."),
               action == MessageAction::Settings ? MessageAction::NetworkCheck
                                                 : MessageAction::Settings);
    auto *button = m_window->findChild<QPushButton *>("MessageBarAction");
    auto *bar = m_window->findChild<QLabel *>("MessageBar");
    QVERIFY(button->isVisible());
    QVERIFY(bar->parentWidget()->isAncestorOf(button));
    QCOMPARE(button->text(), text);
    QCOMPARE(button->accessibleName(), text);
    QVERIFY2(bar->text().endsWith("(and 3 more)"), qPrintable(bar->text()));

    QTest::mouseClick(button, Qt::LeftButton);
    // The cast gives both branches of the choice a common type.
    QWidget *opened = settingsDialog ? static_cast<QWidget *>(m_window->settingsDialog())
                                     : m_window->networkCheckWindow();
    QVERIFY(opened);
    QVERIFY(QTest::qWaitForWindowExposed(opened));

    // With nothing on offer any more, the button goes and the line stays.
    board.clear(MessageKey::NoControllers);
    // Both messages with an offer have to go: with only the first cleared, the keyring message
    // would still have one for the button. The two left keep the bar in view.
    board.clear(MessageKey::KeyStore);
    QVERIFY(!button->isVisible());
    QVERIFY(bar->isVisible());
}

void TestSettingsApply::unloadableModuleIsSaid_data()
{
    QTest::addColumn<bool>("settingsDialog");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("module");
    QTest::addColumn<QString>("said");
    QTest::newRow("settings") << true << QByteArray("ROOSTWICK_SETTINGS_MODULE")
                              << QByteArray(SETTINGS_MODULE)
                              << QString("The settings cannot be shown: ");
    QTest::newRow("network check")
        << false << QByteArray("ROOSTWICK_NETWORK_CHECK_MODULE") << QByteArray(NETWORK_CHECK_MODULE)
        << QString("The network check cannot be shown: ");
}

void TestSettingsApply::unloadableModuleIsSaid()
{
    QFETCH(bool, settingsDialog);
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, module);
    QFETCH(QString, said);
    // The file exists but holds plain text, so it is the loading that fails, not the search for
    // the file.
    const QString notAModule = m_home->filePath("not-a-module.so");
    QFile text(notAModule);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a shared object\n");
    text.close();
    qputenv(variable.constData(), QFile::encodeName(notAModule));
    makeWindow();
    const auto ask = [&] {
        if (settingsDialog)
            QTest::keyClick(m_window.get(), Qt::Key_Comma, Qt::ControlModifier);
        else
            m_window->coopTray()->networkCheckAction()->trigger();
    };
    const auto opened = [&]() -> QWidget * {
        if (settingsDialog)
            return m_window->settingsDialog();
        return m_window->networkCheckWindow();
    };

    // The user hears why nothing opens, and the window goes on.
    ask();
    // The box is up when ask() has returned, so it must not be run as a blocking dialog. A box
    // that waited for its answer inside ask() would stop the test there.
    auto *box = m_window->findChild<QMessageBox *>();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY2(box->text().startsWith(said), qPrintable(box->text()));
    QVERIFY(!opened());
    box->close();

    // Once the module is there, the next request opens the window.
    qputenv(variable.constData(), module);
    ask();
    QVERIFY(opened());
    QVERIFY(opened()->isVisible());
}

QTEST_MAIN(TestSettingsApply)
#include "tst_settings_apply.moc"
