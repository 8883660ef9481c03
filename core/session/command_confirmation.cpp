#include "core/session/command_confirmation.h"

#include "core/texts/control_texts.h"
#include "link/coop_info.h"

#include <algorithm>
#include <optional>

namespace {

// What `status` says of the command's target, in words; none while nothing
// was reported of it.
std::optional<QString> targetWord(CommandTarget target, const ControllerStatus &status)
{
    const auto onOff = [](const std::optional<bool> &on) -> std::optional<QString> {
        if (!on)
            return std::nullopt;
        return *on ? QStringLiteral("on") : QStringLiteral("off");
    };
    switch (target) {
    case CommandTarget::Door:
        if (!status.door)
            return std::nullopt;
        return doorStateWord(std::int8_t(*status.door));
    case CommandTarget::Relay1:
        return onOff(status.relay1);
    case CommandTarget::Relay2:
        return onOff(status.relay2);
    case CommandTarget::Led:
        return onOff(status.led);
    }
    return std::nullopt;
}

} // namespace

QString commandSubjectText(CommandTarget target)
{
    switch (target) {
    case CommandTarget::Door:
        return QStringLiteral("the door");
    case CommandTarget::Relay1:
        return QStringLiteral("relay 1");
    case CommandTarget::Relay2:
        return QStringLiteral("relay 2");
    case CommandTarget::Led:
        return QStringLiteral("the LED");
    }
    return {};
}

CommandConfirmation::CommandConfirmation(ControllerCommand command, Options options,
                                         QObject *parent)
    : QObject(parent), m_command(command), m_options(options)
{
    m_recheck.setSingleShot(true);
    m_travel.setSingleShot(true);
    connect(&m_recheck, &QTimer::timeout, this, &CommandConfirmation::check);
    connect(&m_travel, &QTimer::timeout, this,
            [this] { finish(m_heard ? Result::NotConfirmed : Result::NotAnswering); });
}

void CommandConfirmation::sent(std::uint64_t statusRequests)
{
    if (isFinished())
        return;
    if (m_command.reboot) {
        m_sends = 1;
        finish(Result::Sent);
        return;
    }
    if (m_sends == 0)
        m_travel.start(m_options.travel);
    ++m_sends;
    m_awaitingSend = false;
    m_statusRequestsAtSend = statusRequests;
    m_collected = StatusCollector();
    m_sinceSend = ControllerStatus();
    m_recheck.start(m_options.recheck);
}

void CommandConfirmation::replied(const Reply &reply, std::uint64_t statusRequests)
{
    // A reply cannot say which request it answers: one that arrives before
    // any status request followed the send may be older than the command.
    if (isFinished() || m_sends == 0 || statusRequests <= m_statusRequestsAtSend)
        return;
    m_collected.apply(reply);
    reported(m_collected.status());
}

void CommandConfirmation::reported(const ControllerStatus &sinceSend)
{
    if (isFinished() || m_sends == 0)
        return;
    m_sinceSend = sinceSend;
    if (!targetWord(m_command.target, sinceSend))
        return;
    m_heard = true;
    m_last = sinceSend;
    if (m_command.reachedIn(sinceSend))
        finish(Result::Confirmed);
}

void CommandConfirmation::stopSending()
{
    m_stopped = true;
    if (m_awaitingSend && !isFinished())
        finish(m_heard ? Result::NotConfirmed : Result::NotAnswering);
}

bool CommandConfirmation::moving() const
{
    const ControllerStatus &now = m_sinceSend;
    return m_command.target == CommandTarget::Door && now.door == DoorMoving;
}

bool CommandConfirmation::reportedTarget() const
{
    return targetWord(m_command.target, m_sinceSend).has_value();
}

void CommandConfirmation::check()
{
    if (isFinished() || m_awaitingSend)
        return;
    // Silence, or a door on its way: looked at again, until the travel
    // time ends it.
    if (!reportedTarget() || moving()) {
        m_recheck.start(m_options.recheck);
        return;
    }
    // The old state after the send: the command, or what answered it, was
    // lost; a door told again goes where it was told, so a second send is
    // safe.
    if (m_stopped || m_sends >= m_options.maxSends) {
        finish(Result::NotConfirmed);
        return;
    }
    m_awaitingSend = true;
    emit sendAgain();
}

void CommandConfirmation::finish(Result result)
{
    if (isFinished())
        return;
    m_result = result;
    m_recheck.stop();
    m_travel.stop();
    emit finished(result);
}

QString CommandConfirmation::resultText() const
{
    switch (m_result) {
    case Result::Pending:
        return {};
    case Result::Confirmed:
        return QStringLiteral("confirmed");
    case Result::NotConfirmed: {
        const QString still = stillReportedText();
        return still.isEmpty() ? QStringLiteral("not confirmed")
                               : QStringLiteral("not confirmed (%1)").arg(still);
    }
    case Result::NotAnswering:
        return QStringLiteral("not answering");
    case Result::Sent:
        return QStringLiteral("sent");
    }
    return {};
}

QString CommandConfirmation::stillReportedText() const
{
    const std::optional<QString> word = targetWord(m_command.target, m_last);
    if (!word)
        return {};
    return QStringLiteral("%1 still reports %2").arg(commandSubjectText(m_command.target), *word);
}
