#pragma once

// The program's side of the link for the simulator's tests: requests as its
// link worker sends them (tests/support/frames.h) through its own UDP sender,
// its reply parser for answers, a listener on loopback where the simulator
// replies.

#include "link/reply_parser.h"
#include "link/udp_sender.h"
#include "tests/support/frames.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <optional>

inline constexpr char TestKey[] = "k3y-for-t3sts!AZ";
inline constexpr char OtherKey[] = "another-key-0000";

struct ReceivedDatagram
{
    QHostAddress from;
    QByteArray data;
};

class ProgramSide
{
public:
    // Binds the listener on 127.0.0.1 at a free port.
    bool open()
    {
        if (!m_listener.bind(QHostAddress::LocalHost, 0) ||
            !m_witness.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0))
            return false;
        QObject::connect(&m_listener, &QUdpSocket::readyRead, [this] { drain(); });
        return m_sender.Active();
    }
    quint16 port() const { return m_listener.localPort(); }

    void send(const QByteArray &frame, const QHostAddress &to, quint16 port)
    {
        const QByteArray host = to.toString().toLatin1();
        m_sender.SendBuffer(host.constData(), port,
                            reinterpret_cast<const std::uint8_t *>(frame.constData()),
                            std::size_t(frame.size()));
    }

    // Takes whatever has arrived, without waiting.
    void drain()
    {
        while (m_listener.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_listener.receiveDatagram();
            if (datagram.data() == Marker) {
                m_markerSeen = true;
                continue;
            }
            m_received.append({datagram.senderAddress(), datagram.data()});
        }
    }

    // Returns once everything sent to the listener before this call has
    // arrived: a marker sent now queues behind it on loopback.
    bool settle()
    {
        m_markerSeen = false;
        m_witness.writeDatagram(Marker, QHostAddress::LocalHost, port());
        const QDeadlineTimer deadline(10000);
        while (!m_markerSeen && !deadline.hasExpired()) {
            drain();
            if (!m_markerSeen)
                QTest::qWait(5);
        }
        return m_markerSeen;
    }

    QList<ReceivedDatagram> &received() { return m_received; }

    // The replies from `from` that the program's parser accepts, in order.
    QList<Reply> repliesFrom(const QHostAddress &from) const
    {
        QList<Reply> replies;
        for (const ReceivedDatagram &datagram : m_received) {
            if (datagram.from != from)
                continue;
            if (const auto reply = parseReply(datagram.data))
                replies.append(*reply);
        }
        return replies;
    }

    std::optional<Reply> lastReply(const QHostAddress &from, ReplyCode code) const
    {
        const QList<Reply> replies = repliesFrom(from);
        for (auto it = replies.rbegin(); it != replies.rend(); ++it) {
            if (it->code == code)
                return *it;
        }
        return std::nullopt;
    }

    void clear() { m_received.clear(); }

private:
    inline static const QByteArray Marker = QByteArrayLiteral("settle-marker");
    QUdpSocket m_listener;
    QUdpSocket m_witness;
    UdpSender m_sender;
    QList<ReceivedDatagram> m_received;
    bool m_markerSeen = false;
};
