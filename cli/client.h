#pragma once

#include "cli/arguments.h"
#include "cli/check_command.h"
#include "cli/command.h"
#include "cli/doctor_command.h"
#include "cli/exit_code.h"
#include "cli/many_command.h"
#include "cli/session.h"
#include "link/link_config.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include <unistd.h> // STDIN_FILENO

// How a run of the client waits where its command line says nothing, and
// where it reads and says what is not its result. None of it is a setting:
// the defaults are the program's, and tests pass shorter times.
struct ClientOptions
{
    // The link worker's pause between cycles: one discovery round, one
    // sign-in or status request each, so also what the rounds before a pick
    // by name or a first pin take.
    std::chrono::milliseconds cyclePause = LinkConfig().cyclePause;
    // How long doctor listens for answers.
    std::chrono::milliseconds doctorListening = DoctorCommand::DefaultListening;
    // How long a command run waits at its end for its history row.
    std::chrono::milliseconds historyFlush = Session::Options().historyFlush;
    // What check waits: the rounds it listens, the courtesy between two
    // requests to one controller.
    CheckCommand::Options check;
    // What a command to many waits, and where its result lines go as they
    // come (the program prints them at once).
    ManyCommand::Options many;
    // Where a password or a secret setting is read from.
    int secretInput = STDIN_FILENO;
    // Hears each warning about the settings as soon as they are read (before
    // a password is asked for), not with the outcome.
    std::function<void(const QString &warning)> warn;
};

// One run of roostwick-cli from its command line to its outcome: the
// settings it names, then the one command (cli/command.h) it asks for. The
// program prints the outcome; a test looks at it.
class Client : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(const Outcome &outcome)>;

    // `done` hears the outcome once.
    Client(ParsedArguments arguments, ClientOptions options, Done done, QObject *parent = nullptr);
    ~Client() override;

    // Starts the run; call it from the running event loop.
    void start();

private:
    // The command for `invocation`, past the settings check.
    std::unique_ptr<Command> command(const Invocation &invocation, const AppSettings &settings,
                                     const QString &settingsPath, Command::Done done) const;
    void finish(const Outcome &outcome);

    const ParsedArguments m_arguments;
    const ClientOptions m_options;
    const Done m_done;
    bool m_finished = false;
    std::unique_ptr<Command> m_command;
};
