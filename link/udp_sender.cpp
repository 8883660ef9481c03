/*
 * Opens one IPv4 UDP socket at construction and sends each buffer through it as a single datagram.
 * A failed open leaves m_socket at -1 and the reason in m_openError, which later sends return as
 * their error; opening is not tried again.
 */
#include "link/udp_sender.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

UdpSender::UdpSender()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_openError = errnoText(errno);
        return;
    }
    const int on = 1;
    // Without this option the system refuses a sendto() to a broadcast address.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        // Read before close(), which may change errno.
        m_openError = errnoText(errno);
        ::close(fd);
        return;
    }
    m_socket = fd;
}

UdpSender::~UdpSender()
{
    if (m_socket >= 0)
        ::close(m_socket);
}

UdpSender::Result UdpSender::SendBuffer(const char *host, std::uint16_t port,
                                        const std::uint8_t *data, std::size_t size)
{
    if (m_socket < 0)
        return {false, m_openError};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (host == nullptr || ::inet_pton(AF_INET, host, &to.sin_addr) != 1)
        return {false, QStringLiteral("\"%1\" is not an IPv4 address")
                           .arg(QString::fromLocal8Bit(host ? host : ""))};
    ssize_t written;
    // A call interrupted by a signal has sent nothing, so repeating it cannot send the datagram
    // twice.
    do {
        // Never wait for room in the send buffer: a full buffer is a failed send.
        written = ::sendto(m_socket, data, size, MSG_DONTWAIT,
                           reinterpret_cast<const sockaddr *>(&to), sizeof to);
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return {false, errnoText(errno)};
    return {true, {}};
}
