// Commands to many at farm size: `roostwick-cli door close --all` against 200
// simulated controllers whose doors stand open, every one with stored
// credentials, and the time until the client has confirmed every door.
//
// The controllers are the simulator's generated ones (127.3.0.1 up), run
// inside this benchmark so that every request the client sends and every
// reply a controller sends is counted where it happens; a discovery
// broadcast reaches every controller and is counted once, as the one
// datagram it is on the wire. The credentials are written into the data
// folder of a temporary home through the program's own code, as the
// credentials dialog stores them. The client is the real program, run as a
// process in that home; its lines are timed as they arrive on its standard
// output (it writes each result as it comes and flushes it).
//
// Two runs, each in a home of its own: no loss, and --drop SHARE (the
// simulator loses that share of its replies; 0.3 unless told). Requests the
// client sends are not lost here: the simulator cannot drop them, and a
// loss on the loopback interface itself needs the kernel's netem queueing
// discipline (see bench/README.md).
//
// For each run: the time from the client's start to its last confirmed
// door, and from the first door command on the wire to it; how many doors
// closed, how many the client confirmed, its exit code and its summary
// line; the requests (door commands, sign-ins, status requests, discovery
// broadcasts) and replies per second over the client's run. The goals
// (under 15 s without loss; every door confirmed within
// watch/travelSeconds with loss) are judged in the figures; a run fails
// when the client did not end, confirmed nothing, or some door did not
// close. With --smoke: 20 controllers, a shorter client timeout.
//
//   bench_many --client PATH [--controllers N] [--drop SHARE] [--seed N] [--timeout SECONDS]
//              [--smoke]
#include "bench/figures.h"
#include "bench/loopback_home.h"
#include "bench/smoke_mode.h"
#include "bench/stored_credentials.h"
#include "core/settings/settings.h"
#include "link/request_code.h"
#include "sim/command_line.h"
#include "sim/simulated_controller.h"
#include "sim/simulator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *FirstAddress = "127.3.0.1";
// The client's own default for a command to many.
constexpr int DefaultTimeoutSeconds = 120;
constexpr int SmokeTimeoutSeconds = 60;
// After its timeout the client still writes its history and its summary.
constexpr auto ExitGrace = std::chrono::seconds(30);
constexpr auto NoLossGoal = std::chrono::seconds(15);

struct Options
{
    std::string client;
    int controllers = 200;
    double drop = 0.3;
    // The simulator's choice of the replies it loses.
    int seed = 1;
    int timeoutSeconds = DefaultTimeoutSeconds;
    bool smoke = false;
};

