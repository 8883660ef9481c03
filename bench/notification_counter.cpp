// A stand-in notification server for the flood benchmark: owns
// org.freedesktop.Notifications on the session bus it is given (a private
// bus the benchmark starts), answers every Notify with a new id, as a
// desktop's server does, and writes one line per notification to standard
// output, so that the benchmark can count what the window raised without
// anything in the window taking part.
//
//   DBUS_SESSION_BUS_ADDRESS=... bench_notification_counter
//
// Prints "ready" once it owns the name, then
// "notify | <summary> | <start of the body>" per call, each line flushed
// at once, so that SIGTERM loses nothing.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace {

class NotificationCounter : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    using QObject::QObject;

public slots:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                             const QString &summary, const QString &body,
                             const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(appName)
        Q_UNUSED(replacesId)
        Q_UNUSED(appIcon)
        Q_UNUSED(actions)
        Q_UNUSED(hints)
        Q_UNUSED(timeout)
        // The body can name thousands of controllers; its start is enough.
        const QString start = body.left(120).replace(QLatin1Char('\n'), QLatin1Char(' '));
        std::printf("notify | %s | %s%s\n", summary.toUtf8().constData(),
                    start.toUtf8().constData(), body.size() > start.size() ? "..." : "");
        std::fflush(stdout);
        return ++m_lastId;
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    Q_SCRIPTABLE void CloseNotification(uint id) { Q_UNUSED(id) }
    Q_SCRIPTABLE QString GetServerInformation(QString &vendor, QString &version,
                                              QString &protocolVersion)
    {
        vendor = QStringLiteral("roostwick bench");
        version = QStringLiteral("1");
        protocolVersion = QStringLiteral("1.2");
        return QStringLiteral("bench_notification_counter");
    }

private:
    uint m_lastId = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "bench_notification_counter: no session bus: %s\n",
                     bus.lastError().message().toUtf8().constData());
        return 1;
    }
    NotificationCounter counter;
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &counter,
                            QDBusConnection::ExportScriptableSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        std::fprintf(stderr, "bench_notification_counter: cannot own the name: %s\n",
                     bus.lastError().message().toUtf8().constData());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "notification_counter.moc"
