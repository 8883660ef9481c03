#pragma once

#include "core/history/history_event.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

enum class CliCommand
{
    Help,
    Version,
    Discover,
    Status,
    Door,
    Relay,
    Led,
    Reboot,
    CredentialsSet,
    // The pins of known-controllers (core/trust/known_controllers.h), read and
    // changed without the network.
    KnownList,
    KnownAccept,
    KnownForget,
    // What stands between this machine and the controllers (cli/doctor.h).
    Doctor,
    // The settings file, read and changed without the network
    // (cli/config_command.h).
    ConfigShow,
    ConfigSet,
    // What the history database recorded of one controller, read without
    // the network (cli/history_command.h).
    History,
    // The night watch's judgement of the farm now, or of the program that
    // holds the listen port (cli/check_command.h).
    Check,
};

// One run of roostwick-cli as its command line asks for it.
struct Invocation
{
    CliCommand command = CliCommand::Help;
    // As given: an address, a MAC text or a name (controller_pick.h).
    QString controller;
    // Door: open; relay and LED: on.
    bool on = false;
    // 1 or 2 for the relay command.
    int relay = 0;
    bool json = false;
    bool waitState = false;
    // Logs what the link does (roostwick.* at debug level) on standard error.
    bool verbose = false;
    // Empty: the default settings file.
    QString configPath;
    // How long the whole run may take to reach its result.
    std::chrono::milliseconds timeout{0};
    // How long discover listens.
    std::chrono::milliseconds discoverWait{0};
    // credentials set: the user name to store.
    QString userName;
    // Commands that sign in: a controller whose MAC answers from another
    // address than its credentials went to is taken to have moved there,
    // provided the old address stays silent.
    bool acceptNewAddress = false;
    // known accept, known forget: the MAC as the registry writes it
    // (02-52-57-00-00-01); known accept: the address in dotted decimal.
    QByteArray knownMac;
    QByteArray knownAddress;
    // --address: added to link/controllerAddresses for this run; checked,
    // each once.
    QStringList addresses;
    // config set: a key of settingRules(), and its value as given; none for
    // a secret, which is never taken from the command line.
    QString settingKey;
    std::optional<QString> settingValue;
    // history: --since as given, checked (empty: the last 7 days), and CSV
    // instead of text.
    QString since;
    bool csv = false;
    // history --kind: only the events of these kinds (the days are summed up
    // from every row all the same); empty: every kind.
    QList<HistoryKind> kinds;
    // help COMMAND: the command to say more of; empty: the whole help.
    QString helpTopic;
    // door, relay and led to many (cli/many_command.h): every controller
    // named (CONTROLLER given more than once), --all, or --group NAME.
    QStringList controllers;
    bool all = false;
    QString group;

    // Whether the command goes to many controllers rather than to one.
    bool toMany() const { return all || !group.isEmpty() || controllers.size() > 1; }
};

inline constexpr std::chrono::seconds DefaultTimeout{15};
// A door takes its time; waiting for it gets longer by default.
inline constexpr std::chrono::seconds DefaultStateTimeout{120};
inline constexpr std::chrono::seconds DefaultDiscoverWait{3};
// Controllers one command line may name; more go into a group.
inline constexpr qsizetype MaxNamedControllers = 64;

struct ParsedArguments
{
    std::optional<Invocation> invocation;
    // Why the command line was refused, in one line. Never repeats an
    // option's value or an extra argument: a password typed there by
    // mistake must not be echoed.
    QString error;
};

// Reads the arguments after the program name. Options may stand anywhere;
// "--" ends them, so that a name beginning with "-" can be given.
ParsedArguments parseArguments(const QStringList &arguments);

// Commands that talk to one controller.
bool takesController(CliCommand command);
// Commands that sign in to the controller.
bool signsIn(CliCommand command);
// known list, accept and forget.
bool isKnownCommand(CliCommand command);
// config show and config set.
bool isConfigCommand(CliCommand command);

QString helpText();
// help COMMAND: what `command` takes, and for check what it prints and
// its exit codes; empty for a word that names no command.
QString commandHelpText(const QString &command);
