// The MQTT bridge at scale: N controllers on distinct loopback addresses
// (bench_announcer, 127.1.x.y, each answering every discovery broadcast),
// the real roostwick-bridge publishing them all by their doors
// (bridge/publishAll, no credentials stored), the real Mosquitto broker on a
// free loopback port, and a client of the benchmark's own subscribed to
// every door topic, which notes when each message arrives. For each N:
//
//   - start: from just before the bridge's process is created to the last
//     of the N door topics arriving at the client, against one poll
//     interval (bridge/pollSeconds, 5 s). --rounds starts, each with the
//     broker started afresh (it keeps nothing, so every door must come
//     again); the first start makes the bridge's key file and history, the
//     others find them, as a restart does;
//   - idle: after the last start, the bridge's processor time (every
//     thread, as the scheduler counts it) and resident memory (VmRSS, each
//     second) over --seconds, every door steady;
//   - flipping: the announcer started again with --flip 1, so that every
//     door changes at each discovery broadcast of the bridge (once a cycle,
//     about a second), with --times 1, so that it prints when each
//     broadcast arrived: the moment the doors changed. The latency of a
//     change is from then to the door topic's message at the client. Beside
//     it, the broker alone: the client's own messages to itself through the
//     broker (QoS 1, as the bridge publishes, every 100 ms), in the same
//     seconds. Then processor time and memory as for idle.
//
// First of all the reference for processor and memory: the same bridge
// with no controller answering.
//
// A run fails when the bridge ended or never published every door, a door
// message came while the doors were steady, no change was seen while they
// changed, or the bridge did not end at SIGTERM. With --smoke: 20
// controllers, two starts, 2 s for each measurement and half a second to
// settle; the bridge itself keeps its one-second cycle.
//
//   bench_bridge --bridge PATH --announcer PATH [--controllers 250,1000]
//                [--seconds N] [--rounds N] [--smoke]
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/measured_process.h"
#include "bench/mqtt_watch.h"
#include "bench/smoke_mode.h"
#include "tests/support/mosquitto_broker.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Time for the bridge to settle after a start or a change of what the
// doors do, before anything is measured; a smoke run's.
constexpr auto Settle = std::chrono::seconds(5);
constexpr auto SmokeSettle = std::chrono::milliseconds(500);
// What the goal allows from start to every door published: one poll
// interval, the bridge's pollSeconds here.
constexpr int PollSeconds = 5;
constexpr auto StartLimit = std::chrono::seconds(60);
// Messages of a change still arriving after the measured seconds.
constexpr auto Tail = std::chrono::seconds(3);
constexpr auto SmokeTail = std::chrono::seconds(1);
constexpr auto PingEvery = std::chrono::milliseconds(100);

const std::string PingTopic = "roostwick-bench/ping";
const std::string BridgeAvailability = "roostwick/bridge/availability";

double secondsOf(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

long long nanosecondsOf(Clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Sleeps while the broker's process object gets its events.
void pause(Clock::duration duration)
{
    const auto deadline = Clock::now() + duration;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(10), deadline - now));
    }
}

// The controller index of a door topic of the announcer's controllers
// ("roostwick/02-52-57-01-HH-LL/door", HHLL the index); -1 for any other.
int doorIndex(const std::string &topic)
{
    static const std::string prefix = "roostwick/02-52-57-01-";
    static const std::string suffix = "/door";
    if (topic.size() != prefix.size() + 5 + suffix.size() || topic.rfind(prefix, 0) != 0 ||
        topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        topic[prefix.size() + 2] != '-')
        return -1;
    const std::string high = topic.substr(prefix.size(), 2);
    const std::string low = topic.substr(prefix.size() + 3, 2);
    char *end = nullptr;
    const long index = std::strtol((high + low).c_str(), &end, 16);
    return end != nullptr && *end == '\0' ? int(index) : -1;
}

