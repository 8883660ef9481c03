// The bridge's memory when the broker holds a very large retained message on
// topics the bridge subscribes to, as any client of the broker can leave
// one: one on the availability wildcard (<prefix>/+/availability, taken at
// every connection) and one under the discovery prefix (read once, at a
// first start, when the data folder has no list of published controllers).
// The real Mosquitto broker on a free loopback port, the real
// roostwick-bridge in a temporary home, connecting to it and settling; then
// its peak resident memory (VmHWM, the high-water mark the kernel keeps, so
// that a burst between two looks is not missed).
//
// The reference: the same run with a small message on each of the two
// topics. The goal: the bridge's peak with the large messages at most the
// reference's peak plus an eighth of one message, 4 MiB at least: a client
// that read such a message would hold it whole at least once.
//
// A run fails when the bridge ended, never came online at the broker, or
// its peak is over the goal; nothing is timed. With --smoke: 8 MiB messages,
// one round, half a second to settle, and no wait for the end of the
// bridge's first-start read (10 s by the bridge's own clock).
//
//   bench_big_message --bridge PATH [--megabytes N] [--rounds N] [--smoke]
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/measured_process.h"
#include "bench/mqtt_watch.h"
#include "bench/smoke_mode.h"
#include "tests/support/mosquitto_broker.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto Settle = std::chrono::seconds(5);
constexpr auto SmokeSettle = std::chrono::milliseconds(500);
// Limits on what the run waits for; none of them is a measurement.
constexpr auto OnlineLimit = std::chrono::seconds(60);
constexpr auto DropLimit = std::chrono::seconds(30);
// The bridge reads the retained configs for 10 s at a first start.
constexpr auto ScanLimit = std::chrono::seconds(60);
constexpr std::int64_t MiB = 1024 * 1024;
constexpr std::int64_t LeastAllowance = 4 * MiB;
constexpr std::int64_t SmokeBytes = 8 * MiB;
constexpr std::size_t SmallBytes = 64;

const std::string BridgeAvailability = "roostwick/bridge/availability";
// A controller nobody knows, on the availability wildcard, and a config of
// one under the discovery prefix, as an earlier run would have left.
const std::string AvailabilityTopic = "roostwick/02-52-57-ff-00-01/availability";
const std::string ConfigTopic = "homeassistant/cover/roostwick_025257ff0001/door/config";
const QByteArray BrokerDrop = "Dropping too large outgoing PUBLISH";
const std::string ScanEnded = "read the retained configs of earlier runs";

// Waits while the broker's process object gets its events, until `done`
// or `limit`; whether `done` came.
template <typename Condition> bool waitFor(Clock::duration limit, Condition done)
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void pause(Clock::duration duration)
{
    const auto until = Clock::now() + duration;
    waitFor(duration, [until] { return Clock::now() >= until; });
}

