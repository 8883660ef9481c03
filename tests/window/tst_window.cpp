/*
 * Runs the main window and the built program through Qt Test cases that read their results back
 * from widgets, the controller registry and child processes. Most cases build a TTabbedForm on
 * loopback settings, feed it with AddCoop and age it with TimeoutNonResponsiveControllers, then
 * compare the list box with the registry behind it. Widgets are looked up by object name, so those
 * names are part of what is tested. The executable has two roles: main runs the cases, unless an
 * environment variable tells it to be the child process that exitEndsProcessWithZero starts. Case
 * state is kept under a temporary home that init replaces before each run.
 */
#include "app/coop_tray.h"
#include "app/credentials_dialog.h"
#include "app/deferred_icon_style.h"
#include "app/message_list_popup.h"
#include "app/tabbed_form.h"
#include "core/settings/app_version.h"
#include "core/settings/settings.h"
#include "core/system/runtime_file.h"
#include "core/trust/coop_registry.h"
#include "link/fixed_text.h"
#include "link/update_task.h"
#include "tests/support/frames.h"
#include "tests/support/free_port.h"
#include "tests/support/loopback_settings.h"
#include "tests/support/temporary_home.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimeEdit>
#include <QTimer>
#include <QToolBar>
#include <QUdpSocket>

#include <cstdio>
#include <memory>

namespace {

// Discovery goes to `controllerPort`, by default one that nothing listens on.
QByteArray loopbackSettingsFile(quint16 controllerPort = freeUdpPort())
{
    // Both ports are asked for anew at each call, the default argument included, so two calls can
    // give different text. The result ends with a newline inside the [link] section, so a caller
    // may append lines and they are read as part of that section until another header starts.
    return "[link]\n"
           "discoveryAddress=127.255.255.255\n"
           "accessPointAddress=127.0.4.1\n"
           "controllerPort=" +
           QByteArray::number(controllerPort) +
           "\n"
           "listenPort=" +
           QByteArray::number(freeUdpPort()) +
           "\n"
           "sharedKey=TestKey-16-chars\n";
}

// Gives one comparable string for the widget kinds in the layout table. Check boxes, radio buttons
// and push buttons all come through QAbstractButton. Kinds with no branch here, such as a plain
// QFrame, QToolBar or QListWidget, give an empty string, which is why their table rows have no
// text.
QString controlText(const QWidget *widget)
{
    if (auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    if (auto *group = qobject_cast<const QGroupBox *>(widget))
        return group->title();
    // A fixed format, so the result does not depend on the locale or on how the widget displays
    // its value; 9:12:06 gives "09:12:06".
    if (auto *time = qobject_cast<const QTimeEdit *>(widget))
        return time->time().toString("HH:mm:ss");
    if (auto *date = qobject_cast<const QDateEdit *>(widget))
        return date->date().toString(Qt::ISODate);
    return {};
}

// Returns the texts in display order, top row first. The list box exists as soon as the window is
// built, so callers need neither show() nor buildPages() first.
QStringList rows(const TTabbedForm &window)
{
    QStringList out;
    auto *list = window.findChild<QListWidget *>("IPListBox");
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Every announcement in these cases carries these same six bytes, yet the controllers get separate
// rows: it is the address that tells them apart, not the MAC.
const std::uint8_t Mac[6] = {1, 2, 3, 4, 5, 6};

} // namespace

// Qt Test calls the private slots in the order declared. A slot ending in _data fills the table
// for the slot it is named after, which then runs once per row, with init before each run.
// Q_OBJECT in a source file needs the generated tst_window.moc included at the end, or the class
// does not link.
class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void startUpState();
    void dataFolderCreatedPrivate();
    void closeRequestShowsWelcome_data();
    void closeRequestShowsWelcome();
    void layoutControls_data();
    void layoutControls();
    void layoutTabs();
    void layoutFonts_data();
    void layoutFonts();
    void secretFieldsAreMasked();
    void pagesMadeWhenFirstShown();
    void toolBarOverflowIconReadWhenDrawn();
    void listMirrorsRegistry();
    void selectionStaysOnItsController();
    void floodIsBoundedAndLeavesAtOnce();
    void messageBarForMalformedSettings();
    void messageBarHiddenWithoutProblems();
    void messageBarMovesNothing();
    void unusableAccessPointAddress();
    void exitEndsProcessWithZero_data();
    void exitEndsProcessWithZero();
    void programCommandLine_data();
    void programCommandLine();
    void programStartsWithBrokenSettings();

private:
    // Owned here so that the home outlives the body of the case and lasts until the next init
    // replaces it.
    std::unique_ptr<TemporaryHome> m_home;
};

// The new home is built before the assignment destroys the old one, and use() comes after both, so
// the fresh home is the one in force when the case starts.
void TestWindow::init()
{
    // A fresh home for every case.
    m_home = std::make_unique<TemporaryHome>();
    // A failed check in init makes Qt Test skip the case, so no case runs without a valid home.
    QVERIFY(m_home->isValid());
    m_home->use();
}

// Checks the window as constructed, without show() and without an event loop: all of this must be
// in place when the constructor returns.
void TestWindow::startUpState()
{
    TTabbedForm window(loopbackSettings());

    // The access point has a row before any controller answers. Its 16-character name is padded to
    // 30 columns, then come a space and the state.
    QCOMPARE(rows(window), QStringList{"Coop internal AP               (UNKNOWN)"});
    QCOMPARE(window.CoopList.count(), 1);
    QCOMPARE(QByteArray(window.CoopList.at(0)->szMacAddress), QByteArray("00-00-00-00-00-00"));
    QCOMPARE(window.findChild<QLabel *>("Label4")->text(),
             QString("Idle - Version: ") + RoostwickVersion);
    QCOMPARE(window.findChild<QTabWidget *>("TabControl1")->currentWidget()->objectName(),
             QString("WelcomeTabItem"));
    QCOMPARE(window.findChild<QLabel *>("IPAddressLabel")->text(), QString("0.0.0.0"));
    QCOMPARE(window.windowTitle(), QString("Roostwick App"));
    // The link worker is the last thing start-up creates, and it runs.
    QVERIFY(window.UpdateTask != nullptr);
    QVERIFY(window.UpdateTask->isRunning());
    // The window is not shown here, so isVisible() would be false whatever the bar's state.
    // isVisibleTo() asks whether the bar would appear if the window did.
    QVERIFY(!window.findChild<QLabel *>("MessageBar")->isVisibleTo(&window));
}

void TestWindow::dataFolderCreatedPrivate()
{
    // The parents of the folder do not exist yet either.
    const QString expected = m_home->filePath("data/Roostwick");
    // Without this check, a folder left from elsewhere would make the creation test below pass for
    // nothing.
    QVERIFY(!QFileInfo::exists(m_home->filePath("data")));
    {
        // The inner scope ends the first window before the second start further down, so the two
        // do not run side by side.
        TTabbedForm window(loopbackSettings());
        QCOMPARE(window.DataFolderPath, expected);
    }
    // The mask 0x7077 in the next check covers owner, group and others. It leaves out the 0x0700
    // bits, which Qt uses for the access of the current user and which would repeat the owner's.
    QVERIFY(QFileInfo(expected).isDir());
    // Owner bits all set; group and others get nothing.
    QCOMPARE(QFile::permissions(expected) & 0x7077, QFile::Permissions(0x7000));

    // A second start with the folder present runs the same way.
    TTabbedForm again(loopbackSettings());
    QCOMPARE(again.DataFolderPath, expected);
    // One row, the access point's: the second start has listed nothing twice.
    QCOMPARE(rows(again).size(), 1);
}

// One row for each of the six tabs that layoutTabs lists. Tab 0 is Welcome itself, so closing from
// there is covered as well.
void TestWindow::closeRequestShowsWelcome_data()
{
    QTest::addColumn<int>("tab");
    for (int tab = 0; tab < 6; ++tab)
        QTest::addRow("from tab %d", tab) << tab;
}

void TestWindow::closeRequestShowsWelcome()
{
    QFETCH(int, tab);
    TTabbedForm window(loopbackSettings());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tabs = window.findChild<QTabWidget *>("TabControl1");
    tabs->setCurrentIndex(tab);

    // close() returns false when the window refuses the close event. The request only leads back
    // to the Welcome tab; ending the process takes the Exit button or the tray's Quit, as
    // exitEndsProcessWithZero does.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(tabs->currentWidget()->objectName(), QString("WelcomeTabItem"));
}

// Each row holds an object name, the class the widget must be or derive from, and its text in a
// fresh window. The password edits are left out because secretFieldsAreMasked checks them.
void TestWindow::layoutControls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");

