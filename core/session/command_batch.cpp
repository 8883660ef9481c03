#include "core/session/command_batch.h"

#include "core/session/controller_poller.h"
#include "core/texts/clock_texts.h"

#include <QStringList>

#include <algorithm>
#include <array>

struct CommandBatch::Running
{
    Entry entry;
    std::unique_ptr<CommandConfirmation> confirmation;
    // A send is asked for and has not gone yet.
    bool awaitingSend = false;
    // Why the last sign-in could not be made.
    QString refusal;
};

QString confirmedStateText(const ControllerCommand &command)
{
    const QString onOff = command.on ? QStringLiteral("on") : QStringLiteral("off");
    switch (command.target) {
    case CommandTarget::Door:
        return command.on ? QStringLiteral("open") : QStringLiteral("closed");
    case CommandTarget::Relay1:
        return QStringLiteral("relay 1 %1").arg(onOff);
    case CommandTarget::Relay2:
        return QStringLiteral("relay 2 %1").arg(onOff);
    case CommandTarget::Led:
        return QStringLiteral("LED %1").arg(onOff);
    }
    return {};
}

CommandBatch::CommandBatch(ControllerPoller &poller, ControllerCommand command,
                           QList<Target> targets, Options options, QObject *parent)
    : QObject(parent), m_poller(poller), m_command(command), m_options(options)
{
    m_firstSendDeadline.setSingleShot(true);
    connect(&m_firstSendDeadline, &QTimer::timeout, this, &CommandBatch::notSentInTime);
    m_entries.reserve(std::size_t(targets.size()));
    for (Target &target : targets) {
        auto running = std::make_unique<Running>();
        running->entry.target = std::move(target);
        running->confirmation =
            std::make_unique<CommandConfirmation>(m_command, m_options.confirmation);
        Running *raw = running.get();
        connect(raw->confirmation.get(), &CommandConfirmation::sendAgain, this,
                [this, raw] { queue(*raw); });
        connect(raw->confirmation.get(), &CommandConfirmation::finished, this,
                [this, raw](CommandConfirmation::Result result) {
                    const Outcome outcome = result == CommandConfirmation::Result::Confirmed
                                                ? Outcome::Confirmed
                                            : result == CommandConfirmation::Result::NotAnswering
                                                ? Outcome::NotAnswering
                                                : Outcome::NotConfirmed;
                    raw->entry.detail = outcome == Outcome::NotConfirmed
                                            ? raw->confirmation->stillReportedText()
                                            : QString();
                    end(*raw, outcome, raw->confirmation->resultText());
                });
        m_entries.push_back(std::move(running));
    }
}

CommandBatch::~CommandBatch()
{
    // What this batch queued and has not gone stays unsent.
    for (const std::unique_ptr<Running> &running : m_entries)
        if (running->awaitingSend)
            m_poller.unqueueCommands(running->entry.target.mac, m_command.target);
}

CommandBatch::Running *CommandBatch::find(const QByteArray &mac)
{
    for (const std::unique_ptr<Running> &running : m_entries)
        if (running->entry.target.mac == mac && running->entry.outcome == Outcome::Pending)
            return running.get();
    return nullptr;
}

void CommandBatch::start()
{
    if (m_started)
        return;
    m_started = true;
    connect(&m_poller, &ControllerPoller::commandSent, this, &CommandBatch::commandSent);
    connect(&m_poller, &ControllerPoller::replied, this,
            [this](const QByteArray &mac, const Reply &reply) {
                if (Running *running = find(mac))
                    running->confirmation->replied(reply, m_poller.statusRequests(mac));
            });
    // A new token: the commands queued under the old one went with it.
    connect(&m_poller, &ControllerPoller::signInResult, this,
            [this](const QByteArray &mac, bool succeeded) {
                Running *running = find(mac);
                if (running && !succeeded)
                    running->refusal = QStringLiteral("it refused the stored user name and "
                                                      "password, or link/sharedKey is not its key");
                if (succeeded && running && running->awaitingSend)
                    queue(*running);
            });
    connect(&m_poller, &ControllerPoller::signInRefused, this,
            [this](const QByteArray &mac, const QString &why) {
                if (Running *running = find(mac))
                    running->refusal = why;
            });
    if (m_entries.empty()) {
        emit finished();
        return;
    }
    m_firstSendDeadline.start(m_options.confirmation.travel);
    for (const std::unique_ptr<Running> &running : m_entries)
        queue(*running);
}

void CommandBatch::queue(Running &running)
{
    if (running.entry.outcome != Outcome::Pending || m_cancelled)
        return;
    running.awaitingSend = true;
    // Not signed in yet: queued again once it is (signInResult).
    m_poller.queueCommand(running.entry.target.mac, m_command.target, m_command.on);
}