std::string fileText(const std::string &path)
{
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct Options
{
    std::string bridge;
    std::int64_t messageBytes = 100'000'000;
    int rounds = 3;
    bool smoke = false;

    Clock::duration settle() const { return smoke ? Clock::duration(SmokeSettle) : Settle; }
};

// What one start of the bridge showed.
struct Run
{
    bool online = false;
    bool running = false;
    bool stopped = false;
    bool scanEnded = false;
    long long brokerDrops = 0;
    std::int64_t peakBytes = 0;
    std::int64_t residentBytes = 0;
};

// One start of the bridge in a home of its own (a first start: no list of
// published controllers), against a broker that holds a retained message
// of `bytes` on each of the two topics.
std::optional<Run> runOnce(const Options &options, std::size_t bytes)
{
    LoopbackHome home;
    MosquittoBroker broker;
    if (!home.isValid()) {
        std::fputs("bench_big_message: no temporary home\n", stderr);
        return std::nullopt;
    }
    if (!broker.start()) {
        std::fprintf(stderr, "bench_big_message: broker: %s\n",
                     broker.errorString().toLocal8Bit().constData());
        return std::nullopt;
    }
    {
        std::ofstream settings(home.settingsFile(), std::ios::app);
        settings << "\n[mqtt]\nhost=127.0.0.1\nport=" << broker.port() << "\n";
        if (!settings) {
            std::fputs("bench_big_message: cannot write the settings\n", stderr);
            return std::nullopt;
        }
    }
    {
        MqttWatch publisher;
        std::string error;
        if (!publisher.connectTo(broker.port(), &error)) {
            std::fprintf(stderr, "bench_big_message: the publisher: %s\n", error.c_str());
            return std::nullopt;
        }
        // Released before the bridge starts: this process's own memory is
        // not what is measured, but the machine's is shared.
        const std::string payload(bytes, 'x');
        if (!publisher.deliver(AvailabilityTopic, payload, true) ||
            !publisher.deliver(ConfigTopic, payload, true)) {
            std::fputs("bench_big_message: the broker did not take the messages\n", stderr);
            return std::nullopt;
        }
    }
    const bool large = bytes > SmallBytes;

    MqttWatch watch;
    std::string error;
    if (!watch.connectTo(broker.port(), &error) || !watch.subscribe(BridgeAvailability, 0)) {
        std::fprintf(stderr, "bench_big_message: the client: %s\n", error.c_str());
        return std::nullopt;
    }
    MeasuredProcess bridge;
    MeasuredProcess::Options bridgeOptions;
    bridgeOptions.program = options.bridge;
    bridgeOptions.arguments = {"--config", home.settingsFile()};
    bridgeOptions.environment = home.environment();
    // Its log lines are what the run waits on, wherever the journal is.
    bridgeOptions.environment.push_back("QT_FORCE_STDERR_LOGGING=1");
    bridgeOptions.logFile = home.root() + "/bridge.log";
    if (!bridge.start(bridgeOptions, &error)) {
        std::fprintf(stderr, "bench_big_message: %s\n", error.c_str());
        return std::nullopt;
    }

    Run run;
    waitFor(OnlineLimit, [&] {
        for (const MqttWatch::Message &message : watch.take())
            run.online = run.online || message.payload == "online";
        return run.online || !bridge.running();
    });
    // The broker says when it kept a message from the bridge: then the
    // bridge's subscriptions have been answered.
    if (run.online && large)
        waitFor(DropLimit,
                [&] { return broker.log().count(BrokerDrop) >= 2 || !bridge.running(); });
    if (run.online && !options.smoke)
        run.scanEnded = waitFor(ScanLimit, [&] {
            return fileText(bridgeOptions.logFile).find(ScanEnded) != std::string::npos ||
                   !bridge.running();
        });
    if (run.online)
        pause(options.settle());
    run.running = bridge.running();
    run.peakBytes = bridge.peakResidentBytes();
    run.residentBytes = bridge.residentBytes();
    run.brokerDrops = broker.log().count(BrokerDrop);
    bridge.signal(SIGTERM);
    run.stopped = bridge.waitForExit(std::chrono::seconds(10));
    bridge.stop();
    if (!run.online || !run.running) {
        std::fprintf(stderr, "bench_big_message: the bridge %s; its log follows\n",
                     run.online ? "ended" : "never came online");
        std::fputs(fileText(bridgeOptions.logFile).c_str(), stderr);
    }
    return run;
}

std::string sizeText(std::int64_t bytes)
{
    return bytes >= MiB ? mebibytes(double(bytes)) : describe(double(bytes), "bytes", 0);
}

// "100 MB" for the sizes --megabytes gives, MiB or bytes for the others.
std::string messageText(std::int64_t bytes)
{
    return bytes % 1'000'000 == 0 ? std::to_string(bytes / 1'000'000) + " MB" : sizeText(bytes);
}

void printRun(const char *what, int round, std::size_t bytes, const Run &run)
{
    std::printf("big message: %s, round %d (%s on each topic): %s; peak resident %s, resident "
                "%s at the end; the broker kept %lld messages from it; first-start read %s; "
                "%s at SIGTERM\n",
                what, round, messageText(std::int64_t(bytes)).c_str(),
                !run.online    ? "never online"
                : !run.running ? "online, then ended"
                               : "online",
                describe(double(run.peakBytes) / MiB, "MiB", 2).c_str(),
                describe(double(run.residentBytes) / MiB, "MiB", 2).c_str(), run.brokerDrops,
                run.scanEnded ? "ended" : "not waited for", run.stopped ? "ended" : "did NOT end");
    std::fflush(stdout);
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--bridge")
            options.bridge = value;
        else if (name == "--megabytes")
            options.messageBytes = std::atoll(value.c_str()) * 1'000'000;
        else if (name == "--rounds")
            options.rounds = std::atoi(value.c_str());
        else
            return false;
    }
    // MQTT's largest packet is 256 MiB.
    return (argc % 2) == 1 && !options.bridge.empty() && options.rounds > 0 &&
           options.messageBytes > 0 && options.messageBytes < 256 * MiB - 1024;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    options.smoke = takeSmokeOption(argc, argv);
    if (options.smoke) {
        options.messageBytes = SmokeBytes;
        options.rounds = 1;
    }
    if (!parse(argc, argv, options)) {
        std::fputs("usage: bench_big_message --bridge PATH [--megabytes N] [--rounds N] "
                   "[--smoke]\n",
                   stderr);
        return 2;
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    // MiB, each round's.
    std::vector<double> referencePeaks, peaks;
    bool ok = true;
    for (int round = 1; round <= options.rounds; ++round) {
        const std::optional<Run> reference = runOnce(options, SmallBytes);
        const std::optional<Run> big = runOnce(options, std::size_t(options.messageBytes));
        if (!reference || !big)
            return 1;
        printRun("reference", round, SmallBytes, *reference);
        printRun("large messages", round, std::size_t(options.messageBytes), *big);
        ok = ok && reference->online && reference->running && big->online && big->running;
        referencePeaks.push_back(double(reference->peakBytes) / MiB);
        peaks.push_back(double(big->peakBytes) / MiB);
    }

    const Spread reference = spreadOf(referencePeaks);
    const Spread peak = spreadOf(peaks);
    const std::int64_t allowance = std::max(LeastAllowance, options.messageBytes / 8);
    // Judged run by run against the highest reference: the worst case.
    const double limit = reference.highest + double(allowance) / MiB;
    const bool met = ok && peak.highest <= limit;
    printFigure({"bridge: peak resident memory, a retained message of " +
                     messageText(options.messageBytes) + " on two subscribed topics",
                 "roostwick-bridge " + describe(peak, "MiB", 2),
                 "small messages " + describe(reference, "MiB", 2),
                 reference.median > 0 ? peak.median / reference.median : -1,
                 "<= highest reference + " + sizeText(allowance) + " (" + describe(limit, "MiB") +
                     "), every round",
                 met});
    return met ? 0 : 1;
}