    // The object name doubles as the row's tag, so a failure names the widget, and a single widget
    // can be run from the command line by that name.
    const auto add = [](const char *name, const char *kind, const QString &text) {
        QTest::newRow(name) << QString(name) << QString(kind) << text;
    };
    add("HeaderToolBar", "QToolBar", {});
    add("ToolBarLabel", "QLabel", "Roostwick - Tessivar");
    // Welcome
    add("Rectangle2", "QFrame", {});
    add("Label1", "QLabel", "Roostwick List");
    add("Label9", "QLabel", "Double click coop name to change settings");
    add("IPListBox", "QListWidget", {});
    add("Button2", "QPushButton", "Exit");
    add("StatusBar1", "QStatusBar", {});
    // Control
    add("Rectangle1", "QFrame", {});
    add("Label2", "QLabel", "Connected To:");
    add("CoopNameLabel", "QLabel", "");
    add("Label14", "QLabel", "Version :");
    add("VersionLabel", "QLabel", "");
    add("Label10", "QLabel", "IP Address:  ");
    add("Label8", "QLabel", "Door is  :");
    add("DoorStatusLabel", "QLabel", "OPEN");
    add("DoorStatusButton", "QPushButton", "CLOSE");
    add("Label6", "QLabel", "Relay 1  :");
    add("Relay1Status", "QLabel", "Relay1Status");
    add("Relay1StatusButton", "QPushButton", "OFF");
    add("Label7", "QLabel", "Relay 2 :");
    add("Relay2Status", "QLabel", "Relay2Status");
    add("Relay2StatusButton", "QPushButton", "OFF");
    add("Label13", "QLabel", "LEDs :");
    add("LedStatusLabel", "QLabel", "LED Status");
    add("LedStatusButton", "QPushButton", "OFF");
    add("Label3", "QLabel", "Door opens at:");
    add("OpenTimeLabel", "QLabel", "00:00");
    add("Label5", "QLabel", "Door closes at:");
    add("CloseTimeLabel", "QLabel", "00:00");
    add("Label11", "QLabel", "Total Time on:");
    add("UpTimeLabel", "QLabel", "00 Days 00 Hours 00 Mins 00 Secs");
    add("Button1", "QPushButton", "Web");
    add("LatLabel", "QLabel", "0.0");
    add("LonLabel", "QLabel", "0.0");
    add("EditButton", "QPushButton", "Set Username / Password");
    // Setup
    add("CheckBox1", "QCheckBox", "Use static IP address");
    add("VertScrollBox1", "QScrollArea", {});
    add("Rectangle3", "QFrame", {});
    add("RebootButton", "QPushButton", "Reboot");
    add("Label12", "QLabel", "Device Name :");
    add("DeviceNameEdit", "QLineEdit", "Device Name");
    add("Label16", "QLabel", "Relay 1 Name :");
    add("Relay1NameEdit", "QLineEdit", "Relay 1");
    add("Label17", "QLabel", "Relay 2 Name :");
    add("Relay2NameEdit", "QLineEdit", "Relay 2");
    add("Label18", "QLabel", "Web Login Password :");
    add("Label19", "QLabel", "Confirm Password :");
    add("Label15", "QLabel", "Your wifi router SSID :");
    add("SSIDEdit", "QLineEdit", "SSID");
    add("Label20", "QLabel", "Your wifi router password :");
    add("Label21", "QLabel", "STATIC IP :");
    add("Label22", "QLabel", "STATIC subnet mask :");
    add("Label23", "QLabel", "STATIC gateway :");
    add("Label24", "QLabel", "STATIC DNS 1 :");
    add("Label25", "QLabel", "STATIC DNS 2 :");
    // The five address edits start with the same placeholder text, so one loop covers them.
    for (const char *edit : {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5"})
        add(edit, "QLineEdit", "000.000.000.000");
    add("Label26", "QLabel", "Date :");
    // The date is in ISO form and the time below in HH:mm:ss because controlText formats them so,
    // whatever the widgets display.
    add("DateEdit1", "QDateEdit", "2022-05-04");
    add("Label27", "QLabel", "Time :");
    add("TimeEdit1", "QTimeEdit", "09:12:06");
    // Events
    add("Rectangle4", "QFrame", {});
    // These arrays run in parallel: index i describes event i + 1. For i = 2 that is GroupBox3
    // titled "Event #3", RadioButton5 for sunrise, RadioButton6 for sunset, Label30 and TimeEdit4.
    // An entry added to one array needs its partner in the others and a new loop bound.
    static const char *const groups[] = {"GroupBox1", "GroupBox2", "GroupBox3", "GroupBox4",
                                         "GroupBox5"};
    static const char *const sunrise[] = {"RadioButton1", "RadioButton3", "RadioButton5",
                                          "RadioButton7", "RadioButton9"};
    static const char *const sunset[] = {"RadioButton2", "RadioButton4", "RadioButton6",
                                         "RadioButton8", "RadioButton10"};
    static const char *const offsets[] = {"Label28", "Label29", "Label30", "Label31", "Label32"};
    static const char *const times[] = {"TimeEdit2", "TimeEdit3", "TimeEdit4", "TimeEdit5",
                                        "TimeEdit6"};
    for (int i = 0; i < 5; ++i) {
        add(groups[i], "QGroupBox", QString("Event #%1").arg(i + 1));
        add(sunrise[i], "QRadioButton", "Reference from sunrise");
        add(sunset[i], "QRadioButton", "Reference from sunset");
        add(offsets[i], "QLabel", "Offset:");
        // Only the first event has its own starting time; the other four share one.
        add(times[i], "QTimeEdit", i == 0 ? "08:20:20" : "09:32:10");
    }
    // Mail Setup
    add("Rectangle5", "QFrame", {});
}

// Builds a new window for every row of the table, so no row sees a widget changed by another.
void TestWindow::layoutControls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, text);

