// The operator's side of the main window: picking a controller, the Control
// tab's buttons, Reboot, Web, tab changes and the credentials dialog, driven
// through the real widgets against a stand-in controller on loopback.
#include "app/credentials_dialog.h"
#include "app/shown_text.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "link/fixed_text.h"
#include "link/update_task.h"
#include "tests/support/frames.h"
#include "tests/support/loopback_settings.h"
#include "tests/support/temporary_home.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using Wire::frame;

namespace {

// Has to be the key the window is given in init(), and at least 16 characters long, as
// credentialsIn() indexes it up to 15.
constexpr char Key[] = "0123456789abcdef";
// The text the dialog's password field starts with, so it is also what OK saves when nobody types
// another.
constexpr char FactoryPassword[] = "factory1";
// The first five bytes of both controllers' MACs.
const QByteArray MacPrefix = QByteArray::fromHex("246f280ab1");

// The user name and password an authentication request carries, undone with
// the shared key (at most 16 characters of each travel).
QPair<QByteArray, QByteArray> credentialsIn(const QByteArray &request)
{
    // The fields start behind four leading bytes, the last of them the request code. Each is a
    // length byte and that many bytes, including one end byte. For admin and 12345678 the first
    // starts at 4 with length 6, the second at 4 + 1 + 6 = 11 with length 9.
    QByteArrayList fields;
    int at = 4;
    // Stops early on a request that is too short; the missing field then comes back empty.
    for (int i = 0; i < 2 && at < request.size(); ++i) {
        const int length = quint8(request[at]);
        QByteArray field = request.mid(at + 1, length);
        // Applying XOR with the same key byte again restores the character; bytes past the
        // sixteenth are left as they are.
        for (int j = 0; j < field.size() && j < 16; ++j)
            field[j] = char(field[j] ^ Key[j]);
        // The end byte is cut off, and so is anything past the 16 characters that travel.
        fields << field.left(qMin(length - 1, 16));
        at += 1 + length;
    }
    return {fields.value(0), fields.value(1)};
}

} // namespace

class TestControl : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void pickAuthenticatesAndPolls();
    void enterPicksSingleClickOnlySelects();
    void commandButtons_data();
    void commandButtons();
    void commandsRightAfterAPick();
    void tabChangesReset();
    void rePickReReadsCredentials();
    void rebootGoesToControllerInFocus();
    void webOpensSelectedRow();
    void webNoticeWhereEngineCannotRun();
    void unopenablePasswordIsNotSent();
    void dialogLayout();
    void dialogKeepsLastTextsAndRetargets();
    void dialogTakesNewFactoryPassword();
    void dialogOkWritesTargetAndRepicksSelection();
    void dialogEmptyUserName();
    void dialogLengthLimit_data();
    void dialogLengthLimit();
    void dialogRefusesControlCharacters();
    void secondDeviceWithThePinnedMacGetsNothing();
    void newAddressIsSignedInToOnlyOnceConfirmed();
    void twoClaimsWithNothingPinnedAskWhichOne();
    void quietControllerInFocusIsSaidOnTheBar();

private:
    QListWidget *list() const { return m_window->findChild<QListWidget *>("IPListBox"); }
    QString text(const char *name) const;
    void click(const char *name);
    // Reboot sits on the Setup tab: the user opens it first.
    void pressReboot();
    void doubleClickRow(int row);
    void saveFor(int row, const QString &user, const QString &password);
    QString pathFor(int row) const;
    // The next request whose code is one of `codes`; others are dropped.
    QNetworkDatagram nextRequest(const QByteArray &codes, int timeoutMs = 5000);
    // The first request received so far whose code is one of `codes`,
    // without waiting; those before it are dropped.
    QNetworkDatagram takeRequest(const QByteArray &codes);
    // Waits until the window's link has run `count` whole cycles from now.
    // Each cycle's discovery leaves before its request, through one socket:
    // once the discovery after them arrived, so have their requests.
    bool cyclesPass(int count = 3);
    // Whether no request of `codes` leaves in the next few cycles.
    bool noRequest(const QByteArray &codes);
    void pickAndSignIn(int row);
    // Two controllers answer: Barn at 127.0.0.1 (row 1), Orchard at 127.0.0.3
    // (row 2); and, once set, a device that claims Barn's MAC.
    void announce()
    {
        const QByteArray barn = Wire::discoveryReply("Barn", 3, MacPrefix + '\x01');
        if (!m_barnMoved)
            m_window->IdUDPServer1UDPRead(barn, QByteArray("127.0.0.1"));
        m_window->IdUDPServer1UDPRead(Wire::discoveryReply("Orchard", 3, MacPrefix + '\x02'),
                                      QByteArray("127.0.0.3"));
        if (!m_claimant.isEmpty())
            m_window->IdUDPServer1UDPRead(barn, m_claimant);
    }
    QString messageBar() const;
    // Whether any request went to `address`, the next few cycles included.
    bool anyRequestTo(const char *address);

    std::unique_ptr<TemporaryHome> m_home;
    std::unique_ptr<QUdpSocket> m_controller;
    QList<QNetworkDatagram> m_requests;
    // Discovery requests received: one a cycle.
    int m_discoveries = 0;
    std::unique_ptr<TTabbedForm> m_window;
    // Empty while no second device claims Barn's MAC; otherwise the address it answers from.
    QByteArray m_claimant;
    // Set to silence Barn's old address, so that its row ages out.
    bool m_barnMoved = false;
};

