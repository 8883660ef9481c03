/*
 * Checks the tray menu, its picture and the way from a menu entry back to the main window. The
 * first cases give CoopTray a bare widget and hand-made summaries. The later ones drive a whole
 * TTabbedForm through AddCoop() and TimeoutNonResponsiveControllers() and wait for the menu to
 * follow, since the window passes list changes on after a delay. A menu is always there to be
 * read, whereas the icon depends on the desktop.
 */
#include "app/coop_tray.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"
#include "tests/support/loopback_settings.h"
#include "tests/support/temporary_home.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

namespace {

// Returns the raw texts in menu order without the separators. A literal '&' therefore appears
// doubled, as in "Hens && Co".
QStringList entries(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            out << action->text();
    return out;
}

// Returns the first match, or null when there is none. Some callers dereference the result at
// once, so they have to know, or wait until, the entry exists.
QAction *entryStartingWith(const QMenu *menu, const QString &start)
{
    for (QAction *action : menu->actions())
        if (action->text().startsWith(start))
            return action;
    return nullptr;
}

// Samples one background pixel, (16, 2) in an image of 32 by 32, so that pictures can be compared
// by colour without depending on how the text is drawn.
QColor topMiddle(const QIcon &icon)
{
    const QImage image = icon.pixmap(32, 32).toImage();
    // Above the text, inside the rounded corners.
    return image.pixelColor(image.width() / 2, 2);
}

} // namespace

class TestTrayIcon : public QObject
{
    Q_OBJECT
private slots:
    void entriesWithOrWithoutTray();
    void showWindowEntry();
    void pictureSaysAllClosed();
    void windowFeedsTheTray();
    void entryPicksAsItsRowDoes_data();
    void entryPicksAsItsRowDoes();
};

void TestTrayIcon::entriesWithOrWithoutTray()
{
    QWidget window;
    CoopTray tray(&window);
    // The icon exists exactly where the desktop has a tray; the offscreen
    // platform has none, and nothing fails there.
    QCOMPARE(tray.trayIcon() != nullptr, QSystemTrayIcon::isSystemTrayAvailable());

    // This summary is filled by hand, so its parts have to agree here: 3 coops are 2 closed and 1
    // open, with one line and one address for each of them.
    TraySummary summary;
    summary.coops = 3;
    summary.closed = 2;
    summary.open = 1;
    summary.lines = QStringList{QStringLiteral("A: closed"), QStringLiteral("Hens & Co: closed"),
                                QStringLiteral("C: open")};
    summary.addresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    tray.show(summary);
    // A name's '&' is shown, not taken for the mark of a key.
    QCOMPARE(entries(tray.menu()),
             (QStringList{QStringLiteral("3 coops: 2 closed, 1 open"),
                          QStringLiteral("1 door is not closed"), QStringLiteral("A: closed"),
                          QStringLiteral("Hens && Co: closed"), QStringLiteral("C: open"),
                          QStringLiteral("Farm..."), QStringLiteral("History..."),
                          QStringLiteral("Settings..."), QStringLiteral("Network check..."),
                          QStringLiteral("Show window"), QStringLiteral("Quit")}));
    QVERIFY(entryStartingWith(tray.menu(), QStringLiteral("Hens"))->isEnabled());
    // The heading only informs and cannot be picked, unlike the coop entries.
    QVERIFY(!entryStartingWith(tray.menu(), QStringLiteral("3 coops"))->isEnabled());
    if (tray.trayIcon())
        QCOMPARE(tray.trayIcon()->toolTip(), summary.toolTip());
}

void TestTrayIcon::showWindowEntry()
{
    QWidget window;
    CoopTray tray(&window);
    QVERIFY(!window.isVisible());
    tray.showWindowAction()->trigger();
    QVERIFY(window.isVisible());
    QVERIFY(tray.menu()->actions().contains(tray.showWindowAction()));
}

void TestTrayIcon::pictureSaysAllClosed()
{
    TraySummary none;
    TraySummary closed;
    closed.coops = 2;
    closed.closed = 2;
    // Starts from the all-closed summary and moves one door from closed to open, so the total
    // stays 2.
    TraySummary open = closed;
    open.closed = 1;
    open.open = 1;
    const QColor grey = topMiddle(CoopTray::pictureOf(none));
    const QColor green = topMiddle(CoopTray::pictureOf(closed));
    const QColor orange = topMiddle(CoopTray::pictureOf(open));
    // The colours are compared by which channel is stronger, not by exact values, so a shade can
    // change without breaking the test.
    QVERIFY(green.green() > green.red());
    QVERIFY(orange.red() > orange.green());
    QCOMPARE(grey.red(), grey.green());
    // The text on it carries the same news for those who do not see colours.
    QCOMPARE(closed.badge(), QStringLiteral("OK"));
    QCOMPARE(open.badge(), QStringLiteral("1"));
}

