#pragma once

// Controllers of a test's own making on loopback, each answering from its
// own 127.x.y.z address, request kind by request kind as the test sets them
// up (or not at all), and a log of every request that arrived, decoded.
// One socket receives the discovery broadcast and the requests sent to each
// device, as a controller's network would bring them; the replies go to the
// requester's reply port on 127.0.0.1.

#include "link/coop_info.h"
#include "link/request_code.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One datagram that arrived, with what the fake read from it.
struct FakeRequest
{
    QByteArray datagram;
    // Where it was sent: a device's address, or a broadcast address.
    QHostAddress destination;
    // Milliseconds since the fake was opened.
    qint64 atMs = 0;
    // The request's code; nothing for a datagram that is no request frame.
    std::optional<std::uint8_t> code;
    // Status, commands and reboot: the token they carry, and a command's
    // state byte.
    std::optional<QByteArray> token;
    std::optional<std::uint8_t> state;

    bool is(RequestCode wanted) const { return code == std::uint8_t(wanted); }
};

// One device: what it says about itself, and what it answers.
class FakeDevice
{
public:
    // The frames a device sends for one request, in order; none: silence.
    using Answer = std::function<QList<QByteArray>(const FakeRequest &request)>;

    FakeDevice(QHostAddress address, QByteArray mac, QByteArray name);

    const QHostAddress address;
    // Six bytes, as discovery carries them.
    const QByteArray mac;
    QByteArray name;
    std::uint8_t door = DoorClosed;
    bool led = false;
    bool relay1 = false;
    bool relay2 = false;
    QByteArray firmware = "fake 1.0";
    std::uint32_t upTimeSeconds = 60;
    // What it gives for a sign-in.
    QByteArray token = "tok-1";
    // False: silent to everything, as if switched off.
    bool answering = true;
    // Also answers what was sent to another device's address: a host that
    // listens in and speaks in another's place.
    bool answersForOthers = false;

    // From now on answers requests of `code` with `answer`; a null one
    // means silence.
    void answer(RequestCode code, Answer answer);
    void silence(RequestCode code) { answer(code, nullptr); }

    // Until answer() says otherwise: discovery gets the name, door and MAC,
    // a sign-in the token, a status request the door, LED, relays, firmware
    // and up time; commands and reboot get nothing, as from a controller.
    QList<QByteArray> usualAnswer(const FakeRequest &request) const;

private:
    friend class FakeControllers;
    QList<QByteArray> answerTo(const FakeRequest &request) const;

    QHash<std::uint8_t, Answer> m_answers;
    QUdpSocket m_socket;
};

class FakeControllers : public QObject
{
    Q_OBJECT
public:
    // Opens the socket the requests arrive on, at `address` and `port` (by
    // default every address, so broadcasts too, at a free port); replies go
    // to `replyPort` on 127.0.0.1.
    bool open(quint16 replyPort, const QHostAddress &address = QHostAddress::AnyIPv4,
              quint16 port = 0);
    quint16 port() const { return m_requests.localPort(); }

    // A device answering from `address`, after those added before it; null
    // when its address cannot be bound.
    FakeDevice *add(const QHostAddress &address, const QByteArray &mac,
                    const QByteArray &name = "Fake");
    FakeDevice *device(const QHostAddress &address) const;

    // Sends `frame` unasked, from the device at `from` to the reply port.
    bool send(const QHostAddress &from, const QByteArray &frame);

    // Every datagram so far, oldest first.
    const QList<FakeRequest> &received() const { return m_received; }
    // How many requests of `code` were sent to `destination`; to anywhere
    // when it is null.
    qsizetype count(RequestCode code, const QHostAddress &destination = {}) const;
    // The datagrams of the requests of `code`, oldest first.
    QList<QByteArray> datagrams(RequestCode code) const;

signals:
    // A datagram arrived and was answered.
    void requestReceived(const FakeRequest &request);

private:
    void read();
    bool isDeviceAddress(const QHostAddress &address) const;

    quint16 m_replyPort = 0;
    QUdpSocket m_requests;
    QElapsedTimer m_clock;
    std::vector<std::unique_ptr<FakeDevice>> m_devices;
    QList<FakeRequest> m_received;
};
