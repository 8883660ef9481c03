// The bridge's availability on a lossy network: the simulator's generated
// controllers losing a share of their replies (its --drop, 30 % unless
// told), all of them answering throughout, the real roostwick-bridge
// publishing them to the tests' Mosquitto broker on a free loopback port,
// and a client of the benchmark's own subscribed to every controller's
// availability topic. Half of the controllers have stored credentials (the
// bridge signs in to them and polls them), the other half are published by
// their doors alone (bridge/publishAll), so that only discovery replies
// speak for them.
//
// Two runs, each in a home of its own:
//   - the bridge as it comes (bridge/offlineSeconds 30) over --seconds
//     (600): the "offline" messages for controllers that never stopped
//     answering; the goal is none;
//   - the reference: bridge/offlineSeconds=5, about the five lost discovery
//     replies in a row that made a controller unavailable before, over
//     --reference-seconds (120).
// Each measures from the moment every controller was published online
// (within 60 s of the start). The share of replies the simulator lost is
// counted and said.
//
// A run fails when the bridge ended, not every controller came online, or
// no reply was lost. The goal is judged in the figures and fails nothing.
// With --smoke: 10 controllers, 5 s for each run; the bridge keeps its
// one-second cycle.
//
//   bench_availability --bridge PATH [--controllers N] [--seconds N]
//                      [--reference-seconds N] [--drop SHARE] [--smoke]
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/measured_process.h"
#include "bench/mqtt_watch.h"
#include "bench/smoke_mode.h"
#include "bench/stored_credentials.h"
#include "core/settings/settings.h"
#include "sim/command_line.h"
#include "sim/simulated_controller.h"
#include "sim/simulator.h"
#include "tests/support/mosquitto_broker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *FirstAddress = "127.4.0.1";
constexpr auto OnlineLimit = std::chrono::seconds(60);
const std::string BridgeAvailability = "roostwick/bridge/availability";

struct Options
{
    std::string bridge;
    int controllers = 40;
    int seconds = 600;
    int referenceSeconds = 120;
    double drop = 0.3;
    bool smoke = false;
};

struct Run
{
    int offlineSeconds = 0;
    double seconds = 0;
    // "offline" messages for answering controllers, and how many of them
    // went offline at least once.
    int offlineMessages = 0;
    int controllersOffline = 0;
    long long repliesSent = 0;
    long long repliesLost = 0;
    bool ok = false;
};

double secondsOf(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Runs this thread's events (the simulator's sockets) for `duration`.
void pause(Clock::duration duration)
{
    QEventLoop loop;
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(duration), &loop,
                       &QEventLoop::quit);
    loop.exec();
}

void printLog(const std::string &path)
{
    std::ifstream log(path);
    std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
}

std::unique_ptr<Simulator> startSimulator(const LoopbackHome &home, const Options &options)
{
    const CommandLine line = parseCommandLine(
        {QStringLiteral("roostwick-sim"), QStringLiteral("--config"),
         QString::fromStdString(home.settingsFile()), QStringLiteral("--controllers"),
         QString::number(options.controllers), QStringLiteral("--first-address"),
         QString::fromLatin1(FirstAddress), QStringLiteral("--drop"), QString::number(options.drop),
         QStringLiteral("--no-status-page"), QStringLiteral("--quiet")});
    if (line.status != CommandLine::Status::Run) {
        std::fprintf(stderr, "bench_availability: simulator: %s\n",
                     line.text.toLocal8Bit().constData());
        return nullptr;
    }
    auto simulator = std::make_unique<Simulator>(line.config);
    QString error;
    if (!simulator->start(&error)) {
        std::fprintf(stderr, "bench_availability: simulator: %s\n",
                     error.toLocal8Bit().constData());
        return nullptr;
    }
    return simulator;
}

