/*
 * Takes a run from its parsed command line to one outcome. start() answers usage errors, help and
 * version without touching the settings, then reads the settings, adds the addresses given on the
 * command line, checks the result and builds one command object for the rest. That object answers
 * through a callback, during its start() or later from the event loop, and finish() passes the
 * first outcome on to the caller.
 */
#include "cli/client.h"

#include "cli/config_command.h"
#include "cli/credentials_command.h"
#include "cli/discover_command.h"
#include "cli/history_command.h"
#include "cli/known_command.h"
#include "cli/output.h"
#include "cli/sent_command.h"
#include "cli/settings_check.h"
#include "cli/status_command.h"
#include "core/settings/app_version.h"
#include "core/settings/settings.h"
#include "link/address_lists.h"

#include <QFileInfo>

Client::Client(ParsedArguments arguments, ClientOptions options, Done done, QObject *parent)
    : QObject(parent), m_arguments(std::move(arguments)), m_options(std::move(options)),
      m_done(std::move(done))
{}

Client::~Client() = default;

void Client::start()
{
    // The invocation is optional and is dereferenced just below, so a command line that did not
    // parse has to end here, with the parser's own text and a pointer to the help.
    if (!m_arguments.invocation) {
        finish(Outcome::failure(ExitCode::Usage,
                                m_arguments.error +
                                    QStringLiteral(" (roostwick-cli --help shows the usage)")));
        return;
    }
    const Invocation &invocation = *m_arguments.invocation;
    if (invocation.command == CliCommand::Help) {
        finish(Outcome::success(
            invocation.helpTopic.isEmpty() ? helpText() : commandHelpText(invocation.helpTopic)));
        return;
    }
    if (invocation.command == CliCommand::Version) {
        finish(Outcome::success(
            QStringLiteral("roostwick-cli %1\n").arg(QString::fromLatin1(RoostwickVersion))));
        return;
    }

    const bool configGiven = !invocation.configPath.isEmpty();
    // The window goes on with its defaults; a script that named a file
    // wants that file. config set may be the one to make it.
    if (configGiven && !isConfigCommand(invocation.command) &&
        !QFileInfo::exists(invocation.configPath)) {
        finish(
            Outcome::failure(ExitCode::Settings, settingsFileMissingText(invocation.configPath)));
        return;
    }
    const QString settingsPath = configGiven ? invocation.configPath : defaultSettingsPath();
    AppSettings settings = loadSettings(settingsPath, configGiven);
    // Addresses from the command line add to those of the settings, and the limit counts both
    // together: with a limit of 4, three in the file and two different ones given here would be
    // one too many. Such a run ends as a usage error instead of going on with a shortened list.
    if (!invocation.addresses.isEmpty()) {
        const ControllerAddressList list =
            parseControllerAddresses(settings.link.controllerAddresses + invocation.addresses,
                                     LinkConfig::MaxControllerAddresses);
        if (list.beyondLimit > 0) {
            finish(Outcome::failure(ExitCode::Usage,
                                    tooManyAddressesText(LinkConfig::MaxControllerAddresses)));
            return;
        }
        settings.link.controllerAddresses = list.entries;
    }
    // Said, but never a reason to stop: an administrator may share the file
    // with a service on purpose.
    QStringList notices;
    for (const SettingsProblem &notice : settings.notices)
        notices.append(notice.text);
    // With a warn callback the notices are said now and the list is emptied, so that the outcome
    // does not repeat them. Without one they travel with the outcome.
    if (m_options.warn) {
        for (const QString &notice : std::as_const(notices))
            m_options.warn(notice);
        notices.clear();
    }
    // The history takes nothing from the settings: a link setting in need of
    // mending does not hide what was recorded; and config is how settings
    // that stop the rest are mended.
    if (invocation.command != CliCommand::History) {
        // An empty text means that the settings do not stop this invocation. The check sees the
        // addresses merged above, so those of the command line count too.
        if (const QString problem = blockingSettingsProblem(settings, invocation);
            !problem.isEmpty()) {
            Outcome outcome = Outcome::failure(ExitCode::Settings, problem);
            outcome.warnings = notices;
            finish(outcome);
            return;
        }
    }
    settings.link.cyclePause = m_options.cyclePause;
    // Notices still held go before the command's own warnings. The callback keeps its own copy of
    // the list because start() may have returned by the time the command answers.
    m_command = command(invocation, settings, settingsPath, [this, notices](Outcome outcome) {
        outcome.warnings = notices + outcome.warnings;
        finish(outcome);
    });
    // The command is stored in the member before it starts: it may answer at once, and otherwise
    // it has to live on after this method returns.
    m_command->start();
}

std::unique_ptr<Command> Client::command(const Invocation &invocation, const AppSettings &settings,
                                         const QString &settingsPath, Command::Done done) const
{
    Session::Options session;
    session.historyFlush = m_options.historyFlush;
    session.recheck = m_options.many.recheck;
    // Asked before the switch, so an invocation for many controllers goes to ManyCommand whatever
    // its command is.
    if (invocation.toMany()) {
        ManyCommand::Options many = m_options.many;
        many.historyFlush = m_options.historyFlush;
        return std::make_unique<ManyCommand>(invocation, settings, many, done);
    }
    switch (invocation.command) {
    case CliCommand::Discover:
        return std::make_unique<DiscoverCommand>(invocation, settings, session, done);
    case CliCommand::Status:
        return std::make_unique<StatusCommand>(invocation, settings, session, done);
    case CliCommand::Door:
        return std::make_unique<DoorCommand>(invocation, settings, session, done);
    case CliCommand::Relay:
        return std::make_unique<RelayCommand>(invocation, settings, session, done);
    case CliCommand::Led:
        return std::make_unique<LedCommand>(invocation, settings, session, done);
    case CliCommand::Reboot:
        return std::make_unique<RebootCommand>(invocation, settings, session, done);
    case CliCommand::CredentialsSet:
        return std::make_unique<CredentialsCommand>(invocation, settings, session,
                                                    m_options.secretInput, done);
    case CliCommand::KnownList:
    case CliCommand::KnownAccept:
    case CliCommand::KnownForget:
        return std::make_unique<KnownCommand>(invocation, done);
    case CliCommand::Doctor:
        return std::make_unique<DoctorCommand>(invocation, settings, m_options.doctorListening,
                                               done);
    case CliCommand::ConfigShow:
    case CliCommand::ConfigSet:
        return std::make_unique<ConfigCommand>(invocation, settings, settingsPath,
                                               m_options.secretInput, done);
    case CliCommand::History:
        return std::make_unique<HistoryCommand>(invocation, settings.bridge.controllers,
                                                settings.watch.lateMinutes, done);
    case CliCommand::Check:
        return std::make_unique<CheckCommand>(invocation, settings, m_options.check, done);
    case CliCommand::Help:
    case CliCommand::Version:
        break; // answered before the settings are read
    }
    // start() calls the result without a null test, so a command that gets past its early answers
    // needs a case above.
    return nullptr;
}

// m_command is left alone here, since this can run inside a call from that very object. The flag
// is set before m_done runs, which keeps a second outcome out even if the callback leads back
// here.
void Client::finish(const Outcome &outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_done(outcome);
}
