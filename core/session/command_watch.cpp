#include "core/session/command_watch.h"

#include "core/texts/clock_texts.h"

#include <algorithm>

namespace {

// The command's state as a report would put it: "the door closed", "relay 2 on".
QString requestedState(const ControllerCommand &command)
{
    const QString onOff = command.on ? QStringLiteral("on") : QStringLiteral("off");
    switch (command.target) {
    case CommandTarget::Door:
        return command.on ? QStringLiteral("the door open") : QStringLiteral("the door closed");
    case CommandTarget::Relay1:
        return QStringLiteral("relay 1 %1").arg(onOff);
    case CommandTarget::Relay2:
        return QStringLiteral("relay 2 %1").arg(onOff);
    case CommandTarget::Led:
        return QStringLiteral("the LED %1").arg(onOff);
    }
    return {};
}

} // namespace

CommandWatch::CommandWatch(std::chrono::milliseconds travel, QObject *parent)
    : QObject(parent), m_travel(travel)
{
    m_due.setSingleShot(true);
    connect(&m_due, &QTimer::timeout, this, &CommandWatch::checkDue);
}

void CommandWatch::setTravel(std::chrono::milliseconds travel)
{
    m_travel = travel;
}

void CommandWatch::sent(const Sent &command, std::uint64_t statusRequests)
{
    if (command.command.reboot)
        return;
    std::erase_if(m_pending, [&](const Pending &pending) {
        return pending.sent.mac == command.mac &&
               pending.sent.command.target == command.command.target;
    });
    Pending pending;
    pending.sent = command;
    pending.statusRequestsAtSend = statusRequests;
    pending.due = Clock::now() + m_travel;
    m_pending.push_back(std::move(pending));
    armTimer();
}

void CommandWatch::replied(const QByteArray &mac, const Reply &reply, std::uint64_t statusRequests)
{
    std::vector<Sent> done;
    std::erase_if(m_pending, [&](Pending &pending) {
        // A reply cannot say which request it answers: one that arrives
        // before any status request followed the command may be older.
        if (pending.sent.mac != mac || statusRequests <= pending.statusRequestsAtSend)
            return false;
        pending.sinceSend.apply(reply);
        if (!pending.sent.command.reachedIn(pending.sinceSend.status()))
            return false;
        done.push_back(pending.sent);
        return true;
    });
    if (done.empty())
        return;
    armTimer();
    for (const Sent &command : done)
        emit confirmed(command);
}

void CommandWatch::forget(const QByteArray &mac)
{
    std::erase_if(m_pending, [&](const Pending &pending) { return pending.sent.mac == mac; });
    armTimer();
}

bool CommandWatch::isWatching(const QByteArray &mac, CommandTarget target) const
{
    return std::any_of(m_pending.cbegin(), m_pending.cend(), [&](const Pending &pending) {
        return pending.sent.mac == mac && pending.sent.command.target == target;
    });
}

void CommandWatch::checkDue()
{
    const Clock::time_point now = Clock::now();
    std::vector<Sent> late;
    for (Pending &pending : m_pending) {
        if (!pending.overdue && pending.due <= now) {
            pending.overdue = true;
            late.push_back(pending.sent);
        }
    }
    armTimer();
    for (const Sent &command : late)
        emit overdue(command);
}

void CommandWatch::armTimer()
{
    m_due.stop();
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (const Pending &pending : m_pending)
        if (!pending.overdue)
            next = std::min(next, pending.due);
    if (next == Clock::time_point::max())
        return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, {}));
    m_due.start(wait);
}

QString commandDoubtText(const CommandWatch::Sent &command, CommandDoubt doubt,
                         std::chrono::milliseconds how)
{
    const QString words = command.command.words();
    // In one call: a controller's name may hold "%1".
    const QString duration =
        durationText(std::chrono::duration_cast<std::chrono::seconds>(how), ShortDuration::Seconds);
    switch (doubt) {
    case CommandDoubt::NotSignedIn:
        return QStringLiteral("\"%1\" was not sent to %2: it is not signed in yet.")
            .arg(words, command.name);
    case CommandDoubt::Silent:
        return QStringLiteral("\"%1\" was sent to %2, which has not answered for %3; it may not "
                              "arrive.")
            .arg(words, command.name, duration);
    case CommandDoubt::NotReported:
        return QStringLiteral("%1 has not reported %2 within %3 of \"%4\"; the command may not "
                              "have taken. Look at the coop, or press the button again.")
            .arg(command.name, requestedState(command.command), duration, words);
    }
    return {};
}
