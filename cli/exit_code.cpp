/*
 * Lists each exit code with its meaning for the help text, in the order of the numbers from 0 to
 * 9.
 */
#include "cli/exit_code.h"

// A code missing from this list would still compile, so a new ExitCode value needs its entry added
// by hand. The meaning of Failed carries its own line breaks, with five spaces before each
// continued line.
QList<ExitCodeMeaning> exitCodeMeanings()
{
    // Short enough for an 80-column help text.
    return {
        {ExitCode::Success, QStringLiteral("success")},
        {ExitCode::Failed,
         QStringLiteral(
             "network or file problem (listen port held, send failed, file not written);\n"
             "     doctor: a problem found; check: no fresh judgement of the program\n"
             "     holding the listen port")},
        {ExitCode::Usage, QStringLiteral("bad usage")},
        {ExitCode::Settings, QStringLiteral("settings missing or invalid")},
        {ExitCode::NotFound,
         QStringLiteral("controller not found, or a name several controllers answer to")},
        {ExitCode::NotAuthenticated,
         QStringLiteral("not signed in within the timeout (wrong credentials or shared key)")},
        {ExitCode::StateTimeout, QStringLiteral("timeout waiting for the requested state")},
        {ExitCode::CredentialsUnusable,
         QStringLiteral("stored password cannot be opened or sealed (key store unreachable)")},
        {ExitCode::IdentityNotConfirmed, QStringLiteral("identity not confirmed")},
        {ExitCode::NeedsLook, QStringLiteral("check: a door needs a look")},
    };
}
