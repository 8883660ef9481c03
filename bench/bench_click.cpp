// Click to wire: from a mouse click on a command button of the Control tab
// (the release of the mouse button, which is when a push button clicks) to
// the command's frame leaving the program's socket.
//
// The program's main window is made inside this benchmark as main() makes
// it. A stand-in controller at 127.0.0.2 plays its part on the wire: it
// announces itself (again each second, as a controller answers each
// discovery round), its credentials are stored through the program's own
// code, it is picked (ClickItem), and when the window's sign-in request
// arrives it answers with a token; the window counts as signed in once a
// status request carrying the token follows. Each round clicks
// DoorStatusButton with a mouse press and, 5 ms later, a release, delivered
// through the window system interface (QTest), and the stand-in's socket
// receives the door frame with the kernel's receive timestamp
// (SO_TIMESTAMPNS): on loopback the datagram is delivered as it is sent, so
// the timestamp marks the frame leaving the program. The clock starts just
// before the release.
//
// The reference, clicked in turn with the program's button: a bare Qt
// window whose push button sends the same bytes with one sendto() on a
// plain socket from its clicked signal; the least a Qt program can do
// between a click and a datagram.
//
// Every click must bring its frame: one without is a failure of the run.
//
//   bench_click [--smoke] [--clicks N]
#include "app/roostwick_application.h"
#include "app/tabbed_form.h"
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/program_driver.h"
#include "bench/smoke_mode.h"
#include "link/request_code.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint8_t DoorCode = std::uint8_t(RequestCode::Door);
constexpr std::uint8_t StatusCode = std::uint8_t(RequestCode::Status);
constexpr std::uint8_t SignInCode = std::uint8_t(RequestCode::Authenticate);
// The token reply: the request's code with bit 7 set.
constexpr std::uint8_t TokenCode = SignInCode | 0x80;
const char *const ControllerAddress = "127.0.0.2";

long long realtimeNs()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

int controllerSocket(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl((127u << 24) | 2u);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        std::perror("bench_click: controller socket");
        return -1;
    }
    return fd;
}

// A datagram from the stand-in controller to the window's listening port.
bool sendToWindow(int fd, std::uint16_t listenPort, const QByteArray &datagram)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listenPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fd, datagram.constData(), std::size_t(datagram.size()), 0,
                    reinterpret_cast<const sockaddr *>(&to), sizeof to) == ssize_t(datagram.size());
}

void drain(int fd)
{
    char buffer[2048];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
    }
}

// The receive time of the next datagram whose code is `code`, in
// CLOCK_REALTIME nanoseconds, passing over any other; -1 once none came for
// `waitMs` (0: only what is already there).
long long nextFrame(int fd, std::uint8_t code, QByteArray *bytes = nullptr, int waitMs = 1000)
{
    for (;;) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, waitMs) <= 0)
            return -1;
        char buffer[2048];
        char control[256];
        iovec part{buffer, sizeof buffer};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd, &message, 0);
        if (got < 4 || std::uint8_t(buffer[3]) != code)
            continue;
        for (cmsghdr *header = CMSG_FIRSTHDR(&message); header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
                if (bytes)
                    *bytes = QByteArray(buffer, int(got));
                return stamp.tv_sec * 1'000'000'000LL + stamp.tv_nsec;
            }
        }
    }
}