    TTabbedForm window(loopbackSettings());
    window.buildPages(); // the Setup and Events tabs are made when first shown
    // Searches the whole window and wants exactly one match. That catches a missing widget and
    // also a name used twice, which would leave findChild in the other cases returning just one of
    // the two.
    const QList<QWidget *> found = window.findChildren<QWidget *>(name);
    QCOMPARE(found.size(), 1);
    // inherits() accepts subclasses, so a widget may be replaced by one derived from the listed
    // class without changing the table.
    QVERIFY2(found[0]->inherits(kind.toLatin1()), found[0]->metaObject()->className());
    QCOMPARE(controlText(found[0]), text);
}

void TestWindow::layoutTabs()
{
    TTabbedForm window(loopbackSettings());
    auto *tabs = window.findChild<QTabWidget *>("TabControl1");
    QStringList pages, titles;
    for (int i = 0; i < tabs->count(); ++i) {
        pages << tabs->widget(i)->objectName();
        titles << tabs->tabText(i);
    }
    // The order matters beyond looks: closeRequestShowsWelcome and the message bar cases choose
    // tabs by index.
    QCOMPARE(pages, (QStringList{"WelcomeTabItem", "ControlTabItem", "SetupTabItem",
                                 "EventsTabItem", "MailTabItem", "WebTabItem"}));
    QCOMPARE(titles,
             (QStringList{"Welcome", "Control", "Setup", "Events", "Mail Setup", "WebTabItem"}));

    // The status bar and the status line belong to the Welcome tab only.
    auto *welcome = window.findChild<QWidget *>("WelcomeTabItem");
    QVERIFY(welcome->isAncestorOf(window.findChild<QStatusBar *>("StatusBar1")));
    QVERIFY(window.findChild<QStatusBar *>("StatusBar1")
                ->isAncestorOf(window.findChild<QLabel *>("Label4")));
    // The Reboot button sits on the Setup tab above its scroll box.
    window.buildPages(); // the Setup and Events tabs are made when first shown
    auto *setup = window.findChild<QWidget *>("SetupTabItem");
    // The direct parent is compared, not just an ancestor: inside the scroll box the button would
    // have another parent and would scroll away with the fields.
    QCOMPARE(window.findChild<QWidget *>("RebootButton")->parentWidget(), setup);

    // The sizes below are read after the window is exposed, when its layouts have been applied.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The heights add up: a 48-pixel header above a 634-pixel tab control gives the 682 of the
    // window, all at a width of 418.
    QCOMPARE(tabs->size(), QSize(418, 634));
    QCOMPARE(window.findChild<QToolBar *>("HeaderToolBar")->size(), QSize(418, 48));
    QCOMPARE(window.size(), QSize(418, 682));
}

