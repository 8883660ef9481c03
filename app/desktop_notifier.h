#pragma once

#include "core/alerts/door_alerts.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <optional>

// Shows alerts as freedesktop notifications (org.freedesktop.Notifications on
// the session bus). Where there is no session bus or no notification server
// it stays silent: the calls are asynchronous and their errors are dropped,
// so a missing server never blocks or bothers the window.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    // On the session bus, connected when first needed: a window that has
    // nothing to say does not start the bus's thread and library at start-up.
    explicit DesktopNotifier(QObject *parent = nullptr);
    DesktopNotifier(const QDBusConnection &bus, QObject *parent);

    // Whether notifications can be sent at all (a session bus is connected).
    bool hasBus() const { return bus().isConnected(); }
    // Sends `alert`; false when there is no bus to send it on.
    bool notify(const DoorAlert &alert);

    // The Notify call for `alert`. The body is escaped: servers read it as
    // markup, and names come from the network.
    static QDBusMessage notifyMessage(const DoorAlert &alert);

private:
    const QDBusConnection &bus() const;

    mutable std::optional<QDBusConnection> m_bus;
};