// Clicks `button` and returns microseconds from the release of the mouse
// button, which is the click, until the frame left, or -1. The press comes
// a few milliseconds earlier and is painted meanwhile, as between a
// person's press and release.
double clickToWire(QPushButton *button, int controller)
{
    QTest::mousePress(button, Qt::LeftButton);
    QTest::qWait(5);
    drain(controller);
    const long long start = realtimeNs();
    QTest::mouseRelease(button, Qt::LeftButton);
    const long long left = nextFrame(controller, DoorCode);
    return left < 0 ? -1 : double(left - start) / 1000.0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeOption(argc, argv);
    int clicks = smoke ? 5 : 300;
    if (argc == 3 && std::string(argv[1]) == "--clicks")
        clicks = std::atoi(argv[2]);
    if (clicks <= 0 || (argc != 1 && argc != 3)) {
        std::fputs("usage: bench_click [--smoke] [--clicks N]\n", stderr);
        return 2;
    }
    const LoopbackHome home;
    if (!home.isValid())
        return 1;
    home.applyToThisProcess();
    int qtArgc = 1;
    RoostwickApplication app(qtArgc, argv);
    ProgramUnderTest program(home);
    TTabbedForm *window = program.window();
    const int controller = controllerSocket(home.controllerPort());
    if (controller < 0)
        return 1;

    const std::uint8_t mac[6] = {0x02, 0x52, 0x57, 0x00, 0x00, 0x01};
    const QByteArray announcement = discoveryReply("Coop 1", 0, mac);
    QElapsedTimer sinceAnnounced;
    const auto announce = [&] {
        sinceAnnounced.start();
        return sendToWindow(controller, home.listenPort(), announcement);
    };
    const auto arrived = [controller](std::uint8_t code) {
        return [controller, code] { return nextFrame(controller, code, nullptr, 0) >= 0; };
    };
    if (!announce() || !ProgramUnderTest::waitUntil(
                           [&] { return window->CoopList.indexOf(ControllerAddress) >= 0; },
                           std::chrono::seconds(10))) {
        std::fputs("bench_click: the controller is not listed\n", stderr);
        return 1;
    }
    const qsizetype row = window->CoopList.indexOf(ControllerAddress);
    if (!program.saveCredentials(int(row), QStringLiteral("admin"),
                                 QString::fromStdString(home.factoryPassword())) ||
        !program.pick(ControllerAddress)) {
        std::fputs("bench_click: cannot pick the controller\n", stderr);
        return 1;
    }
    // The worker signs in at its next cycle; the event loop runs meanwhile,
    // since the cycle waits for the window's aging step.
    drain(controller);
    if (!ProgramUnderTest::waitUntil(arrived(SignInCode), std::chrono::seconds(10))) {
        std::fputs("bench_click: no sign-in request after the pick\n", stderr);
        return 1;
    }
    if (!sendToWindow(controller, home.listenPort(),
                      replyFrame(TokenCode, QByteArray("bench-token", 12))) ||
        !ProgramUnderTest::waitUntil(arrived(StatusCode), std::chrono::seconds(10))) {
        std::fputs("bench_click: no status request after the token: the window did not sign "
                   "in\n",
                   stderr);
        return 1;
    }
    if (!QTest::qWaitForWindowExposed(window))
        return 1;
    auto *door = window->findChild<QPushButton *>(QStringLiteral("DoorStatusButton"));
    if (!door || !door->isVisible()) {
        std::fputs("bench_click: DoorStatusButton is not showing\n", stderr);
        return 1;
    }

    // One click to learn the frame, so that the reference sends the same bytes.
    QByteArray frame;
    drain(controller);
    QTest::mouseClick(door, Qt::LeftButton);
    if (nextFrame(controller, DoorCode, &frame) < 0) {
        std::fputs("bench_click: no door frame after a click\n", stderr);
        return 1;
    }

    QWidget bare;
    bare.resize(200, 100);
    QPushButton reference(QStringLiteral("OPEN"), &bare);
    reference.resize(100, 40);
    const int plain = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(home.controllerPort());
    to.sin_addr.s_addr = htonl((127u << 24) | 2u);
    QObject::connect(&reference, &QPushButton::clicked, [&] {
        ::sendto(plain, frame.constData(), std::size_t(frame.size()), MSG_DONTWAIT,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to);
    });
    bare.show();
    if (!QTest::qWaitForWindowExposed(&bare))
        return 1;

    std::vector<double> ours;
    std::vector<double> theirs;
    int lost = 0;
    for (int i = 0; i < clicks; ++i) {
        if (sinceAnnounced.elapsed() >= 1000)
            announce();
        // The program between clicks: replies, aging, painting.
        QTest::qWait(10);
        const double program = clickToWire(door, controller);
        const double bareClick = clickToWire(&reference, controller);
        if (program < 0 || bareClick < 0) {
            ++lost;
            continue;
        }
        ours.push_back(program);
        theirs.push_back(bareClick);
    }
    ::close(plain);
    ::close(controller);
    if (ours.empty()) {
        std::fputs("bench_click: no frame arrived\n", stderr);
        return 1;
    }
    std::sort(ours.begin(), ours.end());
    const Spread ourTimes = spreadOf(ours);
    const Spread bareTimes = spreadOf(theirs);
    const double p99 = ours[std::min(ours.size() - 1, ours.size() * 99 / 100)];
    std::printf("click to wire: %zu clicks each, %d without a frame; roostwick 99th percentile "
                "%.0f us\n",
                ours.size(), lost, p99);
    printFigure({"click to wire: door button click to frame on the socket",
                 "roostwick " + describe(ourTimes, "us", 0),
                 "bare button + sendto " + describe(bareTimes, "us", 0),
                 ourTimes.median / bareTimes.median, "< 1000 us median",
                 ourTimes.median < 1000 && lost == 0});
    if (lost > 0) {
        std::fprintf(stderr, "bench_click: %d of %d rounds without a frame\n", lost, clicks);
        return 1;
    }
    return 0;
}
