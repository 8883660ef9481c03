#pragma once

#include "sim/event_schedule.h"
#include "sim/request_frame.h"
#include "sim/sim_config.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <memory>
#include <vector>

class SimulatedController;
class StatusPageServer;

// Controllers on the network. One socket receives every request: the
// discovery broadcast and the requests sent to each controller's own
// address, told apart by the datagram's destination address. Each controller
// answers from a socket bound to its own address, to the sender's address at
// the reply port, and serves its status page at its own address.
class Simulator : public QObject
{
    Q_OBJECT
public:
    // What became of one request to one controller.
    enum class Outcome
    {
        Answered,     // discovery, accepted sign-in, status
        CarriedOut,   // door, LED, relay, reboot
        Ignored,      // a door command to a door that ignores them: no answer
        Refused,      // credentials that do not match: no answer
        UnknownToken, // no answer
        NotAnswering, // rebooting or silenced: no answer
        Invalid,      // a payload that does not fit its code, or an unknown code
    };
    Q_ENUM(Outcome)

    explicit Simulator(SimulatorConfig config, QObject *parent = nullptr);
    ~Simulator() override;

    // Opens every socket. False, with the reason in `error`, when the shared
    // key is unusable, the request port cannot be bound, or a controller's
    // address is not an address of this host. A status page that cannot be
    // served is only reported through warning().
    bool start(QString *error);

    const SimulatorConfig &config() const { return m_config; }
    // The port requests are received on (the chosen one when configured 0).
    quint16 listenPort() const { return m_requests.localPort(); }
    QList<SimulatedController *> controllers() const;
    // The port of a controller's status page; 0 when it has none.
    quint16 statusPagePort(const SimulatedController *controller) const;
    // Its schedule for the day, as its own clock has it.
    DaySchedule scheduleOf(const SimulatedController &controller) const;

    // Silences every controller, or lets them all answer again.
    void setAllSilent(bool silent);

signals:
    void requestHandled(const QHostAddress &controller, quint8 code, Simulator::Outcome outcome,
                        const QHostAddress &from);
    // Each reply datagram as it left, after any deliberate damage, or the
    // reply that was dropped on purpose.
    void replySent(const QHostAddress &controller, const QByteArray &datagram);
    void replyDropped(const QHostAddress &controller, const QByteArray &datagram);
    // A controller's state changed ("door open", "rebooting", ...).
    void activity(const QHostAddress &controller, const QString &what);
    // Something that does not stop the simulator but that its user should
    // know.
    void warning(const QString &text);

private:
    struct Station;

    void readRequests();
    Station *stationAt(const QHostAddress &address) const;
    void handle(Station &station, const Request &request, const QHostAddress &from);
    Outcome respond(Station &station, const Request &request, const QHostAddress &from);
    void sendStatus(Station &station, const QHostAddress &to);
    void send(Station &station, const QByteArray &frame, const QHostAddress &to);

    SimulatorConfig m_config;
    QUdpSocket m_requests;
    std::vector<std::unique_ptr<Station>> m_stations;
};
