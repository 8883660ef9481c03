// A hostile host for the flood benchmark: one well-formed discovery reply
// from each of many distinct loopback addresses, spread evenly over a few
// seconds, each sender heard once and never again. Sender i (from 0) uses
// 127.2.(i / 250).(i % 250 + 1) (never .0 or .255 in the last place, and
// far from the discovery address 127.255.255.255), the name "Flood <i+1>",
// door closed or open by turns and MAC 02-52-57-02-HH-LL (HHLL = i), so that
// no two senders share an address, a name or a MAC.
//
// The source address is set per datagram on one socket (IP_PKTINFO), which
// costs one system call a datagram; where the kernel does not honour it (a
// check datagram to ourselves arrives from another address) each datagram
// goes out of a socket bound to its address instead. Ends by itself once
// all are sent, saying how many went out and over how long.
//
//   bench_flood_sender --count N --seconds S --port PORT
#include "bench/discovery_frame.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int PerBlock = 250;
constexpr int MostSenders = PerBlock * 256;

std::uint32_t senderAddress(int index)
{
    return (127u << 24) | (2u << 16) | (std::uint32_t(index / PerBlock) << 8) |
           std::uint32_t(index % PerBlock + 1);
}

std::string discoveryReply(int index)
{
    return benchDiscoveryReply("Flood", 0x02, index);
}

sockaddr_in socketAddress(std::uint32_t address, std::uint16_t port)
{
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = htonl(address);
    return result;
}

// One datagram from `source` (host byte order) on `fd`, through IP_PKTINFO.
bool sendFrom(int fd, std::uint32_t source, const sockaddr_in &to, const std::string &bytes)
{
    iovec data{const_cast<char *>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in *>(&to);
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    // No interface, the source address, and no destination (unused when
    // sending).
    const in_pktinfo info{0, in_addr{htonl(source)}, in_addr{0}};
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    return ::sendmsg(fd, &message, 0) == ssize_t(bytes.size());
}

// One datagram from a socket bound to `source` for it alone.
bool sendFromOwnSocket(std::uint32_t source, const sockaddr_in &to, const std::string &bytes)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in local = socketAddress(source, 0);
    const bool sent =
        ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0 &&
        ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                 sizeof to) == ssize_t(bytes.size());
    ::close(fd);
    return sent;
}

// Whether a datagram sent through IP_PKTINFO arrives from the address asked
// for.
bool pktinfoHonoured(int fd)
{
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    sockaddr_in at = socketAddress(INADDR_LOOPBACK, 0);
    socklen_t length = sizeof at;
    bool honoured = false;
    if (::bind(probe, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&at), &length) == 0 &&
        sendFrom(fd, senderAddress(MostSenders - 1), at, "check")) {
        pollfd waiting{probe, POLLIN, 0};
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        char bytes[16];
        if (::poll(&waiting, 1, 1000) == 1 &&
            ::recvfrom(probe, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr *>(&from),
                       &fromLength) > 0)
            honoured = ntohl(from.sin_addr.s_addr) == senderAddress(MostSenders - 1);
    }
    ::close(probe);
    return honoured;
}

std::int64_t nowNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void sleepUntil(std::int64_t nanoseconds)
{
    timespec until{};
    until.tv_sec = time_t(nanoseconds / 1000000000);
    until.tv_nsec = long(nanoseconds % 1000000000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace

int main(int argc, char **argv)
{
    int count = 0;
    double seconds = 0;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--count")
            count = std::atoi(argv[i + 1]);
        else if (name == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (name == "--port")
            port = std::atoi(argv[i + 1]);
    }
    if (count <= 0 || count > MostSenders || seconds <= 0 || port <= 0 || port > 65535) {
        std::fputs("usage: bench_flood_sender --count N --seconds S --port PORT\n", stderr);
        return 2;
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("bench_flood_sender: socket");
        return 1;
    }
    const bool oneSocket = pktinfoHonoured(fd);
    const sockaddr_in to = socketAddress(INADDR_LOOPBACK, std::uint16_t(port));
    // Made before the clock starts, so that the pace is the sending alone.
    std::string *replies = new std::string[std::size_t(count)];
    for (int i = 0; i < count; ++i)
        replies[i] = discoveryReply(i);
    std::printf("bench_flood_sender: %d senders, 127.2.0.1 to 127.2.%d.%d, %s\n", count,
                (count - 1) / PerBlock, (count - 1) % PerBlock + 1,
                oneSocket ? "source address set per datagram (IP_PKTINFO)"
                          : "one socket bound to each address");
    std::fflush(stdout);

    // Datagram i is due `i * spacing` after the start; whatever is due goes
    // out at once, then the sender sleeps until the next one is due.
    const double spacing = seconds * 1e9 / count;
    const std::int64_t start = nowNanoseconds();
    int sent = 0;
    int failed = 0;
    int firstError = 0;
    std::int64_t latest = 0; // how far behind its time a datagram went out
    for (int i = 0; i < count; ++i) {
        const std::int64_t due = start + std::int64_t(spacing * i);
        const std::int64_t now = nowNanoseconds();
        if (now < due)
            sleepUntil(due);
        else if (now - due > latest)
            latest = now - due;
        const bool ok = oneSocket ? sendFrom(fd, senderAddress(i), to, replies[i])
                                  : sendFromOwnSocket(senderAddress(i), to, replies[i]);
        if (ok) {
            ++sent;
        } else {
            if (failed++ == 0)
                firstError = errno;
        }
    }
    const double took = double(nowNanoseconds() - start) / 1e9;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double used = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("bench_flood_sender: sent %d of %d in %.3f s; %d failed%s%s; at most %.1f ms "
                "behind the pace; %.2f s of processor time\n",
                sent, count, took, failed, failed ? ", first: " : "",
                failed ? std::strerror(firstError) : "", double(latest) / 1e6, used);
    delete[] replies;
    ::close(fd);
    return failed == 0 ? 0 : 1;
}
