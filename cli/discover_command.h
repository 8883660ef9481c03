#pragma once

#include "cli/command.h"
#include "cli/session.h"

#include <QTimer>

// roostwick-cli discover: every controller that answers while it listens,
// as the window lists them, with a note where a MAC's identity is in doubt.
class DiscoverCommand : public Command, private Session::Steps
{
    Q_OBJECT
public:
    DiscoverCommand(Invocation invocation, AppSettings settings, Session::Options options,
                    Done done, QObject *parent = nullptr);

    void start() override;

private:
    void listed();

    Session m_session;
    QTimer m_listening;
};
