// The night watch at farm size: the window and the bridge each keeping 200
// controllers with stored credentials signed in and asking each for its
// state every poll interval, against the same program watching none.
//
// The controllers are the simulator's generated ones (127.3.0.1 up), run
// inside this benchmark so that every request the program sends is counted
// where it arrives, exactly: the simulator says each request it handled,
// which controller it was for and what it was, and this process notes the
// time of each. A discovery broadcast reaches every controller; it is
// counted once, as the one datagram it is on the wire. Each controller's
// credentials file is written into the program's data folder through the
// program's own code, sealed under a key file, as the program stores them.
//
// For each program, two runs in homes of their own:
//   - watching: the window with watch/enabled=true, the bridge with the
//     credentials stored; after every controller accepted a sign-in and a
//     few seconds to settle, the requests, the program's processor time
//     (every thread, as the scheduler counts it) and its resident memory
//     (VmRSS, each second, the median given) over a steady stretch of at
//     least two poll intervals;
//   - the reference: the same program hearing the same controllers' answers
//     to its discovery broadcasts, watching none (the window with
//     watch/enabled=false, the bridge with no credentials stored), over the
//     same length of time.
// The bridge also needs an MQTT broker: the tests' Mosquitto on a free
// loopback port.
//
// The poll intervals are the programs' defaults (watch/pollSeconds,
// bridge/pollSeconds) unless --poll-seconds gives one for both. A run fails
// when the program ended, no discovery broadcast arrived, or it did not
// sign in to every controller.
// The goals (at most one request a second to any controller, under 1 % of a
// core and under 5 MiB above the reference) are judged in the figures and
// fail nothing. With --smoke: 20 controllers, polled every 2 s, 4 s
// measured.
//
//   bench_watch [--window PATH] [--bridge PATH] [--controllers N] [--seconds N]
//               [--poll-seconds N] [--smoke]
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/measured_process.h"
#include "bench/smoke_mode.h"
#include "bench/stored_credentials.h"
#include "core/settings/settings.h"
#include "link/request_code.h"
#include "sim/command_line.h"
#include "sim/simulated_controller.h"
#include "sim/simulator.h"
#include "tests/support/mosquitto_broker.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *FirstAddress = "127.3.0.1";
constexpr auto Settle = std::chrono::seconds(5);
constexpr auto SmokeSettle = std::chrono::milliseconds(500);
// How long every controller may take to accept a first sign-in: the
// credential gate lets credentials go to a controller heard for the first
// time after a few discovery rounds, and the poller spaces its requests.
constexpr auto SignInLimit = std::chrono::seconds(120);
constexpr auto SmokeSignInLimit = std::chrono::seconds(40);
// A program that has signed in to none by then does not poll others at all.
constexpr auto FirstSignInLimit = std::chrono::seconds(30);
constexpr auto SmokeFirstSignInLimit = std::chrono::seconds(6);

enum class Program
{
    Window,
    Bridge,
};

const char *programName(Program program)
{
    return program == Program::Window ? "roostwick" : "roostwick-bridge";
}

struct Options
{
    std::string window;
    std::string bridge;
    int controllers = 200;
    int seconds = 60;
    // 0: each program's default.
    int pollSeconds = 0;
    bool smoke = false;

