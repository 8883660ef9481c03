#pragma once

// roostwick-cli and roostwick-sim inside the test's own process, on loopback:
// the client's whole run from its command line to what it prints and its
// exit code (cli/client.h), with a short link cycle, and the simulator's
// controllers answering from this thread's event loop. What only the real
// programs show (main's exit status, the terminal, signals) stays with
// CliHome::run() and SimProcess (cli_harness.h).

#include "cli/client.h"
#include "tests/support/cli_harness.h"

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <memory>

class Simulator;
class ActivityLog;

// The link cycle of the runs below: short, yet long enough for the replies
// of a loopback controller to arrive within one.
inline constexpr std::chrono::milliseconds ShortCycle{50};

// Runs the client in this process, in the temporary home of a CliHome.
class InProcessCli
{
public:
    // Points this process's data, settings and runtime folders into `home`
    // and its session bus nowhere (no keyring, as from cron), as
    // CliHome::run() does for the program.
    explicit InProcessCli(const CliHome &home);

    // What the next runs wait; ShortCycle, the rest as the program's.
    ClientOptions options;

    // Runs `arguments` to their end while this thread's event loop goes on,
    // `input` standing for standard input (a pipe, not a terminal). `out`
    // and `err` hold what the program would print, log lines among them
    // (with --verbose), and the exit code is the outcome's.
    CliRun run(const QStringList &arguments, const QByteArray &input = {});
    // Stores user name and password for `mac` through the client itself.
    bool storeCredentials(const QString &settings, const QString &mac,
                          const QByteArray &password = FactoryPassword,
                          const QByteArray &user = "admin");
    // Pins `mac` to `address`, as on a machine that has used the controller.
    bool pin(const QString &settings, const QString &mac, const QString &address);
};

// The simulator in this process, set up and started as SimProcess starts
// the program: the same settings file and command line.
class InProcessSim
{
public:
    InProcessSim();
    ~InProcessSim();

    bool start(quint16 replyPort, const QStringList &arguments);

    quint16 port() const;
    Simulator &simulator() { return *m_simulator; }
    // What it printed so far, as the program prints it.
    QByteArray output();
    // From the status page of the controller at `address`, as SimProcess.
    QString pageValue(const QString &address, const QString &id);
    QString eventTime(const QString &address, int number);

private:
    QString page(const QString &address);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Simulator> m_simulator;
    std::unique_ptr<ActivityLog> m_log;
    char *m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE *m_out = nullptr;
};
