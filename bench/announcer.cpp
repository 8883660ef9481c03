// Many controllers that do nothing but answer discovery, for the scale
// benchmark: controller i (from 0) answers from its own loopback address
// 127.1.(i / 250).(i % 250 + 1) with a discovery reply named "Coop <i+1>",
// door closed or open by turns, MAC 02-52-57-01-HH-LL (HHLL = i). They
// answer every discovery broadcast on the listen port at once, each from its
// own socket, to the broadcaster's address at the reply port, as controllers
// on one network do. SIGUSR1 silences them all, SIGUSR2 lets them answer
// again, SIGTERM ends the program. With --flip 1 every door changes at every
// broadcast (closed, open, closed, ...), as no real door does: the worst a
// list of doors can ask of the history.
//
// With --times 1 it prints, for every broadcast it answers, its number (from
// 1), when it arrived and when the last reply left, in nanoseconds of
// CLOCK_MONOTONIC: "answered 7 123456789 123999999". In that broadcast's
// replies door i stands at (i + number) % 2 with --flip 1, at i % 2
// without (closed 0, open 1), so that a benchmark can tell when each door
// changed.
//
//   bench_announcer --count N --listen-port PORT --reply-port PORT [--flip 1]
//                   [--times 1]
#include "bench/discovery_frame.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t silent = 0;
volatile std::sig_atomic_t stopping = 0;

void onSignal(int number)
{
    if (number == SIGUSR1)
        silent = 1;
    else if (number == SIGUSR2)
        silent = 0;
    else
        stopping = 1;
}

std::uint32_t controllerAddress(int index)
{
    return (127u << 24) | (1u << 16) | (std::uint32_t(index / 250) << 8) |
           std::uint32_t(index % 250 + 1);
}

std::string discoveryReply(int index, long long broadcast)
{
    return benchDiscoveryReply("Coop", 0x01, index, int((index + broadcast) % 2));
}

int boundSocket(std::uint32_t address, std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A controller's socket on a port the system picks, but never on the port
// the replies go to: the program that receives them binds it on every
// address, and one that starts (or starts again) after the controllers
// would find it taken.
int controllerSocket(std::uint32_t address, std::uint16_t replyPort)
{
    const int fd = boundSocket(address, 0);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 ||
        ntohs(local.sin_port) != replyPort)
        return fd;
    // Closed only once another one is bound, so that the system does not
    // hand out the same port again.
    const int other = controllerSocket(address, replyPort);
    ::close(fd);
    return other;
}

long long monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char **argv)
{
    int count = 0;
    int listenPort = 0;
    int replyPort = 0;
    bool flip = false;
    bool times = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (name == "--count")
            count = value;
        else if (name == "--listen-port")
            listenPort = value;
        else if (name == "--reply-port")
            replyPort = value;
        else if (name == "--flip")
            flip = value != 0;
        else if (name == "--times")
            times = value != 0;
    }
    if (count <= 0 || count > 250 * 250 || listenPort <= 0 || listenPort > 65535 ||
        replyPort <= 0 || replyPort > 65535) {
        std::fputs("usage: bench_announcer --count N --listen-port PORT --reply-port PORT "
                   "[--flip 1] [--times 1]\n",
                   stderr);
        return 2;
    }

    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT})
        ::sigaction(number, &action, nullptr); // no SA_RESTART: recvfrom returns

    // Broadcasts reach only a socket bound to the wildcard address.
    const int requests = boundSocket(INADDR_ANY, std::uint16_t(listenPort));
    if (requests < 0) {
        std::perror("bench_announcer: listen port");
        return 1;
    }
    std::vector<int> sockets;
    std::vector<std::string> replies;
    for (int i = 0; i < count; ++i) {
        const int fd = controllerSocket(controllerAddress(i), std::uint16_t(replyPort));
        if (fd < 0) {
            std::perror("bench_announcer: controller socket");
            return 1;
        }
        sockets.push_back(fd);
        replies.push_back(discoveryReply(i, 0));
    }
    std::printf("bench_announcer: %d controllers ready\n", count);
    std::fflush(stdout);

    long long broadcasts = 0;
    long long sent = 0;
    while (!stopping) {
        unsigned char request[1500];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(requests, request, sizeof request, 0,
                                       reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (got < 0)
            continue; // a signal
        const long long arrived = monotonicNanoseconds();
        // Only the discovery request: "CC", length, code 0x01.
        if (got < 4 || request[0] != 0x43 || request[1] != 0x43 || request[3] != 0x01 || silent)
            continue;
        ++broadcasts;
        if (flip) {
            for (std::size_t i = 0; i < replies.size(); ++i)
                replies[i] = discoveryReply(int(i), broadcasts);
        }
        from.sin_port = htons(std::uint16_t(replyPort));
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (::sendto(sockets[i], replies[i].data(), replies[i].size(), 0,
                         reinterpret_cast<const sockaddr *>(&from), sizeof from) > 0)
                ++sent;
        }
        if (times) {
            std::printf("answered %lld %lld %lld\n", broadcasts, arrived, monotonicNanoseconds());
            std::fflush(stdout);
        }
    }
    std::printf("bench_announcer: answered %lld broadcasts with %lld replies\n", broadcasts, sent);
    return 0;
}