void TestControl::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_home->use();

    m_controller = std::make_unique<QUdpSocket>();
    QVERIFY(m_controller->bind(QHostAddress::AnyIPv4, 0));
    m_requests.clear();
    m_discoveries = 0;
    m_claimant.clear();
    m_barnMoved = false;
    // Both controllers answer every discovery broadcast, so that they stay
    // listed however fast the test's cycles run.
    connect(m_controller.get(), &QUdpSocket::readyRead, this, [this] {
        while (m_controller->hasPendingDatagrams()) {
            const QNetworkDatagram request = m_controller->receiveDatagram();
            if (request.data() == Wire::discoveryRequest()) {
                ++m_discoveries;
                if (m_window)
                    announce();
            } else
                m_requests << request;
        }
    });

    AppSettings settings = loopbackSettings();
    settings.link.controllerPort = m_controller->localPort();
    settings.link.sharedKey = Key;
    settings.factoryPassword = FactoryPassword;
    settings.keyStore = "file";
    settings.link.cyclePause = std::chrono::milliseconds(20);
    // A controller in focus that misses a few cycles' polls has gone quiet.
    WindowPacing pacing;
    pacing.focusQuiet = std::chrono::milliseconds(300);
    m_window = std::make_unique<TTabbedForm>(settings, pacing);
    TabbedForm = m_window.get();
    IPAddressForm = new TIPAddressForm(m_window.get(), settings.factoryPassword);
    // Nothing stored or opened yet: the key store has been asked nothing.
    QCOMPARE(m_window->credentialKeys().state(), CredentialsKeyStore::State::NotStarted);

    announce();
    QCOMPARE(list()->count(), 3);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestControl::cleanup()
{
    IPAddressForm = nullptr; // a child of the window
    TabbedForm = nullptr;
    // The window goes before the socket, so it never sends to a port that has been closed under
    // it.
    m_window.reset();
    m_controller.reset();
}

// For labels and push buttons only; the name must belong to one of the two.
QString TestControl::text(const char *name) const
{
    const QWidget *widget = m_window->findChild<QWidget *>(name);
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    return qobject_cast<const QPushButton *>(widget)->text();
}

// A failed check leaves only this helper: the test is marked as failed, but its caller goes on.
void TestControl::click(const char *name)
{
    auto *button = m_window->findChild<QPushButton *>(name);
    QVERIFY2(button, name);
    button->click();
}

void TestControl::pressReboot()
{
    auto *tabs = m_window->findChild<QTabWidget *>("TabControl1");
    // Changing the tab also empties the status labels, as tabChangesReset() shows, so a test that
    // needs their texts has to read them before this.
    tabs->setCurrentWidget(m_window->findChild<QWidget *>("SetupTabItem"));
    click("RebootButton");
}

void TestControl::doubleClickRow(int row)
{
    QListWidget *box = list();
    const QRect rect = box->visualItemRect(box->item(row));
    // The single click selects the row first, as the first half of a user's double click does.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(box->viewport(), Qt::LeftButton, {}, rect.center());
}

// The file is found by the controller's MAC and not by its address, so the credentials stay with a
// device that moves to another address.
QString TestControl::pathFor(int row) const
{
    return CredentialsFilePath(m_window->DataFolderPath,
                               fieldText(m_window->CoopList.at(row)->szMacAddress));
}

void TestControl::saveFor(int row, const QString &user, const QString &password)
{
    QCOMPARE(SaveCoopCredentials(pathFor(row), user, password, m_window->credentialKeys()),
             SaveStatus::Saved);
}

QNetworkDatagram TestControl::takeRequest(const QByteArray &codes)
{
    while (!m_requests.isEmpty()) {
        const QNetworkDatagram request = m_requests.takeFirst();
        if (request.data().size() > 3 && codes.contains(request.data()[3]))
            return request;
    }
    return {};
}

QNetworkDatagram TestControl::nextRequest(const QByteArray &codes, int timeoutMs)
{
    QNetworkDatagram request;
    if (!QTest::qWaitFor([&] { return (request = takeRequest(codes)).isValid(); }, timeoutMs))
        return {};
    return request;
}

bool TestControl::cyclesPass(int count)
{
    // The cycle under way may have sent its discovery already.
    const int until = m_discoveries + count + 1;
    return QTest::qWaitFor([&] { return m_discoveries >= until; }, 10000);
}

bool TestControl::noRequest(const QByteArray &codes)
{
    return cyclesPass() && !takeRequest(codes).isValid();
}

// Leaves the row's controller in focus with the token "tok". Commands are sent only from then on,
// so tests that press buttons start here.
void TestControl::pickAndSignIn(int row)
{
    doubleClickRow(row);
    QVERIFY(nextRequest("\x08").isValid());
    // Read from the list, since a reply counts for the controller whose address it comes from.
    const QByteArray from = fieldView(m_window->CoopList.at(row)->szAddress).toByteArray();
    m_window->IdUDPServer1UDPRead(Wire::textReply(ReplyCode::Token, "tok"), from);
    // The first status request shows that the token has been taken over; without this wait a
    // command clicked next could still be dropped.
    QVERIFY(nextRequest("\x02").isValid());
}

