#pragma once

#include "core/session/controller_command.h"
#include "core/session/controller_status.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>

// How the result of a command that sets a state is known, for every front
// end that sends over a lossy network: a datagram can be lost either way, so
// the command counts as confirmed only once its controller reports the
// state asked for in answer to a status request sent after it. When the
// report that follows a send by `recheck` still shows the old state and the
// door is not moving, the same command goes again, at most `maxSends` times
// in all, all within `travel` of the first send. A restart sets no state:
// it is sent once and its result is that it was sent.
//
// The rule sends nothing itself: it asks its owner to (sendAgain()), and
// the owner says when a send went (sent()), so that one rule serves a link
// session and a poller alike.
class CommandConfirmation : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // How long after a send the report that answers it is looked at.
        std::chrono::milliseconds recheck{3000};
        // The whole time a command has to take: watch/travelSeconds.
        std::chrono::milliseconds travel{60000};
        int maxSends = 4;
    };

    enum class Result
    {
        Pending,
        Confirmed,
        NotConfirmed, // it answered, but not with the state asked for
        NotAnswering, // no status reply at all since the first send
        Sent,         // a restart: sent once, confirmed by nothing
    };

    CommandConfirmation(ControllerCommand command, Options options, QObject *parent = nullptr);

    const ControllerCommand &command() const { return m_command; }
    // The command went out, the first time or again; the controller had been
    // sent `statusRequests` status requests by then: only replies that
    // arrive after a later one count.
    void sent(std::uint64_t statusRequests);
    // A reply from the controller, which by now has been sent
    // `statusRequests` status requests.
    void replied(const Reply &reply, std::uint64_t statusRequests);
    // Or, where the owner collects the replies since the send itself (a link
    // session's sinceCommand()): what they say now.
    void reported(const ControllerStatus &sinceSend);
    // Nothing more is asked to be sent (a cancel): the sends so far are
    // still watched; where one more would have gone, the result is said.
    void stopSending();

    Result result() const { return m_result; }
    bool isFinished() const { return m_result != Result::Pending; }
    int sends() const { return m_sends; }
    // What the controller reported since the last send.
    const ControllerStatus &reportedSinceSend() const { return m_sinceSend; }
    // "confirmed", "not confirmed (the door still reports open)", "not
    // answering"; empty while pending.
    QString resultText() const;
    // For a result not confirmed: "the door still reports open"; empty when
    // nothing was reported of the target.
    QString stillReportedText() const;

signals:
    // The owner is to send the command again and call sent() once it went.
    void sendAgain();
    void finished(CommandConfirmation::Result result);

private:
    using Clock = std::chrono::steady_clock;
    void check();
    void finish(Result result);
    bool moving() const;
    bool reportedTarget() const;

    const ControllerCommand m_command;
    const Options m_options;
    Result m_result = Result::Pending;
    int m_sends = 0;
    bool m_stopped = false;
    // Asked for a send that has not gone yet.
    bool m_awaitingSend = false;
    // Whether a counted reply came since the first send.
    bool m_heard = false;
    std::uint64_t m_statusRequestsAtSend = 0;
    StatusCollector m_collected;
    ControllerStatus m_sinceSend;
    // What the last counted reply said of the target, across sends.
    ControllerStatus m_last;
    Clock::time_point m_deadline{};
    QTimer m_recheck;
    QTimer m_travel;
};

// What a command acts on, as a result names it: "the door", "relay 2", "the
// LED".
QString commandSubjectText(CommandTarget target);
