/*
 * Builds the tray icon and its menu, and refills both from each TraySummary handed to show(). The
 * fixed actions are made once and live as long as the tray object, while the summary's own lines
 * are made anew on every call. Choosing a controller's line shows the window and then emits
 * coopChosen.
 */
#include "app/coop_tray.h"

#include <QAction>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

// The actions are children of this object and not of the menu, so that emptying the menu in show()
// leaves them alive.
CoopTray::CoopTray(QWidget *window, QObject *parent)
    : QObject(parent), m_window(window), m_menu(new QMenu(window)),
      m_showWindow(new QAction(QStringLiteral("Show window"), this)),
      m_networkCheck(new QAction(QStringLiteral("Network check..."), this)),
      m_settings(new QAction(QStringLiteral("Settings..."), this)),
      m_history(new QAction(QStringLiteral("History..."), this)),
      m_farm(new QAction(QStringLiteral("Farm..."), this)),
      m_quit(new QAction(QStringLiteral("Quit"), this))
{
    m_menu->setObjectName(QStringLiteral("CoopTrayMenu"));
    connect(m_showWindow, &QAction::triggered, this, &CoopTray::showWindow);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon = new QSystemTrayIcon(this);
        m_icon->setContextMenu(m_menu);
        connect(m_icon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    if (reason == QSystemTrayIcon::Trigger ||
                        reason == QSystemTrayIcon::DoubleClick)
                        showWindow();
                });
    }
    // An empty summary fills the menu and gives the icon its picture and tooltip before it first
    // appears.
    show(TraySummary{});
    if (m_icon)
        m_icon->show();
}

CoopTray::~CoopTray() = default;

void CoopTray::show(const TraySummary &summary)
{
    // Deletes the lines the menu owns, along with their connections. The fixed actions have
    // another parent, survive this and are added again below.
    m_menu->clear();
    m_menu->addAction(summary.text())->setEnabled(false);
    m_menu->addAction(summary.verdict())->setEnabled(false);
    if (!summary.lines.isEmpty()) {
        m_menu->addSeparator();
        // With 23 lines the menu lists 20 and ends with "and 3 more".
        const qsizetype shown = std::min<qsizetype>(summary.lines.size(), MenuLines);
        for (qsizetype i = 0; i < shown; ++i) {
            // A name may hold '&', which a menu takes for the mark of a key.
            QAction *line = m_menu->addAction(
                QString(summary.lines[i]).replace(QLatin1Char('&'), QLatin1String("&&")));
            // Lines and addresses pair up by index. A line past the last address has nothing to
            // pick and is greyed.
            if (i >= summary.addresses.size()) {
                line->setEnabled(false);
                continue;
            }
            // The address is captured by value: `summary` is only a reference and may be gone when
            // the line is clicked.
            connect(line, &QAction::triggered, this, [this, address = summary.addresses[i]] {
                showWindow();
                emit coopChosen(address);
            });
        }
        if (summary.lines.size() > shown)
            m_menu->addAction(QStringLiteral("and %1 more").arg(summary.lines.size() - shown))
                ->setEnabled(false);
    }
    m_menu->addSeparator();
    m_menu->addAction(m_farm);
    m_menu->addAction(m_history);
    m_menu->addAction(m_settings);
    m_menu->addAction(m_networkCheck);
    m_menu->addAction(m_showWindow);
    m_menu->addSeparator();
    m_menu->addAction(m_quit);

    if (m_icon) {
        m_icon->setToolTip(summary.toolTip());
        m_icon->setIcon(pictureOf(summary));
    }
}

QIcon CoopTray::pictureOf(const TraySummary &summary)
{
    // No coops is tested first, so an empty list is grey whatever allClosed() answers for it.
    const QColor fill = summary.coops == 0    ? QColor(0x75, 0x75, 0x75)
                        : summary.allClosed() ? QColor(0x2e, 0x7d, 0x32)
                                              : QColor(0xe6, 0x5c, 0x00);
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(0, 0, size, size), size / 5.0, size / 5.0);
        QFont font;
        font.setBold(true);
        const QString badge = summary.badge();
        // Longer badges get smaller type to fit the square: at 32 pixels one character is 20 high,
        // two are 16, three or more 12.
        font.setPixelSize(badge.size() > 2   ? size * 3 / 8
                          : badge.size() > 1 ? size / 2
                                             : size * 5 / 8);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, badge);
        // The painter must let go of the pixmap before the icon takes a copy of it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void CoopTray::showWindow()
{
    // Brings back a hidden or minimised window; raise() and activateWindow() then ask for it to be
    // on top and in focus.
    m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
}
