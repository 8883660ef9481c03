#pragma once

#include "core/session/controller_command.h"
#include "core/session/controller_status.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <vector>

// Whether the commands that set a state took. A datagram can be lost either
// way and a door takes a while, so a command counts as taken only once its
// controller reports the state it asked for in answer to a status request
// sent after it, and as not taken when that has not happened within the
// travel time. An overdue command is still watched: a late report withdraws
// what was said. A restart sets no state and is never watched.
//
// One command per controller and target is watched, the newest: pressing a
// button again replaces the earlier one.
class CommandWatch : public QObject
{
    Q_OBJECT
public:
    // One command as it went out.
    struct Sent
    {
        QByteArray mac;
        // The controller's name as shown (already printable).
        QString name;
        ControllerCommand command;
    };

    explicit CommandWatch(std::chrono::milliseconds travel, QObject *parent = nullptr);

    std::chrono::milliseconds travel() const { return m_travel; }
    // Counts for commands sent from now on.
    void setTravel(std::chrono::milliseconds travel);

    // `command` went out to `mac`, whose status requests so far numbered
    // `statusRequests`: only replies that arrive after a later one count.
    // A restart is ignored.
    void sent(const Sent &command, std::uint64_t statusRequests);
    // A reply from the controller `mac`; `statusRequests` is how many status
    // requests it has been sent by now.
    void replied(const QByteArray &mac, const Reply &reply, std::uint64_t statusRequests);
    // Stops watching `mac`'s commands, as when it has left the list.
    void forget(const QByteArray &mac);

    // Whether a command to `mac` for `target` is still unconfirmed.
    bool isWatching(const QByteArray &mac, CommandTarget target) const;

signals:
    // The controller reported the state; also after it was overdue.
    void confirmed(const CommandWatch::Sent &command);
    // The travel time passed without that report.
    void overdue(const CommandWatch::Sent &command);

private:
    using Clock = std::chrono::steady_clock;
    struct Pending
    {
        Sent sent;
        std::uint64_t statusRequestsAtSend = 0;
        StatusCollector sinceSend;
        Clock::time_point due;
        bool overdue = false;
    };
    void checkDue();
    void armTimer();

    std::chrono::milliseconds m_travel;
    std::vector<Pending> m_pending;
    QTimer m_due;
};

// Why a command may not have reached its controller.
enum class CommandDoubt
{
    NotSignedIn, // nothing was sent: no sign-in holds
    Silent,      // sent, but the controller has not answered for a while
    NotReported, // its state was not reported within the travel time
};

// The message that says so, naming the command and the controller: the same
// words for the window, the night watch and the commands to many. `how` is
// how long the controller has been silent (Silent) or the travel time
// (NotReported), said in whole seconds.
QString commandDoubtText(const CommandWatch::Sent &command, CommandDoubt doubt,
                         std::chrono::milliseconds how = {});
