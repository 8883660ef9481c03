// Start-up: from process start to the main window painted, and the resident
// memory once painted, for the program and for a bare Qt Widgets window of
// the same size, in alternating rounds of one run.
//
// Both run under the offscreen platform in a temporary home; the program
// gets loopback-only settings. "Painted" is the return of the first
// QBackingStore::flush of the window, the moment its pixels are handed to
// the platform. The paint probe (paint_probe.cpp), preloaded into both
// processes, reports it; the clock starts just before the process is
// created. The memory figure is VmRSS one second after that paint, when
// start-up work that follows the first frame (the link worker's first
// cycle, deferred layouts) has run.
//
// With --phases, the same number of starts of bench_startup_phases (a copy
// of the program's main() that reads the clock between its steps) follow,
// and the median time of each step is printed, to show where the program's
// start-up goes. For information, each round also starts two variants of
// the bare window: one with a line of text in it (a window with any text
// loads the font configuration, which the empty reference window never
// does) and one linked against the libraries the program links besides Qt
// Widgets (their loading and relocation happen before main()).
//
//   bench_startup --program PATH --bare PATH --probe PATH [--phases PATH]
//                 [--bare-linked PATH] [--rounds N] [--settle-ms MS]
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/measured_process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options
{
    std::string program;
    std::string bare;
    std::string probe;
    std::string phases;
    std::string bareLinked;
    int rounds = 10;
    int settleMs = 1000;
};

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--program")
            options.program = value;
        else if (name == "--bare")
            options.bare = value;
        else if (name == "--probe")
            options.probe = value;
        else if (name == "--bare-linked")
            options.bareLinked = value;
        else if (name == "--phases")
            options.phases = value;
        else if (name == "--rounds")
            options.rounds = std::atoi(value.c_str());
        else if (name == "--settle-ms")
            options.settleMs = std::atoi(value.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && !options.program.empty() && !options.bare.empty() &&
           !options.probe.empty() && options.rounds > 0;
}

struct Sample
{
    double milliseconds = 0;
    double residentBytes = 0;
    int width = 0;
    int height = 0;
};

