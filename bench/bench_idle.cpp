// Idle: processor share and resident memory over a quiet minute with three
// controllers on the list and one of them picked and polled every second,
// against the memory of a bare Qt Widgets window of the same size over the
// same minute.
//
// No person is there to double-click a row, so the program's main window
// is made inside this benchmark exactly as the program's main() makes it
// (same application class, same settings file, same window and dialog), and
// the benchmark selects the row and calls ClickItem, which is what a double
// click does. The controllers are roostwick-sim on loopback addresses
// 127.0.0.2 to .4; the picked one has its credentials file written through
// the program's own code. Processor time is this process's (every thread,
// from getrusage); the simulator runs in a process of its own.
//
// Alongside, for information: the program itself (the real executable,
// started with its own simulator) over the same minute, listing three
// controllers but with none picked, which is as far as it goes without a
// person; its memory shows that the in-process window weighs what the
// program weighs.
//
// A run fails when the picked controller was not polled throughout, or a
// reference ended before it was measured. With --smoke: 2 s of measuring
// after half a second to settle, the window's link worker cycling every
// 100 ms.
//
//   bench_idle --simulator PATH --bare PATH --probe PATH [--program PATH] [--seconds N]
//              [--smoke]
#include "app/roostwick_application.h"
#include "app/tabbed_form.h"
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/measured_process.h"
#include "bench/program_driver.h"
#include "bench/smoke_mode.h"

#include <QEventLoop>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Options
{
    std::string simulator;
    std::string bare;
    std::string probe;
    std::string program;
    int seconds = 60;
};

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--simulator")
            options.simulator = value;
        else if (name == "--bare")
            options.bare = value;
        else if (name == "--probe")
            options.probe = value;
        else if (name == "--program")
            options.program = value;
        else if (name == "--seconds")
            options.seconds = std::atoi(value.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && !options.simulator.empty() && !options.bare.empty() &&
           !options.probe.empty() && options.seconds > 0;
}

