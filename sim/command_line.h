#pragma once

#include "sim/sim_config.h"

#include <QString>
#include <QStringList>

// The simulator's command line, read into a configuration. Layers, each
// overriding the one before: built-in defaults; the program's settings file
// (--config: the shared key, its controller port as the port listened on,
// its listen port as the port replied to, the factory password as the
// generated controllers' password, the access point's address); the
// simulator's own file (--sim-config); the other options.
struct CommandLine
{
    enum class Status
    {
        Run,
        Exit,  // help or version shown: `text` goes to standard output
        Error, // `text` goes to standard error; exit code 2
    };
    Status status = Status::Error;
    QString text;
    QStringList warnings;
    SimulatorConfig config;
    bool quiet = false;   // only problems are printed
    bool verbose = false; // every request and reply is printed
};

// `arguments` includes the program name first, as QCoreApplication gives it.
CommandLine parseCommandLine(const QStringList &arguments);

// Generated controllers: "Coop N", addresses counting up from this one.
inline constexpr char DefaultFirstAddress[] = "127.0.0.2";
inline constexpr int MaxControllers = 250;
