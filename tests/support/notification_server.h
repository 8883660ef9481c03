#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

// A session bus of the test's own (dbus-daemon) with a notification server
// on it that keeps what it was asked to show, so that a window's desktop
// notifications can be read where they arrive. start() points this
// process's session bus there: call it before anything asks for the session
// bus.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown
    {
        QString summary;
        QString body;
        QVariantMap hints;
    };

    NotificationServer();
    ~NotificationServer() override;

    // False, with the reason in `why`, when dbus-daemon is missing or the
    // service cannot be registered.
    bool start(QString *why);
    const QList<Shown> &shown() const { return m_shown; }

public slots:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int expireTimeout);
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

signals:
    void notified();

private:
    QProcess m_daemon;
    std::optional<QDBusConnection> m_bus;
    QList<Shown> m_shown;
};
