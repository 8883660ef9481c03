// Reply handling: datagrams per second that the program parses and routes,
// discovery replies and state replies, against a plain receive loop on the
// same socket.
//
// The program's main window is made inside this benchmark as main() makes
// it, with 1,000 controllers listed (127.1.x.y) and the first of them picked,
// so that discovery replies find their entry among a thousand and state
// replies come from the controller in focus. Each iteration sends a batch of
// datagrams from the controllers' own addresses to the program's listening
// socket while the program is not reading, then times how long the program
// takes to empty the socket:
//
//   listener/...   the real path: the event loop notices the socket,
//                  TTabbedForm reads each datagram and hands it to
//                  IdUDPServer1UDPRead, which parses and routes it (registry,
//                  Control tab labels);
//   plain/...      the reference: recv() in a loop on the same socket,
//                  nothing done with the bytes;
//   handler/...    for information: IdUDPServer1UDPRead called directly,
//                  no socket at all.
//
// The batch fits the socket's receive buffer, so nothing is dropped (the
// kernel's drop counter for the socket is checked). State replies alternate
// between on and off, so that each one changes a label.
//
// A run fails when an entry stopped with an error (a dropped batch) or a
// figure could not be given. With --smoke: 100 controllers, each entry run
// once, briefly.
#include "app/roostwick_application.h"
#include "app/tabbed_form.h"
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/program_driver.h"
#include "bench/smoke_mode.h"
#include "link/link_config.h"
#include "link/reply_listener.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Datagrams per timed batch; well inside the default receive buffer.
constexpr int Batch = 128;

struct Fixture
{
    // Listed controllers besides the access point.
    int controllers = 1000;
    ProgramUnderTest *program = nullptr;
    std::uint16_t listenPort = 0;
    int listenFd = -1;
    // One socket per controller, bound to its address.
    std::vector<int> senders;
    // Their addresses in dotted-decimal text, as the listener passes them.
    std::vector<QByteArray> addresses;
    std::vector<QByteArray> discovery;
    std::vector<QByteArray> stateReplies;
    // A smoke run shares the machine with the whole suite: a batch the
    // listener could not keep up with there is said, not a failure, since
    // it proves nothing about the benchmark itself.
    bool smoke = false;
};
Fixture fixture;

using Clock = std::chrono::steady_clock;

void sendBatch(bool discoveryReplies, int &next)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(fixture.listenPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < Batch; ++i, ++next) {
        const int from = discoveryReplies ? next % fixture.controllers : 0;
        const QByteArray &datagram =
            discoveryReplies
                ? fixture.discovery[std::size_t(from)]
                : fixture.stateReplies[std::size_t(next) % fixture.stateReplies.size()];
        ::sendto(fixture.senders[std::size_t(from)], datagram.constData(),
                 std::size_t(datagram.size()), 0, reinterpret_cast<const sockaddr *>(&to),
                 sizeof to);
    }
}

// Every controller answers once more, outside the timed part, so that the
// link worker's aging (one step a second) never empties the list while
// benchmarks that do not route replies run.
void refreshAll()
{
    TTabbedForm *window = fixture.program->window();
    for (std::size_t i = 0; i < fixture.addresses.size(); ++i)
        window->IdUDPServer1UDPRead(fixture.discovery[i], fixture.addresses[i]);
}

bool socketHasData()
{
    pollfd wait{fixture.listenFd, POLLIN, 0};
    return ::poll(&wait, 1, 0) > 0;
}

void finish(benchmark::State &state, double seconds, long long dropsBefore)
{
    const double datagrams = double(state.iterations()) * Batch;
    state.counters["per_second"] = datagrams / seconds;
    state.SetItemsProcessed(std::int64_t(datagrams));
    if (const long long dropped = udpDrops(fixture.listenPort) - dropsBefore; dropped != 0) {
        if (fixture.smoke)
            std::fprintf(stderr,
                         "bench_replies: the socket dropped %lld datagrams on a busy "
                         "machine\n",
                         dropped);
        else
            state.SkipWithError("the socket dropped datagrams: the batch does not fit");
    }
}

