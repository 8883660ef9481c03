#include "app/coop_tray.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"
#include "tests/support/loopback_settings.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

namespace {

QStringList entries(const QMenu *menu)
{
    QStringList out;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            out << action->text();
    return out;
}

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
};

void TestTrayIcon::entriesWithOrWithoutTray()
{
    QWidget window;
    CoopTray tray(&window);
    // The icon exists exactly where the desktop has a tray; the offscreen
    // platform has none, and nothing fails there.
    QCOMPARE(tray.trayIcon() != nullptr, QSystemTrayIcon::isSystemTrayAvailable());

    TraySummary summary;
    summary.coops = 3;
    summary.closed = 2;
    summary.open = 1;
    summary.lines = QStringList{QStringLiteral("A: closed"), QStringLiteral("B: closed"),
                                QStringLiteral("C: open")};
    tray.show(summary);
    QCOMPARE(entries(tray.menu()),
             (QStringList{QStringLiteral("3 coops: 2 closed, 1 open"),
                          QStringLiteral("1 door is not closed"), QStringLiteral("A: closed"),
                          QStringLiteral("B: closed"), QStringLiteral("C: open"),
                          QStringLiteral("History..."), QStringLiteral("Settings..."),
                          QStringLiteral("Network check..."), QStringLiteral("Show window")}));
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
    TraySummary open = closed;
    open.closed = 1;
    open.open = 1;
    const QColor grey = topMiddle(CoopTray::pictureOf(none));
    const QColor green = topMiddle(CoopTray::pictureOf(closed));
    const QColor orange = topMiddle(CoopTray::pictureOf(open));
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
    pacing.coopWatchers = std::chrono::milliseconds(20);
    TTabbedForm window(loopbackSettings(), pacing);
    // The seeded access point has not answered: it does not count.
    QCOMPARE(entries(window.coopTray()->menu()).first(), QStringLiteral("No coops"));

    const std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    QByteArray name("North");
    window.AddCoop(name, "127.0.0.20", DoorClosed, mac);
    name = "South";
    window.AddCoop(name, "127.0.0.21", DoorOpen, mac);
    // The tray hears of the list at most once an interval.
    QTRY_COMPARE(entries(window.coopTray()->menu()).mid(0, 2),
                 (QStringList{QStringLiteral("2 coops: 1 closed, 1 open"),
                              QStringLiteral("1 door is not closed")}));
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
    name = "North";
    window.AddCoop(name, "127.0.0.20", DoorClosed, mac);
    QTRY_COMPARE(entries(window.coopTray()->menu()).first(),
                 QStringLiteral("2 coops: 1 closed, 1 not answering"));
    // Every row but the access point's ages out.
    for (int i = 0; i < CoopRegistry::FreshTimeout; ++i)
        window.TimeoutNonResponsiveControllers();
    QTRY_COMPARE(entries(window.coopTray()->menu()).first(), QStringLiteral("No coops"));
}

QTEST_MAIN(TestTrayIcon)
#include "tst_tray_icon.moc"