double secondsOf(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// What one run of the client showed.
struct Run
{
    double drop = 0;
    bool ended = false;
    int exitCode = -1;
    QString summary;
    QStringList lines;
    // From the client's start.
    std::optional<double> firstDoorCommand;
    std::optional<double> lastConfirmed;
    std::optional<double> lastDoorClosed;
    double clientSeconds = 0;
    int confirmed = 0;
    int results = 0;
    int doorsClosed = 0;
    // Controllers that got a door command at least once.
    QSet<quint32> commanded;
    long long broadcasts = 0;
    QHash<quint8, long long> requests;
    long long repliesSent = 0;
    long long repliesLost = 0;
    bool ok = false;

    long long addressed() const
    {
        long long total = 0;
        for (const long long count : requests)
            total += count;
        return total;
    }
};

std::unique_ptr<Simulator> startSimulator(const LoopbackHome &home, const Options &options,
                                          double drop)
{
    const CommandLine line = parseCommandLine(
        {QStringLiteral("roostwick-sim"), QStringLiteral("--config"),
         QString::fromStdString(home.settingsFile()), QStringLiteral("--controllers"),
         QString::number(options.controllers), QStringLiteral("--first-address"),
         QString::fromLatin1(FirstAddress), QStringLiteral("--drop"), QString::number(drop),
         QStringLiteral("--seed"), QString::number(options.seed),
         QStringLiteral("--no-status-page"), QStringLiteral("--quiet")});
    if (line.status != CommandLine::Status::Run) {
        std::fprintf(stderr, "bench_many: simulator: %s\n", line.text.toLocal8Bit().constData());
        return nullptr;
    }
    SimulatorConfig config = line.config;
    // The command closes doors: they start open.
    for (ControllerConfig &controller : config.controllers)
        controller.door = DoorOpen;
    auto simulator = std::make_unique<Simulator>(config);
    QObject::connect(simulator.get(), &Simulator::warning, [](const QString &text) {
        std::fprintf(stderr, "bench_many: simulator: %s\n", text.toLocal8Bit().constData());
    });
    QString error;
    if (!simulator->start(&error)) {
        std::fprintf(stderr, "bench_many: simulator: %s\n", error.toLocal8Bit().constData());
        return nullptr;
    }
    return simulator;
}

QByteArray errorText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Run runOnce(const Options &options, double drop)
{
    Run run;
    run.drop = drop;
    LoopbackHome home;
    if (!home.isValid()) {
        std::fputs("bench_many: no temporary home\n", stderr);
        return run;
    }
    std::unique_ptr<Simulator> simulator = startSimulator(home, options, drop);
    if (!simulator || !storeCredentials(home, simulator->controllers(), "bench_many"))
        return run;
    const QList<SimulatedController *> controllers = simulator->controllers();
    if (std::any_of(controllers.cbegin(), controllers.cend(),
                    [](const SimulatedController *c) { return c->doorState() != DoorOpen; })) {
        std::fputs("bench_many: the simulated doors did not start open\n", stderr);
        return run;
    }
    const quint32 firstAddress = controllers.first()->config().address.toIPv4Address();

    Clock::time_point started = Clock::now();
    const auto since = [&started] { return secondsOf(Clock::now() - started); };
    QObject::connect(
        simulator.get(), &Simulator::requestHandled, simulator.get(),
        [&](const QHostAddress &controller, quint8 code, Simulator::Outcome, const QHostAddress &) {
            if (code == quint8(RequestCode::Discovery)) {
                // One datagram that every controller hears.
                if (controller.toIPv4Address() == firstAddress)
                    ++run.broadcasts;
                return;
            }
            ++run.requests[code];
            if (code != quint8(RequestCode::Door))
                return;
            run.commanded.insert(controller.toIPv4Address());
            if (!run.firstDoorCommand)
                run.firstDoorCommand = since();
        });
    QObject::connect(simulator.get(), &Simulator::replySent, simulator.get(),
                     [&run] { ++run.repliesSent; });
    QObject::connect(simulator.get(), &Simulator::replyDropped, simulator.get(),
                     [&run] { ++run.repliesLost; });
    QObject::connect(simulator.get(), &Simulator::activity, simulator.get(),
                     [&](const QHostAddress &, const QString &what) {
                         if (what == QStringLiteral("door closed"))
                             run.lastDoorClosed = since();
                     });

    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const std::string &pair : home.environment()) {
        const QString text = QString::fromStdString(pair);
        const qsizetype equals = text.indexOf(u'=');
        environment.insert(text.left(equals), text.mid(equals + 1));
    }
    client.setProcessEnvironment(environment);
    // Its warnings go to a file, so that no pipe left unread can stall it.
    const QString errorFile = QString::fromStdString(home.root()) + QStringLiteral("/client.err");
    client.setStandardErrorFile(errorFile);
    // "[12/200] Coop 7: confirmed": one result as it came.
    static const QRegularExpression result(QStringLiteral("^\\[(\\d+)/(\\d+)\\] (.*)$"));
    const QString confirmedText = QStringLiteral(": confirmed");
    QObject::connect(&client, &QProcess::readyReadStandardOutput, &client, [&] {
        while (client.canReadLine()) {
            const QString text = QString::fromUtf8(client.readLine()).trimmed();
            run.lines.append(text);
            if (!result.match(text).hasMatch())
                continue;
            ++run.results;
            if (text.endsWith(confirmedText)) {
                ++run.confirmed;
                run.lastConfirmed = since();
            }
        }
    });
    QEventLoop loop;
    QObject::connect(&client, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&client, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(std::chrono::seconds(options.timeoutSeconds) + ExitGrace);

    started = Clock::now();
    client.start(QString::fromStdString(options.client),
                 {QStringLiteral("door"), QStringLiteral("close"), QStringLiteral("--all"),
                  QStringLiteral("--timeout"), QString::number(options.timeoutSeconds),
                  QStringLiteral("--config"), QString::fromStdString(home.settingsFile())});
    loop.exec();
    run.clientSeconds = since();
    run.ended =
        client.state() == QProcess::NotRunning && client.exitStatus() == QProcess::NormalExit;
    if (client.state() != QProcess::NotRunning) {
        client.kill();
        client.waitForFinished(5000);
    }
    if (run.ended) {
        run.exitCode = client.exitCode();
        const QString rest = QString::fromUtf8(client.readAllStandardOutput()).trimmed();
        if (!rest.isEmpty())
            run.lines.append(rest.split(u'\n'));
    }
    if (!run.lines.isEmpty())
        run.summary = run.lines.last();
    run.doorsClosed = int(
        std::count_if(controllers.cbegin(), controllers.cend(),
                      [](const SimulatedController *c) { return c->doorState() == DoorClosed; }));

    const long long requests = run.addressed() + run.broadcasts;
    std::printf("many: --drop %.2f: the client ran %.1f s, exit code %d; %d of %d results "
                "confirmed, %lld controllers sent a door command, %d doors closed; first door "
                "command at %.2f s, last door closed at %.2f s, last confirmed at %.2f s\n",
                drop, run.clientSeconds, run.exitCode, run.confirmed, run.results,
                static_cast<long long>(run.commanded.size()), run.doorsClosed,
                run.firstDoorCommand.value_or(-1), run.lastDoorClosed.value_or(-1),
                run.lastConfirmed.value_or(-1));
    std::printf("many: --drop %.2f: on the wire %lld requests (%.1f a second): %lld door "
                "commands, %lld sign-ins, %lld status requests, %lld discovery broadcasts; "
                "%lld replies sent (%.1f a second), %lld lost on purpose\n",
                drop, requests, requests / run.clientSeconds,
                run.requests.value(quint8(RequestCode::Door)),
                run.requests.value(quint8(RequestCode::Authenticate)),
                run.requests.value(quint8(RequestCode::Status)), run.broadcasts, run.repliesSent,
                run.repliesSent / run.clientSeconds, run.repliesLost);
    std::printf("many: --drop %.2f: the client's summary: %s\n", drop,
                run.summary.toLocal8Bit().constData());
    std::fflush(stdout);

    // With replies lost a controller may go unheard through every discovery
    // round before --all takes its targets: that is a figure, not a failure.
    const char *failure = !run.ended           ? "the client did not end"
                          : run.confirmed == 0 ? "it confirmed no door"
                          : drop <= 0 && run.doorsClosed < options.controllers
                              ? "some door did not close"
                              : nullptr;
    if (failure) {
        std::fprintf(stderr, "bench_many: --drop %.2f: %s; its output follows\n%s\n%s\n", drop,
                     failure, run.lines.join(u'\n').toLocal8Bit().constData(),
                     errorText(errorFile).constData());
        return run;
    }
    run.ok = true;
    return run;
}

std::string formatted(const char *format, double a, double b = 0)
{
    char text[200];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

void printFigures(const Options &options, const Run &run)
{
    const std::string count = std::to_string(options.controllers);
    const bool lossless = run.drop <= 0;
    const std::string what =
        lossless ? std::string(" doors closed, nothing lost")
                 : formatted(" doors closed, %.0f %% of replies lost", 100 * run.drop);
    const double last = run.lastConfirmed.value_or(run.clientSeconds);
    const double requests = double(run.addressed() + run.broadcasts);
    printInformation(
        "requests on the wire, " + count + what,
        formatted("%.1f a second (%.0f over the client's run)", requests / run.clientSeconds,
                  requests) +
            formatted(", replies %.1f a second", run.repliesSent / run.clientSeconds),
        formatted("one a second per controller: %.0f a second", double(options.controllers)),
        requests / run.clientSeconds / options.controllers);
    if (lossless) {
        printFigure({"time until every door is confirmed, " + count + what,
                     formatted("%.1f s (first door command at %.1f s)", last,
                               run.firstDoorCommand.value_or(-1)),
                     formatted("last door closed at %.1f s", run.lastDoorClosed.value_or(-1)),
                     run.lastDoorClosed ? last / *run.lastDoorClosed : -1, "< 15 s",
                     run.exitCode == 0 && run.confirmed == options.controllers &&
                         last < secondsOf(NoLossGoal)});
        return;
    }
    const int travel = WatchSettings().travelSeconds;
    const double fromFirst = last - run.firstDoorCommand.value_or(0);
    printFigure({"doors confirmed, " + count + what,
                 std::to_string(run.confirmed) + " of " + count +
                     formatted(", the last %.1f s after the first door command (%.1f s after "
                               "the start)",
                               fromFirst, last) +
                     "; " + std::to_string(options.controllers - run.commanded.size()) +
                     " never sent a door command; exit code " + std::to_string(run.exitCode),
                 "all " + count + " within watch/travelSeconds " + std::to_string(travel) + " s",
                 double(run.confirmed) / options.controllers,
                 "all, within " + std::to_string(travel) + " s",
                 run.exitCode == 0 && run.confirmed == options.controllers && fromFirst <= travel});
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--client")
            options.client = value;
        else if (name == "--controllers")
            options.controllers = std::atoi(value.c_str());
        else if (name == "--drop")
            options.drop = std::atof(value.c_str());
        else if (name == "--seed")
            options.seed = std::atoi(value.c_str());
        else if (name == "--timeout")
            options.timeoutSeconds = std::atoi(value.c_str());
        else
            return false;
    }
    return argc % 2 == 1 && !options.client.empty() && options.controllers > 0 &&
           options.controllers <= MaxControllers && options.drop >= 0 && options.drop < 1 &&
           options.timeoutSeconds > 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    options.smoke = takeSmokeOption(argc, argv);
    if (options.smoke) {
        options.controllers = 20;
        options.timeoutSeconds = SmokeTimeoutSeconds;
    }
    if (!parse(argc, argv, options)) {
        std::fputs("usage: bench_many --client PATH [--controllers N] [--drop SHARE] "
                   "[--seed N] [--timeout SECONDS] [--smoke]\n",
                   stderr);
        return 2;
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);

    bool ok = true;
    std::vector<double> drops{0.0};
    if (options.drop > 0)
        drops.push_back(options.drop);
    for (const double drop : drops) {
        const Run run = runOnce(options, drop);
        ok = run.ok && ok;
        if (run.ended)
            printFigures(options, run);
    }
    return ok ? 0 : 1;
}
