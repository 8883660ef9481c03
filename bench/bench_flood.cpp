// Flood: a hostile host on the farm network answers discovery from 50,000
// distinct addresses within 5 seconds, each address once (bench_flood_sender,
// 127.2.x.y, spread evenly). The window must not be kept busy for more than
// 100 ms at a time, neither while they arrive nor while they age out, and
// its memory must come back to within 10 % of what it was before, once they
// are gone.
//
// The program's main window runs inside this benchmark as main() makes it,
// with default settings but for the loopback addresses (LoopbackHome): the
// list holds at most link/maxControllers entries (4,096 with the access
// point) and counts the rest. The benchmark only watches:
//
//   - every event the application delivers from the event loop is timed
//     (the main thread's processor time and the clock), and a 1 ms timer
//     notes how long the thread was busy between two firings;
//   - the aging steps: how many are listed after each, and how many the full
//     list refused (the message bar's count);
//   - the desktop notifications: the window gets a private session bus
//     (dbus-daemon with a configuration of our own, no services to start)
//     on which bench_notification_counter plays the notification server and
//     logs every Notify call; nothing in the window is changed for it;
//   - memory: VmRSS and the heap in use (mallinfo2: bytes handed out by
//     malloc, in its arenas and in mappings of their own), sampled every
//     100 ms by a thread of the benchmark for the peak; before the flood and
//     30 s after the last flood entry left the list, each read once as it is
//     and once after malloc_trim(0), which hands the free pages at the top of
//     the heap and in the arenas back to the system. The program never calls
//     it, so both resident figures are given; the heap in use is the same
//     either way.
//
//   bench_flood --sender PATH [--notification-counter PATH]
//               [--dbus-daemon PATH] [--senders N] [--seconds S] [--after S]
//               [--floods N] [--end-at before|after] [--smoke]
//
// The figures are the first flood's. --floods 2 or more repeats it for
// information, each one after the last one's memory reading, and compares
// what each leaves behind with what the first left.
//
// --end-at ends the process at once (_exit, nothing freed) right after the
// memory reading named, for a heap profiler (heaptrack): what it reports as
// leaked is then what was live at that reading, and two such runs can be
// compared.
//
// A run fails when the window received nothing of the flood, listed none of
// it, or did not see all of it leave. With --smoke: 5,000 senders in half a
// second (more than the list holds, so that it refuses and counts), the
// window's link worker cycling every 100 ms, no wait after they left.
#include "app/desktop_notifier.h"
#include "app/tabbed_form.h"
#include "bench/event_loop_watch.h"
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/measured_process.h"
#include "bench/program_driver.h"
#include "bench/smoke_mode.h"
#include "core/alerts/message_board.h"
#include "core/trust/coop_registry.h"
#include "core/trust/identity_doubt.h"

#include <QLabel>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = BenchClock;

struct Memory
{
    std::int64_t resident = 0; // VmRSS
    std::int64_t heap = 0;     // in use: malloc's arenas and its own mappings
};

// A field of /proc/self/status in bytes, read without allocating: the
// sampler must not grow the heap it watches.
std::int64_t statusBytes(const char *field)
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[4096];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return 0;
    text[got] = '\0';
    const char *line = std::strstr(text, field);
    return line ? std::strtoll(line + std::strlen(field), nullptr, 10) * 1024 : 0;
}

std::int64_t residentBytes()
{
    return statusBytes("VmRSS:");
}

std::int64_t heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    return std::int64_t(info.uordblks + info.hblkhd);
}

Memory memoryNow()
{
    return {residentBytes(), heapInUse()};
}