bool measure(const MeasuredProcess::Options &options, int settleMs, Sample &sample)
{
    MeasuredProcess process;
    std::string error;
    if (!process.start(options, &error)) {
        std::fprintf(stderr, "bench_startup: %s\n", error.c_str());
        return false;
    }
    const auto paint = process.waitForPaint(std::chrono::seconds(30), &error);
    if (!paint) {
        std::fprintf(stderr, "bench_startup: %s: %s (log: %s)\n", options.program.c_str(),
                     error.c_str(), options.logFile.c_str());
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    sample.milliseconds = double(paint->sinceStart.count()) / 1e6;
    sample.residentBytes = double(process.residentBytes());
    sample.width = paint->width;
    sample.height = paint->height;
    process.stop();
    return true;
}

// Runs the copy of main() `rounds` times and prints the median time at
// which each step ended.
bool reportPhases(const MeasuredProcess::Options &base, const std::string &phasesProgram,
                  int rounds)
{
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> at;
    for (int round = 0; round < rounds + 1; ++round) {
        MeasuredProcess::Options options = base;
        options.program = phasesProgram;
        options.logFile = base.logFile + ".phases";
        std::remove(options.logFile.c_str());
        MeasuredProcess process;
        std::string error;
        if (!process.start(options, &error) || !process.waitForExit(std::chrono::seconds(30))) {
            std::fprintf(stderr, "bench_startup: %s: %s\n", phasesProgram.c_str(),
                         error.empty() ? "did not paint" : error.c_str());
            return false;
        }
        if (round == 0)
            continue; // the warm-up start
        std::ifstream log(options.logFile);
        std::string line;
        while (std::getline(log, line)) {
            std::istringstream fields(line);
            std::string word, name;
            long long ns = 0;
            if (!(fields >> word >> name >> ns) || word != "phase")
                continue;
            if (at.find(name) == at.end())
                order.push_back(name);
            at[name].push_back(double(ns) / 1e6);
        }
    }
    std::printf("start-up: where the program's time goes (a copy of its main() with clocks "
                "between the steps; medians of %d starts)\n",
                rounds);
    double previous = 0;
    for (const std::string &name : order) {
        const double median = spreadOf(at[name]).median;
        std::printf("start-up:   %-26s ends at %6.1f ms  (+%5.1f ms)\n", name.c_str(), median,
                    median - previous);
        previous = median;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fputs("usage: bench_startup --program PATH --bare PATH --probe PATH [--phases PATH] "
                   "[--bare-linked PATH] [--rounds N] [--settle-ms MS]\n",
                   stderr);
        return 2;
    }
    const LoopbackHome home;
    if (!home.isValid()) {
        std::fputs("bench_startup: cannot make a temporary home\n", stderr);
        return 1;
    }

    MeasuredProcess::Options program;
    program.program = options.program;
    program.arguments = {"--config", home.settingsFile()};
    program.environment = home.environment();
    program.paintProbe = options.probe;
    program.logFile = home.root() + "/roostwick.log";

    // The first start of each is not counted: it fills the file-system
    // cache and makes the key file and font caches that every later start
    // finds. It also tells the size of the program's window.
    Sample first;
    if (!measure(program, 0, first))
        return 1;
    MeasuredProcess::Options bare = program;
    bare.program = options.bare;
    bare.arguments = {std::to_string(first.width), std::to_string(first.height)};
    bare.logFile = home.root() + "/bare.log";
    Sample ignored;
    if (!measure(bare, 0, ignored))
        return 1;
    std::printf("start-up: roostwick's window is %d x %d; the bare window is made the same size\n",
                first.width, first.height);
    if (ignored.width != first.width || ignored.height != first.height)
        std::printf("start-up: WARNING: the bare window painted at %d x %d\n", ignored.width,
                    ignored.height);

    MeasuredProcess::Options text = bare;
    text.arguments.push_back("--text");
    text.logFile = home.root() + "/text.log";
    if (!measure(text, 0, ignored))
        return 1;

    struct Kind
    {
        const char *name;
        const MeasuredProcess::Options *options;
        std::vector<double> times;
        std::vector<double> memory;
    };
    MeasuredProcess::Options linked = bare;
    linked.program = options.bareLinked;
    linked.logFile = home.root() + "/linked.log";
    const bool withLinked = !options.bareLinked.empty();
    if (withLinked && !measure(linked, 0, ignored))
        return 1;

    std::vector<Kind> kinds = {{"roostwick", &program, {}, {}},
                               {"bare window", &bare, {}, {}},
                               {"bare + text", &text, {}, {}}};
    if (withLinked)
        kinds.push_back({"bare + libs", &linked, {}, {}});
    for (int round = 0; round < options.rounds; ++round) {
        // A different order each round, so that a drift in the machine's
        // load weighs on all alike.
        for (std::size_t which = 0; which < kinds.size(); ++which) {
            Kind &kind = kinds[(std::size_t(round) + which) % kinds.size()];
            Sample sample;
            if (!measure(*kind.options, options.settleMs, sample))
                return 1;
            kind.times.push_back(sample.milliseconds);
            kind.memory.push_back(sample.residentBytes);
            std::printf("start-up: round %d %-11s %7.1f ms %7.1f MiB\n", round + 1, kind.name,
                        sample.milliseconds, sample.residentBytes / 1048576.0);
            std::fflush(stdout);
        }
    }
    const std::vector<double> &programTimes = kinds[0].times;
    const std::vector<double> &bareTimes = kinds[1].times;
    const std::vector<double> &programMemory = kinds[0].memory;
    const std::vector<double> &bareMemory = kinds[1].memory;
    const Spread textTime = spreadOf(kinds[2].times);
    const Spread textMemory = spreadOf(kinds[2].memory);
    std::printf("start-up: for information, the bare window with one line of text: %s, %s\n",
                describe(textTime, "ms").c_str(), mebibytes(textMemory.median).c_str());
    if (withLinked) {
        const Spread linkedTime = spreadOf(kinds[3].times);
        const Spread linkedMemory = spreadOf(kinds[3].memory);
        std::printf("start-up: for information, the bare window linked against the program's "
                    "other libraries: %s, %s\n",
                    describe(linkedTime, "ms").c_str(), mebibytes(linkedMemory.median).c_str());
    }

    const Spread time = spreadOf(programTimes);
    const Spread bareTime = spreadOf(bareTimes);
    Spread memory = spreadOf(programMemory);
    Spread bareMem = spreadOf(bareMemory);
    for (Spread *s : {&memory, &bareMem}) {
        s->median /= 1048576.0;
        s->lowest /= 1048576.0;
        s->highest /= 1048576.0;
    }
    if (!options.phases.empty() && !reportPhases(program, options.phases, options.rounds))
        return 1;

    const double timeRatio = time.median / bareTime.median;
    const double memoryRatio = memory.median / bareMem.median;
    printFigure({"start-up: process start to window painted", "roostwick " + describe(time, "ms"),
                 "bare window " + describe(bareTime, "ms"), timeRatio, "<= 1.30",
                 timeRatio <= 1.3});
    printFigure({"start-up: resident memory 1 s after paint",
                 "roostwick " + describe(memory, "MiB"), "bare window " + describe(bareMem, "MiB"),
                 memoryRatio, "<= 1.30", memoryRatio <= 1.3});
    return 0;
}
