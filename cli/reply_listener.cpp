/*
 * Receives UDP datagrams, has each one parsed, and passes those that are replies to a handler
 * together with the sender's address as text. Nothing arrives until listen() has bound the socket;
 * from then on the event loop drives the reading.
 */
#include "cli/reply_listener.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>

namespace {

// Datagrams are read whole up to this size; longer ones are no replies.
constexpr qint64 LargestDatagram = 8192;

} // namespace

// The handler must hold a function, since it is called unchecked for each reply.
ReplyListener::ReplyListener(Handler handler, QObject *parent)
    : QObject(parent), m_socket(new QUdpSocket(this)), m_handler(std::move(handler))
{
    // Controllers are on the local network: no proxy applies.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QUdpSocket::readyRead, this, &ReplyListener::readDatagrams);
}

QString ReplyListener::listen(quint16 port)
{
    if (m_socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress))
        return {};
    if (m_socket->error() == QAbstractSocket::AddressInUseError)
        return QStringLiteral("UDP port %1, where the controllers' replies arrive, is in use by "
                              "another program (a running Roostwick window?); close it, or "
                              "move this client to another port with the setting "
                              "link/listenPort (--config FILE).")
            .arg(port);
    return QStringLiteral("Replies cannot be received on UDP port %1: %2. The port is the "
                          "setting link/listenPort.")
        .arg(port)
        .arg(m_socket->errorString());
}

void ReplyListener::readDatagrams()
{
    // Reads until the queue is empty: one readyRead may stand for several datagrams, and Qt does
    // not signal again while earlier ones wait.
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(LargestDatagram);
        const std::optional<Reply> reply = parseReply(datagram.data());
        if (!reply)
            continue;
        // Runs inside the loop, so the next datagram waits until the handler returns.
        m_handler(*reply, datagram.senderAddress().toString().toLocal8Bit());
    }
}