// Samples one or more widgets from the header, the Control tab and the Setup tab, in both weights.
void TestWindow::layoutFonts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");

    QTest::newRow("header") << "ToolBarLabel" << 22 << true;
    QTest::newRow("door label") << "DoorStatusLabel" << 22 << true;
    QTest::newRow("door caption") << "Label8" << 25 << false;
    QTest::newRow("relay state") << "Relay1Status" << 20 << true;
    QTest::newRow("open time") << "OpenTimeLabel" << 24 << true;
    QTest::newRow("coop name") << "CoopNameLabel" << 20 << false;
    QTest::newRow("setup edit") << "DeviceNameEdit" << 20 << false;
}

void TestWindow::layoutFonts()
{
    QFETCH(QString, name);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);

    TTabbedForm window(loopbackSettings());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Here the pages are built while the window is already on screen, so the fonts must also be
    // right for widgets that join a visible window.
    window.buildPages(); // the Setup and Events tabs are made when first shown
    const QFont font = window.findChild<QWidget *>(name)->font();
    // pixelSize() is -1 for a font set in points, so this also proves that the size was given in
    // pixels and does not vary with the screen's resolution.
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(font.bold(), bold);
}

void TestWindow::secretFieldsAreMasked()
{
    TTabbedForm window(loopbackSettings());
    window.buildPages(); // the Setup and Events tabs are made when first shown
    for (const char *name : {"WebPasswordEdit", "VerifyWebPasswordEdit", "WifiPasswordEdit"}) {
        auto *edit = window.findChild<QLineEdit *>(name);
        // Checked before use, with the name as the message, so a missing field fails by name and
        // is not dereferenced.
        QVERIFY2(edit, name);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        // The fields start with some text, so the echo mode has characters to hide.
        QVERIFY(!edit->text().isEmpty());
    }
}

// Leaves out buildPages() on purpose of the case: selecting a tab must be enough to make its
// contents.
void TestWindow::pagesMadeWhenFirstShown()
{
    TTabbedForm window(loopbackSettings());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The tab pages themselves exist from the start, as the lookups of EventsTabItem and
    // SetupTabItem below rely on; only what is on them is missing.
    QVERIFY(!window.findChild<QWidget *>("RebootButton"));
    QVERIFY(!window.findChild<QWidget *>("TimeEdit2"));

    // Made while the window is on screen, they show with their tab.
    auto *tabs = window.findChild<QTabWidget *>("TabControl1");
    tabs->setCurrentWidget(window.findChild<QWidget *>("EventsTabItem"));
    // No events are processed between the tab change and this check, so the contents must be made
    // within the call. isVisible() also needs them shown explicitly where their parent is already
    // visible, since Qt does not show late children by itself.
    QVERIFY(window.findChild<QWidget *>("TimeEdit2")->isVisible());
    QVERIFY(window.findChild<QWidget *>("RadioButton10")->isVisible());
    tabs->setCurrentWidget(window.findChild<QWidget *>("SetupTabItem"));
    QVERIFY(window.findChild<QWidget *>("RebootButton")->isVisible());
    QVERIFY(window.findChild<QWidget *>("DateEdit1")->isVisible());
    QCOMPARE(window.findChild<QWidget *>("DeviceNameEdit")->font().pixelSize(), 20);
    // Once made, they stay: another visit makes nothing twice.
    tabs->setCurrentIndex(0);
    tabs->setCurrentWidget(window.findChild<QWidget *>("SetupTabItem"));
    QCOMPARE(window.findChildren<QWidget *>("RebootButton").size(), 1);
}

// Asks for both tool bar extension icons and for one ordinary icon, so the style must hand on the
// base style's picture in either case.
void TestWindow::toolBarOverflowIconReadWhenDrawn()
{
    DeferredIconStyle style;
    QStyle *base = style.baseStyle();
    for (const QStyle::StandardPixmap which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton,
          QStyle::SP_DialogOkButton}) {
        const QIcon icon = style.standardIcon(which);
        QVERIFY(!icon.isNull());
        // QIcon has no comparison of its own, so both icons are rendered at 16 by 16 and compared
        // as images.
        QCOMPARE(icon.pixmap(16, 16).toImage(), base->standardIcon(which).pixmap(16, 16).toImage());
    }
}

void TestWindow::listMirrorsRegistry()
{
    TTabbedForm window(loopbackSettings());
    const QString pad(22, ' ');
    QByteArray a("Alpha"), b("Beta"), empty;
    // The third argument is the door state that ends up in the row: 0 reads CLOSED, 1 reads OPEN,
    // and 7 adds no state text at all.
    window.AddCoop(a, "127.0.0.2", 0, Mac);
    window.AddCoop(b, "127.0.0.3", 1, Mac);
    window.AddCoop(empty, "127.0.0.4", 7, Mac);
    // Names are padded to 30 columns: Alpha is 5 + 25, Beta 4 + 26. An empty name is listed as
    // NewCoop, 7 + 23, and its row ends there because its door state has no text.
    QCOMPARE(rows(window),
             (QStringList{"Coop internal AP               (UNKNOWN)",
                          "Alpha" + QString(25, ' ') + " (CLOSED)",
                          "Beta" + QString(26, ' ') + " (OPEN)", "NewCoop" + QString(23, ' ')}));

    // Beta's door changes; Alpha answers again; then 14 quiet steps.
    window.AddCoop(b, "127.0.0.3", 2, Mac);
    // Alpha's second announcement falls between the two loops and restarts its quiet time. After
    // both loops Beta and NewCoop have been quiet for 5 + 10 = 15 steps and are gone, while Alpha
    // stands at 10 and stays.
    for (int step = 0; step < 5; ++step)
        window.TimeoutNonResponsiveControllers();
    window.AddCoop(a, "127.0.0.2", 0, Mac);
    for (int step = 0; step < 10; ++step)
        window.TimeoutNonResponsiveControllers();
    QCOMPARE(rows(window), (QStringList{"Coop internal AP               (UNKNOWN)",
                                        "Alpha" + QString(25, ' ') + " (CLOSED)"}));
    QCOMPARE(window.findChild<QLabel *>("Label4")->text(),
             QString("Idle - Version: ") + RoostwickVersion);
    // Five more steps bring Alpha to 15 as well. The access point's row does not age out, though
    // nothing announces it here.
    for (int step = 0; step < 5; ++step)
        window.TimeoutNonResponsiveControllers();
    QCOMPARE(rows(window), QStringList{"Coop internal AP               (UNKNOWN)"});
}