// The program reads the batch through its event loop.
void listener(benchmark::State &state, bool discoveryReplies)
{
    refreshAll();
    int next = 0;
    double seconds = 0;
    const long long drops = udpDrops(fixture.listenPort);
    for (auto _ : state) {
        sendBatch(discoveryReplies, next);
        const auto start = Clock::now();
        while (socketHasData())
            QCoreApplication::processEvents();
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
    }
    finish(state, seconds, drops);
}

// The same socket emptied with recv(), nothing done with the bytes.
void plainLoop(benchmark::State &state, bool discoveryReplies)
{
    refreshAll();
    int next = 0;
    double seconds = 0;
    const long long drops = udpDrops(fixture.listenPort);
    char buffer[8192];
    for (auto _ : state) {
        sendBatch(discoveryReplies, next);
        int received = 0;
        const auto start = Clock::now();
        while (::recv(fixture.listenFd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
            ++received;
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
        if (received != Batch) {
            state.SkipWithError("the plain loop did not receive the whole batch");
            break;
        }
    }
    finish(state, seconds, drops);
}

// The handler alone, called directly.
void handler(benchmark::State &state, bool discoveryReplies)
{
    refreshAll();
    TTabbedForm *window = fixture.program->window();
    int next = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < Batch; ++i, ++next) {
            if (discoveryReplies) {
                const std::size_t from = std::size_t(next % fixture.controllers);
                window->IdUDPServer1UDPRead(fixture.discovery[from], fixture.addresses[from]);
            } else {
                window->IdUDPServer1UDPRead(
                    fixture.stateReplies[std::size_t(next) % fixture.stateReplies.size()],
                    fixture.addresses[0]);
            }
        }
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        seconds += took.count();
        // What the handler changed is painted outside the timed part.
        QCoreApplication::processEvents();
    }
    state.counters["per_second"] = double(state.iterations()) * Batch / seconds;
    state.SetItemsProcessed(std::int64_t(state.iterations()) * Batch);
}

class FigureReporter : public benchmark::ConsoleReporter
{
public:
    // Without colours: the output goes into a results file and a test log
    // (a reporter of our own does not follow --benchmark_color).
    FigureReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            if (run.error_occurred) {
                ++m_failed;
                continue;
            }
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const auto counter = run.counters.find("per_second");
            if ((single || median) && counter != run.counters.end())
                m_perSecond[run.run_name.function_name] = counter->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n");
        for (const char *kind : {"discovery", "state"}) {
            const std::string tail = std::string("/") + kind;
            const double program = value("listener" + tail);
            const double plain = value("plain" + tail);
            if (program <= 0 || plain <= 0) {
                ++m_missing;
                continue;
            }
            const double ratio = program / plain;
            printFigure({std::string("reply handling: ") + kind +
                             (std::string(kind) == "discovery"
                                  ? " replies, " + std::to_string(fixture.controllers) +
                                        " controllers listed"
                                  : std::string(" replies of the controller in focus")),
                         "roostwick " + describe(program, "datagrams/s", 0),
                         "plain receive loop " + describe(plain, "datagrams/s", 0), ratio,
                         ">= 50,000/s and >= 0.50", program >= 50000 && ratio >= 0.5});
            std::printf("reply handling: for information, %s: handler alone %.0f/s\n", kind,
                        value("handler" + tail));
        }
        std::fflush(stdout);
    }

    // Entries that stopped with an error, and figures that could not be
    // given.
    int failed() const { return m_failed; }
    int missing() const { return m_missing; }

private:
    double value(const std::string &name) const
    {
        const auto found = m_perSecond.find(name);
        return found == m_perSecond.end() ? -1 : found->second;
    }
    std::map<std::string, double> m_perSecond;
    int m_failed = 0;
    int m_missing = 0;
};