void TestTrayIcon::windowFeedsTheTray()
{
    WindowPacing pacing;
    // A short interval lets the QTRY checks below, which poll while the event loop runs, see the
    // new menu soon.
    pacing.coopWatchers = std::chrono::milliseconds(20);
    TTabbedForm window(loopbackSettings(), pacing);
    // The seeded access point has not answered: it does not count.
    QCOMPARE(entries(window.coopTray()->menu()).first(), QStringLiteral("No coops"));

    // Both coops are given the same MAC here and are still counted as two, each with its own door.
    const std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    QByteArray name("North");
    window.AddCoop(name, "127.0.0.20", DoorClosed, mac);
    name = "South";
    window.AddCoop(name, "127.0.0.21", DoorOpen, mac);
    // The tray hears of the list at most once an interval.
    QTRY_COMPARE(entries(window.coopTray()->menu()).mid(0, 2),
                 (QStringList{QStringLiteral("2 coops: 1 closed, 1 open"),
                              QStringLiteral("1 door is not closed")}));
    // Adding an address that is already listed updates its row, so the total stays at 2 while
    // South goes from open to closed.
    name = "South";
    window.AddCoop(name, "127.0.0.21", DoorClosed, mac);
    QTRY_COMPARE(
        entries(window.coopTray()->menu()).mid(0, 2),
        (QStringList{QStringLiteral("2 coops: 2 closed"), QStringLiteral("Every door is closed")}));
    // Five discovery replies missed in a row: counted apart, their last
    // states no longer news; an answer counts it with its door again.
    for (int i = 0; i < 6; ++i)
        window.TimeoutNonResponsiveControllers();
    QTRY_COMPARE(entries(window.coopTray()->menu()).mid(0, 2),
                 (QStringList{QStringLiteral("2 coops: 2 not answering"),
                              QStringLiteral("2 coops are not answering")}));
    // One answer brings North back as closed, while South stays among those not answering. North's
    // count of missed replies starts afresh here, which is why the next loop runs for the full
    // FreshTimeout.
    name = "North";
    window.AddCoop(name, "127.0.0.20", DoorClosed, mac);
    QTRY_COMPARE(entries(window.coopTray()->menu()).first(),
                 QStringLiteral("2 coops: 1 closed, 1 not answering"));
    // Every row but the access point's ages out.
    for (int i = 0; i < CoopRegistry::FreshTimeout; ++i)
        window.TimeoutNonResponsiveControllers();
    QTRY_COMPARE(entries(window.coopTray()->menu()).first(), QStringLiteral("No coops"));
}

void TestTrayIcon::entryPicksAsItsRowDoes_data()
{
    QTest::addColumn<bool>("sameMac");
    QTest::newRow("controller of its own") << false;
    QTest::newRow("MAC claimed by another address") << true;
}

// Picks South from the tray of a window still hidden. The entry has to show the window and select
// South's row in both cases, but South is only opened when its MAC is its own.
void TestTrayIcon::entryPicksAsItsRowDoes()
{
    QFETCH(bool, sameMac);
    TemporaryHome home;
    QVERIFY(home.isValid());
    // The folders have to be redirected before the window is made, so that whatever it reads or
    // writes from then on lies in the temporary home.
    home.use();
    WindowPacing pacing;
    pacing.coopWatchers = std::chrono::milliseconds(20);
    TTabbedForm window(loopbackSettings(), pacing);
    TabbedForm = &window;
    // Declared after the window, so it runs before the window is destroyed and the global never
    // points to a dead form, even when a check returns early.
    const auto forget = qScopeGuard([] { TabbedForm = nullptr; });
    const std::uint8_t north[6] = {1, 2, 3, 4, 5, 6};
    const std::uint8_t south[6] = {1, 2, 3, 4, 5, 7};
    QByteArray name("North");
    window.AddCoop(name, "127.0.0.20", DoorClosed, north);
    name = "South";
    // With sameMac, South answers from a second address with the MAC already listed for North;
    // otherwise the two differ in the last byte.
    window.AddCoop(name, "127.0.0.21", DoorOpen, sameMac ? north : south);
    // The menu follows the list with a delay, and the entry is dereferenced below, so the test
    // waits for it here.
    QTRY_VERIFY(entryStartingWith(window.coopTray()->menu(), QStringLiteral("South:")));
    auto *list = window.findChild<QListWidget *>("IPListBox");
    list->setCurrentRow(1);
    QVERIFY(!window.isVisible());

    entryStartingWith(window.coopTray()->menu(), QStringLiteral("South:"))->trigger();
    QVERIFY(window.isVisible());
    // The list box and CoopList use the same row numbers, so the index of the address is the row
    // expected to be current.
    QCOMPARE(list->currentRow(), int(window.CoopList.indexOf("127.0.0.21")));
    const QString address = window.findChild<QLabel *>("IPAddressLabel")->text();
    const QWidget *tab = window.findChild<QTabWidget *>("TabControl1")->currentWidget();
    if (sameMac) {
        // Nothing is signed in to before the user has said which one it is.
        QVERIFY(window.identityQuestion());
        QVERIFY(window.identityQuestion()->isVisible());
        QCOMPARE(address, QStringLiteral("0.0.0.0"));
        QCOMPARE(tab->objectName(), QStringLiteral("WelcomeTabItem"));
    } else {
        QVERIFY(!window.identityQuestion());
        QCOMPARE(address, QStringLiteral("127.0.0.21"));
        QCOMPARE(window.findChild<QLabel *>("CoopNameLabel")->text(), QStringLiteral("South"));
        QCOMPARE(tab->objectName(), QStringLiteral("ControlTabItem"));
    }
}

QTEST_MAIN(TestTrayIcon)
#include "tst_tray_icon.moc"
