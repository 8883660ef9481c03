/*
 * Plays a set of controllers on the network, taking requests on one UDP socket and replying from a
 * separate socket for each controller. start checks the key, binds the request socket and then
 * builds one station per configured controller. After that the event loop drives the work: a
 * datagram is parsed, matched by its destination to one station or, for broadcast discovery, to
 * several, and passed through handle and respond. Replies go out through send, which may drop or
 * damage them using the station's own random sequence.
 */
#include "sim/simulator.h"

#include "cipher/credential_cipher.h"
#include "sim/credential_check.h"
#include "sim/reply_frames.h"
#include "sim/simulated_controller.h"
#include "sim/status_page.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>

#include <array>
#include <string_view>

// The controller and the page are children of the Simulator, so these plain pointers do not own
// them. Stations are held by unique_ptr because a socket cannot be moved, and so that references
// to a station stay valid while the vector grows.
struct Simulator::Station
{
    SimulatedController *controller = nullptr;
    QUdpSocket replies;
    QRandomGenerator faults;
    StatusPageServer *page = nullptr;
};

namespace {

// The limited broadcast, or the directed broadcast of one of this host's
// networks (127.255.255.255 on loopback).
bool isBroadcastAddress(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    if (address == QHostAddress::Broadcast)
        return true;
    const quint32 value = address.toIPv4Address();
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            // Prefixes of 31 and 32 have no directed broadcast address. With 32 the inverted mask
            // is zero, and the host's own address would pass for a broadcast.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || entry.prefixLength() > 30)
                continue;
            const quint32 mask = entry.netmask().toIPv4Address();
            if (value == (entry.ip().toIPv4Address() | ~mask))
                return true;
        }
    }
    return false;
}

// Both halves of the seed and the station's index go in, so the same seed gives a station the same
// random sequence in every run, while stations differ from one another.
QRandomGenerator faultGenerator(quint64 seed, std::size_t index)
{
    const std::array<quint32, 3> words = {quint32(seed), quint32(seed >> 32), quint32(index)};
    return QRandomGenerator(words.data(), words.data() + words.size());
}

} // namespace

Simulator::Simulator(SimulatorConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config))
{
    connect(&m_requests, &QUdpSocket::readyRead, this, &Simulator::readRequests);
}

// Defined here, where Station is complete, because unique_ptr needs the whole type to delete it.
Simulator::~Simulator() = default;

bool Simulator::start(QString *error)
{
    // The caller may pass null for error; the reason is then lost and only the false return
    // remains.
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const std::string keyProblem = sharedKeyProblem(
        std::string_view(m_config.sharedKey.constData(), std::size_t(m_config.sharedKey.size())));
    if (!keyProblem.empty())
        return fail(QString::fromStdString(keyProblem));

    if (!m_requests.bind(m_config.listenAddress, m_config.listenPort))
        return fail(QStringLiteral("Cannot receive requests on %1 port %2: %3.")
                        .arg(m_config.listenAddress.toString())
                        .arg(m_config.listenPort)
                        .arg(m_requests.errorString()));

    for (const ControllerConfig &controllerConfig : std::as_const(m_config.controllers)) {
        auto station = std::make_unique<Station>();
        station->controller = new SimulatedController(controllerConfig, m_config.doorTravel,
                                                      m_config.rebootTime, this);
        // The index is the number of stations stored so far, so changing the order of the
        // configured controllers changes which sequence each one gets.
        station->faults = faultGenerator(m_config.seed, m_stations.size());
        connect(station->controller, &SimulatedController::activity, this,
                [this, address = controllerConfig.address](const QString &what) {
                    emit activity(address, what);
                });
        const QString name = station->controller->displayName();
        // Replies leave from this socket, so their source address is the controller's own. The
        // source port does not matter here and is left to the system.
        if (!station->replies.bind(controllerConfig.address, 0))
            return fail(QStringLiteral("%1 cannot answer from %2: %3. A controller's address "
                                       "must be an address of this host (on loopback, any "
                                       "127.x.y.z).")
                            .arg(name, controllerConfig.address.toString(),
                                 station->replies.errorString()));
        if (m_config.statusPages) {
            SimulatedController *controller = station->controller;
            // The page is given a function instead of a finished schedule, so the schedule can be
            // worked out anew whenever it is called.
            station->page = new StatusPageServer(
                controller, [this, controller] { return scheduleOf(*controller); }, this);
            QString pageError;
            if (!station->page->listen(controllerConfig.address, m_config.httpPort, &pageError)) {
                emit warning(QStringLiteral("%1 has no status page at %2 port %3: %4.")
                                 .arg(name, controllerConfig.address.toString())
                                 .arg(m_config.httpPort)
                                 .arg(pageError));
                // Cleared as well as deleted, because statusPagePort tells by this pointer whether
                // there is a page.
                delete station->page;
                station->page = nullptr;
            }
        }
        if (controllerConfig.silentAfter.count() > 0) {
            SimulatedController *controller = station->controller;
            // The controller is the context object, so the call is dropped if the controller is
            // destroyed before the time is up.
            QTimer::singleShot(controllerConfig.silentAfter, controller,
                               [controller] { controller->setSilent(true); });
        }
        m_stations.push_back(std::move(station));
    }
    if (m_config.silentAfter.count() > 0)
        QTimer::singleShot(m_config.silentAfter, this, [this] { setAllSilent(true); });
    return true;
}