bool setUp(const LoopbackHome &home)
{
    fixture.program = new ProgramUnderTest(home);
    TTabbedForm *window = fixture.program->window();
    fixture.listenPort = home.listenPort();
    fixture.listenFd = int(window->IdUDPServer1->socketDescriptor());
    if (fixture.listenFd < 0) {
        std::fputs("bench_replies: the program is not listening\n", stderr);
        return false;
    }
    // How long a new controller's first reply takes, early and late: the
    // list grows one row at a time.
    const int controllers = fixture.controllers;
    const int tenth = std::min(100, controllers / 10);
    double firstHundred = 0;
    double middle = 0;
    double lastHundred = 0;
    for (int i = 0; i < controllers; ++i) {
        const quint32 address = manyControllerAddress(i);
        const std::uint8_t mac[6] = {0x02, 0x52, 0x57, 0x01, std::uint8_t(i >> 8), std::uint8_t(i)};
        fixture.addresses.push_back(dottedIPv4(address));
        fixture.discovery.push_back(
            discoveryReply("Coop " + QByteArray::number(i + 1), 0 /*closed*/, mac));
        const auto start = Clock::now();
        window->IdUDPServer1UDPRead(fixture.discovery.back(), fixture.addresses.back());
        const std::chrono::duration<double, std::micro> took = Clock::now() - start;
        (i < tenth                  ? firstHundred
         : i >= controllers - tenth ? lastHundred
                                    : middle) += took.count();

        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(address);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0) {
            std::perror("bench_replies: sender socket");
            return false;
        }
        fixture.senders.push_back(fd);
    }
    std::printf("reply handling: for information, listing %d new controllers one reply after "
                "another took %.1f ms: %.0f us a reply for the first %d, %.0f us for the last "
                "%d\n",
                controllers, (firstHundred + middle + lastHundred) / 1000, firstHundred / tenth,
                tenth, lastHundred / tenth, tenth);
    if (window->CoopList.count() != controllers + 1 ||
        !fixture.program->pick(fixture.addresses[0])) {
        std::fputs("bench_replies: the controllers are not listed\n", stderr);
        return false;
    }
    // Door, LED, relay 1, relay 2, each on and off.
    for (const std::uint8_t state : {0, 1}) {
        for (const std::uint8_t code : {0x83, 0x84, 0x85, 0x86})
            fixture.stateReplies.push_back(replyFrame(code, QByteArray(1, char(state))));
    }
    ProgramUnderTest::waitUntil([] { return false; }, std::chrono::milliseconds(500));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeOption(argc, argv);
    fixture.smoke = smoke;
    if (smoke)
        fixture.controllers = 100;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
#ifdef __OPTIMIZE__
    benchmark::AddCustomContext("roostwick_build", "optimised");
#else
    benchmark::AddCustomContext("roostwick_build", "NOT optimised: numbers are meaningless");
#endif
    const LoopbackHome home;
    if (!home.isValid())
        return 1;
    home.applyToThisProcess();
    int qtArgc = 1;
    RoostwickApplication app(qtArgc, argv);
    if (!setUp(home))
        return 1;

    for (const bool discovery : {true, false}) {
        const std::string tail = discovery ? "/discovery" : "/state";
        for (auto *b : {
                 benchmark::RegisterBenchmark(("listener" + tail).c_str(),
                                              [=](benchmark::State &s) { listener(s, discovery); }),
                 benchmark::RegisterBenchmark(
                     ("plain" + tail).c_str(),
                     [=](benchmark::State &s) { plainLoop(s, discovery); }),
                 benchmark::RegisterBenchmark(("handler" + tail).c_str(),
                                              [=](benchmark::State &s) { handler(s, discovery); }),
             }) {
            b->UseManualTime();
            if (smoke)
                b->MinTime(0.005);
            else
                b->MinTime(0.2)->Repetitions(5)->ReportAggregatesOnly(true);
        }
    }
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const int fd : fixture.senders)
        ::close(fd);
    delete fixture.program;
    if (reporter.failed() > 0 || reporter.missing() > 0) {
        std::fprintf(stderr, "bench_replies: %d entries failed, %d figures missing\n",
                     reporter.failed(), reporter.missing());
        return 1;
    }
    return 0;
}