void TestControl::pickAuthenticatesAndPolls()
{
    // Must be saved before the pick, which is when the file is read.
    saveFor(1, "admin", "12345678");
    doubleClickRow(1);

    auto *tabs = m_window->findChild<QTabWidget *>("TabControl1");
    QCOMPARE(tabs->currentWidget()->objectName(), QString("ControlTabItem"));
    QCOMPARE(text("CoopNameLabel"), QString("Barn"));
    QCOMPARE(text("IPAddressLabel"), QString("127.0.0.1"));
    for (const char *empty :
         {"DoorStatusLabel", "Relay1Status", "Relay2Status", "VersionLabel", "LedStatusLabel"})
        QCOMPARE(text(empty), QString());
    QCOMPARE(text("UpTimeLabel"), QString("00 Days 00 Hours 00 Mins 00 Secs"));
    // The credentials go to the worker only, never into the list's record.
    QCOMPARE(m_window->CoopList.at(1)->szUsername[0], '\0');
    QCOMPARE(m_window->CoopList.at(1)->szPassword[0], '\0');

    const QNetworkDatagram auth = nextRequest("\x08");
    QVERIFY(auth.isValid());
    QCOMPARE(auth.destinationAddress(), QHostAddress("127.0.0.1"));
    // 4 leading bytes, 1 + 6 for admin, 1 + 9 for 12345678 and 2 at the end make 23.
    QCOMPARE(auth.data().size(), 23);
    QCOMPARE(credentialsIn(auth.data()), qMakePair(QByteArray("admin"), QByteArray("12345678")));

    m_window->IdUDPServer1UDPRead(Wire::textReply(ReplyCode::Token, "tok"),
                                  QByteArray("127.0.0.1"));
    const QNetworkDatagram status = nextRequest("\x02");
    // A status request is the code, the token and the token's end byte, with no state behind it.
    QCOMPARE(status.data(), frame(QByteArray("\x02tok", 4) + '\0'));

    // A reply's code is the request's with the top bit set: 03 asks for the door and 83 tells of
    // it. The replies with a zero state need an explicit length, or the text would end at the
    // zero.
    for (const QByteArray &reply : {frame(QByteArray("\x83\x00", 2)), frame("\x85\x01"),
                                    frame(QByteArray("\x86\x00", 2)), frame("\x84\x01")})
        m_window->IdUDPServer1UDPRead(reply, QByteArray("127.0.0.1"));
    QCOMPARE(text("DoorStatusLabel"), QString("CLOSED"));
    // The button names what a click would do, the opposite of the state on the label.
    QCOMPARE(text("DoorStatusButton"), QString("OPEN"));
    QCOMPARE(text("Relay1Status"), QString("ON"));
    QCOMPARE(text("Relay2Status"), QString("OFF"));
    QCOMPARE(text("LedStatusLabel"), QString("ON"));
}

void TestControl::enterPicksSingleClickOnlySelects()
{
    auto *tabs = m_window->findChild<QTabWidget *>("TabControl1");
    QListWidget *box = list();
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {},
                      box->visualItemRect(box->item(2)).center());
    QCOMPARE(tabs->currentWidget()->objectName(), QString("WelcomeTabItem"));
    QVERIFY(noRequest("\x08")); // nothing in focus yet

    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    QCOMPARE(tabs->currentWidget()->objectName(), QString("ControlTabItem"));
    QCOMPARE(text("CoopNameLabel"), QString("Orchard"));
    QCOMPARE(nextRequest("\x08").destinationAddress(), QHostAddress("127.0.0.3"));
}

using Setup = QPair<QByteArray, QString>; // label, its text
Q_DECLARE_METATYPE(Setup)

void TestControl::commandButtons_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QByteArray>("request"); // code and state byte

    // The request is written in hex as code and state: 0301 is door and open, 0600 is relay 2 and
    // off.
    const auto row = [](const char *tag, const char *label, const char *shown, const char *button,
                        const char *request) {
        QTest::newRow(tag) << QByteArray(label) << QString(shown) << QByteArray(button)
                           << QByteArray::fromHex(request);
    };
    // Only the exact texts UNKNOWN and CLOSED lead to opening. Every other text tried, even an
    // empty one or "closed" in lower case, sends the closing command.
    row("door UNKNOWN opens", "DoorStatusLabel", "UNKNOWN", "DoorStatusButton", "0301");
    row("door CLOSED opens", "DoorStatusLabel", "CLOSED", "DoorStatusButton", "0301");
    row("door OPENED closes", "DoorStatusLabel", "OPENED", "DoorStatusButton", "0300");
    row("door MOVING closes", "DoorStatusLabel", "MOVING", "DoorStatusButton", "0300");
    row("door empty closes", "DoorStatusLabel", "", "DoorStatusButton", "0300");
    row("door layout text closes", "DoorStatusLabel", "OPEN", "DoorStatusButton", "0300");
    row("door lower case closes", "DoorStatusLabel", "closed", "DoorStatusButton", "0300");
    // Here OFF alone switches on; an empty or unexpected label switches off. The LED rows below
    // follow the same rule.
    row("relay 1 OFF switches on", "Relay1Status", "OFF", "Relay1StatusButton", "0501");
    row("relay 1 ON switches off", "Relay1Status", "ON", "Relay1StatusButton", "0500");
    row("relay 1 empty switches off", "Relay1Status", "", "Relay1StatusButton", "0500");
    row("relay 1 layout text switches off", "Relay1Status", "Relay1Status", "Relay1StatusButton",
        "0500");
    row("relay 2 OFF switches on", "Relay2Status", "OFF", "Relay2StatusButton", "0601");
    row("relay 2 ON switches off", "Relay2Status", "ON", "Relay2StatusButton", "0600");
    row("LED OFF switches on", "LedStatusLabel", "OFF", "LedStatusButton", "0401");
    row("LED ON switches off", "LedStatusLabel", "ON", "LedStatusButton", "0400");
    row("LED layout text switches off", "LedStatusLabel", "LED Status", "LedStatusButton", "0400");
}