    int pollFor(Program program) const
    {
        if (pollSeconds > 0)
            return pollSeconds;
        return program == Program::Window ? WatchSettings::DefaultPollSeconds
                                          : BridgeSettings::DefaultPollSeconds;
    }
    // A steady stretch holds every controller's poll at least twice.
    Clock::duration stretchFor(Program program) const
    {
        return std::chrono::seconds(std::max(seconds, 2 * pollFor(program)));
    }
    Clock::duration settle() const { return smoke ? Clock::duration(SmokeSettle) : Settle; }
    Clock::duration signInLimit() const
    {
        return smoke ? Clock::duration(SmokeSignInLimit) : SignInLimit;
    }
    Clock::duration firstSignInLimit() const
    {
        return smoke ? Clock::duration(SmokeFirstSignInLimit) : FirstSignInLimit;
    }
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

// Every request the simulator handled, by controller, from a moment on.
class RequestCounter
{
public:
    explicit RequestCounter(Simulator &simulator)
    {
        const QList<SimulatedController *> controllers = simulator.controllers();
        for (int i = 0; i < controllers.size(); ++i)
            m_index.insert(controllers[i]->config().address.toIPv4Address(), i);
        m_times.resize(std::size_t(controllers.size()));
        m_signedIn.resize(std::size_t(controllers.size()), false);
        QObject::connect(&simulator, &Simulator::requestHandled, &simulator,
                         [this](const QHostAddress &controller, quint8 code,
                                Simulator::Outcome outcome,
                                const QHostAddress &) { noteRequest(controller, code, outcome); });
    }

    // Forgets what was counted; counts from now.
    void restart()
    {
        m_since = Clock::now();
        for (std::vector<Clock::time_point> &times : m_times)
            times.clear();
        m_broadcasts = 0;
        m_byCode.clear();
    }

    int signedIn() const { return int(std::count(m_signedIn.begin(), m_signedIn.end(), true)); }
    Clock::time_point since() const { return m_since; }
    long long broadcasts() const { return m_broadcasts; }
    const std::vector<std::vector<Clock::time_point>> &times() const { return m_times; }
    const QHash<quint8, long long> &byCode() const { return m_byCode; }

private:
    void noteRequest(const QHostAddress &controller, quint8 code, Simulator::Outcome outcome)
    {
        const auto found = m_index.constFind(controller.toIPv4Address());
        if (found == m_index.constEnd())
            return;
        const std::size_t index = std::size_t(*found);
        if (code == quint8(RequestCode::Discovery)) {
            // One datagram that every controller hears: counted at the first.
            if (index == 0)
                ++m_broadcasts;
            return;
        }
        if (code == quint8(RequestCode::Authenticate) && outcome == Simulator::Outcome::Answered)
            m_signedIn[index] = true;
        m_times[index].push_back(Clock::now());
        ++m_byCode[code];
    }

