#include "cli/arguments.h"
#include "cli/config_command.h"
#include "cli/doctor.h"
#include "cli/exit_code.h"
#include "cli/history_command.h"
#include "cli/sealed_setting.h"
#include "cli/session.h"
#include "cli/settings_check.h"
#include "core/settings/app_version.h"
#include "core/settings/settings.h"
#include "core/system/data_folder.h"
#include "core/system/process_guard.h"
#include "link/address_lists.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cstdio>
#include <memory>

namespace {

// Failures and warnings are one line each, so that a cron mail or a log
// shows each whole.
void printLine(const QString &prefix, const QString &text)
{
    QString line = prefix + text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "roostwick-cli: %s\n", line.toUtf8().constData());
}

int failWith(ExitCode code, const QString &text)
{
    printLine(QString(), text);
    return int(code);
}

int finish(const Outcome &outcome)
{
    std::fputs(outcome.output.toUtf8().constData(), stdout);
    std::fflush(stdout);
    for (const QString &warning : outcome.warnings)
        printLine(QStringLiteral("warning: "), warning);
    if (outcome.code != ExitCode::Success)
        printLine(QString(), outcome.error);
    return int(outcome.code);
}

} // namespace

int main(int argc, char *argv[])
{
    keepMemoryPrivate();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("roostwick-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(RoostwickVersion));

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const ParsedArguments parsed = parseArguments(arguments);
    if (!parsed.invocation)
        return failWith(ExitCode::Usage,
                        parsed.error + QStringLiteral(" (roostwick-cli --help shows the usage)"));
    const Invocation &invocation = *parsed.invocation;
    // Scripts see one line per failure on standard error and nothing else,
    // unless asked; QT_LOGGING_RULES still has the last word.
    QLoggingCategory::setFilterRules(invocation.verbose ? QStringLiteral("roostwick.*.debug=true")
                                                        : QStringLiteral("roostwick.*=false"));
    if (invocation.command == CliCommand::Help) {
        std::fputs(helpText().toUtf8().constData(), stdout);
        return int(ExitCode::Success);
    }
    if (invocation.command == CliCommand::Version) {
        std::printf("roostwick-cli %s\n", RoostwickVersion);
        return int(ExitCode::Success);
    }

    const bool configGiven = !invocation.configPath.isEmpty();
    // The window goes on with its defaults; a script that named a file
    // wants that file. config set may be the one to make it.
    if (configGiven && !isConfigCommand(invocation.command) &&
        !QFileInfo::exists(invocation.configPath))
        return failWith(ExitCode::Settings,
                        QStringLiteral("The settings file %1 given with --config does not exist.")
                            .arg(QDir::toNativeSeparators(invocation.configPath)));
    const QString settingsPath = configGiven ? invocation.configPath : defaultSettingsPath();
    AppSettings settings = loadSettings(settingsPath, configGiven);
    if (!invocation.addresses.isEmpty()) {
        const ControllerAddressList list =
            parseControllerAddresses(settings.link.controllerAddresses + invocation.addresses,
                                     LinkConfig::MaxControllerAddresses);
        if (list.beyondLimit > 0)
            return failWith(ExitCode::Usage,
                            QStringLiteral("link/controllerAddresses and --address together name "
                                           "more than %1 controllers.")
                                .arg(LinkConfig::MaxControllerAddresses));
        settings.link.controllerAddresses = list.entries;
    }
    // Said, but never a reason to stop: an administrator may share the file
    // with a service on purpose.
    for (const SettingsProblem &notice : settings.notices)
        printLine(QStringLiteral("warning: "), notice.text);
    // The history takes nothing from the settings: a link setting in need of
    // mending does not hide what was recorded.
    if (invocation.command == CliCommand::History)
        return finish(historyCommand(invocation, dataFolderLocation(),
                                     QDateTime::currentMSecsSinceEpoch(),
                                     QTimeZone::systemTimeZone()));
    if (const QString problem = blockingSettingsProblem(settings, invocation); !problem.isEmpty())
        return failWith(ExitCode::Settings, problem);
    // A sealed setting needs the key store, which answers inside the loop.
    if (isConfigCommand(invocation.command) && !setsSealedSetting(invocation))
        return finish(configCommand(invocation, settingsPath));

    Outcome outcome = Outcome::failure(ExitCode::Failed, QStringLiteral("Stopped unexpectedly."));
    const auto done = [&outcome](const Outcome &result) {
        outcome = result;
        QCoreApplication::exit(int(result.code));
    };
    // Started from inside the loop, so that a failure at the start also
    // ends it.
    std::unique_ptr<QObject> run;
    if (setsSealedSetting(invocation)) {
        auto *sealed = new SealedSetting(invocation, settings, dataFolderLocation(), done);
        run.reset(sealed);
        QMetaObject::invokeMethod(sealed, &SealedSetting::start, Qt::QueuedConnection);
    } else if (invocation.command == CliCommand::Doctor) {
        auto *doctor = new Doctor(invocation, settings, done);
        run.reset(doctor);
        QMetaObject::invokeMethod(doctor, &Doctor::start, Qt::QueuedConnection);
    } else {
        auto *session = new Session(invocation, settings, done);
        run.reset(session);
        QMetaObject::invokeMethod(session, &Session::start, Qt::QueuedConnection);
    }
    QCoreApplication::exec();
    run.reset();

    return finish(outcome);
}