Run runOnce(const Options &options, int offlineSeconds, int seconds)
{
    Run run;
    run.offlineSeconds = offlineSeconds;
    LoopbackHome home;
    MosquittoBroker broker;
    if (!home.isValid() || !broker.start()) {
        std::fprintf(stderr, "bench_availability: no home or no broker: %s\n",
                     broker.errorString().toLocal8Bit().constData());
        return run;
    }
    {
        std::ofstream settings(home.settingsFile(), std::ios::app);
        settings << "\n[mqtt]\nhost=127.0.0.1\nport=" << broker.port()
                 << "\n\n[bridge]\npublishAll=true\n";
        if (offlineSeconds != BridgeSettings::DefaultOfflineSeconds)
            settings << "offlineSeconds=" << offlineSeconds << "\n";
        if (!settings)
            return run;
    }
    std::unique_ptr<Simulator> simulator = startSimulator(home, options);
    // The first half of the controllers get credentials.
    if (!simulator ||
        !storeCredentials(home, simulator->controllers().mid(0, options.controllers / 2),
                          "bench_availability"))
        return run;
    QObject::connect(simulator.get(), &Simulator::replySent, simulator.get(),
                     [&run] { ++run.repliesSent; });
    QObject::connect(simulator.get(), &Simulator::replyDropped, simulator.get(),
                     [&run] { ++run.repliesLost; });

    MqttWatch watch;
    std::string error;
    if (!watch.connectTo(broker.port(), &error) ||
        !watch.subscribe("roostwick/+/availability", 1)) {
        std::fprintf(stderr, "bench_availability: the benchmark's client: %s\n", error.c_str());
        return run;
    }
    MeasuredProcess process;
    MeasuredProcess::Options processOptions;
    processOptions.program = options.bridge;
    processOptions.arguments = {"--config", home.settingsFile()};
    processOptions.environment = home.environment();
    processOptions.logFile = home.root() + "/bridge.log";
    if (!process.start(processOptions, &error)) {
        std::fprintf(stderr, "bench_availability: %s\n", error.c_str());
        return run;
    }

    // Each controller's availability as last published.
    std::map<std::string, std::string> availability;
    const auto online = [&availability] {
        int count = 0;
        for (const auto &[topic, payload] : availability)
            count += payload == "online" ? 1 : 0;
        return count;
    };
    std::set<std::string> wentOffline;
    const auto take = [&](bool counting) {
        for (const MqttWatch::Message &message : watch.take()) {
            if (message.topic == BridgeAvailability)
                continue;
            availability[message.topic] = message.payload;
            if (counting && message.payload == "offline") {
                ++run.offlineMessages;
                wentOffline.insert(message.topic);
            }
        }
    };
    const auto started = Clock::now();
    while (online() < options.controllers && Clock::now() - started < OnlineLimit &&
           process.running()) {
        pause(std::chrono::milliseconds(100));
        take(false);
    }
    const int cameOnline = online();
    std::printf("availability: offlineSeconds=%d: %d of %d controllers online after %.1f s\n",
                offlineSeconds, cameOnline, options.controllers, secondsOf(Clock::now() - started));
    std::fflush(stdout);

    run.repliesSent = 0;
    run.repliesLost = 0;
    const auto measureStart = Clock::now();
    while (Clock::now() - measureStart < std::chrono::seconds(seconds) && process.running()) {
        pause(std::chrono::milliseconds(200));
        take(true);
    }
    run.seconds = secondsOf(Clock::now() - measureStart);
    run.controllersOffline = int(wentOffline.size());
    const bool running = process.running();
    process.signal(SIGTERM);
    process.waitForExit(std::chrono::seconds(10));
    process.stop();

    const long long replies = run.repliesSent + run.repliesLost;
    std::printf("availability: offlineSeconds=%d, %.0f s: %d offline messages for %d of %d "
                "answering controllers; %lld of %lld replies lost (%.1f %%)\n",
                offlineSeconds, run.seconds, run.offlineMessages, run.controllersOffline,
                options.controllers, run.repliesLost, replies,
                replies > 0 ? 100.0 * double(run.repliesLost) / double(replies) : 0.0);
    std::fflush(stdout);
    const char *failure = !running                           ? "the bridge ended"
                          : cameOnline < options.controllers ? "not every controller came online"
                          : run.repliesLost == 0             ? "no reply was lost"
                                                             : nullptr;
    if (failure) {
        std::fprintf(stderr, "bench_availability: offlineSeconds=%d: %s; its log follows\n",
                     offlineSeconds, failure);
        printLog(processOptions.logFile);
        return run;
    }
    run.ok = true;
    return run;
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--bridge")
            options.bridge = value;
        else if (name == "--controllers")
            options.controllers = std::atoi(value.c_str());
        else if (name == "--seconds")
            options.seconds = std::atoi(value.c_str());
        else if (name == "--reference-seconds")
            options.referenceSeconds = std::atoi(value.c_str());
        else if (name == "--drop")
            options.drop = std::atof(value.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && !options.bridge.empty() && options.controllers > 1 &&
           options.controllers <= MaxControllers && options.seconds > 0 &&
           options.referenceSeconds > 0 && options.drop > 0 && options.drop < 1;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    options.smoke = takeSmokeOption(argc, argv);
    if (options.smoke) {
        options.controllers = 10;
        options.seconds = 5;
        options.referenceSeconds = 5;
    }
    if (!parse(argc, argv, options)) {
        std::fputs("usage: bench_availability --bridge PATH [--controllers N] [--seconds N] "
                   "[--reference-seconds N] [--drop SHARE] [--smoke]\n",
                   stderr);
        return 2;
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    const Run measured = runOnce(options, BridgeSettings::DefaultOfflineSeconds, options.seconds);
    const Run reference = runOnce(options, 5, options.referenceSeconds);
    if (!measured.ok || !reference.ok)
        return 1;
    char value[200];
    std::snprintf(value, sizeof value, "%d for %d of %d controllers in %.0f s",
                  measured.offlineMessages, measured.controllersOffline, options.controllers,
                  measured.seconds);
    char against[200];
    std::snprintf(against, sizeof against, "offlineSeconds=5: %d for %d in %.0f s",
                  reference.offlineMessages, reference.controllersOffline, reference.seconds);
    char name[200];
    std::snprintf(name, sizeof name,
                  "bridge: unavailable messages for answering controllers, %.0f %% of replies lost",
                  100 * options.drop);
    printFigure({name, value, against, -1, "none", measured.offlineMessages == 0});
    return 0;
}
