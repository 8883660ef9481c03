#pragma once

#include "cli/command.h"
#include "cli/session.h"

#include <unistd.h> // STDIN_FILENO

// roostwick-cli credentials set CONTROLLER --user NAME: the password, read
// from the terminal or standard input, sealed with this account's key and
// stored for the controller's MAC. A controller named by its address or name
// is found on the network first; nothing but discovery goes out.
class CredentialsCommand : public Command, private Session::Steps
{
    Q_OBJECT
public:
    // The password is read from `secretInput`.
    CredentialsCommand(Invocation invocation, AppSettings settings, Session::Options options,
                       int secretInput, Done done, QObject *parent = nullptr);

    void start() override;

private:
    void keysAnswered() override;

    Session m_session;
    const int m_secretInput;
};
