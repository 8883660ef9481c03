#pragma once

#include "core/session/command_confirmation.h"
#include "core/session/controller_command.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class ControllerPoller;

// One command to many controllers at once over the shared poller, each
// confirmed by the state it reports (CommandConfirmation): the client's
// commands to many, the Farm window's and the bridge's all run one. The
// front end hands the targets to the poller (watch()) and keeps the poller
// fed with replies; the batch queues the command to each one as soon as it
// is signed in, follows each to its result, and says them as they come.
class CommandBatch : public QObject
{
    Q_OBJECT
public:
    struct Target
    {
        QByteArray mac;
        // As shown (already printable).
        QString name;
    };

    enum class Outcome
    {
        Pending,
        Confirmed,
        NotConfirmed,
        NotAnswering,
        NotSent,   // it could not be signed in to: `refusal` says why
        Cancelled, // cancelled before it was sent
    };

    struct Entry
    {
        Target target;
        Outcome outcome = Outcome::Pending;
        // "confirmed", "not confirmed (the door still reports open)", "not
        // answering", "not sent: ...", "cancelled".
        QString text;
        // What the summary adds after the name: "the door still reports
        // open", why it could not be signed in to; empty for the others.
        QString detail;
        int sends = 0;
    };

    struct Options
    {
        CommandConfirmation::Options confirmation;
        // Names listed per outcome in the summary; the rest are counted.
        int namesListed = 10;
    };

    // When a controller was last heard from (any reply, discovery
    // included), for the summary; null or invalid: not known.
    using LastHeard = std::function<QDateTime(const QByteArray &mac)>;

    // `command` must set a state: a restart is sent once by its own path.
    CommandBatch(ControllerPoller &poller, ControllerCommand command, QList<Target> targets,
                 Options options, QObject *parent = nullptr);
    ~CommandBatch() override;

    void setLastHeard(LastHeard lastHeard) { m_lastHeard = std::move(lastHeard); }

    // Starts sending; finished() at once for no targets.
    void start();
    // Sends nothing more: the targets not sent to yet are cancelled, those
    // sent to are still followed to their result, without sending again.
    void cancel();

    const ControllerCommand &command() const { return m_command; }
    qsizetype total() const { return qsizetype(m_entries.size()); }
    qsizetype done() const { return m_done; }
    bool isFinished() const { return m_started && m_done == total(); }
    // In the order of the targets.
    QList<Entry> entries() const;
    // "36 closed; 1 not answering: Coop 12 (last heard 3 min ago)".
    QString summary(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
    // Whether every target confirmed the command.
    bool allConfirmed() const;

signals:
    // One more target has its result: `done` of `total` have one.
    void progress(qsizetype done, qsizetype total, const CommandBatch::Entry &entry);
    // A result, for the history.
    void resulted(const CommandBatch::Entry &entry, const ControllerCommand &command);
    void finished();

private:
    struct Running;
    Running *find(const QByteArray &mac);
    void queue(Running &running);
    void commandSent(const QByteArray &mac, CommandTarget target, bool on);
    void end(Running &running, Outcome outcome, const QString &text);
    void notSentInTime();

    ControllerPoller &m_poller;
    const ControllerCommand m_command;
    const Options m_options;
    std::vector<std::unique_ptr<Running>> m_entries;
    LastHeard m_lastHeard;
    qsizetype m_done = 0;
    bool m_started = false;
    bool m_cancelled = false;
    QTimer m_firstSendDeadline;
};

// "closed", "open", "relay 2 on", "the LED off": what a confirmed command
// leaves, for counts ("36 closed").
QString confirmedStateText(const ControllerCommand &command);