void TestControl::commandButtons()
{
    QFETCH(QByteArray, label);
    QFETCH(QString, shown);
    QFETCH(QByteArray, button);
    QFETCH(QByteArray, request);

    pickAndSignIn(1);
    // Set after the sign-in, because picking empties the labels. The shown text is what decides
    // the command.
    m_window->findChild<QLabel *>(label)->setText(shown);
    click(button);
    const QNetworkDatagram sent = nextRequest("\x03\x04\x05\x06");
    // The token and its end byte go between code and state, so 0301 becomes 03, t, o, k, 00, 01
    // inside the frame. Both sides are compared as hex to keep a failure readable.
    QCOMPARE(sent.data().toHex(' '),
             frame(request.left(1) + "tok" + '\0' + request.mid(1)).toHex(' '));
    QCOMPARE(sent.destinationAddress(), QHostAddress("127.0.0.1"));
    // A click never changes a label; only the controller's next reply does.
    QCOMPARE(text(label), shown);
}

void TestControl::commandsRightAfterAPick()
{
    doubleClickRow(1);
    // No token yet: nothing goes out, and nothing on the screen changes.
    for (const char *button :
         {"DoorStatusButton", "Relay1StatusButton", "Relay2StatusButton", "LedStatusButton"})
        click(button);
    pressReboot();
    QVERIFY(noRequest("\x03\x04\x05\x06\x55"));
    QCOMPARE(text("DoorStatusLabel"), QString());

    // Once signed in, the empty labels after the pick mean close and off.
    m_window->IdUDPServer1UDPRead(Wire::textReply(ReplyCode::Token, "tok"),
                                  QByteArray("127.0.0.1"));
    QVERIFY(nextRequest("\x02").isValid());
    click("DoorStatusButton");
    QCOMPARE(nextRequest("\x03").data(), frame(QByteArray("\x03tok\0\x00", 6)));
    click("Relay2StatusButton");
    QCOMPARE(nextRequest("\x06").data(), frame(QByteArray("\x06tok\0\x00", 6)));
}

void TestControl::tabChangesReset()
{
    pickAndSignIn(1);
    // Fills the labels first, so that the reset has something to empty. The code 8b and the text
    // behind it are separate literals because a hex escape takes in every hex digit that follows,
    // and the 1 would become part of it.
    for (const QByteArray &reply :
         {frame("\x83\x01"), frame("\x84\x01"), frame("\x85\x01"), frame("\x86\x01"),
          frame(QByteArray("\x8b"
                           "1.2",
                           4) +
                '\0'),
          frame(QByteArray::fromHex("8d 10000000"))})
        m_window->IdUDPServer1UDPRead(reply, QByteArray("127.0.0.1"));
    QCOMPARE(text("DoorStatusLabel"), QString("OPENED"));

    auto *tabs = m_window->findChild<QTabWidget *>("TabControl1");
    // Away from the current tab and then to another, as the reset must happen on each change.
    for (int tab : {2, 1}) {
        tabs->setCurrentIndex(tab);
        for (const char *empty :
             {"DoorStatusLabel", "Relay1Status", "Relay2Status", "VersionLabel", "LedStatusLabel"})
            QCOMPARE(text(empty), QString());
        QCOMPARE(text("OpenTimeLabel"), QString("00:00"));
        QCOMPARE(text("CloseTimeLabel"), QString("00:00"));
        QCOMPARE(text("UpTimeLabel"), QString("00 Days 00 Hours 00 Mins 00 Secs"));
        // Not part of the reset.
        QCOMPARE(text("CoopNameLabel"), QString("Barn"));
        QCOMPARE(text("IPAddressLabel"), QString("127.0.0.1"));
        // The button keeps its caption from the last reply, although the label it belongs to is
        // empty.
        QCOMPARE(text("DoorStatusButton"), QString("CLOSE"));
        // Fills the door label again, so that the second round also starts from a text to clear.
        m_window->IdUDPServer1UDPRead(frame("\x83\x01"), QByteArray("127.0.0.1"));
    }
}