void TestWindow::selectionStaysOnItsController()
{
    TTabbedForm window(loopbackSettings());
    auto *list = window.findChild<QListWidget *>("IPListBox");
    const auto announce = [&](const char *name, const char *address, std::int8_t door) {
        QByteArray text(name);
        window.AddCoop(text, address, door, Mac);
    };
    // Uses the row number as an index into CoopList, which holds only while list and registry keep
    // the same order. The address is returned rather than the row because rows shift when a
    // controller leaves.
    const auto selectedAddress = [&] {
        const QList<QListWidgetItem *> selected = list->selectedItems();
        return selected.isEmpty()
                   ? QString()
                   : fieldText(window.CoopList.at(list->row(selected.first()))->szAddress);
    };
    // The rows are exactly what a full rebuild of the registry gives.
    const auto rebuilt = [&] {
        // Makes the expected rows straight from the registry, so comparing with rows() shows
        // whether the step-by-step updates of the list have drifted from it.
        QStringList out;
        for (qsizetype i = 0; i < window.CoopList.count(); ++i)
            out << QString::fromLocal8Bit(CoopRegistry::rowText(*window.CoopList.at(i)));
        return out;
    };

    announce("Alpha", "127.0.0.2", 0);
    announce("Beta", "127.0.0.3", 1);
    announce("Gamma", "127.0.0.4", 0);
    // Row 0 is the access point and row 1 Alpha, so row 2 is Beta at 127.0.0.3.
    list->setCurrentRow(2);
    QCOMPARE(selectedAddress(), QString("127.0.0.3"));

    // A controller appears below, one above changes its door, then the one
    // above goes quiet and leaves.
    announce("Delta", "127.0.0.5", 3);
    announce("Alpha", "127.0.0.2", 1);
    for (int step = 0; step < 15; ++step) {
        window.TimeoutNonResponsiveControllers();
        for (const char *address : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
            announce("", address, address[8] == '4' ? 2 : 1);
    }
    // What remains is the access point, Beta, Gamma and Delta. With Alpha's row gone from above
    // it, Beta moves from row 2 to row 1, and the selection must move along.
    QCOMPARE(window.CoopList.count(), 4); // Alpha gone
    QCOMPARE(rows(window), rebuilt());
    QCOMPARE(selectedAddress(), QString("127.0.0.3"));
    QCOMPARE(list->currentRow(), 1);

    // A full rebuild keeps it too.
    window.RefreshCoopList();
    QCOMPARE(selectedAddress(), QString("127.0.0.3"));

    // When the selected controller itself leaves, no row is selected, and
    // what acts on the selection does nothing.
    for (int step = 0; step < 15; ++step) {
        window.TimeoutNonResponsiveControllers();
        announce("", "127.0.0.4", 2);
    }
    QCOMPARE(rows(window), rebuilt());
    QCOMPARE(selectedAddress(), QString());
    QVERIFY(list->selectedItems().isEmpty());
    // Button1 is on the Control tab, but click() works on a button that is not on screen. With
    // nothing selected the window must stay on Welcome.
    window.findChild<QPushButton *>("Button1")->click();
    QCOMPARE(window.findChild<QTabWidget *>("TabControl1")->currentWidget()->objectName(),
             QString("WelcomeTabItem"));
}

void TestWindow::floodIsBoundedAndLeavesAtOnce()
{
    AppSettings settings = loopbackSettings();
    // The bound counts all registry entries, the access point's included.
    settings.link.maxControllers = 100;
    TTabbedForm window(settings);
    auto *list = window.findChild<QListWidget *>("IPListBox");
    auto *bar = window.findChild<QLabel *>("MessageBar");
    const auto announce = [&](const QByteArray &address) {
        QByteArray name("Flood");
        window.AddCoop(name, address, 0, Mac);
    };
    const auto rebuilt = [&] {
        QStringList out;
        for (qsizetype i = 0; i < window.CoopList.count(); ++i)
            out << QString::fromLocal8Bit(CoopRegistry::rowText(*window.CoopList.at(i)));
        return out;
    };

    // The access point's row, one real controller, then 149 invented ones.
    announce("127.0.0.2");
    // With the access point and the real controller listed, 98 of the 149 fit under the bound of
    // 100. The other 149 - 98 = 51 are the number expected in the message.
    for (int i = 0; i < 149; ++i)
        announce("127.1.0." + QByteArray::number(i));
    list->setCurrentRow(1);
    QCOMPARE(window.CoopList.count(), 100);
    QCOMPARE(list->count(), 100);
    window.TimeoutNonResponsiveControllers();
    // The accessible description is read because it holds the messages in full; the visible text
    // may be cut to the width of the bar.
    QVERIFY2(bar->accessibleDescription().contains("51 more controllers") &&
                 bar->accessibleDescription().contains("at most 100"),
             qPrintable(bar->accessibleDescription()));

    // The invented ones go quiet and leave together; the real one stays
    // listed and selected, and the list is what the registry holds.
    for (int step = 0; step < 15; ++step) {
        announce("127.0.0.2");
        window.TimeoutNonResponsiveControllers();
    }
    QCOMPARE(window.CoopList.count(), 2);
    QCOMPARE(rows(window), rebuilt());
    QCOMPARE(list->currentRow(), 1);
    // In a QListWidget the current row and the selection are separate things, so both are checked
    // after the mass removal.
    QVERIFY(list->item(1)->isSelected());
    QVERIFY2(!bar->accessibleDescription().contains("more controllers"),
             qPrintable(bar->accessibleDescription()));
}

void TestWindow::messageBarForMalformedSettings()
{
    const QString path = m_home->filePath("broken.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A section header without its closing bracket, placed after a complete [link] section, so
    // there are good lines to keep as well as a bad one to report.
    file.write(loopbackSettingsFile() + "[credentials\n");
    file.close();
    // Owner-only, because a settings file that others can read brings a message of its own, as
    // messageBarHiddenWithoutProblems shows.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    TTabbedForm window(loadSettings(path, true));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *bar = window.findChild<QLabel *>("MessageBar");
    QVERIFY(bar->isVisible());
    QVERIFY2(bar->accessibleDescription().contains(path), qPrintable(bar->accessibleDescription()));
    // As plain text, anything in a message that looks like markup, a file path for instance, is
    // shown literally.
    QCOMPARE(bar->textFormat(), Qt::PlainText);
    // The bar lies over the header and takes nothing from the tabs.
    const QWidget *barFrame = window.findChild<QWidget *>("MessageBarFrame");
    QVERIFY(barFrame->isAncestorOf(bar));
    QCOMPARE(barFrame->geometry(), window.findChild<QToolBar *>("HeaderToolBar")->geometry());
    QCOMPARE(window.findChild<QTabWidget *>("TabControl1")->geometry(), QRect(0, 48, 418, 634));
    // The lines that could be read still count.
    QCOMPARE(fieldText(window.CoopList.at(0)->szAddress), QString("127.0.4.1"));

    // The message stays until its cause is gone.
    window.findChild<QTabWidget *>("TabControl1")->setCurrentIndex(2);
    QVERIFY(bar->isVisible());
    // The message is withdrawn by the same key and subject it was posted under, and the bar
    // follows within the call, without an event loop.
    window.messages().clear(MessageKey::Setting, QStringLiteral("settings/file"));
    QVERIFY(!bar->isVisible());
}

void TestWindow::messageBarHiddenWithoutProblems()
{
    const QString path = m_home->filePath("good.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(loopbackSettingsFile());
    file.close();
    // The file holds the shared key: owner-only, or the bar says so.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    {
        // Both windows in this case read the same file and thus the same listen port; the scope
        // ends the first before the second is made.
        TTabbedForm window(loadSettings(path, true));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!window.findChild<QLabel *>("MessageBar")->isVisible());
    }

    // Adding the group's read bit is the only change to the file, so the message below can only
    // come from its permissions.
    QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ReadGroup));
    TTabbedForm window(loadSettings(path, true));
    const QString text = window.findChild<QLabel *>("MessageBar")->accessibleDescription();
    QVERIFY2(text.contains(path) && text.contains("can be read by other users"), qPrintable(text));
}

