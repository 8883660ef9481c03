#include "app/desktop_notifier.h"

#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent) {}

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus)
{}

const QDBusConnection &DesktopNotifier::bus() const
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

QDBusMessage DesktopNotifier::notifyMessage(const DoorAlert &alert)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.roostwick.Roostwick"));
    // A door left open at night, or anything else the night watch found,
    // matters more than a door that moved.
    const bool critical =
        alert.kind == AlertKind::DoorOpenLate || alert.kind == AlertKind::WatchJudgement;
    const uchar urgency = critical ? 2 : 1;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency));
    message << QStringLiteral("Roostwick") << uint(0) << QStringLiteral("roostwick") << alert.title
            << alert.body.toHtmlEscaped() << QStringList() << hints << int(-1);
    return message;
}

bool DesktopNotifier::notify(const DoorAlert &alert)
{
    if (!bus().isConnected())
        return false;
    // The reply (the notification's id, or an error where no server runs) is
    // of no use: fire and forget, never a blocking call.
    bus().asyncCall(notifyMessage(alert));
    return true;
}
