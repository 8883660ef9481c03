#include "cli/client.h"

#include "cli/config_command.h"
#include "cli/history_command.h"
#include "cli/sealed_setting.h"
#include "cli/settings_check.h"
#include "core/settings/app_version.h"
#include "core/settings/settings.h"
#include "core/system/data_folder.h"
#include "link/address_lists.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

Client::Client(ParsedArguments arguments, ClientOptions options, Done done, QObject *parent)
    : QObject(parent), m_arguments(std::move(arguments)), m_options(std::move(options)),
      m_done(std::move(done))
{}

Client::~Client() = default;

void Client::start()
{
    if (!m_arguments.invocation) {
        finish(Outcome::failure(ExitCode::Usage,
                                m_arguments.error +
                                    QStringLiteral(" (roostwick-cli --help shows the usage)")));
        return;
    }
    const Invocation &invocation = *m_arguments.invocation;
    if (invocation.command == CliCommand::Help) {
        finish(Outcome::success(helpText()));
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
        finish(Outcome::failure(ExitCode::Settings,
                                QStringLiteral("The settings file %1 given with --config does not "
                                               "exist.")
                                    .arg(QDir::toNativeSeparators(invocation.configPath))));
        return;
    }
    const QString settingsPath = configGiven ? invocation.configPath : defaultSettingsPath();
    AppSettings settings = loadSettings(settingsPath, configGiven);
    if (!invocation.addresses.isEmpty()) {
        const ControllerAddressList list =
            parseControllerAddresses(settings.link.controllerAddresses + invocation.addresses,
                                     LinkConfig::MaxControllerAddresses);
        if (list.beyondLimit > 0) {
            finish(Outcome::failure(ExitCode::Usage,
                                    QStringLiteral("link/controllerAddresses and --address "
                                                   "together name more than %1 controllers.")
                                        .arg(LinkConfig::MaxControllerAddresses)));
            return;
        }
        settings.link.controllerAddresses = list.entries;
    }
    // Said, but never a reason to stop: an administrator may share the file
    // with a service on purpose.
    QStringList notices;
    for (const SettingsProblem &notice : settings.notices)
        notices.append(notice.text);
    if (m_options.warn) {
        for (const QString &notice : std::as_const(notices))
            m_options.warn(notice);
        notices.clear();
    }
    const auto finishWithNotices = [this, &notices](Outcome outcome) {
        outcome.warnings = notices + outcome.warnings;
        finish(outcome);
    };
    // The history takes nothing from the settings: a link setting in need of
    // mending does not hide what was recorded.
    if (invocation.command == CliCommand::History) {
        finishWithNotices(historyCommand(invocation, dataFolderLocation(),
                                         QDateTime::currentMSecsSinceEpoch(),
                                         QTimeZone::systemTimeZone()));
        return;
    }
    if (const QString problem = blockingSettingsProblem(settings, invocation); !problem.isEmpty()) {
        finishWithNotices(Outcome::failure(ExitCode::Settings, problem));
        return;
    }
    // A sealed setting needs the key store, which answers inside the loop.
    if (isConfigCommand(invocation.command) && !setsSealedSetting(invocation)) {
        finishWithNotices(configCommand(invocation, settingsPath, nullptr, m_options.secretInput));
        return;
    }

    settings.link.cyclePause = m_options.cyclePause;
    const auto done = [this, notices](Outcome outcome) {
        outcome.warnings = notices + outcome.warnings;
        finish(outcome);
    };
    if (setsSealedSetting(invocation)) {
        auto *sealed = new SealedSetting(invocation, settings, dataFolderLocation(),
                                         m_options.secretInput, done);
        m_command.reset(sealed);
        sealed->start();
    } else if (invocation.command == CliCommand::Doctor) {
        auto *doctor = new Doctor(invocation, settings, done, nullptr, m_options.doctorListening);
        m_command.reset(doctor);
        doctor->start();
    } else {
        Session::Options options;
        options.historyFlush = m_options.historyFlush;
        options.secretInput = m_options.secretInput;
        auto *session = new Session(invocation, settings, options, done);
        m_command.reset(session);
        session->start();
    }
}

void Client::finish(const Outcome &outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_done(outcome);
}