void TestControl::rePickReReadsCredentials()
{
    saveFor(1, "admin", "12345678");
    pickAndSignIn(1);
    saveFor(1, "farmer", "hens");
    // Picking the controller that is already in focus must still read its file again.
    doubleClickRow(1);
    // The token is gone: the next request signs in anew with the new file.
    const QNetworkDatagram auth = nextRequest("\x02\x08");
    // Status requests are accepted above as well, so one still sent with the old token would be
    // caught here.
    QCOMPARE(int(auth.data()[3]), 0x08);
    QCOMPARE(credentialsIn(auth.data()), qMakePair(QByteArray("farmer"), QByteArray("hens")));

    // A missing file empties what an earlier pick had read.
    QVERIFY(QFile::remove(pathFor(1)));
    doubleClickRow(1);
    QCOMPARE(m_window->CoopList.at(1)->szUsername[0], '\0');
    // A sign-in goes out even without a file, with both fields empty.
    QCOMPARE(credentialsIn(nextRequest("\x08").data()), qMakePair(QByteArray(), QByteArray()));
}

void TestControl::rebootGoesToControllerInFocus()
{
    pickAndSignIn(1);
    // Another row selected with a single click does not change the focus.
    QListWidget *box = list();
    // Selects Orchard while Barn stays in focus, so the two can be told apart by where the reboot
    // goes.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {},
                      box->visualItemRect(box->item(2)).center());
    pressReboot();
    const QNetworkDatagram reboot = nextRequest("\x55");
    // Carries the token like a command, but no state byte.
    QCOMPARE(reboot.data(), frame(QByteArray("\x55tok", 4) + '\0'));
    QCOMPARE(reboot.destinationAddress(), QHostAddress("127.0.0.1"));
}

void TestControl::webOpensSelectedRow()
{
    // The web engine's sandbox cannot run as root; tests only turn it off.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    pickAndSignIn(1);
    QListWidget *box = list();
    // Makes the selected row differ from the one in focus: Web follows the selection, Reboot the
    // focus.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {},
                      box->visualItemRect(box->item(2)).center());
    click("Button1");

    auto *tabs = m_window->findChild<QTabWidget *>("TabControl1");
    QCOMPARE(tabs->currentWidget()->objectName(), QString("WebTabItem"));
    QWidget *view = m_window->WebBrowser1;
    // Null when the engine could not start; the notice label then holds the reason, which makes
    // the failure readable.
    QVERIFY2(view, qPrintable(m_window->findChild<QLabel *>("WebNoticeLabel")->text()));
    QCOMPARE(view->objectName(), QString("WebBrowser1"));
    // Read as a property, so this test needs no web engine header.
    QCOMPARE(view->property("url").toUrl(), QUrl("http://127.0.0.3:8080"));
    // The controller in focus stays the one picked.
    QCOMPARE(text("CoopNameLabel"), QString("Barn"));
    pressReboot();
    QCOMPARE(nextRequest("\x55").destinationAddress(), QHostAddress("127.0.0.1"));
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
}

void TestControl::webNoticeWhereEngineCannotRun()
{
    if (geteuid() != 0)
        QSKIP("the web engine refuses only the root user");
    // Cleared here too, because a failed check in webOpensSelectedRow() returns before its own
    // clean-up.
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    // Selecting is enough for Web; nothing has to be picked.
    list()->setCurrentRow(2);
    click("Button1");
    QVERIFY(!m_window->WebBrowser1);
    auto *notice = m_window->findChild<QLabel *>("WebNoticeLabel");
    QVERIFY(notice->isVisible());
    // The user gets the address to open elsewhere.
    QVERIFY2(notice->text().contains("http://127.0.0.3:8080"), qPrintable(notice->text()));
}

void TestControl::unopenablePasswordIsNotSent()
{
    // Barn's password was sealed under another account's key.
    CredentialsKeyStore::Options other;
    other.choice = KeyStoreChoice::File;
    other.dataFolder = m_home->filePath("elsewhere");
    QVERIFY(QDir().mkpath(other.dataFolder));
    CredentialsKeyStore otherKeys(other);
    otherKeys.start();
    QCOMPARE(otherKeys.state(), CredentialsKeyStore::State::Ready);
    QCOMPARE(SaveCoopCredentials(pathFor(1), "admin", "12345678", otherKeys), SaveStatus::Saved);

    pickAndSignIn(2); // another controller is in focus first
    doubleClickRow(1);
    auto *bar = m_window->findChild<QLabel *>("MessageBar");
    QVERIFY2(bar->accessibleDescription().contains("Barn"),
             qPrintable(bar->accessibleDescription()));
    // Nothing goes to Barn, nor any longer to Orchard.
    QVERIFY(noRequest("\x02\x08"));
    QCOMPARE(m_window->CoopList.at(1)->szPassword[0], '\0');
}

