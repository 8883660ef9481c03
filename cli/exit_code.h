#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What roostwick-cli's exit status tells a script. The numbers are a promise
// to every script that uses them: never renumber, only add.
enum class ExitCode : int
{
    Success = 0,
    // The network or a file could not be used: the listen port is held by
    // another program (a running window), no socket, a send failed, a
    // credentials file could not be written; check: the program holding the
    // listen port has no fresh judgement to read.
    Failed = 1,
    Usage = 2,
    Settings = 3,
    // No controller answered as asked within the timeout, or a name that
    // more than one controller answers to.
    NotFound = 4,
    // The controller gave no token within the timeout: wrong credentials, or
    // another shared key.
    NotAuthenticated = 5,
    // The controller did not report the requested state (or its full status)
    // within the timeout.
    StateTimeout = 6,
    // The stored password cannot be opened or sealed: the key store cannot be
    // reached, or the password was sealed under another key.
    CredentialsUnusable = 7,
    // The controller's credentials would go to an address that is not the
    // one they went to before, or its MAC answers from more than one
    // address: nothing is sent (identity pinning, core/trust/known_controllers.h).
    IdentityNotConfirmed = 8,
    // check: a door needs a look (core/watch/farm_summary.h). The run itself
    // went well: what it found is on standard output.
    NeedsLook = 9,
};

struct ExitCodeMeaning
{
    ExitCode code;
    QString meaning;
};

// Every exit code with one line for the help text.
QList<ExitCodeMeaning> exitCodeMeanings();

// How a run ended: the exit code, what goes to standard output, and for a
// failure the one line for standard error.
struct Outcome
{
    ExitCode code = ExitCode::Success;
    QString output;
    QString error;
    // Lines for standard error that do not make the run fail.
    QStringList warnings;

    static Outcome success(const QString &output) { return {ExitCode::Success, output, {}, {}}; }
    static Outcome failure(ExitCode code, const QString &error)
    {
        return {code, QString(), error, {}};
    }
};
