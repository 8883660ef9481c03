/*
 * Works out from the command line which settings a run depends on and returns the first recorded
 * problem with one of them, so that a fault in an unrelated setting does not stop the run.
 */
#include "cli/settings_check.h"

#include "cli/controller_pick.h"

bool needsNetwork(const Invocation &invocation)
{
    // A MAC names the controller by itself; any other kind of name has to be matched through
    // discovery.
    if (invocation.command == CliCommand::CredentialsSet)
        return controllerPick(invocation.controller).kind != ControllerPick::Kind::Mac;
    if (isKnownCommand(invocation.command) || isConfigCommand(invocation.command))
        return false;
    return invocation.command != CliCommand::Help && invocation.command != CliCommand::Version;
}

QString blockingSettingsProblem(const AppSettings &settings, const Invocation &invocation)
{
    // config is how settings that stop everything else are mended; it says
    // itself what keeps it from the file.
    if (isConfigCommand(invocation.command))
        return {};
    // These must equal SettingsProblem::key exactly: a misspelt entry would let its problem pass
    // unreported.
    QStringList needed{QStringLiteral("settings/file")};
    if (needsNetwork(invocation))
        needed << QStringLiteral("settings/link/discoveryAddress")
               << QStringLiteral("settings/link/controllerPort")
               << QStringLiteral("settings/link/listenPort");
    const bool check = invocation.command == CliCommand::Check;
    if (signsIn(invocation.command) || check)
        needed << QStringLiteral("settings/link/sharedKey");
    if (takesController(invocation.command) || check)
        needed << QStringLiteral("settings/credentials/keyStore");

    // With several matches, the order of settings.problems decides which text is returned, not the
    // order of `needed`.
    for (const SettingsProblem &problem : settings.problems) {
        if (needed.contains(problem.key))
            return problem.text;
    }
    return {};
}