void TestControl::dialogLayout()
{
    // Selects without picking; Edit works on the selected row.
    list()->setCurrentRow(1);
    click("EditButton");
    QVERIFY(IPAddressForm->isVisible());
    QVERIFY(!IPAddressForm->isModal());
    QCOMPARE(IPAddressForm->windowTitle(), QString("Edit Roostwick"));
    QCOMPARE(IPAddressForm->size(), QSize(490, 251));
    auto *ok = IPAddressForm->findChild<QPushButton *>("Button1");
    QCOMPARE(ok->text(), QString("OK"));
    QVERIFY(ok->isDefault());
    QCOMPARE(IPAddressForm->findChild<QLabel *>("Text2")->text(), QString("Username :"));
    QCOMPARE(IPAddressForm->findChild<QLabel *>("Text3")->text(), QString("Password :"));
    auto *password = IPAddressForm->findChild<QLineEdit *>("PasswordEdit");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->text(), QString(FactoryPassword));
    // The widget's own default. The limit is checked on OK instead, see dialogLengthLimit().
    QCOMPARE(password->maxLength(), 32767); // no limit of its own
    // Tab order: OK, password, user name.
    const auto nextByTab = [](QWidget *widget) {
        // The focus chain also holds widgets that Tab skips, such as labels. Stepping once before
        // the test keeps the starting widget from being returned at once.
        do
            widget = widget->nextInFocusChain();
        while (!(widget->focusPolicy() & Qt::TabFocus));
        return widget;
    };
    QCOMPARE(nextByTab(ok), password);
    QCOMPARE(nextByTab(password), IPAddressForm->findChild<QLineEdit *>("UsernameEdit"));
    // Back at OK after three steps, so there is no further stop.
    QCOMPARE(nextByTab(nextByTab(password)), ok);
    // The main window stays usable.
    click("DoorStatusButton");
}

void TestControl::dialogKeepsLastTextsAndRetargets()
{
    saveFor(1, "stored-user", "stored-pw");
    list()->setCurrentRow(1);
    click("EditButton");
    auto *user = IPAddressForm->findChild<QLineEdit *>("UsernameEdit");
    auto *password = IPAddressForm->findChild<QLineEdit *>("PasswordEdit");
    // The dialog starts with its own text, even though a file with another user name exists for
    // this row.
    QCOMPARE(user->text(), QString("admin")); // not the file's
    QCOMPARE(IPAddressForm->credentialsPath(), pathFor(1));

    user->setText("typed");
    list()->setCurrentRow(2);
    click("EditButton");
    // A second click on Edit turns the open dialog to the row selected now; only the target
    // changes, not the typed text.
    QCOMPARE(IPAddressForm->credentialsPath(), pathFor(2));
    QCOMPARE(user->text(), QString("typed"));

    // Closing with the window's control writes nothing and keeps the texts.
    IPAddressForm->close();
    // OK is the only way to save: what was typed is not written on closing.
    QVERIFY(!QFile::exists(pathFor(2)));
    click("EditButton");
    QCOMPARE(user->text(), QString("typed"));
    QCOMPARE(password->text(), QString(FactoryPassword));
}

void TestControl::dialogTakesNewFactoryPassword()
{
    // New settings before the dialog was ever shown: it opens with the new
    // factory password.
    AppSettings settings = m_window->settings();
    settings.factoryPassword = QStringLiteral("factory2");
    m_window->applySettings(settings);
    list()->setCurrentRow(1);
    click("EditButton");
    auto *password = IPAddressForm->findChild<QLineEdit *>("PasswordEdit");
    QCOMPARE(password->text(), QString("factory2"));

    // Once shown, a newer one replaces it only while it was not typed over.
    settings.factoryPassword = QStringLiteral("factory3");
    m_window->applySettings(settings);
    QCOMPARE(password->text(), QString("factory3"));
    password->setText("typed");
    settings.factoryPassword = QStringLiteral("factory4");
    m_window->applySettings(settings);
    QCOMPARE(password->text(), QString("typed"));
}

void TestControl::dialogOkWritesTargetAndRepicksSelection()
{
    saveFor(2, "orchard-user", "orchard-pw");
    list()->setCurrentRow(1);
    // The target is fixed here. The double click that follows moves selection and focus to Orchard
    // but leaves the dialog aimed at Barn.
    click("EditButton"); // for Barn
    doubleClickRow(2);   // then Orchard is picked
    IPAddressForm->findChild<QLineEdit *>("UsernameEdit")->setText("barn-user");
    IPAddressForm->findChild<QLineEdit *>("PasswordEdit")->setText("barn-pw");
    QTest::mouseClick(IPAddressForm->findChild<QPushButton *>("Button1"), Qt::LeftButton);

    QVERIFY(!IPAddressForm->isVisible());
    // Loaded with the window's own keys, so this also shows that the saved password can be opened
    // again.
    const CoopCredentials barn = LoadCoopCredentials(pathFor(1), m_window->credentialKeys());
    QCOMPARE(barn.userName, QByteArray("barn-user"));
    QCOMPARE(barn.password, QByteArray("barn-pw"));
    // The re-pick took the selected row, Orchard, with Orchard's file.
    m_requests.clear();
    // Barn's new texts must not reach Orchard: the file written and the controller picked again
    // are two different ones here.
    const QNetworkDatagram auth = nextRequest("\x08");
    QCOMPARE(auth.destinationAddress(), QHostAddress("127.0.0.3"));
    QCOMPARE(credentialsIn(auth.data()),
             qMakePair(QByteArray("orchard-user"), QByteArray("orchard-pw")));
}

