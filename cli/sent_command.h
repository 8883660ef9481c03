#pragma once

#include "cli/command.h"
#include "cli/session.h"

#include <memory>
#include <optional>

// What the door, relay, led and reboot commands share: sign in, send the one
// command once and, with --wait-state, confirm it as every command to many
// is (core/session/command_confirmation.h): confirmed once the controller
// reports the state asked for in answer to a status request sent after it
// (an earlier report may be older than the command), sent again while it
// still reports the old one. What they send and how they read back is each
// one's own.
class SentCommand : public Command, private Session::Steps
{
    Q_OBJECT
public:
    void start() override;

protected:
    SentCommand(Invocation invocation, AppSettings settings, Session::Options options, Done done,
                QObject *parent);

    const Invocation &invocation() const { return m_session.invocation(); }

private:
    // What goes to the controller.
    virtual ControllerCommand command() const = 0;
    // How the output names it: "door", "relay 1", "led", "reboot", and what
    // was asked: "open", "close", "on", "off"; none for a reboot.
    virtual QString name() const = 0;
    virtual QString requested() const { return {}; }
    // The state --wait-state waits for, as the Control tab shows it, and the
    // last the controller reported of it.
    virtual QString requestedState() const { return {}; }
    virtual std::optional<QString> lastReported(const ControllerStatus &status) const
    {
        Q_UNUSED(status)
        return std::nullopt;
    }

    void signedIn() override;
    void reported() override;
    void timedOut() override;
    CommandReport report(std::optional<QString> state) const;
    void finishWith(std::optional<QString> state);

    Session m_session;
    std::unique_ptr<CommandConfirmation> m_confirmation;
};

// roostwick-cli door open|close CONTROLLER.
class DoorCommand : public SentCommand
{
    Q_OBJECT
public:
    DoorCommand(Invocation invocation, AppSettings settings, Session::Options options, Done done,
                QObject *parent = nullptr);

private:
    ControllerCommand command() const override;
    QString name() const override;
    QString requested() const override;
    QString requestedState() const override;
    std::optional<QString> lastReported(const ControllerStatus &status) const override;
};

// roostwick-cli relay 1|2 on|off CONTROLLER.
class RelayCommand : public SentCommand
{
    Q_OBJECT
public:
    RelayCommand(Invocation invocation, AppSettings settings, Session::Options options, Done done,
                 QObject *parent = nullptr);

private:
    ControllerCommand command() const override;
    QString name() const override;
    QString requested() const override;
    QString requestedState() const override;
    std::optional<QString> lastReported(const ControllerStatus &status) const override;
};

// roostwick-cli led on|off CONTROLLER.
class LedCommand : public SentCommand
{
    Q_OBJECT
public:
    LedCommand(Invocation invocation, AppSettings settings, Session::Options options, Done done,
               QObject *parent = nullptr);

private:
    ControllerCommand command() const override;
    QString name() const override;
    QString requested() const override;
    QString requestedState() const override;
    std::optional<QString> lastReported(const ControllerStatus &status) const override;
};

// roostwick-cli reboot CONTROLLER: sent once, confirmed by nothing.
class RebootCommand : public SentCommand
{
    Q_OBJECT
public:
    RebootCommand(Invocation invocation, AppSettings settings, Session::Options options, Done done,
                  QObject *parent = nullptr);

private:
    ControllerCommand command() const override;
    QString name() const override;
};