QList<SimulatedController *> Simulator::controllers() const
{
    QList<SimulatedController *> list;
    for (const auto &station : m_stations)
        list.append(station->controller);
    return list;
}

quint16 Simulator::statusPagePort(const SimulatedController *controller) const
{
    for (const auto &station : m_stations) {
        if (station->controller == controller)
            return station->page ? station->page->port() : 0;
    }
    return 0;
}

DaySchedule Simulator::scheduleOf(const SimulatedController &controller) const
{
    DaySchedule day = scheduleFor(controller.config().events, m_config.place);
    // A clock set hours wrong moves every time it keeps, base and actual.
    const int shift = controller.config().scheduleShiftHours * 60;
    if (shift != 0) {
        // The remainder of a negative number is negative in C++, hence the added 1440 and the
        // second remainder. With a shift of -2 hours, minute 60 becomes -60 and then 1380, which
        // is 23:00. Events keep their places in the list even when one wraps past midnight.
        const auto moved = [shift](int minute) { return ((minute + shift) % 1440 + 1440) % 1440; };
        for (ScheduledEvent &event : day.events) {
            event.baseMinute = moved(event.baseMinute);
            event.actualMinute = moved(event.actualMinute);
        }
    }
    return day;
}

void Simulator::setAllSilent(bool silent)
{
    for (const auto &station : m_stations)
        station->controller->setSilent(silent);
}

// Tolerant conversion lets an IPv4 address match its IPv6-mapped form, which a socket listening on
// both protocols can report. If two controllers share an address, the first configured one is
// found.
Simulator::Station *Simulator::stationAt(const QHostAddress &address) const
{
    for (const auto &station : m_stations) {
        if (station->controller->config().address.isEqual(address,
                                                          QHostAddress::TolerantConversion))
            return station.get();
    }
    return nullptr;
}

void Simulator::readRequests()
{
    while (m_requests.hasPendingDatagrams()) {
        // One byte more than any request may have, so that an oversized
        // datagram shows as such instead of being cut to a valid size.
        const QNetworkDatagram datagram = m_requests.receiveDatagram(MaxRequestSize + 1);
        const QByteArray bytes = datagram.data();
        const std::optional<Request> request = parseRequest(bytes);
        // A datagram that does not parse is dropped without a requestHandled signal, unlike a
        // parsed request with a bad payload, which is reported as Invalid.
        if (!request)
            continue;
        const QHostAddress destination = datagram.destinationAddress();
        // A station's own address is tried before the broadcast rules, so answersBroadcast has no
        // say in a discovery sent straight to one controller.
        if (Station *station = stationAt(destination)) {
            handle(*station, *request, datagram.senderAddress());
            continue;
        }
        // Only discovery is meant for everyone.
        if (request->code != quint8(RequestCode::Discovery) || !isBroadcastAddress(destination))
            continue;
        for (const auto &station : m_stations) {
            if (station->controller->config().answersBroadcast)
                handle(*station, *request, datagram.senderAddress());
        }
    }
}

// The signal follows respond, so a listener hears of the request after its replies have gone
// through send and any state change has been made.
void Simulator::handle(Station &station, const Request &request, const QHostAddress &from)
{
    const Outcome outcome = respond(station, request, from);
    emit requestHandled(station.controller->config().address, request.code, outcome, from);
}

