#pragma once

// Runs the real roostwick-cli in a temporary home, next to the real
// roostwick-sim, on loopback. No Secret Service is reachable from the
// client's session, as from a cron job.

#include "tests/support/temporary_home.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

inline constexpr char SimKey[] = "k3y-for-t3sts!AZ";
// Differs from SimKey in its first characters, which the credentials use.
inline constexpr char WrongKey[] = "Zk3y-for-t3sts!A";
inline constexpr char FactoryPassword[] = "Fact0ry-Pw";

struct CliRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    QJsonDocument json() const { return QJsonDocument::fromJson(out); }
    // For QVERIFY2.
    QByteArray shown() const;
};

// A temporary home for the client and a free UDP port for its replies.
class CliHome
{
public:
    bool open();

    QString path() const { return m_dir->path(); }
    QString dataFolder() const;
    quint16 listenPort() const { return m_listenPort; }
    // The home's environment, for another program of ours started in it.
    QProcessEnvironment environment() const { return m_dir->environment(); }

    // The client's settings file: discovery on loopback, requests to
    // `controllerPort`, replies on listenPort(). Extra lines go at the end
    // of [link] or as their own sections.
    QString writeSettings(const QString &name, quint16 controllerPort,
                          const QByteArray &sharedKey = SimKey, const QByteArray &keyStore = "file",
                          const QByteArray &extraLink = {});

    // Runs the client to its end with `input` on standard input.
    CliRun run(const QStringList &arguments, const QByteArray &input = {}) const;
    // Stores user name and password for `mac` through the client itself.
    bool storeCredentials(const QString &settings, const QString &mac,
                          const QByteArray &password = FactoryPassword,
                          const QByteArray &user = "admin") const;

private:
    std::unique_ptr<TemporaryHome> m_dir;
    quint16 m_listenPort = 0;
};

// The simulator's settings file in `folder` (the shared key and factory
// password above) and its command line for replies to `replyPort`, its
// request port and status pages on free ports, `arguments` after that.
QStringList simulatorArguments(const QString &folder, quint16 replyPort,
                               const QStringList &arguments);
// A controller's status page, fetched over HTTP; empty when none came.
QString statusPage(const QUrl &url);
// On a status page: the text of the element with `id`, and the "Today"
// time of schedule event `number`.
QString statusPageValue(const QString &html, const QString &id);
QString statusPageEventTime(const QString &html, int number);

// The simulator as a separate program; stopped when this goes.
class SimProcess
{
public:
    ~SimProcess();

    // Starts roostwick-sim with the shared key and factory password above,
    // replying to `replyPort`, its request port and status pages on free
    // ports, and `arguments` after that; waits for "ready".
    bool start(quint16 replyPort, const QStringList &arguments);

    quint16 port() const { return m_port; }
    // Sends it a Unix signal (SIGUSR1: every controller stops answering).
    bool sendSignal(int number) const;
    // Everything it printed so far.
    QByteArray output();
    // The text of the element with `id` on the status page of the
    // controller at `address` ("open", "on", ...).
    QString pageValue(const QString &address, const QString &id);
    // The "Today" time of schedule event `number` on that page.
    QString eventTime(const QString &address, int number);

private:
    QString page(const QString &address);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_process;
    QByteArray m_output;
    quint16 m_port = 0;
};
