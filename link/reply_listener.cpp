#include "link/reply_listener.h"

#include "link/link_config.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Datagrams taken by one system call.
constexpr unsigned BatchSize = 32;
// Room for one byte more than a reply may have.
constexpr std::size_t SlotSize = std::size_t(ReplyListener::LargestReply) + 1;
// Every controller answers a broadcast within a few milliseconds; the
// system's default buffer holds some 250 small replies and drops the rest.
constexpr int ReceiveBufferBytes = 2 * 1024 * 1024;

} // namespace

struct ReplyListener::Buffers
{
    std::array<std::array<char, SlotSize>, BatchSize> data;
    std::array<sockaddr_in, BatchSize> senders;
    std::array<iovec, BatchSize> pieces;
    std::array<mmsghdr, BatchSize> messages;
};

ReplyListener::ReplyListener(Handler handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{}

ReplyListener::~ReplyListener()
{
    close();
}

void ReplyListener::close()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = -1;
}

bool ReplyListener::listen(quint16 port)
{
    return listen(port, INADDR_ANY);
}

bool ReplyListener::listen(quint16 port, quint32 address)
{
    close();
    m_portInUse = false;
    m_addressNotLocal = false;
    m_listenError.clear();

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_listenError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    // No SO_REUSEADDR: a second program on the port would take replies away
    // unnoticed, so it must be refused.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        const int error = errno;
        m_portInUse = error == EADDRINUSE;
        m_addressNotLocal = error == EADDRNOTAVAIL;
        m_listenError = QString::fromLocal8Bit(std::strerror(error));
        ::close(fd);
        return false;
    }
    // Only a request: the system caps it, and a smaller buffer still works.
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBufferBytes, sizeof ReceiveBufferBytes);

    if (!m_buffers) {
        m_buffers = std::make_unique<Buffers>();
        for (unsigned i = 0; i < BatchSize; ++i) {
            m_buffers->pieces[i] = {m_buffers->data[i].data(), SlotSize};
            mmsghdr &message = m_buffers->messages[i];
            message = {};
            message.msg_hdr.msg_iov = &m_buffers->pieces[i];
            message.msg_hdr.msg_iovlen = 1;
        }
    }
    m_socket = fd;
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ReplyListener::readPass);
    return true;
}

void ReplyListener::readPass()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + m_passBudget;
    Buffers &buffers = *m_buffers;
    // The handler may close or reopen the socket; each batch reads from the
    // one open at its start.
    while (m_socket >= 0) {
        for (unsigned i = 0; i < BatchSize; ++i) {
            msghdr &header = buffers.messages[i].msg_hdr;
            header.msg_name = &buffers.senders[i];
            header.msg_namelen = sizeof(sockaddr_in);
            header.msg_flags = 0;
        }
        const int received =
            ::recvmmsg(m_socket, buffers.messages.data(), BatchSize, MSG_DONTWAIT, nullptr);
        if (received <= 0)
            break; // nothing waiting (or an error the next pass meets again)
        for (int i = 0; i < received; ++i) {
            const mmsghdr &message = buffers.messages[std::size_t(i)];
            const sockaddr_in &from = buffers.senders[std::size_t(i)];
            if (message.msg_hdr.msg_namelen < sizeof(sockaddr_in) || from.sin_family != AF_INET)
                continue;
            char sender[16];
            const qsizetype senderLength = dottedIPv4(ntohl(from.sin_addr.s_addr), sender);
            m_handler(
                QByteArrayView(buffers.data[std::size_t(i)].data(), qsizetype(message.msg_len)),
                QByteArrayView(sender, senderLength));
        }
        // What is still waiting keeps the notifier active: it is read on the
        // next pass, after the event loop has run.
        if (unsigned(received) < BatchSize || Clock::now() >= end)
            break;
    }
    emit passEnded();
}
