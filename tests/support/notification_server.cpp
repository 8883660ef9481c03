/*
 * Runs a private dbus-daemon and answers on it as the desktop's notification service, keeping what
 * it is asked to show. start() launches the daemon, reads the address it prints, puts that address
 * in the environment and only then offers the object and the service name on a named connection of
 * its own. Calls to Notify() are delivered by the event loop, so a test has to let it run before
 * it reads shown().
 */
#include "tests/support/notification_server.h"

#include <QDBusConnectionInterface>

namespace {

const QString ServerConnection = QStringLiteral("test-notification-server");

} // namespace

NotificationServer::NotificationServer() = default;

NotificationServer::~NotificationServer()
{
    if (m_bus)
        QDBusConnection::disconnectFromBus(ServerConnection);
    m_daemon.kill();
    m_daemon.waitForFinished();
}

bool NotificationServer::start(QString *why)
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted() || !m_daemon.waitForReadyRead()) {
        *why = QStringLiteral("dbus-daemon did not start: %1").arg(m_daemon.errorString());
        return false;
    }
    const QByteArray address = m_daemon.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    m_bus = QDBusConnection::connectToBus(QString::fromLatin1(address), ServerConnection);
    if (!m_bus->isConnected() ||
        !m_bus->registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                               QDBusConnection::ExportAllSlots) ||
        !m_bus->registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        *why = QStringLiteral("the notification service cannot be offered: %1")
                   .arg(m_bus->lastError().message());
        return false;
    }
    return true;
}

uint NotificationServer::Notify(const QString &, uint, const QString &, const QString &summary,
                                const QString &body, const QStringList &, const QVariantMap &hints,
                                int)
{
    m_shown.append({summary, body, hints});
    emit notified();
    // The count after the append serves as the id: 1 for the first call, so it is never 0.
    return uint(m_shown.size());
}