void TestWindow::messageBarMovesNothing()
{
    TTabbedForm window(loopbackSettings());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *tabs = window.findChild<QTabWidget *>("TabControl1");
    auto *bar = window.findChild<QLabel *>("MessageBar");
    auto *header = window.findChild<QLabel *>("ToolBarLabel");
    // The window, the tab control and each tab, where the window has them,
    // once the layouts have run.
    const auto places = [&] {
        QCoreApplication::processEvents();
        // Entry 0 is the window, entry 1 the tab control, and the tabs follow. All but the first
        // are mapped to window coordinates, so a shift of any parent in between shows up too.
        // Pending events run first, or a layout change still queued would go unnoticed.
        QList<QRect> out{window.geometry(), QRect(tabs->mapTo(&window, QPoint()), tabs->size())};
        const QTabBar *tabBar = tabs->tabBar();
        for (int i = 0; i < tabBar->count(); ++i)
            out << tabBar->tabRect(i).translated(tabBar->mapTo(&window, QPoint()));
        return out;
    };
    const QList<QRect> before = places();
    QCOMPARE(before.at(0).size(), QSize(418, 682));

    // One message: its line covers the header's title.
    MessageBoard &board = window.messages();
    const QString first("The UDP port 4444 is held by another program; stop it, or choose another "
                        "listen port in the settings. Roostwick keeps trying.");
    board.post(MessageKey::Listen, first);
    QCOMPARE(places(), before);
    QVERIFY(bar->isVisible());
    // childAt() returns the topmost widget at a point. Over the middle of the title that must be
    // something inside the bar's frame, which proves the bar covers the header rather than pushing
    // it aside.
    const QPoint headerMiddle = header->mapTo(&window, header->rect().center());
    QVERIFY(bar->parentWidget()->isAncestorOf(window.childAt(headerMiddle)));
    // 0x2026 is the ellipsis. Without that last character the text must be a plain beginning of
    // the message, and it must fit the label's width.
    QVERIFY2(bar->text().endsWith(QChar(0x2026)), qPrintable(bar->text()));
    QVERIFY(first.startsWith(bar->text().chopped(1)));
    QVERIFY(bar->fontMetrics().horizontalAdvance(bar->text()) <= bar->contentsRect().width());
    // With a single message there is no count. The message itself does not contain the word
    // "more", so finding it would mean a count was added.
    QVERIFY(!bar->text().contains("more"));

    // Five: the first, cut to what room is left, and how many more; the bar's
    // name for a screen reader is what it shows.
    const QStringList others{"The door history cannot be written: <b>disk</b> & co are full.",
                             "No shared key is set.", "The credentials were not saved.",
                             "A file of ours could be read by others; it is owner-only now."};
    // The messages are posted in the order of the list, and the hover text, description and popup
    // are later compared in that same order.
    board.post(MessageKey::History, QString(), others[0], MessageAction::None);
    board.post(MessageKey::Setting, QStringLiteral("settings/link/sharedKey"), others[1],
               MessageAction::Settings);
    // Keys the window itself does not take back at its next aging step.
    board.post(MessageKey::CredentialsSave, others[2]);
    board.post(MessageKey::FileTightened, others[3], others[3]);
    QCOMPARE(places(), before);
    // Five messages are on the board and one is shown, which leaves 4 for the count. The count
    // must fit too, so the message is cut shorter to make room.
    QVERIFY2(bar->text().endsWith(" (and 4 more)"), qPrintable(bar->text()));
    QVERIFY(bar->fontMetrics().horizontalAdvance(bar->text()) <= bar->contentsRect().width());
    QCOMPARE(QAccessible::queryAccessibleInterface(bar)->text(QAccessible::Name), bar->text());
    auto *action = window.findChild<QPushButton *>("MessageBarAction");
    QVERIFY(action->isVisible());
    QVERIFY(bar->parentWidget()->isAncestorOf(action));
    QCOMPARE(action->text(), QString("Settings..."));
    QCOMPARE(QAccessible::queryAccessibleInterface(action)->text(QAccessible::Name),
             action->text());
    QVERIFY(!bar->geometry().intersects(action->geometry()));

    // On hover, all of them, markup shown as the text it is.
    const QStringList all = QStringList{first} + others;
    // The tooltip is HTML, so it is turned back into plain text before comparing. Had
    // "<b>disk</b>" not been escaped, the tags would vanish here and the comparison fail.
    QTextDocument hover;
    hover.setHtml(bar->toolTip());
    QCOMPARE(hover.toPlainText().split(u'\n', Qt::SkipEmptyParts), all);
    QCOMPARE(bar->accessibleDescription(), all.join(u'\n'));

    // A click lists all of them; Escape closes the list.
    QTest::mouseClick(bar, Qt::LeftButton);
    // The popup is a child of the window, found by type. The same pointers to it and its list are
    // used after Escape below, so closing must hide the popup and not delete it.
    auto *popup = window.findChild<MessageListPopup *>();
    QVERIFY(popup);
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QCOMPARE(popup->messages(), all);
    auto *list = popup->findChild<QListWidget *>("MessageList");
    QCOMPARE(list->count(), all.size());
    QCOMPARE(list->item(1)->text(), others[0]);
    // It follows the board while open.
    board.clear(MessageKey::CredentialsSave);
    // The open popup changes as soon as the board does. Four messages are left, so the bar now
    // counts 3 more.
    QCOMPARE(popup->messages().size(), all.size() - 1);
    QVERIFY2(bar->text().endsWith(" (and 3 more)"), qPrintable(bar->text()));
    QTest::keyClick(list, Qt::Key_Escape);
    QVERIFY(!popup->isVisible());
    // From the keyboard too.
    bar->setFocus();
    // Key events are sent to the bar itself, so it must accept the focus and treat Return like a
    // click.
    QTest::keyClick(bar, Qt::Key_Return);
    QVERIFY(popup->isVisible());
    QTest::keyClick(list, Qt::Key_Escape);
    QVERIFY(!popup->isVisible());
    QCOMPARE(places(), before);

    // Withdrawn, the bar goes and the header's title is there again.
    board.clear(MessageKey::Listen);
    // A message posted with a subject needs that subject to be cleared, as the two calls below do;
    // History was posted with an empty one, so its key is enough.
    board.clear(MessageKey::History);
    board.clear(MessageKey::Setting, QStringLiteral("settings/link/sharedKey"));
    board.clear(MessageKey::FileTightened, others[3]);
    QVERIFY(board.isEmpty());
    QCOMPARE(places(), before);
    QVERIFY(!bar->isVisible());
    QVERIFY(!action->isVisible());
    // The hover text must go as well, or it would still list messages that have been withdrawn.
    QVERIFY(bar->toolTip().isEmpty());
    QVERIFY(header->isVisible());
}