    QHash<quint32, int> m_index;
    std::vector<std::vector<Clock::time_point>> m_times;
    std::vector<bool> m_signedIn;
    QHash<quint8, long long> m_byCode;
    long long m_broadcasts = 0;
    Clock::time_point m_since = Clock::now();
};

// What the requests of a stretch show.
struct Requests
{
    double seconds = 0;
    long long addressed = 0; // to one controller each
    long long broadcasts = 0;
    long long statusRequests = 0;
    long long signIns = 0;
    // The most requests one controller got within any one second, and the
    // shortest time between two requests to one controller.
    int mostInOneSecond = 0;
    std::optional<double> shortestGap;
    int controllersAsked = 0;
    // The most requests to all of them within any one second: whether the
    // polls come spread out or in a burst.
    int mostInAllInOneSecond = 0;
};

// The most of the times (in order) that lie within any one second.
int mostWithinOneSecond(const std::vector<Clock::time_point> &times)
{
    int most = 0;
    std::size_t end = 0;
    for (std::size_t begin = 0; begin < times.size(); ++begin) {
        end = std::max(end, begin);
        while (end < times.size() && times[end] - times[begin] < std::chrono::seconds(1))
            ++end;
        most = std::max(most, int(end - begin));
    }
    return most;
}

Requests summarise(const RequestCounter &counter)
{
    Requests requests;
    requests.seconds = secondsOf(Clock::now() - counter.since());
    requests.broadcasts = counter.broadcasts();
    requests.statusRequests = counter.byCode().value(quint8(RequestCode::Status));
    requests.signIns = counter.byCode().value(quint8(RequestCode::Authenticate));
    std::vector<Clock::time_point> all;
    for (const std::vector<Clock::time_point> &times : counter.times()) {
        requests.addressed += qsizetype(times.size());
        requests.controllersAsked += times.empty() ? 0 : 1;
        requests.mostInOneSecond = std::max(requests.mostInOneSecond, mostWithinOneSecond(times));
        for (std::size_t i = 1; i < times.size(); ++i) {
            const double gap = secondsOf(times[i] - times[i - 1]);
            requests.shortestGap = std::min(requests.shortestGap.value_or(gap), gap);
        }
        all.insert(all.end(), times.begin(), times.end());
    }
    std::sort(all.begin(), all.end());
    requests.mostInAllInOneSecond = mostWithinOneSecond(all);
    return requests;
}

struct Usage
{
    double processorPercent = 0;
    bool threadsChanged = false;
    double residentMedian = 0;
};

// One program in a home of its own with the simulator's controllers.
struct Run
{
    Program program = Program::Window;
    bool watching = false;
    Requests requests;
    Usage usage;
    int signedIn = 0;
    bool ok = false;
};

std::unique_ptr<Simulator> startSimulator(const LoopbackHome &home, int controllers)
{
    const CommandLine line =
        parseCommandLine({QStringLiteral("roostwick-sim"), QStringLiteral("--config"),
                          QString::fromStdString(home.settingsFile()),
                          QStringLiteral("--controllers"), QString::number(controllers),
                          QStringLiteral("--first-address"), QString::fromLatin1(FirstAddress),
                          QStringLiteral("--no-status-page"), QStringLiteral("--quiet")});
    if (line.status != CommandLine::Status::Run) {
        std::fprintf(stderr, "bench_watch: simulator: %s\n", line.text.toLocal8Bit().constData());
        return nullptr;
    }
    auto simulator = std::make_unique<Simulator>(line.config);
    QObject::connect(simulator.get(), &Simulator::warning, [](const QString &text) {
        std::fprintf(stderr, "bench_watch: simulator: %s\n", text.toLocal8Bit().constData());
    });
    QString error;
    if (!simulator->start(&error)) {
        std::fprintf(stderr, "bench_watch: simulator: %s\n", error.toLocal8Bit().constData());
        return nullptr;
    }
    return simulator;
}

void printLog(const std::string &path)
{
    std::ifstream log(path);
    std::fprintf(stderr, "%s", std::string(std::istreambuf_iterator<char>(log), {}).c_str());
}

Run runOnce(const Options &options, Program program, bool watching)
{
    Run run;
    run.program = program;
    run.watching = watching;
    const char *name = programName(program);
    const char *what = watching ? "watching" : "watching none";

    LoopbackHome home;
    if (!home.isValid()) {
        std::fputs("bench_watch: no temporary home\n", stderr);
        return run;
    }
    MosquittoBroker broker;
    {
        std::ofstream settings(home.settingsFile(), std::ios::app);
        if (program == Program::Window) {
            settings << "\n[watch]\nenabled=" << (watching ? "true" : "false") << "\n";
            if (options.pollSeconds > 0)
                settings << "pollSeconds=" << options.pollSeconds << "\n";
        } else {
            if (!broker.start()) {
                std::fprintf(stderr, "bench_watch: broker: %s\n",
                             broker.errorString().toLocal8Bit().constData());
                return run;
            }
            settings << "\n[mqtt]\nhost=127.0.0.1\nport=" << broker.port() << "\n";
            if (options.pollSeconds > 0)
                settings << "\n[bridge]\npollSeconds=" << options.pollSeconds << "\n";
        }
        if (!settings)
            return run;
    }

    std::unique_ptr<Simulator> simulator = startSimulator(home, options.controllers);
    if (!simulator)
        return run;
    // The window's reference keeps the credentials (only the switch is
    // off); the bridge's has none.
    if ((program == Program::Window || watching) &&
        !storeCredentials(home, simulator->controllers(), "bench_watch"))
        return run;
    RequestCounter counter(*simulator);

    MeasuredProcess process;
    MeasuredProcess::Options processOptions;
    processOptions.program = program == Program::Window ? options.window : options.bridge;
    processOptions.arguments = {"--config", home.settingsFile()};
    processOptions.environment = home.environment();
    processOptions.logFile = home.root() + "/program.log";
    std::string error;
    if (!process.start(processOptions, &error)) {
        std::fprintf(stderr, "bench_watch: %s\n", error.c_str());
        return run;
    }

    // Until every controller accepted a sign-in, when the program is to
    // watch them; not long when it signs in to none.
    const auto started = Clock::now();
    const int expected = watching ? options.controllers : 0;
    const auto waiting = [&] {
        const auto waited = Clock::now() - started;
        return counter.signedIn() < expected && waited < options.signInLimit() &&
               (counter.signedIn() > 0 || waited < options.firstSignInLimit()) && process.running();
    };
    while (waiting())
        pause(std::chrono::milliseconds(100));
    run.signedIn = counter.signedIn();
    std::printf("watch: %s %s: %d of %d controllers signed in after %.1f s\n", name, what,
                run.signedIn, options.controllers, secondsOf(Clock::now() - started));
    std::fflush(stdout);
    pause(options.settle());

    counter.restart();
    const Clock::duration stretch = options.stretchFor(program);
    std::vector<double> resident;
    const long long dropsBefore = udpDrops(home.listenPort());
    const ThreadTimes before = threadTimes(process.pid());
    const auto measureStart = Clock::now();
    while (Clock::now() - measureStart < stretch && process.running()) {
        resident.push_back(double(process.residentBytes()));
        pause(std::min<Clock::duration>(std::chrono::seconds(1),
                                        stretch - (Clock::now() - measureStart)));
    }
    const ThreadTimes after = threadTimes(process.pid());
    const double wall = secondsOf(Clock::now() - measureStart);
    run.requests = summarise(counter);
    const long long drops = udpDrops(home.listenPort()) - dropsBefore;
    run.signedIn = counter.signedIn();
    run.usage.processorPercent = 100.0 * secondsOf(after.total - before.total) / wall;
    run.usage.threadsChanged = after.threads != before.threads;
    std::sort(resident.begin(), resident.end());
    run.usage.residentMedian = resident.empty() ? 0 : resident[resident.size() / 2];

    const bool running = process.running();
    process.signal(SIGTERM);
    process.waitForExit(std::chrono::seconds(10));
    process.stop();

    const Requests &r = run.requests;
    std::printf("watch: %s %s, %.0f s: %lld requests to single controllers (%.2f a second: "
                "%lld status, %lld sign-ins), %d controllers asked; at most %d to one "
                "controller within one second, the shortest gap %.3f s; at most %d to all of "
                "them within one second; %lld discovery broadcasts (%.2f a second); the listen "
                "socket dropped %lld datagrams\n",
                name, what, r.seconds, r.addressed, r.addressed / r.seconds, r.statusRequests,
                r.signIns, r.controllersAsked, r.mostInOneSecond, r.shortestGap.value_or(0),
                r.mostInAllInOneSecond, r.broadcasts, r.broadcasts / r.seconds, drops);
    std::printf("watch: %s %s: processor %.3f %% of a core%s; resident %s\n", name, what,
                run.usage.processorPercent,
                run.usage.threadsChanged ? " (its threads changed meanwhile)" : "",
                mebibytes(run.usage.residentMedian).c_str());
    std::fflush(stdout);

    const char *failure = !running            ? "the program ended"
                          : r.broadcasts == 0 ? "no discovery broadcast arrived"
                          : watching && run.signedIn < options.controllers
                              ? "it did not sign in to every controller"
                              : nullptr;
    if (failure) {
        std::fprintf(stderr, "bench_watch: %s %s: %s; its log follows\n", name, what, failure);
        printLog(processOptions.logFile);
        return run;
    }
    run.ok = true;
    return run;
}

std::string formatted(const char *format, double a, double b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

void printFigures(const Options &options, const Run &watching, const Run &reference)
{
    const std::string name = programName(watching.program);
    const std::string count = std::to_string(options.controllers);
    const int poll = options.pollFor(watching.program);
    const Requests &r = watching.requests;
    const double perSecond = r.seconds > 0 ? r.addressed / r.seconds : 0;
    const double expected = double(options.controllers) / poll;
    printInformation(name + ": requests to " + count + " watched controllers, polled every " +
                         std::to_string(poll) + " s",
                     formatted("%.2f a second", perSecond) +
                         formatted(" (at most %.0f within one second; and %.2f discovery "
                                   "broadcasts a second)",
                                   double(r.mostInAllInOneSecond), r.broadcasts / r.seconds),
                     formatted("one per controller and interval %.2f a second", expected),
                     expected > 0 ? perSecond / expected : -1);
    printFigure({name + ": most requests to one controller within one second",
                 std::to_string(r.mostInOneSecond) +
                     formatted(" (shortest gap %.3f s)", r.shortestGap.value_or(0)),
                 "1", double(r.mostInOneSecond), "<= 1",
                 r.mostInOneSecond <= 1 && r.addressed > 0});
    const double processorMore = watching.usage.processorPercent - reference.usage.processorPercent;
    printFigure({name + ": processor, " + count + " controllers watched",
                 formatted("%.3f %% of a core (%.3f %% more)", watching.usage.processorPercent,
                           processorMore),
                 formatted("watching none %.3f %%", reference.usage.processorPercent),
                 reference.usage.processorPercent > 0
                     ? watching.usage.processorPercent / reference.usage.processorPercent
                     : -1,
                 "< 1 % of a core", watching.usage.processorPercent < 1.0});
    const double residentMore = watching.usage.residentMedian - reference.usage.residentMedian;
    printFigure(
        {name + ": resident memory, " + count + " controllers watched",
         mebibytes(watching.usage.residentMedian) + " (" + mebibytes(residentMore) + " more)",
         "watching none " + mebibytes(reference.usage.residentMedian),
         reference.usage.residentMedian > 0
             ? watching.usage.residentMedian / reference.usage.residentMedian
             : -1,
         "< 5 MiB more", residentMore < 5.0 * 1024 * 1024});
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--window")
            options.window = value;
        else if (name == "--bridge")
            options.bridge = value;
        else if (name == "--controllers")
            options.controllers = std::atoi(value.c_str());
        else if (name == "--seconds")
            options.seconds = std::atoi(value.c_str());
        else if (name == "--poll-seconds")
            options.pollSeconds = std::atoi(value.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && (!options.window.empty() || !options.bridge.empty()) &&
           options.controllers > 0 && options.controllers <= MaxControllers &&
           options.seconds > 0 && options.pollSeconds >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    options.smoke = takeSmokeOption(argc, argv);
    if (options.smoke) {
        options.controllers = 20;
        options.seconds = 4;
        options.pollSeconds = 2;
    }
    if (!parse(argc, argv, options)) {
        std::fputs("usage: bench_watch [--window PATH] [--bridge PATH] [--controllers N] "
                   "[--seconds N] [--poll-seconds N] [--smoke]\n",
                   stderr);
        return 2;
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    bool ok = true;
    for (const Program program : {Program::Window, Program::Bridge}) {
        if ((program == Program::Window ? options.window : options.bridge).empty())
            continue;
        const Run reference = runOnce(options, program, false);
        const Run watching = runOnce(options, program, true);
        ok = reference.ok && watching.ok && ok;
        if (reference.ok && watching.ok)
            printFigures(options, watching, reference);
    }
    return ok ? 0 : 1;
}
