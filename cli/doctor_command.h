#pragma once

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/exit_code.h"
#include "cli/output.h"
#include "core/diagnostics/network_check.h"
#include "core/session/controller_status.h"
#include "core/session/link_session.h"
#include "core/settings/settings.h"
#include "core/trust/coop_registry.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

// roostwick-cli doctor: why no controller shows up. It gathers what the
// network check judges (core/diagnostics/network_check.h): this machine's networks and
// routes, who holds the listen port, the firewall's rules, and, when the
// port is free, what arrives in a few seconds of the link running exactly as
// the window runs it: the worker's discovery requests, nothing else, no
// sign-in.
class DoctorCommand : public Command, private LinkSession::Receiver
{
    Q_OBJECT
public:
    // How long the link runs while the doctor listens for answers (and
    // host names resolve).
    static constexpr std::chrono::milliseconds DefaultListening{3000};

    // The settings must have passed blockingSettingsProblem().
    DoctorCommand(Invocation invocation, AppSettings settings, std::chrono::milliseconds listening,
                  Done done, QObject *parent = nullptr);
    ~DoctorCommand() override;

    void start() override;

private:
    void discoveryReported(const Reply &reply, QByteArrayView sender) override;
    FocusReplies &focusReplies() override { return m_ignored; }
    void finish();

    const Invocation m_invocation;
    const AppSettings m_settings;
    const Done m_done;
    const std::chrono::milliseconds m_listeningTime;
    NetworkCheckInputs m_inputs;
    CoopRegistry m_registry;
    StatusCollector m_ignored;
    QTimer m_listening;
    bool m_finished = false;
    // Last: it goes first, before the registry its hand-offs reach.
    std::unique_ptr<LinkSession> m_link;
};