// Decides in a fixed order: whether the controller answers at all, then the payload's shape, then
// the token, then the value asked for. The first check that fails gives the outcome, and nothing
// is sent or changed.
Simulator::Outcome Simulator::respond(Station &station, const Request &request,
                                      const QHostAddress &from)
{
    SimulatedController &controller = *station.controller;
    if (!controller.isAnswering())
        return Outcome::NotAnswering;
    const ControllerConfig &config = controller.config();

    switch (static_cast<RequestCode>(request.code)) {
    case RequestCode::Discovery:
        send(station, discoveryReply(config.name, controller.doorState(), config.mac), from);
        return Outcome::Answered;
    case RequestCode::Authenticate: {
        const auto fields = parseAuthenticationPayload(request.payload);
        if (!fields)
            return Outcome::Invalid;
        const char *key = m_config.sharedKey.constData();
        // Both checked, so that the answer's timing does not tell which failed.
        const bool userMatches =
            credentialFieldMatches(fields->usernameField, config.username, key);
        const bool passwordMatches =
            credentialFieldMatches(fields->passwordField, config.password, key);
        if (!userMatches || !passwordMatches)
            return Outcome::Refused;
        send(station, textReply(ReplyCode::Token, controller.issueToken()), from);
        return Outcome::Answered;
    }
    case RequestCode::Status:
    case RequestCode::Reboot: {
        const auto payload = parseTokenPayload(request.payload, false);
        if (!payload)
            return Outcome::Invalid;
        if (!controller.knowsToken(payload->token))
            return Outcome::UnknownToken;
        // A reboot sends no reply. From here on isAnswering is false, so further requests end as
        // NotAnswering until the reboot time has passed.
        if (request.code == quint8(RequestCode::Reboot)) {
            controller.reboot();
            return Outcome::CarriedOut;
        }
        sendStatus(station, from);
        return Outcome::Answered;
    }
    case RequestCode::Door:
    case RequestCode::Led:
    case RequestCode::Relay1:
    case RequestCode::Relay2: {
        // Passing true asks for a payload with a state byte; the dereferences below depend on it
        // being there.
        const auto payload = parseTokenPayload(request.payload, true);
        if (!payload)
            return Outcome::Invalid;
        if (!controller.knowsToken(payload->token))
            return Outcome::UnknownToken;
        // 1 opens or switches on, 0 closes or switches off.
        if (*payload->stateByte > 1)
            return Outcome::Invalid;
        const bool on = *payload->stateByte == 1;
        // Tested after the token and the state byte, so a bad token sent to such a door is still
        // reported as UnknownToken and not as Ignored.
        if (request.code == quint8(RequestCode::Door) && config.doorIgnoresCommands)
            return Outcome::Ignored;
        switch (static_cast<RequestCode>(request.code)) {
        case RequestCode::Door:
            controller.moveDoor(on);
            break;
        case RequestCode::Led:
            controller.setLed(on);
            break;
        case RequestCode::Relay1:
            controller.setRelay(1, on);
            break;
        default:
            controller.setRelay(2, on);
            break;
        }
        // Commands send no reply of their own; the sender learns the new state by asking for the
        // status.
        return Outcome::CarriedOut;
    }
    }
    // The code is a raw byte cast to the enumeration, so a value without a case ends up here.
    return Outcome::Invalid;
}

// Each item is a datagram of its own and send decides on each separately, so with faults
// configured a status can arrive in part.
void Simulator::sendStatus(Station &station, const QHostAddress &to)
{
    const SimulatedController &controller = *station.controller;
    send(station, stateReply(ReplyCode::DoorState, controller.doorState()), to);
    send(station, stateReply(ReplyCode::LedState, controller.led()), to);
    send(station, stateReply(ReplyCode::Relay1State, controller.relay1()), to);
    send(station, stateReply(ReplyCode::Relay2State, controller.relay2()), to);
    // The version goes after the event records: the program shows the door
    // times when the version arrives.
    const DaySchedule day = scheduleOf(controller);
    // Records are numbered from 1, in the order of the schedule.
    for (qsizetype i = 0; i < day.events.size(); ++i)
        send(station, textReply(ReplyCode::EventRecord, eventRecord(int(i + 1), day.events[i])),
             to);
    send(station, textReply(ReplyCode::Version, controller.config().firmware), to);
    send(station, upTimeReply(controller.upTimeSeconds()), to);
}

void Simulator::send(Station &station, const QByteArray &frame, const QHostAddress &to)
{
    const QHostAddress &address = station.controller->config().address;
    // generateDouble gives 0 up to but not including 1, so a share of 0.25 drops about one reply
    // in four and a share of 1 drops them all. With a share of 0 no number is drawn, which leaves
    // the sequence to the other fault.
    if (m_config.dropShare > 0 && station.faults.generateDouble() < m_config.dropShare) {
        emit replyDropped(address, frame);
        return;
    }
    QByteArray datagram = frame;
    // Only replies that were not dropped get this far: with both shares at 0.5, about a quarter of
    // all replies are sent damaged.
    if (m_config.malformedShare > 0 && station.faults.generateDouble() < m_config.malformedShare)
        datagram = malformed(frame, Malformation(station.faults.bounded(MalformationCount)));
    station.replies.writeDatagram(datagram, to, m_config.replyPort);
    emit replySent(address, datagram);
}
