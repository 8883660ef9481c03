/*
 * Plays controllers on loopback: one socket takes in the datagrams, decode() reads them by hand,
 * and the devices concerned reply from sockets bound to their own addresses. An answer set by the
 * test replaces the usual one for that request code. A request is logged first, then answered,
 * then announced by signal, all within read(), so the event loop has to turn for anything to
 * arrive.
 */
#include "tests/support/fake_controller.h"

#include "tests/support/frames.h"

#include <QNetworkDatagram>

namespace {

// A code that matches no enumerator falls through the switch and counts as carrying no token.
bool carriesToken(std::uint8_t code)
{
    switch (static_cast<RequestCode>(code)) {
    case RequestCode::Status:
    case RequestCode::Door:
    case RequestCode::Led:
    case RequestCode::Relay1:
    case RequestCode::Relay2:
    case RequestCode::Reboot:
        return true;
    case RequestCode::Discovery:
    case RequestCode::Authenticate:
        break;
    }
    return false;
}

// A range check that leans on the numeric order of the codes: a new code placed between Door and
// Relay2 would be taken to carry a state byte. decode() asks this after carriesToken() has said
// yes.
bool carriesState(std::uint8_t code)
{
    return code >= std::uint8_t(RequestCode::Door) && code <= std::uint8_t(RequestCode::Relay2);
}

// Read by hand, as frames.h writes them: 43 43, the length of what follows,
// the code with bit 7 clear, the payload, 55 AA.
void decode(FakeRequest &request)
{
    // Six bytes is a frame without payload. A status request with the token "tok-1" has 12: two of
    // marker, the length byte 9, the code, five characters and a NUL, two of trailer. A datagram
    // that fails a check keeps code empty and is logged but not answered.
    const QByteArray &data = request.datagram;
    if (data.size() < 6 || data[0] != '\x43' || data[1] != '\x43' ||
        quint8(data[2]) != data.size() - 3 || (quint8(data[3]) & 0x80) != 0 ||
        data[data.size() - 2] != '\x55' || data[data.size() - 1] != '\xaa')
        return;
    const std::uint8_t code = quint8(data[3]);
    request.code = code;
    if (!carriesToken(code))
        return;
    // Cuts the four bytes in front and the two of the trailer: 12 bytes leave 6, with the NUL at
    // index 5. A door command with the same token leaves 7, its state byte at index 6. Without a
    // NUL, token and state stay empty though the code is set.
    const QByteArray payload = data.mid(4, data.size() - 6);
    const qsizetype end = payload.indexOf('\0');
    if (end < 0)
        return;
    request.token = payload.left(end);
    if (carriesState(code) && end + 1 < payload.size())
        request.state = quint8(payload[end + 1]);
}

} // namespace

FakeDevice::FakeDevice(QHostAddress address, QByteArray mac, QByteArray name)
    : address(std::move(address)), mac(std::move(mac)), name(std::move(name))
{}

void FakeDevice::answer(RequestCode code, Answer answer)
{
    // A null answer is stored as a function that returns no frames. Leaving the entry out would
    // bring back the usual answer, and calling an empty std::function throws.
    m_answers.insert(std::uint8_t(code),
                     answer ? std::move(answer)
                            : Answer([](const FakeRequest &) { return QList<QByteArray>(); }));
}

QList<QByteArray> FakeDevice::usualAnswer(const FakeRequest &request) const
{
    using namespace Wire;
    if (request.is(RequestCode::Discovery))
        return {discoveryReply(name, door, mac)};
    if (request.is(RequestCode::Authenticate))
        return {textReply(ReplyCode::Token, token)};
    if (request.is(RequestCode::Status))
        return {stateReply(ReplyCode::DoorState, door),
                stateReply(ReplyCode::LedState, led ? 1 : 0),
                stateReply(ReplyCode::Relay1State, relay1 ? 1 : 0),
                stateReply(ReplyCode::Relay2State, relay2 ? 1 : 0),
                textReply(ReplyCode::Version, firmware),
                upTimeReply(upTimeSeconds)};
    // Door, LED, relay and reboot requests end here, as do unknown codes: no frames, hence
    // silence.
    return {};
}

QList<QByteArray> FakeDevice::answerTo(const FakeRequest &request) const
{
    if (!request.code)
        return {};
    const auto found = m_answers.constFind(*request.code);
    return found != m_answers.cend() ? (*found)(request) : usualAnswer(request);
}

bool FakeControllers::open(quint16 replyPort, const QHostAddress &address, quint16 port)
{
    m_replyPort = replyPort;
    // Started before the bind, so the clock is valid by the time read() takes the first atMs from
    // it.
    m_clock.start();
    if (!m_requests.bind(address, port))
        return false;
    connect(&m_requests, &QUdpSocket::readyRead, this, &FakeControllers::read);
    return true;
}

FakeDevice *FakeControllers::add(const QHostAddress &address, const QByteArray &mac,
                                 const QByteArray &name)
{
    auto device = std::make_unique<FakeDevice>(address, mac, name);
    // Bound to the device's own address, so that its replies carry that address as their sender. A
    // device whose bind fails is not added to the list.
    if (!device->m_socket.bind(address, 0))
        return nullptr;
    m_devices.push_back(std::move(device));
    // The pointer stays good as more devices are added: the vector moves its unique_ptrs, not the
    // devices they own.
    return m_devices.back().get();
}

FakeDevice *FakeControllers::device(const QHostAddress &address) const
{
    for (const auto &device : m_devices) {
        if (device->address == address)
            return device.get();
    }
    return nullptr;
}

bool FakeControllers::send(const QHostAddress &from, const QByteArray &frame)
{
    // False for an address without a device, and also when the datagram was not sent whole.
    FakeDevice *sender = device(from);
    return sender && sender->m_socket.writeDatagram(frame, QHostAddress::LocalHost, m_replyPort) ==
                         frame.size();
}

qsizetype FakeControllers::count(RequestCode code, const QHostAddress &destination) const
{
    qsizetype found = 0;
    for (const FakeRequest &request : m_received) {
        if (request.is(code) && (destination.isNull() || request.destination == destination))
            ++found;
    }
    return found;
}

QList<QByteArray> FakeControllers::datagrams(RequestCode code) const
{
    QList<QByteArray> found;
    for (const FakeRequest &request : m_received) {
        if (request.is(code))
            found.append(request.datagram);
    }
    return found;
}

bool FakeControllers::isDeviceAddress(const QHostAddress &address) const
{
    return device(address) != nullptr;
}

void FakeControllers::read()
{
    // Reads until nothing is pending, as one readyRead may stand for several datagrams.
    while (m_requests.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_requests.receiveDatagram();
        FakeRequest request;
        request.datagram = datagram.data();
        request.destination = datagram.destinationAddress();
        request.atMs = m_clock.elapsed();
        decode(request);
        // Logged before the answers are made, so an Answer that calls count() already finds the
        // request it is answering.
        m_received.append(request);
        // A broadcast reaches every device; a request to one device, that
        // one and those that listen in.
        const bool broadcast = !isDeviceAddress(request.destination);
        for (const auto &device : m_devices) {
            if (!device->answering ||
                (!broadcast && device->address != request.destination && !device->answersForOthers))
                continue;
            for (const QByteArray &frame : device->answerTo(request))
                device->m_socket.writeDatagram(frame, QHostAddress::LocalHost, m_replyPort);
        }
        emit requestReceived(request);
    }
}