// An address that cannot be used gives no access point row at all, rather than a row with a wrong
// address, and the message names the setting.
void TestWindow::unusableAccessPointAddress()
{
    const QString path = m_home->filePath("ap.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The address has three parts instead of four. The file sets neither port nor key, so other
    // messages may be present; the check below therefore looks only for the name of this setting.
    file.write("[link]\ndiscoveryAddress=127.255.255.255\naccessPointAddress=192.168.4\n");
    file.close();

    TTabbedForm window(loadSettings(path, true));
    QVERIFY(rows(window).isEmpty());
    const QString text = window.findChild<QLabel *>("MessageBar")->accessibleDescription();
    QVERIFY2(text.contains("link/accessPointAddress"), qPrintable(text));
}

// The value is handed to the child in its environment, and runExitChild chooses its way out by it.
void TestWindow::exitEndsProcessWithZero_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Exit button") << QString("exit");
    QTest::newRow("tray's Quit") << QString("quit");
}

void TestWindow::exitEndsProcessWithZero()
{
    // The window runs in a child process (this program, see main below),
    // which clicks Exit, or chooses Quit in the tray menu, after listing a
    // controller.
    QFETCH(QString, how);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ROOSTWICK_TEST_CHILD", how);
    // Points the child's runtime folder into this case's home, so the child finds no other
    // program's entry there and the folder can be inspected afterwards.
    env.insert("XDG_RUNTIME_DIR", m_home->path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(20000));
    // Checked before the exit code, which has no meaning after a crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QByteArray output = child.readAllStandardOutput();
    // An exit code of 0 alone would not show that the child got as far as its button or menu; this
    // line is printed just before it.
    QVERIFY2(output.contains("ending by " + how.toLatin1()), "the child never got to the end");
    // Whole lines are compared, because the opposite answer, "not named in the runtime folder",
    // contains this text. It also proves the runtime file was there before the check that the
    // folder is empty.
    QVERIFY2(output.split('\n').contains("named in the runtime folder"), output.constData());
    // Exit ends the process at once, and still removes the runtime file.
    QVERIFY(QDir(m_home->filePath("roostwick")).isEmpty());
}

