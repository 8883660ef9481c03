#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

// The socket every request leaves through: one UDP datagram per frame, to a
// host given as dotted-decimal text and a port; broadcast allowed. Its local
// port is chosen by the system and never read. Not thread-safe: the link
// worker uses it under its link lock from both threads.
class UdpSender
{
public:
    UdpSender();
    ~UdpSender();
    UdpSender(const UdpSender &) = delete;
    UdpSender &operator=(const UdpSender &) = delete;

    // False when the socket could not be opened; frames are then dropped.
    bool Active() const { return m_socket >= 0; }
    // Why the socket could not be opened, for the user.
    QString openError() const { return m_openError; }

    struct Result
    {
        bool sent = false;
        QString error; // plain words when not sent
    };
    // Sends `size` bytes as one datagram. `host` must be a dotted-decimal
    // IPv4 address; nothing is looked up by name.
    Result SendBuffer(const char *host, std::uint16_t port, const std::uint8_t *data,
                      std::size_t size);

private:
    int m_socket = -1;
    QString m_openError;
};