void CommandBatch::commandSent(const QByteArray &mac, CommandTarget target, bool on)
{
    if (target != m_command.target || on != m_command.on)
        return;
    Running *running = find(mac);
    if (!running || !running->awaitingSend)
        return;
    running->awaitingSend = false;
    running->confirmation->sent(m_poller.statusRequests(mac));
    running->entry.sends = running->confirmation->sends();
}

void CommandBatch::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    for (const std::unique_ptr<Running> &running : m_entries) {
        if (running->entry.outcome != Outcome::Pending)
            continue;
        if (running->awaitingSend) {
            m_poller.unqueueCommands(running->entry.target.mac, m_command.target);
            running->awaitingSend = false;
        }
        if (running->entry.sends == 0)
            end(*running, Outcome::Cancelled, QStringLiteral("cancelled"));
        else
            running->confirmation->stopSending();
    }
}

void CommandBatch::notSentInTime()
{
    for (const std::unique_ptr<Running> &running : m_entries) {
        if (running->entry.outcome != Outcome::Pending || running->entry.sends > 0)
            continue;
        if (running->awaitingSend)
            m_poller.unqueueCommands(running->entry.target.mac, m_command.target);
        running->awaitingSend = false;
        if (running->refusal.isEmpty()) {
            end(*running, Outcome::NotAnswering, QStringLiteral("not answering"));
        } else {
            running->entry.detail = running->refusal;
            end(*running, Outcome::NotSent, QStringLiteral("not sent: %1").arg(running->refusal));
        }
    }
}

void CommandBatch::end(Running &running, Outcome outcome, const QString &text)
{
    if (running.entry.outcome != Outcome::Pending)
        return;
    running.entry.outcome = outcome;
    running.entry.text = text;
    ++m_done;
    emit resulted(running.entry, m_command);
    emit progress(m_done, total(), running.entry);
    if (m_done == total()) {
        m_firstSendDeadline.stop();
        emit finished();
    }
}

QList<CommandBatch::Entry> CommandBatch::entries() const
{
    QList<Entry> all;
    all.reserve(total());
    for (const std::unique_ptr<Running> &running : m_entries)
        all.append(running->entry);
    return all;
}

bool CommandBatch::allConfirmed() const
{
    return std::all_of(m_entries.cbegin(), m_entries.cend(), [](const auto &running) {
        return running->entry.outcome == Outcome::Confirmed;
    });
}

QString CommandBatch::summary(const QDateTime &now) const
{
    struct Group
    {
        Outcome outcome;
        QString words;
    };
    const std::array<Group, 6> groups{{
        {Outcome::Confirmed, confirmedStateText(m_command)},
        {Outcome::NotConfirmed, QStringLiteral("not confirmed")},
        {Outcome::NotAnswering, QStringLiteral("not answering")},
        {Outcome::NotSent, QStringLiteral("not sent")},
        {Outcome::Cancelled, QStringLiteral("cancelled")},
        {Outcome::Pending, QStringLiteral("waiting")},
    }};
    QStringList parts;
    for (const Group &group : groups) {
        QStringList names;
        qsizetype count = 0;
        for (const std::unique_ptr<Running> &running : m_entries) {
            const Entry &entry = running->entry;
            if (entry.outcome != group.outcome)
                continue;
            ++count;
            if (group.outcome == Outcome::Confirmed || names.size() >= m_options.namesListed)
                continue;
            QString detail = entry.detail;
            if (group.outcome == Outcome::NotAnswering) {
                const QDateTime heard = m_lastHeard ? m_lastHeard(entry.target.mac) : QDateTime();
                if (!heard.isValid()) {
                    detail = QStringLiteral("not heard");
                } else {
                    const auto ago = std::chrono::milliseconds(heard.msecsTo(now));
                    detail = QStringLiteral("last heard %1 ago")
                                 .arg(durationText(ago, ago < std::chrono::minutes(1)
                                                            ? ShortDuration::Seconds
                                                            : ShortDuration::Minutes));
                }
            }
            names.append(detail.isEmpty()
                             ? entry.target.name
                             : QStringLiteral("%1 (%2)").arg(entry.target.name, detail));
        }
        if (count == 0)
            continue;
        if (count > names.size() && group.outcome != Outcome::Confirmed)
            names.append(QStringLiteral("%1 more").arg(count - names.size()));
        parts.append(
            names.isEmpty()
                ? QStringLiteral("%1 %2").arg(count).arg(group.words)
                : QStringLiteral("%1 %2: %3").arg(count).arg(group.words, names.join(u", ")));
    }
    return parts.join(u"; ");
}