// Wrong usage ends with code 2, for an unknown option and for a stray argument alike. The output
// column is a part to look for, except for the version.
void TestWindow::programCommandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("1.00b7\n");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("--config FILE");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << QByteArray("'bogus'");
    QTest::newRow("stray argument") << QStringList{"extra"} << 2 << QByteArray("extra");
}

void TestWindow::programCommandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    QProcess program;
    program.start(ROOSTWICK_BINARY, arguments);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitCode(), exitCode);
    // Both streams are joined, so the case does not depend on which of them a message goes to.
    const QByteArray printed = program.readAllStandardOutput() + program.readAllStandardError();
    QVERIFY2(printed.contains(output), printed.constData());
    // The version must be the entire output, with nothing else on either stream, so that a script
    // can read it.
    if (arguments == QStringList{"--version"})
        QCOMPARE(printed, output);
}

void TestWindow::programStartsWithBrokenSettings()
{
    // Where the program's discovery requests arrive.
    QUdpSocket controller;
    QVERIFY(controller.bind(QHostAddress::AnyIPv4, 0));
    const QString path = m_home->filePath("broken.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Both added lines fall into the [link] section: one is no key and value at all, the other
    // gives a word where a port number belongs.
    file.write(loopbackSettingsFile(controller.localPort()) + "garbage line\nlistenPort=many\n");
    file.close();

    QProcess program;
    // The program's output goes straight to that of the test, so what it reports about the bad
    // file can be seen in the log.
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(ROOSTWICK_BINARY, {"--config", path, "-platform", "offscreen"});
    QVERIFY(program.waitForStarted());
    // Still running after start-up: a bad settings file never stops it. Its
    // first discovery request comes once the window is up and its link cycles.
    QTRY_VERIFY_WITH_TIMEOUT(
        controller.hasPendingDatagrams() || program.state() != QProcess::Running, 30000);
    // The wait above also ends when the program stops, so this check tells a request from an early
    // exit.
    QCOMPARE(program.state(), QProcess::Running);
    QCOMPARE(controller.receiveDatagram().data(), Wire::discoveryRequest());
    QVERIFY(QFileInfo(m_home->filePath("data/Roostwick")).isDir());
    // Nobody is there to click Exit, so the program is killed. Waiting for it afterwards lets the
    // process end before its QProcess object is destroyed.
    program.kill();
    program.waitForFinished();
}

namespace {

// `how`: "exit" clicks the Exit button, "quit" chooses Quit in the tray menu.
int runExitChild(QApplication &app, const QString &how)
{
    // Sets up the global forms, lists one controller and then leaves by the chosen way. The main
    // form comes first because the address form is constructed with it. Neither is deleted here,
    // as the process is expected to end inside the event loop.
    const AppSettings settings = loopbackSettings();
    TabbedForm = new TTabbedForm(settings);
    IPAddressForm = new TIPAddressForm(TabbedForm);
    QByteArray name("Alpha");
    TabbedForm->AddCoop(name, "127.0.0.2", 1, Mac);
    TabbedForm->show();
    // A zero timer fires once app.exec() runs, so the click or menu choice arrives inside a live
    // event loop. The port and the choice are captured by value.
    QTimer::singleShot(0, [port = settings.link.listenPort, how] {
        // Listening, the window names itself for a network check.
        const QList<RuntimeEntry> running = readRuntimeFiles();
        // Exactly one entry, with this process's id and the port from its settings: an entry left
        // by another process would not pass.
        const bool named = running.size() == 1 &&
                           running[0].pid == QCoreApplication::applicationPid() &&
                           running[0].listenPort == port;
        // puts() ends the text with a newline, which the parent needs to find it as a line of its
        // own.
        std::puts(named ? "named in the runtime folder" : "not named in the runtime folder");
        std::printf("ending by %s\n", qPrintable(how));
        // Output to a pipe is buffered, and a process that ends at once may not flush it. Without
        // this call the parent could miss both lines.
        std::fflush(stdout);
        if (how == QLatin1String("quit"))
            TabbedForm->coopTray()->quitAction()->trigger();
        else
            QTest::mouseClick(TabbedForm->findChild<QPushButton *>("Button2"), Qt::LeftButton);
    });
    app.exec();
    // Reached only if the event loop returns. The parent expects 0, so this value shows that Exit
    // or Quit merely left the loop without ending the process.
    return 3; // the program did not end
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Decided before any test object exists: the child started by exitEndsProcessWithZero is this
    // same executable, and running the cases there would start children without end.
    if (const QString child = qEnvironmentVariable("ROOSTWICK_TEST_CHILD"); !child.isEmpty())
        return runExitChild(app, child);
    TestWindow test;
    // Records the source directory for Qt Test's lookup of test data files.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window.moc"