// The highest readings, from a thread of its own every 100 ms.
class PeakSampler
{
public:
    PeakSampler()
        : m_thread([this] {
              while (!m_stop.load()) {
                  const std::int64_t resident = residentBytes();
                  const std::int64_t heap = heapInUse();
                  m_resident.store(std::max(m_resident.load(), resident));
                  m_heap.store(std::max(m_heap.load(), heap));
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {}
    ~PeakSampler()
    {
        m_stop.store(true);
        m_thread.join();
    }
    void reset()
    {
        m_resident.store(0);
        m_heap.store(0);
    }
    Memory peak() const { return {m_resident.load(), m_heap.load()}; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_resident{0};
    std::atomic<std::int64_t> m_heap{0};
    std::thread m_thread;
};

std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> linesStartingWith(const std::string &path, const std::string &start)
{
    std::vector<std::string> lines;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(start, 0) == 0)
            lines.push_back(line);
    }
    return lines;
}

// Before the event loop runs: polls a log for a line.
bool waitForLine(const std::string &path, const std::string &line,
                 std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (readFile(path).find(line + "\n") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A session bus of the benchmark's own, for the notifications: a unix
// socket in the home, no services started on demand, anyone may own any
// name.
bool startPrivateBus(const LoopbackHome &home, const std::string &daemon, MeasuredProcess &bus,
                     std::string *address)
{
    const std::string socket = home.root() + "/bus";
    const std::string config = home.root() + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC "
                             "\"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << socket
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\"/>\n"
                             "    <allow receive_sender=\"*\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    MeasuredProcess::Options options;
    options.program = daemon;
    options.arguments = {"--config-file=" + config, "--nofork", "--nopidfile"};
    options.logFile = home.root() + "/dbus-daemon.log";
    std::string error;
    if (!bus.start(options, &error)) {
        std::fprintf(stderr, "bench_flood: %s\n", error.c_str());
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (::access(socket.c_str(), F_OK) != 0) {
        if (Clock::now() > deadline || !bus.running())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *address = "unix:path=" + socket;
    return true;
}

// What the aging steps showed.
struct AgingWatch
{
    TTabbedForm *window = nullptr;
    long long steps = 0;
    long long mostListed = 0;
    // The full list's refusals, as the message bar counts them per step.
    long long refused = 0;
    long long mostRefusedInStep = 0;
    std::string refusedText;
    Clock::duration longestStep{};
    long long listedBefore = 0;
    // Removals: how many left at which step.
    std::map<long long, long long> leftAtStep;
    Clock::time_point lastLeft{};

    // Counts from here on: the steps, the most listed and refused, removals.
    void startFlood()
    {
        steps = 0;
        mostListed = 0;
        refused = 0;
        mostRefusedInStep = 0;
        refusedText.clear();
        leftAtStep.clear();
    }

    void onStep(Clock::duration took)
    {
        ++steps;
        longestStep = std::max(longestStep, took);
        const long long listed = window->CoopList.count() - 1; // the access point's entry
        mostListed = std::max(mostListed, listed);
        if (listed < listedBefore) {
            leftAtStep[steps] += listedBefore - listed;
            lastLeft = Clock::now();
        }
        listedBefore = listed;
        for (const QString &text : window->messages().texts()) {
            if (!text.contains(QLatin1String("more controllers answered")))
                continue;
            const long long count = text.section(QLatin1Char(' '), 0, 0).toLongLong();
            refused += count;
            if (count > mostRefusedInStep) {
                mostRefusedInStep = count;
                refusedText = text.toStdString();
            }
        }
    }
};

struct Phase
{
    StallProbe::Stall stall;
    double longestEvent = 0;     // ms of processor time
    double longestEventWall = 0; // the same event, by the clock
    std::string what;
    std::string paints; // inside the longest event
    std::string sent;
    std::string sentBySent;
    double longestWall = 0; // the longest event by the clock
    std::string longestWallWhat;
    double longestStep = 0;
};

Phase endPhase(StallProbe &probe, const ObservedApplication &app, const AgingWatch &watch)
{
    Phase phase;
    phase.stall = probe.stop();
    phase.longestEvent = milliseconds(app.longestEvent);
    phase.longestEventWall = milliseconds(app.longestEventWall);
    phase.what = app.longestEventWhat;
    phase.paints = app.longestEventPaints;
    phase.sent = app.longestEventSent;
    phase.sentBySent = app.longestEventSentBySent;
    phase.longestWall = milliseconds(app.longestWall);
    phase.longestWallWhat = app.longestWallWhat;
    phase.longestStep = milliseconds(watch.longestStep);
    return phase;
}

void printPhase(const std::string &when, const Phase &phase, const Phase &reference)
{
    std::printf("flood: %s: longest single event %s, %.1f ms busy (%.1f ms by the clock); "
                "inside it, events sent: %s; events sent by those: %s; paint events: %s\n",
                when.c_str(), phase.what.c_str(), phase.longestEvent, phase.longestEventWall,
                phase.sent.c_str(), phase.sentBySent.c_str(), phase.paints.c_str());
    std::printf("flood: %s: busiest 1 ms probe gap %.1f ms busy, late by up to %.1f ms by the "
                "clock; longest event by the clock %.1f ms (%s); longest aging step %.1f ms "
                "busy\n",
                when.c_str(), phase.stall.busy, phase.stall.wall, phase.longestWall,
                phase.longestWallWhat.c_str(), phase.longestStep);
    printFigure({"flood: longest event-loop stall, " + when,
                 "roostwick " + describe(phase.longestEvent, "ms busy") + " (" +
                     describe(phase.longestEventWall, "ms by the clock") + ")",
                 "no flood " + describe(reference.longestEvent, "ms busy"),
                 reference.longestEvent > 0 ? phase.longestEvent / reference.longestEvent : -1,
                 "< 100 ms", phase.longestEvent < 100});
}

std::string memoryText(const Memory &memory)
{
    return mebibytes(double(memory.resident)) + " resident, heap " + mebibytes(double(memory.heap));
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeOption(argc, argv);
    std::string sender;
    std::string counterProgram;
    std::string dbusDaemon = "/usr/bin/dbus-daemon";
    int senders = smoke ? 5000 : 50000;
    double seconds = smoke ? 0.5 : 5;
    int after = smoke ? 0 : 30;
    int floods = 1;
    std::string endAt;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--sender")
            sender = argv[i + 1];
        else if (name == "--notification-counter")
            counterProgram = argv[i + 1];
        else if (name == "--dbus-daemon")
            dbusDaemon = argv[i + 1];
        else if (name == "--senders")
            senders = std::atoi(argv[i + 1]);
        else if (name == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (name == "--after")
            after = std::atoi(argv[i + 1]);
        else if (name == "--floods")
            floods = std::atoi(argv[i + 1]);
        else if (name == "--end-at")
            endAt = argv[i + 1];
    }
    if (sender.empty() || senders <= 0 || seconds <= 0 || after < 0 || floods < 1) {
        std::fputs("usage: bench_flood --sender PATH [--notification-counter PATH] "
                   "[--dbus-daemon PATH] [--senders N] [--seconds S] [--after S] "
                   "[--floods N] [--end-at before|after] [--smoke]\n",
                   stderr);
        return 2;
    }
    const LoopbackHome home;
    if (!home.isValid())
        return 1;
    home.applyToThisProcess();

    // The notifications: a private bus and a server that logs them.
    MeasuredProcess bus;
    MeasuredProcess counter;
    const std::string notificationLog = home.root() + "/notifications.log";
    bool counting = false;
    std::string busAddress;
    if (!counterProgram.empty() && ::access(dbusDaemon.c_str(), X_OK) == 0 &&
        startPrivateBus(home, dbusDaemon, bus, &busAddress)) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
        MeasuredProcess::Options options;
        options.program = counterProgram;
        options.environment = home.environment();
        options.environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
        options.logFile = notificationLog;
        std::string error;
        counting = counter.start(options, &error) &&
                   waitForLine(notificationLog, "ready", std::chrono::seconds(10));
        if (!counting)
            std::fprintf(stderr, "bench_flood: no notification server: %s\n", error.c_str());
    } else {
        // No bus for the window either: the notifier stays silent.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::printf("flood: no private session bus (dbus-daemon %s); notifications not counted\n",
                    dbusDaemon.c_str());
    }

    // For a heap profiler: ends here, with nothing freed; only the helper
    // processes and the home go.
    const auto endNow = [&](const char *when, const Memory &memory) {
        std::printf("flood: memory %s: %s\n", when, memoryText(memory).c_str());
        std::fflush(stdout);
        counter.stop();
        bus.stop();
        std::error_code ignored;
        std::filesystem::remove_all(home.root(), ignored); // no destructor runs
        ::_exit(0);
    };

    int qtArgc = 1;
    ObservedApplication app(qtArgc, argv);
    ProgramUnderTest program(home, smoke ? SmokeCyclePause : LinkConfig().cyclePause);
    TTabbedForm *window = program.window();
    app.statusLine = window->findChild<QLabel *>(QStringLiteral("Label4"));
    AgingWatch watch;
    watch.window = window;
    app.agingStepRan = [&](Clock::duration took) { watch.onStep(took); };
    StallProbe probe;
    PeakSampler sampler;
    const qsizetype capacity = window->CoopList.capacity();
    std::printf("flood: the list holds at most %lld entries (with the access point's); "
                "notifications %s\n",
                static_cast<long long>(capacity),
                counting && window->notifier()->hasBus()
                    ? "go to a private session bus and are counted there"
                    : "not counted (the window has no session bus)");
    std::fflush(stdout);

    // A smoke run keeps the waits short; what the phases check stays.
    using Wait = std::chrono::milliseconds;
    const auto phase = [smoke](Wait full) { return smoke ? std::min(full, Wait(500)) : full; };

    // The reference: the same window with nothing but its access point.
    runFor(phase(std::chrono::seconds(3)));
    app.resetLongest();
    watch.longestStep = {};
    probe.start();
    runFor(phase(std::chrono::seconds(5)));
    const Phase reference = endPhase(probe, app, watch);

    const Memory beforeAsIs = memoryNow();
    ::malloc_trim(0);
    const Memory before = memoryNow();
    sampler.reset();
    if (endAt == "before")
        endNow("before", before);

    // One flood: the senders, one second for the socket to be read empty,
    // their aging out, and `after` seconds more.
    struct Run
    {
        Phase arriving;
        Phase aging;
        double senderSeconds = 0;
        std::uint64_t received = 0;
        long long drops = 0;
        long long listedWhenSenderEnded = 0;
        // The identity check the aging step runs over the full list, timed
        // alone: the first call, and the median of five more.
        double doubtsFirst = 0;
        double doubtsAgain = 0;
        long long notifiedArriving = 0;
        long long notifiedAging = 0;
        std::vector<std::string> notifications;
        bool allLeft = false;
        Memory peak;
        Memory afterAsIs;
        Memory after;
    };
    const std::string senderLog = home.root() + "/flood_sender.log";
    const auto floodOnce = [&](Run &run) {
        const std::uint64_t receivedBefore = window->link().counters().received();
        const long long dropsBefore = udpDrops(home.listenPort());
        const std::size_t notifiedBefore = linesStartingWith(notificationLog, "notify |").size();
        watch.startFlood();
        sampler.reset();
        MeasuredProcess flood;
        MeasuredProcess::Options options;
        options.program = sender;
        options.arguments = {"--count",   std::to_string(senders),
                             "--seconds", std::to_string(seconds),
                             "--port",    std::to_string(home.listenPort())};
        options.logFile = senderLog;
        app.resetLongest();
        watch.longestStep = {};
        std::string error;
        if (!flood.start(options, &error)) {
            std::fprintf(stderr, "bench_flood: %s\n", error.c_str());
            return false;
        }
        probe.start();
        const auto floodStart = Clock::now();
        runUntil([&] { return !flood.running(); }, std::chrono::seconds(60));
        run.senderSeconds = std::chrono::duration<double>(Clock::now() - floodStart).count();
        flood.stop();
        runFor(phase(std::chrono::seconds(1)));
        run.arriving = endPhase(probe, app, watch);
        run.received = window->link().counters().received() - receivedBefore;
        run.drops = udpDrops(home.listenPort()) - dropsBefore;
        run.listedWhenSenderEnded = window->CoopList.count() - 1;
        std::vector<double> doubts;
        for (int i = 0; i < 6; ++i) {
            const auto start = threadTime();
            const QList<IdentityDoubt> found =
                identityDoubts(window->CoopList, window->knownControllers(),
                               window->link().config().accessPointAddress);
            doubts.push_back(milliseconds(threadTime() - start));
        }
        run.doubtsFirst = doubts.front();
        run.doubtsAgain = spreadOf({doubts.begin() + 1, doubts.end()}).median;
        const std::size_t notifiedArriving = linesStartingWith(notificationLog, "notify |").size();
        run.notifiedArriving = static_cast<long long>(notifiedArriving - notifiedBefore);

        // Aging out: every flood entry leaves 15 aging steps after its answer.
        app.resetLongest();
        watch.longestStep = {};
        probe.start();
        run.allLeft =
            runUntil([&] { return window->CoopList.count() == 1; }, std::chrono::seconds(60));
        runFor(phase(std::chrono::seconds(2))); // the notice of the last removals
        run.aging = endPhase(probe, app, watch);
        const auto lines = linesStartingWith(notificationLog, "notify |");
        run.notifiedAging = static_cast<long long>(lines.size() - notifiedArriving);
        run.notifications.assign(lines.begin() + std::ptrdiff_t(notifiedBefore), lines.end());
        run.peak = sampler.peak();

        // Memory, `after` seconds after the last one left.
        const auto settled = watch.lastLeft + std::chrono::seconds(after);
        if (Clock::now() < settled)
            runFor(std::chrono::duration_cast<std::chrono::milliseconds>(settled - Clock::now()));
        run.afterAsIs = memoryNow();
        ::malloc_trim(0);
        run.after = memoryNow();
        return true;
    };
    const auto report = [&](const std::string &which, const Run &run) {
        std::printf("flood%s: the sender ran %.1f s; the window received %llu datagrams, its "
                    "socket dropped %lld\n",
                    which.c_str(), run.senderSeconds, static_cast<unsigned long long>(run.received),
                    run.drops);
        std::string leftText;
        for (const auto &[step, count] : watch.leftAtStep) {
            char text[64];
            std::snprintf(text, sizeof text, " %lld at step %lld;", count, step);
            leftText += text;
        }
        std::printf("flood%s: listed at most %lld (%lld when the sender ended); refused %lld "
                    "(at most %lld in one aging step: \"%s\"); %s; left:%s\n",
                    which.c_str(), watch.mostListed, run.listedWhenSenderEnded, watch.refused,
                    watch.mostRefusedInStep, watch.refusedText.c_str(),
                    run.allLeft ? "all left the list" : "NOT all left the list within 60 s",
                    leftText.c_str());
        std::printf("flood%s: the identity check over the %lld listed (identityDoubts(), "
                    "timed alone when the sender ended): %.1f ms busy, then %.1f ms\n",
                    which.c_str(), run.listedWhenSenderEnded, run.doubtsFirst, run.doubtsAgain);
        for (const std::string &line : run.notifications)
            std::printf("flood%s: %s\n", which.c_str(), line.c_str());
        std::printf("flood%s: desktop notifications: %lld while arriving, %lld while aging out\n",
                    which.c_str(), counting ? run.notifiedArriving : -1,
                    counting ? run.notifiedAging : -1);
        std::printf("flood%s: memory at the peak (sampled every 100 ms): %s\n", which.c_str(),
                    memoryText(run.peak).c_str());
        std::printf("flood%s: memory %d s after the last left: %s as it was, %s after "
                    "malloc_trim(0)\n",
                    which.c_str(), after, memoryText(run.afterAsIs).c_str(),
                    memoryText(run.after).c_str());
    };

    Run first;
    if (!floodOnce(first))
        return 1;
    if (endAt == "after")
        endNow("after", first.after);
    const long long steps = watch.steps;
    const long long mostListed = watch.mostListed;
    const long long refused = watch.refused;
    for (const std::string &line : linesStartingWith(senderLog, "bench_flood_sender:"))
        std::printf("flood: %s\n", line.c_str() + std::string("bench_flood_sender: ").size());
    report("", first);
    printPhase("flood arriving", first.arriving, reference);
    printPhase("flood aging out", first.aging, reference);
    std::printf("flood: no flood (reference): longest single event %s, %.1f ms busy; busiest "
                "probe gap %.1f ms; the flood lasted %lld aging steps from its start to the "
                "last memory reading\n",
                reference.what.c_str(), reference.longestEvent, reference.stall.busy, steps);
    std::printf("flood: memory before: %s as it was, %s after malloc_trim(0); VmHWM after the "
                "flood %s\n",
                memoryText(beforeAsIs).c_str(), memoryText(before).c_str(),
                mebibytes(double(statusBytes("VmHWM:"))).c_str());
    std::fflush(stdout);

    // More of the same, for information: what a first flood leaves behind
    // that a second does not add to is room kept, not a leak.
    for (int round = 2; round <= floods; ++round) {
        Run again;
        if (!floodOnce(again))
            return 1;
        const std::string which = " " + std::to_string(round);
        report(which, again);
        std::printf("flood%s: longest single event %.1f ms busy arriving (%s), %.1f ms aging "
                    "out (%s); heap after %.2f times the first flood's after, resident %.2f "
                    "times\n",
                    which.c_str(), again.arriving.longestEvent, again.arriving.what.c_str(),
                    again.aging.longestEvent, again.aging.what.c_str(),
                    double(again.after.heap) / double(first.after.heap),
                    double(again.after.resident) / double(first.after.resident));
        std::fflush(stdout);
    }

    const Memory &afterTrim = first.after;
    const Memory &peak = first.peak;
    const std::uint64_t received = first.received;
    const long long raised = first.notifiedArriving + first.notifiedAging;
    const std::string afterWhen = std::to_string(after) + " s after";
    printFigure({"flood: listed of " + std::to_string(senders) + " senders",
                 "roostwick " + std::to_string(mostListed) + " listed, " + std::to_string(refused) +
                     " refused and counted",
                 std::to_string(received) + " received",
                 received > 0 ? double(mostListed) / double(received) : -1,
                 "<= " + std::to_string(capacity - 1) + " (link/maxControllers)",
                 mostListed <= capacity - 1 && mostListed > 0});
    if (counting)
        printFigure({"flood: desktop notifications raised", "roostwick " + std::to_string(raised),
                     std::to_string(senders) + " senders", -1, "combined, <= 10", raised <= 10});
    printFigure({"flood: resident memory " + afterWhen + " the last left (malloc_trim)",
                 "roostwick " + mebibytes(double(afterTrim.resident)),
                 "before " + mebibytes(double(before.resident)) + ", peak " +
                     mebibytes(double(peak.resident)),
                 double(afterTrim.resident) / double(before.resident), "<= 1.10",
                 double(afterTrim.resident) <= 1.10 * double(before.resident)});
    // The program itself never trims: this is what the system sees of it.
    printFigure({"flood: resident memory " + afterWhen + " the last left (not trimmed)",
                 "roostwick " + mebibytes(double(first.afterAsIs.resident)),
                 "before " + mebibytes(double(beforeAsIs.resident)),
                 double(first.afterAsIs.resident) / double(beforeAsIs.resident), "<= 1.10",
                 double(first.afterAsIs.resident) <= 1.10 * double(beforeAsIs.resident)});
    printFigure(
        {"flood: heap in use (mallinfo2) " + afterWhen + " the last left",
         "roostwick " + mebibytes(double(afterTrim.heap)),
         "before " + mebibytes(double(before.heap)) + ", peak " + mebibytes(double(peak.heap)),
         double(afterTrim.heap) / double(before.heap), "<= 1.10",
         double(afterTrim.heap) <= 1.10 * double(before.heap)});
    counter.stop();
    bus.stop();

    // What leaves the figures above without meaning.
    const char *nothing = received == 0     ? "the window received nothing of the flood"
                          : mostListed == 0 ? "the window listed none of the flood"
                          : !first.allLeft  ? "the flood did not all leave the list"
                                            : nullptr;
    if (nothing) {
        std::fprintf(stderr, "bench_flood: %s\n", nothing);
        return 1;
    }
    return 0;
}