void TestControl::dialogEmptyUserName()
{
    list()->setCurrentRow(1);
    click("EditButton");
    IPAddressForm->findChild<QLineEdit *>("UsernameEdit")->clear();
    QTest::mouseClick(IPAddressForm->findChild<QPushButton *>("Button1"), Qt::LeftButton);

    QFile file(pathFor(1));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The line is written even with nothing in it.
    QCOMPARE(file.readLine(), QByteArray("USERNAME=\n"));
    // Only the start is compared, since the password is stored sealed and not as typed.
    QVERIFY(file.readLine().startsWith("PASSWORD="));
    QCOMPARE(credentialsIn(nextRequest("\x08").data()),
             qMakePair(QByteArray(), QByteArray(FactoryPassword)));
}

void TestControl::dialogLengthLimit_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    // The limit is on both texts together: 35 + 35 = 70 still fits, and one byte more is refused.
    QTest::newRow("70 bytes together") << QString(35, 'u') << QString(35, 'p') << true;
    QTest::newRow("71 bytes together") << QString(36, 'u') << QString(35, 'p') << false;
    // Either field alone can break the limit, so neither may be checked only in the sum of two
    // filled ones.
    QTest::newRow("user name of 80 bytes") << QString(80, 'u') << QString() << false;
    QTest::newRow("password of 80 bytes") << QString() << QString(80, 'p') << false;
    // Bytes, not characters: 36 two-byte letters are 72 bytes.
    QTest::newRow("counted in bytes") << QString(36, QChar(0xe9)) << QString() << false;
}

void TestControl::dialogLengthLimit()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    list()->setCurrentRow(1);
    click("EditButton");
    IPAddressForm->findChild<QLineEdit *>("UsernameEdit")->setText(user);
    IPAddressForm->findChild<QLineEdit *>("PasswordEdit")->setText(password);
    QTest::mouseClick(IPAddressForm->findChild<QPushButton *>("Button1"), Qt::LeftButton);

    // Refusal keeps the dialog open with the texts in place and writes no file, so that the user
    // can shorten them.
    QCOMPARE(IPAddressForm->isVisible(), !accepted);
    QCOMPARE(QFile::exists(pathFor(1)), accepted);
    auto *error = IPAddressForm->findChild<QLabel *>("ErrorLabel");
    QCOMPARE(error->isVisible(), !accepted);
    if (!accepted)
        QVERIFY2(error->text().contains("at most"), qPrintable(error->text()));
}

void TestControl::dialogRefusesControlCharacters()
{
    list()->setCurrentRow(1);
    click("EditButton");
    // The file has one line for each field, so a line break inside a user name would start a line
    // of its own.
    IPAddressForm->findChild<QLineEdit *>("UsernameEdit")->setText(QStringLiteral("ad\nmin"));
    IPAddressForm->findChild<QLineEdit *>("PasswordEdit")->setText(QStringLiteral("secret"));
    QTest::mouseClick(IPAddressForm->findChild<QPushButton *>("Button1"), Qt::LeftButton);

    QVERIFY(IPAddressForm->isVisible());
    // Checked before anything is written, so not even a partial file appears.
    QVERIFY(!QFile::exists(pathFor(1)));
    auto *error = IPAddressForm->findChild<QLabel *>("ErrorLabel");
    QVERIFY(error->isVisible());
    QVERIFY2(error->text().contains("control character"), qPrintable(error->text()));
}

QString TestControl::messageBar() const
{
    return m_window->findChild<QLabel *>("MessageBar")->accessibleDescription();
}

bool TestControl::anyRequestTo(const char *address)
{
    // A cycle that did not pass counts as a request: the test fails.
    if (!cyclesPass())
        return true;
    return std::any_of(m_requests.cbegin(), m_requests.cend(), [address](const auto &request) {
        return request.destinationAddress() == QHostAddress(QString::fromLatin1(address));
    });
}

void TestControl::secondDeviceWithThePinnedMacGetsNothing()
{
    saveFor(1, "admin", "12345678");
    pickAndSignIn(1);
    const QByteArray mac = fieldView(m_window->CoopList.at(1)->szMacAddress).toByteArray();
    QCOMPARE(m_window->knownControllers().find(mac)->address, QByteArray("127.0.0.1"));

    // Another host answers discovery with Barn's MAC: a row of its own, same text.
    m_claimant = "127.0.0.5";
    announce();
    QCOMPARE(list()->count(), 4);
    QCOMPARE(list()->item(3)->text(), list()->item(1)->text());
    const QString claim = "Two devices claim to be Barn (24-6F-28-0A-B1-01): 127.0.0.1 and "
                          "127.0.0.5.";
    QTRY_VERIFY2(messageBar().contains(claim), qPrintable(messageBar()));
    QVERIFY(messageBar().contains("Its credentials go only to 127.0.0.1"));
    QCOMPARE(list()->item(3)->toolTip(), plainToolTip({claim}));
    QCOMPARE(list()->item(3)->data(Qt::AccessibleDescriptionRole).toString(), claim);
    QCOMPARE(list()->item(1)->toolTip(), QString());

    // A double click asks first, without a modal loop: nothing has been picked.
    m_requests.clear();
    doubleClickRow(3);
    QMessageBox *question = m_window->identityQuestion();
    QVERIFY(question);
    QVERIFY(question->isVisible());
    QVERIFY(!question->isModal());
    QVERIFY(question->text().contains(claim));
    QCOMPARE(text("IPAddressLabel"), QString("127.0.0.1"));
    question->button(QMessageBox::No)->click();
    QTRY_VERIFY(!m_window->identityQuestion());
    QVERIFY(!anyRequestTo("127.0.0.5"));

    // Picked past the question, the identity gate still holds.
    list()->setCurrentRow(3);
    m_window->ClickItem();
    QVERIFY(messageBar().contains(
        "Nothing is sent to Barn at 127.0.0.5: its credentials went to 127.0.0.1."));
    QVERIFY(!anyRequestTo("127.0.0.5"));
    QCOMPARE(m_window->knownControllers().find(mac)->address, QByteArray("127.0.0.1"));

    // Gone again: the warning goes with it.
    m_claimant.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!messageBar().contains("claim"), 5000);
}

