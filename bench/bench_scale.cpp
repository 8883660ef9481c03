// Scale: 1,000 controllers on distinct loopback addresses (127.1.x.y), each
// answering every discovery broadcast, as controllers on one network do
// (bench_announcer). The program's main window runs inside this benchmark
// as main() makes it, with its own link worker and listener; the benchmark
// only watches:
//
//   - the list: every controller listed, the rows those of the registry;
//   - aging: after each aging step every controller that answered the
//     cycle before stands at 14; once they all fall silent, each one leaves
//     at exactly the 15th aging step after its last answer;
//   - the event loop's longest stall: a 1 ms timer notes how late it fires
//     (on while stalls are measured, off while processor time is);
//   - processor time of this process (all threads) over a steady minute.
//
// Before the controllers start, the same is measured with none, as the
// reference.
//
// With --flip 1 every controller's door changes at every broadcast, so that
// the window records 1,000 door changes a second in its history; the
// benchmark then also says how large the history grew.
//
// A run fails when the controllers were never all listed, no steady aging
// step was seen, the silent ones did not all leave, or (--flip 1) the
// history recorded nothing. With --smoke: 50 controllers, the window's link
// worker cycling every 100 ms, each phase a second or less.
//
//   bench_scale --announcer PATH [--controllers N] [--seconds N] [--flip 1] [--smoke]
#include "app/tabbed_form.h"
#include "bench/event_loop_watch.h"
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/measured_process.h"
#include "bench/program_driver.h"
#include "bench/smoke_mode.h"
#include "core/trust/coop_registry.h"
#include "link/fixed_text.h"

#include <QLabel>
#include <QListWidget>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

using Clock = BenchClock;

// What the aging steps showed.
struct AgingWatch
{
    TTabbedForm *window = nullptr;
    bool checkSteady = false;
    long long steps = 0;
    long long steadySteps = 0;
    // The fewest controllers listed after a steady step.
    long long fewestListed = -1;
    // Entries that stood below 14 after a steady step: an answer missed.
    long long missed = 0;
    Clock::duration longestStep{};
    // Silence: for each address, the step after which it last stood at 14.
    std::map<std::string, long long> lastFresh;
    std::set<std::string> present;
    // How many steps after its last answer each removed controller left.
    std::map<long long, long long> removedAfter;

    void onStep(Clock::duration took)
    {
        ++steps;
        if (took > longestStep)
            longestStep = took;
        std::set<std::string> now;
        const CoopRegistry &registry = window->CoopList;
        for (qsizetype i = 0; i < registry.count(); ++i) {
            const SCoopInfo &coop = *registry.at(i);
            if (registry.isAccessPoint(coop))
                continue;
            const std::string address = fieldView(coop.szAddress).toByteArray().toStdString();
            now.insert(address);
            if (coop.nTimeoutCount == CoopRegistry::FreshTimeout - 1)
                lastFresh[address] = steps;
            else if (checkSteady)
                ++missed;
        }
        if (checkSteady) {
            ++steadySteps;
            if (fewestListed < 0 || qsizetype(now.size()) < fewestListed)
                fewestListed = qsizetype(now.size());
        }
        for (const std::string &address : present) {
            if (now.count(address) == 0)
                ++removedAfter[steps - lastFresh[address] + 1];
        }
        present = std::move(now);
    }
};

