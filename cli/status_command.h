#pragma once

#include "cli/command.h"
#include "cli/session.h"

// roostwick-cli status CONTROLLER: signs in and waits for the full status the
// Control tab shows (door, relays, LED, firmware, door times, up time).
class StatusCommand : public Command, private Session::Steps
{
    Q_OBJECT
public:
    StatusCommand(Invocation invocation, AppSettings settings, Session::Options options, Done done,
                  QObject *parent = nullptr);

    void start() override;

private:
    void reported() override;
    void timedOut() override;

    Session m_session;
};