// 0 closed, 1 open, as the announcer numbers the states; -1 for any other.
int doorState(const std::string &payload)
{
    if (payload == "closed")
        return 0;
    if (payload == "open")
        return 1;
    return -1;
}

// The value at fraction `p` (0.5 the median, 0.95 the 95th percentile) of
// sorted values.
double percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    const std::size_t rank = std::size_t(std::ceil(p * double(sorted.size())));
    return sorted[std::min(sorted.size() - 1, rank > 0 ? rank - 1 : 0)];
}

std::string formatted(const char *format, double a, double b = 0, double c = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Processor share and resident memory of a process over some seconds.
struct Usage
{
    double processorPercent = 0;
    // The same from /proc/PID/stat (clock ticks, every thread ever).
    double tickPercent = 0;
    bool threadsChanged = false;
    double residentMedian = 0;
    double residentHighest = 0;
};

// A home for the bridge, its settings, and a broker on a loopback port.
struct BridgeSetup
{
    LoopbackHome home;
    MosquittoBroker broker;
    MeasuredProcess bridge;
    std::string bridgeProgram;

    bool prepare(int maxControllers)
    {
        if (!home.isValid()) {
            std::fputs("bench_bridge: no temporary home\n", stderr);
            return false;
        }
        if (!broker.start()) {
            std::fprintf(stderr, "bench_bridge: broker: %s\n",
                         broker.errorString().toLocal8Bit().constData());
            return false;
        }
        std::ofstream settings(home.settingsFile(), std::ios::app);
        settings << "\n[mqtt]\nhost=127.0.0.1\nport=" << broker.port() << "\n"
                 << "\n[bridge]\npublishAll=true\nmaxControllers=" << maxControllers << "\n"
                 << "pollSeconds=" << PollSeconds << "\n";
        return bool(settings);
    }

    bool startBridge()
    {
        MeasuredProcess::Options options;
        options.program = bridgeProgram;
        options.arguments = {"--config", home.settingsFile()};
        options.environment = home.environment();
        options.logFile = home.root() + "/bridge.log";
        std::string error;
        if (!bridge.start(options, &error)) {
            std::fprintf(stderr, "bench_bridge: %s\n", error.c_str());
            return false;
        }
        return true;
    }

    // An orderly stop (SIGTERM); false when it did not end within 10 s.
    bool stopBridge()
    {
        bridge.signal(SIGTERM);
        const bool ended = bridge.waitForExit(std::chrono::seconds(10));
        bridge.stop();
        return ended;
    }

    // Processor share and resident memory over `duration`; `eachTick` runs
    // every PingEvery meanwhile.
    Usage measure(Clock::duration duration, const std::function<void()> &eachTick)
    {
        Usage usage;
        std::vector<double> resident;
        const auto start = Clock::now();
        const ThreadTimes threadsStart = threadTimes(bridge.pid());
        const auto ticksStart = bridge.processorTime();
        auto nextSample = start;
        while (Clock::now() - start < duration) {
            if (Clock::now() >= nextSample) {
                resident.push_back(double(bridge.residentBytes()));
                nextSample += std::chrono::seconds(1);
            }
            if (eachTick)
                eachTick();
            pause(PingEvery);
        }
        const ThreadTimes threadsEnd = threadTimes(bridge.pid());
        const auto ticksEnd = bridge.processorTime();
        const double wall = secondsOf(Clock::now() - start);
        usage.processorPercent = 100.0 * secondsOf(threadsEnd.total - threadsStart.total) / wall;
        usage.tickPercent = 100.0 * secondsOf(ticksEnd - ticksStart) / wall;
        usage.threadsChanged = threadsEnd.threads != threadsStart.threads;
        std::sort(resident.begin(), resident.end());
        usage.residentMedian = percentile(resident, 0.5);
        usage.residentHighest = resident.empty() ? 0 : resident.back();
        return usage;
    }
};

std::string mebibytesOf(double bytes)
{
    return formatted("%.1f MiB", bytes / (1024.0 * 1024.0));
}

void printUsage(const std::string &what, const Usage &usage)
{
    std::printf("bridge: %s: processor %.2f %% of a core (%.2f %% by clock ticks%s); resident %s "
                "(highest %s)\n",
                what.c_str(), usage.processorPercent, usage.tickPercent,
                usage.threadsChanged ? "; its threads changed meanwhile" : "",
                mebibytesOf(usage.residentMedian).c_str(),
                mebibytesOf(usage.residentHighest).c_str());
    std::fflush(stdout);
}

// One start: when the client saw the bridge online, its first door and the
// last of the N doors, from just before the process was created.
struct StartTimes
{
    std::optional<Clock::duration> online;
    std::optional<Clock::duration> firstDoor;
    std::optional<Clock::duration> allDoors;
    int doorsSeen = 0;
};

StartTimes watchStart(BridgeSetup &setup, MqttWatch &watch, int controllers)
{
    StartTimes times;
    std::vector<bool> seen(std::size_t(controllers), false);
    const auto started = Clock::now();
    if (!setup.startBridge())
        return times;
    while (Clock::now() - started < StartLimit &&
           (times.doorsSeen < controllers || !times.online) && setup.bridge.running()) {
        pause(std::chrono::milliseconds(10));
        for (const MqttWatch::Message &message : watch.take()) {
            if (message.topic == BridgeAvailability && message.payload == "online" &&
                !times.online) {
                times.online = message.arrived - started;
                continue;
            }
            const int index = doorIndex(message.topic);
            if (index < 0 || index >= controllers || seen[std::size_t(index)])
                continue;
            seen[std::size_t(index)] = true;
            ++times.doorsSeen;
            if (!times.firstDoor)
                times.firstDoor = message.arrived - started;
            if (times.doorsSeen == controllers)
                times.allDoors = message.arrived - started;
        }
    }
    return times;
}

bool connectWatch(MqttWatch &watch, const MosquittoBroker &broker)
{
    std::string error;
    // QoS 0 towards the client: the broker hands each message on as it
    // comes, never holding it back for acknowledgements of earlier ones.
    if (!watch.connectTo(broker.port(), &error) || !watch.subscribe("roostwick/+/door", 0) ||
        !watch.subscribe(BridgeAvailability, 0) || !watch.subscribe(PingTopic, 0)) {
        std::fprintf(stderr, "bench_bridge: the client: %s\n", error.c_str());
        return false;
    }
    return true;
}

// A broadcast as the announcer answered it.
struct Broadcast
{
    long long number = 0;
    long long arrivedNs = 0;
    long long answeredNs = 0;
};

std::vector<Broadcast> readBroadcasts(const std::string &log)
{
    std::vector<Broadcast> broadcasts;
    std::ifstream file(log);
    std::string line;
    while (std::getline(file, line)) {
        Broadcast broadcast;
        if (std::sscanf(line.c_str(), "answered %lld %lld %lld", &broadcast.number,
                        &broadcast.arrivedNs, &broadcast.answeredNs) == 3)
            broadcasts.push_back(broadcast);
    }
    return broadcasts;
}

// What the door messages of the flipping seconds show.
struct Latencies
{
    std::vector<double> changes;   // ms, each door change to its message
    std::vector<double> batches;   // ms, each broadcast to the last of its N messages
    std::vector<double> cycles;    // s, between broadcasts
    std::vector<double> answering; // ms, the announcer's sending of one broadcast's replies
    long long expected = 0;
    long long missing = 0;
    long long broadcasts = 0;
};

// Each broadcast that arrived between `from` and `to` changed every door;
// the change of door i is the first message on its topic, at or after the
// broadcast's arrival, that says the state it then took. A message more
// than two cycles late would be taken for the change two broadcasts on as
// well (the same state), which the longest latency would show.
Latencies matchChanges(const std::vector<Broadcast> &broadcasts,
                       const std::vector<MqttWatch::Message> &messages, int controllers,
                       Clock::time_point from, Clock::time_point to)
{
    // Per door, its messages' arrival and state, in order.
    std::vector<std::vector<std::pair<long long, int>>> doors;
    doors.resize(std::size_t(controllers));
    for (const MqttWatch::Message &message : messages) {
        const int index = doorIndex(message.topic);
        if (index >= 0 && index < controllers)
            doors[std::size_t(index)].emplace_back(nanosecondsOf(message.arrived),
                                                   doorState(message.payload));
    }
    Latencies result;
    const long long fromNs = nanosecondsOf(from);
    const long long toNs = nanosecondsOf(to);
    long long previousNs = -1;
    for (const Broadcast &broadcast : broadcasts) {
        if (previousNs >= 0)
            result.cycles.push_back(double(broadcast.arrivedNs - previousNs) / 1e9);
        previousNs = broadcast.arrivedNs;
        if (broadcast.arrivedNs < fromNs || broadcast.arrivedNs > toNs)
            continue;
        ++result.broadcasts;
        result.answering.push_back(double(broadcast.answeredNs - broadcast.arrivedNs) / 1e6);
        double last = 0;
        for (int i = 0; i < controllers; ++i) {
            ++result.expected;
            const int state = int((i + broadcast.number) % 2);
            const auto &door = doors[std::size_t(i)];
            auto found =
                std::lower_bound(door.begin(), door.end(), std::make_pair(broadcast.arrivedNs, -2));
            while (found != door.end() && found->second != state)
                ++found;
            if (found == door.end()) {
                ++result.missing;
                continue;
            }
            const double latency = double(found->first - broadcast.arrivedNs) / 1e6;
            result.changes.push_back(latency);
            last = std::max(last, latency);
        }
        result.batches.push_back(last);
    }
    for (std::vector<double> *values :
         {&result.changes, &result.batches, &result.cycles, &result.answering})
        std::sort(values->begin(), values->end());
    return result;
}

std::string startsText(const std::vector<double> &seconds)
{
    return describe(spreadOf(seconds), "s", 2);
}

struct Options
{
    std::string bridge;
    std::string announcer;
    std::vector<int> counts{250, 1000};
    int seconds = 60;
    int rounds = 10;
    bool smoke = false;

    Clock::duration settle() const { return smoke ? Clock::duration(SmokeSettle) : Settle; }
    Clock::duration tail() const { return smoke ? Clock::duration(SmokeTail) : Tail; }
    // How long the bridge with nobody answering is measured.
    Clock::duration reference() const
    {
        return smoke ? Clock::duration(std::chrono::seconds(1))
                     : std::chrono::seconds(std::max(10, seconds / 2));
    }
};

// The reference: the bridge with nobody answering.
std::optional<Usage> runReference(const Options &options, Clock::duration duration)
{
    BridgeSetup setup;
    setup.bridgeProgram = options.bridge;
    if (!setup.prepare(1000))
        return std::nullopt;
    MqttWatch watch;
    if (!connectWatch(watch, setup.broker))
        return std::nullopt;
    const StartTimes times = watchStart(setup, watch, 0);
    if (!times.online || !setup.bridge.running()) {
        std::fputs("bench_bridge: the bridge did not come online; its log follows\n", stderr);
        std::ifstream log(setup.home.root() + "/bridge.log");
        std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
        return std::nullopt;
    }
    pause(options.settle());
    const Usage usage = setup.measure(duration, [&watch] { watch.take(); });
    printUsage("no controllers (the reference)", usage);
    setup.stopBridge();
    return usage;
}

bool runScale(const Options &options, int controllers, const Usage &reference)
{
    const std::string count = std::to_string(controllers);
    BridgeSetup setup;
    setup.bridgeProgram = options.bridge;
    if (!setup.prepare(controllers))
        return false;

    MeasuredProcess announcer;
    MeasuredProcess::Options announcerOptions;
    announcerOptions.program = options.announcer;
    announcerOptions.arguments = {"--count",       count,
                                  "--listen-port", std::to_string(setup.home.controllerPort()),
                                  "--reply-port",  std::to_string(setup.home.listenPort()),
                                  "--times",       "1"};
    announcerOptions.logFile = setup.home.root() + "/announcer-steady.log";
    std::string error;
    if (!announcer.start(announcerOptions, &error)) {
        std::fprintf(stderr, "bench_bridge: %s\n", error.c_str());
        return false;
    }
    pause(std::chrono::milliseconds(500));

    // Starts, each with the broker afresh.
    MqttWatch watch;
    std::vector<double> onlineSeconds, firstSeconds, allSeconds;
    int incomplete = 0;
    for (int round = 0; round < options.rounds; ++round) {
        if (round > 0 && !setup.broker.restart()) {
            std::fprintf(stderr, "bench_bridge: broker: %s\n",
                         setup.broker.errorString().toLocal8Bit().constData());
            return false;
        }
        if (!connectWatch(watch, setup.broker))
            return false;
        const StartTimes times = watchStart(setup, watch, controllers);
        if (times.online)
            onlineSeconds.push_back(secondsOf(*times.online));
        if (times.firstDoor)
            firstSeconds.push_back(secondsOf(*times.firstDoor));
        if (times.allDoors) {
            allSeconds.push_back(secondsOf(*times.allDoors));
        } else {
            ++incomplete;
            std::printf("bridge: %s controllers, start %d: only %d doors published within %lld "
                        "s%s\n",
                        count.c_str(), round + 1, times.doorsSeen,
                        static_cast<long long>(StartLimit.count()),
                        setup.bridge.running() ? "" : " (the bridge ended)");
        }
        if (round + 1 < options.rounds && !setup.stopBridge())
            std::printf("bridge: %s controllers, start %d: the bridge did not end within 10 s "
                        "of SIGTERM\n",
                        count.c_str(), round + 1);
    }
    const Spread all = spreadOf(allSeconds);
    std::printf("bridge: %s controllers, %d starts: online at the broker after %s, first door "
                "after %s, all %s doors after %s\n",
                count.c_str(), options.rounds, startsText(onlineSeconds).c_str(),
                startsText(firstSeconds).c_str(), count.c_str(), startsText(allSeconds).c_str());
    std::fflush(stdout);
    printFigure(
        {"bridge: all " + count + " doors published, from the bridge's start",
         "roostwick-bridge " + startsText(allSeconds) +
             (incomplete > 0 ? ", " + std::to_string(incomplete) + " starts incomplete" : ""),
         "one poll interval " + std::to_string(PollSeconds) + " s",
         allSeconds.empty() ? -1 : all.median / PollSeconds,
         "<= " + std::to_string(PollSeconds) + " s every start",
         incomplete == 0 && !allSeconds.empty() && all.highest <= PollSeconds});
    if (!setup.bridge.running() || allSeconds.empty()) {
        std::fprintf(stderr, "bench_bridge: %s controllers: %s\n", count.c_str(),
                     setup.bridge.running() ? "no start published every door"
                                            : "the bridge is not running");
        return false;
    }

    // Idle: every door steady.
    pause(options.settle());
    watch.take();
    const long long dropsBefore = udpDrops(setup.home.listenPort());
    long long idleMessages = 0;
    const Usage idle = setup.measure(std::chrono::seconds(options.seconds), [&] {
        for (const MqttWatch::Message &message : watch.take())
            idleMessages += doorIndex(message.topic) >= 0 ? 1 : 0;
    });
    printUsage(count + " controllers, doors steady", idle);
    std::printf("bridge: %s controllers, doors steady: %lld door messages meanwhile (none "
                "expected); the listen socket dropped %lld datagrams\n",
                count.c_str(), idleMessages, udpDrops(setup.home.listenPort()) - dropsBefore);

    // Flipping: every door changes at every broadcast.
    announcer.stop();
    announcerOptions.arguments.insert(announcerOptions.arguments.end(), {"--flip", "1"});
    announcerOptions.logFile = setup.home.root() + "/announcer-flip.log";
    const auto announcerStart = Clock::now();
    if (!announcer.start(announcerOptions, &error)) {
        std::fprintf(stderr, "bench_bridge: %s\n", error.c_str());
        return false;
    }
    std::vector<MqttWatch::Message> messages;
    std::vector<double> pings;
    const auto collect = [&] {
        for (MqttWatch::Message &message : watch.take()) {
            if (message.topic == PingTopic) {
                const long long sent = std::atoll(message.payload.c_str());
                pings.push_back(double(nanosecondsOf(message.arrived) - sent) / 1e6);
            } else {
                messages.push_back(std::move(message));
            }
        }
    };
    const auto ping = [&] {
        collect();
        watch.publish(PingTopic, std::to_string(nanosecondsOf(Clock::now())), 1);
    };
    pause(options.settle());
    collect();
    pings.clear();
    const long long flipDropsBefore = udpDrops(setup.home.listenPort());
    const auto flipStart = Clock::now();
    const Usage flipping = setup.measure(std::chrono::seconds(options.seconds), ping);
    const auto flipEnd = Clock::now();
    setup.measure(options.tail(), collect);
    const long long flipDrops = udpDrops(setup.home.listenPort()) - flipDropsBefore;
    const double announcerPercent =
        100.0 * secondsOf(announcer.processorTime()) / secondsOf(Clock::now() - announcerStart);
    announcer.stop();
    const bool stopped = setup.stopBridge();
    const QByteArray brokerLog = setup.broker.log();
    const long long brokerDrops = brokerLog.count("dropped");

    const Latencies latencies = matchChanges(readBroadcasts(announcerOptions.logFile), messages,
                                             controllers, flipStart, flipEnd);
    std::sort(pings.begin(), pings.end());
    printUsage(count + " controllers, every door changing each cycle", flipping);
    std::printf("bridge: %s controllers flipping: %lld broadcasts in %d s (a cycle of %.3f s, "
                "median; %.3f to %.3f); the announcer answered each in %.2f ms (median; at most "
                "%.2f) and used %.1f %% of a core\n",
                count.c_str(), latencies.broadcasts, options.seconds,
                percentile(latencies.cycles, 0.5),
                latencies.cycles.empty() ? 0 : latencies.cycles.front(),
                latencies.cycles.empty() ? 0 : latencies.cycles.back(),
                percentile(latencies.answering, 0.5),
                latencies.answering.empty() ? 0 : latencies.answering.back(), announcerPercent);
    std::printf("bridge: %s controllers flipping: door change to message %.1f ms median, %.1f "
                "ms 95th percentile, %.1f ms at most; all %s of one broadcast published "
                "%.1f ms after it (median; 95th %.1f ms, at most %.1f); %lld of %lld changes "
                "without a message; the listen socket dropped %lld datagrams, the broker's log "
                "says \"dropped\" %lld times\n",
                count.c_str(), percentile(latencies.changes, 0.5),
                percentile(latencies.changes, 0.95),
                latencies.changes.empty() ? 0 : latencies.changes.back(), count.c_str(),
                percentile(latencies.batches, 0.5), percentile(latencies.batches, 0.95),
                latencies.batches.empty() ? 0 : latencies.batches.back(), latencies.missing,
                latencies.expected, flipDrops, brokerDrops);
    std::printf("bridge: %s controllers flipping: the broker alone (the client to itself, "
                "%zu messages) %.2f ms median, %.2f ms 95th percentile, %.2f ms at most; the "
                "bridge %s at SIGTERM\n",
                count.c_str(), pings.size(), percentile(pings, 0.5), percentile(pings, 0.95),
                pings.empty() ? 0 : pings.back(), stopped ? "ended" : "did NOT end in 10 s");
    std::fflush(stdout);

    // What leaves the figures without meaning, or breaks what the bridge
    // promises.
    const char *failure = idleMessages > 0 ? "door messages came while the doors were steady"
                          : latencies.broadcasts == 0 ? "no discovery broadcast while measuring"
                          : latencies.changes.empty() ? "no door change reached the broker"
                          : !stopped                  ? "the bridge did not end at SIGTERM"
                                                      : nullptr;
    if (failure)
        std::fprintf(stderr, "bench_bridge: %s controllers: %s\n", count.c_str(), failure);

    const double medianChange = percentile(latencies.changes, 0.5);
    const double medianPing = percentile(pings, 0.5);
    printInformation(
        "bridge: door change to MQTT message, " + count + " doors each changing every cycle",
        formatted("roostwick-bridge %.1f ms median, %.1f ms 95th, %.0f missed", medianChange,
                  percentile(latencies.changes, 0.95), double(latencies.missing)),
        formatted("broker alone %.2f ms median, %.2f ms 95th", medianPing, percentile(pings, 0.95)),
        medianPing > 0 ? medianChange / medianPing : -1);
    const auto ratio = [](double value, double referenceValue) {
        return referenceValue > 0 ? value / referenceValue : -1;
    };
    printInformation("bridge: processor, " + count + " doors steady",
                     formatted("roostwick-bridge %.2f %% of a core", idle.processorPercent),
                     formatted("no controllers %.2f %%", reference.processorPercent),
                     ratio(idle.processorPercent, reference.processorPercent));
    printInformation("bridge: processor, " + count + " doors each changing every cycle",
                     formatted("roostwick-bridge %.2f %% of a core", flipping.processorPercent),
                     formatted("no controllers %.2f %%", reference.processorPercent),
                     ratio(flipping.processorPercent, reference.processorPercent));
    printInformation("bridge: resident memory, " + count + " doors steady",
                     "roostwick-bridge " + mebibytesOf(idle.residentMedian),
                     "no controllers " + mebibytesOf(reference.residentMedian),
                     ratio(idle.residentMedian, reference.residentMedian));
    printInformation("bridge: resident memory, " + count + " doors each changing every cycle",
                     "roostwick-bridge " + mebibytesOf(flipping.residentMedian),
                     "no controllers " + mebibytesOf(reference.residentMedian),
                     ratio(flipping.residentMedian, reference.residentMedian));
    return failure == nullptr;
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--bridge") {
            options.bridge = value;
        } else if (name == "--announcer") {
            options.announcer = value;
        } else if (name == "--seconds") {
            options.seconds = std::atoi(value.c_str());
        } else if (name == "--rounds") {
            options.rounds = std::atoi(value.c_str());
        } else if (name == "--controllers") {
            options.counts.clear();
            std::istringstream list(value);
            std::string item;
            while (std::getline(list, item, ','))
                options.counts.push_back(std::atoi(item.c_str()));
        } else {
            return false;
        }
    }
    // The bridge lists at most link/maxControllers, 4,096 by default with
    // the access point's entry.
    const bool countsValid =
        !options.counts.empty() && std::all_of(options.counts.begin(), options.counts.end(),
                                               [](int n) { return n > 0 && n <= 4095; });
    return !options.bridge.empty() && !options.announcer.empty() && options.seconds > 0 &&
           options.rounds > 0 && countsValid;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    options.smoke = takeSmokeOption(argc, argv);
    if (options.smoke) {
        options.counts = {20};
        options.seconds = 2;
        options.rounds = 2;
    }
    if (!parse(argc, argv, options)) {
        std::fputs("usage: bench_bridge --bridge PATH --announcer PATH [--controllers 250,1000] "
                   "[--seconds N] [--rounds N] [--smoke]\n",
                   stderr);
        return 2;
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    const std::optional<Usage> reference = runReference(options, options.reference());
    if (!reference)
        return 1;
    bool ok = true;
    for (const int controllers : options.counts)
        ok = runScale(options, controllers, *reference) && ok;
    return ok ? 0 : 1;
}
