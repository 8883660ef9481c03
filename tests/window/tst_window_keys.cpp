// The keys that work alike in every window of the program: Ctrl+H,
// Ctrl+comma and Ctrl+Shift+F from whichever window has the focus, and Escape closing the
// windows that are not dialogs. The windows come from their modules, as in
// the program.
#include "app/credentials_dialog.h"
#include "app/tabbed_form.h"
#include "tests/support/loopback_settings.h"
#include "tests/support/temporary_home.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QTest>

#include <memory>

namespace {

enum class Window
{
    History,
    Farm,
    NetworkCheck,
    Settings,
    Credentials,
};

} // namespace

class TestWindowKeys : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void programKeysFromEveryWindow_data();
    void programKeysFromEveryWindow();
    void escapeClosesTheWindow_data();
    void escapeClosesTheWindow();

private:
    // Opens `which` as the user would and waits until it has the focus.
    QWidget *open(Window which);
    // Null while `which` was never opened.
    QWidget *window(Window which) const;
    // Presses `key` where the keyboard's focus is.
    static void press(int key, Qt::KeyboardModifiers modifiers);

    std::unique_ptr<TemporaryHome> m_home;
    std::unique_ptr<TTabbedForm> m_window;
};

void TestWindowKeys::initTestCase()
{
    qputenv("ROOSTWICK_HISTORY_MODULE", HISTORY_WINDOW_MODULE);
    qputenv("ROOSTWICK_FARM_MODULE", FARM_WINDOW_MODULE);
    qputenv("ROOSTWICK_NETWORK_CHECK_MODULE", NETWORK_CHECK_MODULE);
    qputenv("ROOSTWICK_SETTINGS_MODULE", SETTINGS_MODULE);
}

void TestWindowKeys::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_home->use();
    m_window = std::make_unique<TTabbedForm>(loopbackSettings());
    TabbedForm = m_window.get();
    IPAddressForm = new TIPAddressForm(m_window.get());
    m_window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
}

void TestWindowKeys::cleanup()
{
    // The dialog goes with its owner.
    IPAddressForm = nullptr;
    TabbedForm = nullptr;
    m_window.reset();
}

QWidget *TestWindowKeys::window(Window which) const
{
    switch (which) {
    case Window::History:
        return m_window->historyWindow();
    case Window::Farm:
        return m_window->farmWindow();
    case Window::NetworkCheck:
        return m_window->networkCheckWindow();
    case Window::Settings:
        return m_window->settingsDialog();
    case Window::Credentials:
        return IPAddressForm;
    }
    return nullptr;
}

QWidget *TestWindowKeys::open(Window which)
{
    switch (which) {
    case Window::History:
        m_window->openHistory();
        break;
    case Window::Farm:
        m_window->openFarm();
        break;
    case Window::NetworkCheck:
        m_window->openNetworkCheck();
        break;
    case Window::Settings:
        m_window->openSettings();
        break;
    case Window::Credentials:
        // For the access point's row.
        m_window->findChild<QListWidget *>("IPListBox")->setCurrentRow(0);
        m_window->EditButtonClick();
        break;
    }
    // Not qWaitForWindowActive(): a window whose transient parent is active
    // counts as active there at once, before the activation has arrived.
    QWidget *opened = window(which);
    if (!opened || !QTest::qWaitFor([opened] { return QApplication::activeWindow() == opened; }))
        return nullptr;
    return opened;
}

void TestWindowKeys::press(int key, Qt::KeyboardModifiers modifiers)
{
    QWidget *focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key(key), modifiers);
}

void TestWindowKeys::programKeysFromEveryWindow_data()
{
    QTest::addColumn<Window>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<Window>("opens");
    // Qt::ShiftModifier where Shift is held with Ctrl.
    QTest::addColumn<int>("shift");
    QTest::newRow("Ctrl+comma in the History window")
        << Window::History << int(Qt::Key_Comma) << Window::Settings << 0;
    QTest::newRow("Ctrl+H in the network check")
        << Window::NetworkCheck << int(Qt::Key_H) << Window::History << 0;
    QTest::newRow("Ctrl+comma in the network check")
        << Window::NetworkCheck << int(Qt::Key_Comma) << Window::Settings << 0;
    QTest::newRow("Ctrl+H in the settings dialog")
        << Window::Settings << int(Qt::Key_H) << Window::History << 0;
    QTest::newRow("Ctrl+H in the credentials dialog")
        << Window::Credentials << int(Qt::Key_H) << Window::History << 0;
    QTest::newRow("Ctrl+comma in the credentials dialog")
        << Window::Credentials << int(Qt::Key_Comma) << Window::Settings << 0;
    QTest::newRow("Ctrl+H in the Farm window")
        << Window::Farm << int(Qt::Key_H) << Window::History << 0;
    QTest::newRow("Ctrl+comma in the Farm window")
        << Window::Farm << int(Qt::Key_Comma) << Window::Settings << 0;
    QTest::newRow("Ctrl+Shift+F in the History window")
        << Window::History << int(Qt::Key_F) << Window::Farm << int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Shift+F in the settings dialog")
        << Window::Settings << int(Qt::Key_F) << Window::Farm << int(Qt::ShiftModifier);
}

void TestWindowKeys::programKeysFromEveryWindow()
{
    QFETCH(Window, from);
    QFETCH(int, key);
    QFETCH(Window, opens);
    QFETCH(int, shift);
    QWidget *source = open(from);
    QVERIFY(source);
    QVERIFY(!window(opens));

    press(key, Qt::ControlModifier | Qt::KeyboardModifiers(shift));
    // Opened, and in front: it has the focus now.
    QVERIFY(window(opens));
    QVERIFY(window(opens)->isVisible());
    QTRY_VERIFY(QApplication::activeWindow() == window(opens));
    // The window the key was pressed in stays open.
    QVERIFY(source->isVisible());
}

void TestWindowKeys::escapeClosesTheWindow_data()
{
    QTest::addColumn<Window>("which");
    QTest::newRow("History window") << Window::History;
    QTest::newRow("Farm window") << Window::Farm;
    QTest::newRow("network check") << Window::NetworkCheck;
    QTest::newRow("settings dialog") << Window::Settings;
    QTest::newRow("credentials dialog") << Window::Credentials;
}

void TestWindowKeys::escapeClosesTheWindow()
{
    QFETCH(Window, which);
    QWidget *opened = open(which);
    QVERIFY(opened);
    // Escape with a modifier is some other key.
    press(Qt::Key_Escape, Qt::ShiftModifier);
    QVERIFY(opened->isVisible());

    press(Qt::Key_Escape, Qt::NoModifier);
    QVERIFY(!opened->isVisible());
    QVERIFY(m_window->isVisible());
    // Closed, not gone: the next opening shows it again.
    QCOMPARE(open(which), opened);
}

QTEST_MAIN(TestWindowKeys)
#include "tst_window_keys.moc"