QString labelText(TTabbedForm *window, const char *name)
{
    const auto *label = window->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

// Starts a process under the paint probe and waits for its window.
bool startPainted(MeasuredProcess &process, const MeasuredProcess::Options &options)
{
    std::string error;
    if (!process.start(options, &error) ||
        !process.waitForPaint(std::chrono::seconds(30), &error)) {
        std::fprintf(stderr, "bench_idle: %s: %s\n", options.program.c_str(), error.c_str());
        return false;
    }
    return true;
}

double percentOfCore(std::chrono::nanoseconds used, std::chrono::nanoseconds over)
{
    return 100.0 * double(used.count()) / double(over.count());
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeOption(argc, argv);
    Options options;
    if (smoke)
        options.seconds = 2;
    if (!parse(argc, argv, options)) {
        std::fputs("usage: bench_idle --simulator PATH --bare PATH --probe PATH [--program PATH] "
                   "[--seconds N] [--smoke]\n",
                   stderr);
        return 2;
    }
    const LoopbackHome home;
    if (!home.isValid())
        return 1;
    home.applyToThisProcess();
    int qtArgc = 1;
    RoostwickApplication app(qtArgc, argv);

    ProgramUnderTest program(home, smoke ? SmokeCyclePause : LinkConfig().cyclePause);
    TTabbedForm *window = program.window();
    SimulatorProcess simulator(options.simulator, home, 3, "127.0.0.2", home.root() + "/sim.log");
    if (!ProgramUnderTest::waitUntil([&] { return window->CoopList.count() == 4; },
                                     std::chrono::seconds(20))) {
        std::fprintf(stderr,
                     "bench_idle: the three controllers were not listed (%lld rows); "
                     "see %s/sim.log\n",
                     static_cast<long long>(window->CoopList.count()), home.root().c_str());
        return 1;
    }
    const qsizetype row = window->CoopList.indexOf("127.0.0.2");
    if (!program.saveCredentials(int(row), QStringLiteral("admin"),
                                 QString::fromStdString(home.factoryPassword())) ||
        !program.pick("127.0.0.2")) {
        std::fputs("bench_idle: cannot pick the controller\n", stderr);
        return 1;
    }
    if (!ProgramUnderTest::waitUntil(
            [&] {
                return !labelText(window, "DoorStatusLabel").isEmpty() &&
                       !labelText(window, "VersionLabel").isEmpty();
            },
            std::chrono::seconds(20))) {
        std::fputs("bench_idle: the picked controller's state never showed\n", stderr);
        return 1;
    }

    // The references, started now so that they idle over the same minute.
    MeasuredProcess bare;
    MeasuredProcess::Options bareOptions;
    bareOptions.program = options.bare;
    bareOptions.arguments = {std::to_string(window->width()), std::to_string(window->height())};
    bareOptions.environment = home.environment();
    bareOptions.paintProbe = options.probe;
    bareOptions.logFile = home.root() + "/bare.log";
    if (!startPainted(bare, bareOptions))
        return 1;

    std::unique_ptr<LoopbackHome> otherHome;
    std::unique_ptr<SimulatorProcess> otherSimulator;
    MeasuredProcess real;
    if (!options.program.empty()) {
        otherHome = std::make_unique<LoopbackHome>();
        MeasuredProcess::Options realOptions;
        realOptions.program = options.program;
        realOptions.arguments = {"--config", otherHome->settingsFile()};
        realOptions.environment = otherHome->environment();
        realOptions.paintProbe = options.probe;
        realOptions.logFile = otherHome->root() + "/roostwick.log";
        if (!startPainted(real, realOptions))
            return 1;
        otherSimulator = std::make_unique<SimulatorProcess>(
            options.simulator, *otherHome, 3, "127.0.1.2", otherHome->root() + "/sim.log");
    }

    // Everything settles (first polls, first paints of the Control tab).
    ProgramUnderTest::waitUntil([] { return false; }, smoke ? std::chrono::milliseconds(500)
                                                            : std::chrono::milliseconds(5000));

    const QString upTimeBefore = labelText(window, "UpTimeLabel");
    const auto wallStart = std::chrono::steady_clock::now();
    const auto cpuStart = processorTimeOfThisProcess();
    const auto bareCpuStart = bare.processorTime();
    const auto realCpuStart = real.processorTime();
    std::printf("idle: measuring for %d s\n", options.seconds);
    std::fflush(stdout);
    // A loop of its own: the application's quit() would first ask the main
    // window to close, which the program refuses.
    QEventLoop minute;
    QTimer::singleShot(options.seconds * 1000, &minute, &QEventLoop::quit);
    minute.exec();
    const auto cpu = processorTimeOfThisProcess() - cpuStart;
    const auto bareCpu = bare.processorTime() - bareCpuStart;
    const auto realCpu = real.processorTime() - realCpuStart;
    const auto wall = std::chrono::steady_clock::now() - wallStart;
    const double resident = double(residentBytesOfThisProcess());
    const double bareResident = double(bare.residentBytes());
    const double realResident = double(real.residentBytes());
    const QString upTimeAfter = labelText(window, "UpTimeLabel");
    const bool polled = upTimeAfter != upTimeBefore;
    const bool referencesRan = bare.running() && (options.program.empty() || real.running());

    if (!polled)
        std::puts("idle: the up time did not change: the controller was not polled");
    else
        std::printf("idle: polled throughout: up time shown went from \"%s\" to \"%s\"\n",
                    qPrintable(upTimeBefore), qPrintable(upTimeAfter));
    const double share = percentOfCore(cpu, wall);
    const double bareShare = percentOfCore(bareCpu, wall);
    printFigure({"idle: processor, 3 controllers listed, 1 picked and polled",
                 "roostwick " + describe(share, "% of a core", 3),
                 "bare window " + describe(bareShare, "% of a core", 3), -1, "< 0.5 %",
                 share < 0.5});
    const double ratio = resident / bareResident;
    printFigure({"idle: resident memory, web view never opened", "roostwick " + mebibytes(resident),
                 "bare window " + mebibytes(bareResident), ratio, "<= 1.50", ratio <= 1.5});
    if (!options.program.empty())
        std::printf("idle: for information, the program itself (3 controllers listed, none "
                    "picked) over the same time: %s of a core, %s (%.2fx the bare window)\n",
                    describe(percentOfCore(realCpu, wall), "%", 3).c_str(),
                    mebibytes(realResident).c_str(), realResident / bareResident);
    if (!polled || !referencesRan) {
        std::fprintf(stderr, "bench_idle: %s\n",
                     !polled ? "the picked controller was not polled throughout"
                             : "a reference ended before it was measured");
        return 1;
    }
    return 0;
}
