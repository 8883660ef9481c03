#pragma once

#include "core/alerts/tray_summary.h"

#include <QIcon>
#include <QObject>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The tray icon: its tooltip and menu sum up the listed controllers' doors,
// its picture says whether every door is closed (green with "OK", orange
// with the number of doors not closed, grey with "?"), and its menu picks a
// listed controller, opens the history, the settings and the network check,
// shows the window and ends the program. Where the desktop has no tray only
// the menu exists, unseen.
class CoopTray : public QObject
{
    Q_OBJECT
public:
    // How many controller lines the menu lists before "and N more".
    static constexpr int MenuLines = 20;

    explicit CoopTray(QWidget *window, QObject *parent = nullptr);
    ~CoopTray() override;

    void show(const TraySummary &summary);

    // Null where the desktop has no tray.
    QSystemTrayIcon *trayIcon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }
    QAction *showWindowAction() const { return m_showWindow; }
    // "Network check...": the window opens the check when it is triggered.
    QAction *networkCheckAction() const { return m_networkCheck; }
    // "Settings...": the window opens its settings dialog.
    QAction *settingsAction() const { return m_settings; }
    // "History...": the window opens the door history.
    QAction *historyAction() const { return m_history; }
    // "Farm...": the window opens the Farm window.
    QAction *farmAction() const { return m_farm; }
    // "Quit": the window ends the program as its Exit button does.
    QAction *quitAction() const { return m_quit; }

    static QIcon pictureOf(const TraySummary &summary);

signals:
    // A controller's line in the menu was chosen, and the window shown: the
    // window picks the controller listed at `address` as a double click on
    // its row does.
    void coopChosen(const QByteArray &address);

private:
    void showWindow();

    QWidget *m_window;
    QMenu *m_menu;
    QAction *m_showWindow;
    QAction *m_networkCheck;
    QAction *m_settings;
    QAction *m_history;
    QAction *m_farm;
    QAction *m_quit;
    QSystemTrayIcon *m_icon = nullptr;
};