// One stall figure: the longest time the main thread was busy without
// returning to the event loop, judged against the goal. That is the larger
// of the probe's busiest gap (while the probe ran) and the single event that
// took the most processor time (over the whole phase, also while processor
// time was measured without the probe). The wall-clock lateness is printed
// beside it.
void printStall(const std::string &when, const StallProbe::Stall &stall,
                const StallProbe::Stall &reference, const ObservedApplication &app)
{
    const double longestEvent = milliseconds(app.longestEvent);
    const double busy = std::max(stall.busy, longestEvent);
    std::printf("scale: %s: event loop late by up to %.1f ms by the clock (no controllers: "
                "%.1f ms); busiest probe gap %.1f ms; longest single event %s, %.1f ms busy "
                "(%.1f ms by the clock)\n",
                when.c_str(), stall.wall, reference.wall, stall.busy, app.longestEventWhat.c_str(),
                longestEvent, milliseconds(app.longestEventWall));
    printFigure({"scale: longest event-loop stall, " + when,
                 "roostwick " + describe(busy, "ms busy"),
                 "no controllers " + describe(reference.busy, "ms busy"),
                 reference.busy > 0 ? busy / reference.busy : -1, "< 16 ms", busy < 16});
}

// How large the history grew while every door changed each second: its rows
// and bytes, per controller and day at that pace and at a real door's
// (a few changes a day). The number of door changes among the rows.
long long printHistoryGrowth(const LoopbackHome &home, int controllers, bool smoke)
{
    // The writer writes at least once a second; a smoke run asks only that
    // it wrote.
    runFor(smoke ? std::chrono::milliseconds(500) : std::chrono::milliseconds(2000));
    const std::string path = home.root() + "/.local/share/Roostwick/history.sqlite";
    sqlite3 *db = nullptr;
    long long rows = 0;
    long long doorRows = 0;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*), sum(kind = 1) FROM events", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int64(statement, 0);
            doorRows = sqlite3_column_int64(statement, 1);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    struct stat file
    {};
    struct stat wal
    {};
    const double bytes = (::stat(path.c_str(), &file) == 0 ? double(file.st_size) : 0) +
                         (::stat((path + "-wal").c_str(), &wal) == 0 ? double(wal.st_size) : 0);
    const double perRow = rows > 0 ? bytes / double(rows) : 0;
    // A real door: opening and closing, each through moving, and the
    // controller's few comings and goings: about ten rows a day.
    constexpr double RealRowsPerDay = 10;
    std::printf("scale: history: %lld rows (%lld door changes) in %s, %.0f bytes a row; at one "
                "change a second %.1f MiB per controller and day; at a real door's ten rows a "
                "day %.1f KiB per controller and day, %.1f MiB a year for %d controllers\n",
                rows, doorRows, mebibytes(bytes).c_str(), perRow,
                perRow * 86400 / (1024.0 * 1024.0), perRow * RealRowsPerDay / 1024.0,
                perRow * RealRowsPerDay * 365 * controllers / (1024.0 * 1024.0), controllers);
    return doorRows;
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeOption(argc, argv);
    std::string announcer;
    int controllers = smoke ? 50 : 1000;
    int seconds = smoke ? 1 : 60;
    bool flip = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--announcer")
            announcer = argv[i + 1];
        else if (name == "--controllers")
            controllers = std::atoi(argv[i + 1]);
        else if (name == "--seconds")
            seconds = std::atoi(argv[i + 1]);
        else if (name == "--flip")
            flip = std::atoi(argv[i + 1]) != 0;
    }
    if (announcer.empty() || controllers <= 0 || seconds <= 0) {
        std::fputs("usage: bench_scale --announcer PATH [--controllers N] [--seconds N] "
                   "[--flip 1] [--smoke]\n",
                   stderr);
        return 2;
    }
    const LoopbackHome home;
    if (!home.isValid())
        return 1;
    home.applyToThisProcess();
    int qtArgc = 1;
    ObservedApplication app(qtArgc, argv);
    ProgramUnderTest program(home, smoke ? SmokeCyclePause : LinkConfig().cyclePause);
    TTabbedForm *window = program.window();
    app.statusLine = window->findChild<QLabel *>(QStringLiteral("Label4"));
    AgingWatch watch;
    watch.window = window;
    app.agingStepRan = [&](Clock::duration took) { watch.onStep(took); };
    StallProbe probe;
    // A smoke run keeps every phase short; what the phases check stays.
    using Wait = std::chrono::milliseconds;
    const auto phase = [smoke](Wait full) { return smoke ? Wait(500) : full; };
    const Wait stallTime = phase(std::chrono::seconds(std::max(10, seconds / 3)));

    // The reference: the same window with no controller but its access
    // point entry.
    runFor(phase(std::chrono::seconds(2)));
    auto cpuStart = processorTimeOfThisProcess();
    auto wallStart = Clock::now();
    runFor(phase(std::chrono::seconds(std::max(10, seconds / 6))));
    const double referenceCpu = 100.0 * double((processorTimeOfThisProcess() - cpuStart).count()) /
                                double((Clock::now() - wallStart).count());
    probe.start();
    runFor(stallTime);
    const StallProbe::Stall reference = probe.stop();
    app.resetLongest();

    // The controllers appear: all at once, at the next broadcast.
    MeasuredProcess many;
    MeasuredProcess::Options options;
    options.program = announcer;
    options.arguments = {"--count",       std::to_string(controllers),
                         "--listen-port", std::to_string(home.controllerPort()),
                         "--reply-port",  std::to_string(home.listenPort()),
                         "--flip",        flip ? "1" : "0"};
    options.logFile = home.root() + "/announcer.log";
    std::string error;
    if (!many.start(options, &error)) {
        std::fprintf(stderr, "bench_scale: %s\n", error.c_str());
        return 1;
    }
    const long long dropsBefore = udpDrops(home.listenPort());
    const long long stepsBefore = watch.steps;
    probe.start();
    const auto fillStart = Clock::now();
    const bool filled = runUntil([&] { return window->CoopList.count() == controllers + 1; },
                                 std::chrono::seconds(60));
    const double fillSeconds = std::chrono::duration<double>(Clock::now() - fillStart).count();
    const long long fillSteps = watch.steps - stepsBefore;
    runFor(phase(std::chrono::seconds(3)));
    const StallProbe::Stall fill = probe.stop();
    printStall("all appearing at once", fill, reference, app);
    if (filled)
        std::printf("scale: all %d controllers listed %.1f s (%lld aging steps) after the "
                    "announcer started\n",
                    controllers, fillSeconds, fillSteps);
    else
        std::printf("scale: only %lld of %d controllers listed after 60 s\n",
                    static_cast<long long>(window->CoopList.count() - 1), controllers);
    std::fflush(stdout);

    // Steady: processor time without the probe, then stalls with it.
    watch.checkSteady = true;
    watch.missed = 0;
    watch.steadySteps = 0;
    watch.longestStep = {};
    app.resetLongest();
    const long long steadyDropsBefore = udpDrops(home.listenPort());
    cpuStart = processorTimeOfThisProcess();
    wallStart = Clock::now();
    runFor(std::chrono::seconds(seconds));
    const double steadyCpu = 100.0 * double((processorTimeOfThisProcess() - cpuStart).count()) /
                             double((Clock::now() - wallStart).count());
    probe.start();
    runFor(stallTime);
    const StallProbe::Stall steady = probe.stop();
    const double steadyLongestStep = milliseconds(watch.longestStep);
    printStall(flip ? "steady, every door changing each second" : "steady", steady, reference, app);
    watch.checkSteady = false;
    const long long steadyDrops = udpDrops(home.listenPort()) - steadyDropsBefore;
    const long long allDrops = udpDrops(home.listenPort()) - dropsBefore;

    // The list against the registry, row by row.
    QListWidget *list = program.list();
    long long rowMismatches = 0;
    const qsizetype rows = list->count();
    for (qsizetype i = 0; i < window->CoopList.count() && i < rows; ++i) {
        if (list->item(int(i))->text() !=
            QString::fromLocal8Bit(CoopRegistry::rowText(*window->CoopList.at(i))))
            ++rowMismatches;
    }
    const bool listHoldsAll =
        watch.fewestListed == controllers && rows == window->CoopList.count() && rowMismatches == 0;
    const qsizetype listedWhenSilenced = window->CoopList.count() - 1;

    // Silence: every controller leaves at its 15th aging step.
    watch.removedAfter.clear();
    app.resetLongest();
    watch.longestStep = {};
    many.signal(SIGUSR1);
    probe.start();
    const bool allLeft =
        runUntil([&] { return window->CoopList.count() == 1; }, std::chrono::seconds(30));
    runFor(phase(std::chrono::seconds(2)));
    const StallProbe::Stall silence = probe.stop();
    const double removalStep = milliseconds(watch.longestStep);
    printStall("all leaving at once", silence, reference, app);
    const auto announcerCpu = many.processorTime();
    many.stop();

    long long removedAt15 = 0;
    long long removedOther = 0;
    std::string removedText;
    for (const auto &[after, count] : watch.removedAfter) {
        (after == 15 ? removedAt15 : removedOther) += count;
        removedText += " " + std::to_string(count) + " at step " + std::to_string(after) + ";";
    }
    std::printf("scale: steady: %lld aging steps, %lld answers missed (an entry below 14 after "
                "a step); the program's socket dropped %lld datagrams meanwhile, %lld since the "
                "controllers started\n",
                watch.steadySteps, watch.missed, steadyDrops, allDrops);
    std::printf("scale: silence: removed%s still listed %lld\n", removedText.c_str(),
                static_cast<long long>(window->CoopList.count() - 1));
    std::printf("scale: longest aging step: %.1f ms busy while steady, %.1f ms while removing\n",
                steadyLongestStep, removalStep);
    std::printf("scale: the announcer used %.2f s of processor time in all\n",
                std::chrono::duration<double>(announcerCpu).count());
    const long long doorChanges = flip ? printHistoryGrowth(home, controllers, smoke) : 0;

    const std::string count = std::to_string(controllers);
    printFigure({"scale: the list holds all of them (fewest listed after a steady step)",
                 "roostwick " + std::to_string(watch.fewestListed) + " listed, " +
                     std::to_string(rowMismatches) + " rows unlike the registry",
                 count + " announcing", double(watch.fewestListed) / controllers, "all",
                 listHoldsAll});
    const long long expected = watch.steadySteps * controllers;
    printFigure({"scale: aging exact while they announce (each at 14 after every step)",
                 "roostwick " + std::to_string(expected - watch.missed) + " at 14",
                 std::to_string(expected) + " (" + std::to_string(watch.steadySteps) + " steps x " +
                     count + ")",
                 expected > 0 ? double(expected - watch.missed) / double(expected) : -1, "all",
                 watch.missed == 0 && watch.steadySteps > 0});
    printFigure({"scale: aging exact once silent (each leaves at its 15th step)",
                 "roostwick " + std::to_string(removedAt15) + " at step 15, " +
                     std::to_string(removedOther) + " at another",
                 std::to_string(listedWhenSilenced) + " listed when silenced",
                 listedWhenSilenced > 0 ? double(removedAt15) / double(listedWhenSilenced) : -1,
                 "all at 15", removedOther == 0 && removedAt15 == listedWhenSilenced});
    printFigure({"scale: processor, steady", "roostwick " + describe(steadyCpu, "% of a core", 2),
                 "no controllers " + describe(referenceCpu, "% of a core", 2),
                 referenceCpu > 0 ? steadyCpu / referenceCpu : -1, "< 10 %", steadyCpu < 10});

    // What leaves the figures above without meaning.
    const char *nothing = !filled                    ? "the controllers were never all listed"
                          : watch.steadySteps == 0   ? "no steady aging step was seen"
                          : listedWhenSilenced == 0  ? "nothing was listed when they fell silent"
                          : !allLeft                 ? "the silent controllers did not all leave"
                          : flip && doorChanges == 0 ? "the history recorded no door change"
                                                     : nullptr;
    if (nothing) {
        std::fprintf(stderr, "bench_scale: %s\n", nothing);
        return 1;
    }
    return 0;
}