void TestControl::newAddressIsSignedInToOnlyOnceConfirmed()
{
    saveFor(1, "admin", "12345678");
    pickAndSignIn(1);
    const QByteArray mac = fieldView(m_window->CoopList.at(1)->szMacAddress).toByteArray();

    // Barn now answers from another address only; its old row ages out.
    m_barnMoved = true;
    m_claimant = "127.0.0.5";
    QTRY_VERIFY_WITH_TIMEOUT(m_window->CoopList.indexOf("127.0.0.1") < 0, 5000);
    const int row = int(m_window->CoopList.indexOf("127.0.0.5"));
    QVERIFY(row > 0);
    QTRY_VERIFY2(messageBar().contains("Barn (24-6F-28-0A-B1-01) answers from 127.0.0.5, but its "
                                       "credentials went to 127.0.0.1."),
                 qPrintable(messageBar()));

    m_requests.clear();
    doubleClickRow(row);
    QMessageBox *question = m_window->identityQuestion();
    QVERIFY(question);
    QVERIFY(!anyRequestTo("127.0.0.5"));
    question->button(QMessageBox::Yes)->click();
    const QNetworkDatagram auth = nextRequest("\x08");
    QCOMPARE(auth.destinationAddress(), QHostAddress("127.0.0.5"));
    QCOMPARE(credentialsIn(auth.data()), qMakePair(QByteArray("admin"), QByteArray("12345678")));
    QCOMPARE(text("IPAddressLabel"), QString("127.0.0.5"));
    // Pinned there, for the window and every other program of the account.
    KnownControllers reread(m_window->DataFolderPath);
    QVERIFY(reread.reload());
    QCOMPARE(reread.find(mac)->address, QByteArray("127.0.0.5"));
    QTRY_VERIFY_WITH_TIMEOUT(!messageBar().contains("answers from"), 5000);
}

void TestControl::twoClaimsWithNothingPinnedAskWhichOne()
{
    saveFor(1, "admin", "12345678");
    m_claimant = "127.0.0.5";
    announce();
    QTRY_VERIFY2(messageBar().contains("Picking one asks first."), qPrintable(messageBar()));

    // Not even the first pick of the list's own row goes out unasked.
    m_requests.clear();
    list()->setCurrentRow(1);
    m_window->ClickItem();
    QVERIFY(messageBar().contains("Nothing is sent to Barn at 127.0.0.1: another device answers "
                                  "with its MAC too."));
    QVERIFY(noRequest("\x08"));

    doubleClickRow(1);
    QVERIFY(m_window->identityQuestion());
    m_window->identityQuestion()->button(QMessageBox::Yes)->click();
    QCOMPARE(nextRequest("\x08").destinationAddress(), QHostAddress("127.0.0.1"));
    QVERIFY(!anyRequestTo("127.0.0.5"));
}

void TestControl::quietControllerInFocusIsSaidOnTheBar()
{
    saveFor(1, "admin", "12345678");
    pickAndSignIn(1);
    m_window->IdUDPServer1UDPRead(frame("\x83\x01"), QByteArray("127.0.0.1"));
    QCOMPARE(text("DoorStatusLabel"), QString("OPENED"));

    // The stand-in controller answers no status request from here on.
    QTRY_VERIFY_WITH_TIMEOUT(messageBar().contains("Barn has not answered since "), 15000);
    QVERIFY(messageBar().contains("; the states shown are from then."));
    QCOMPARE(text("DoorStatusLabel"), QString("OPENED"));

    // A command to it is sent all the same.
    click("DoorStatusButton");
    QCOMPARE(text("DoorStatusButton"), QString("CLOSE"));

    // Its report after a later status request takes the message back. The first one
    // the test reads may have left before the command.
    m_requests.clear();
    QVERIFY(nextRequest("\x02").isValid());
    QVERIFY(nextRequest("\x02").isValid());
    m_window->IdUDPServer1UDPRead(frame(QByteArray("\x83\x00", 2)), QByteArray("127.0.0.1"));
    QVERIFY(!messageBar().contains("has not answered"));
    QVERIFY(!messageBar().contains("door close"));
    QCOMPARE(text("DoorStatusLabel"), QString("CLOSED"));
}

QTEST_MAIN(TestControl)

#include "tst_control.moc"
