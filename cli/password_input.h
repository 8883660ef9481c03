#pragma once

#include "core/settings/secret_wipe.h" // wipe()

#include <QByteArray>
#include <QString>

#include <unistd.h> // STDIN_FILENO

struct PasswordInput
{
    bool ok = false;
    QByteArray password;
    // Why there is no password, in one sentence.
    QString problem;
};

// Reads a password for `who` from `input` (standard input unless a test
// hands another descriptor). From a terminal it is asked twice with echo
// off (the terminal's settings come back also when the user interrupts);
// otherwise it is the first line of the input, without its line end.
// A password is never taken from the command line or the environment, where
// other users and logs could see it.
PasswordInput readPassword(const QString &who, int input = STDIN_FILENO);
// The same for any secret: `prompt` asks for it at the terminal, `noun`
// ("password", "value") names it in the second prompt and the messages.
PasswordInput readSecret(const QString &prompt, const QString &noun, int input = STDIN_FILENO);
