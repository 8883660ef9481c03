// The Farm window with a thousand rows, every one of them changing each
// second: each controller's door flips and its discovery share moves, the
// table's model is updated once a second as the main window does at its
// aging step, and the shown window paints what changed. What one second's
// update and its painting keep the main thread busy is the event-loop stall
// the user feels; the goal is the main list's, under 16 ms.
//
// In-process and without a network: the registry is filled as replies fill
// it, the clock the record is told is simulated.
//
//   bench_farm [--rows N] [--seconds N] [--smoke]
#include "app/farm_window.h"
#include "bench/event_loop_watch.h"
#include "bench/figures.h"
#include "bench/smoke_mode.h"
#include "core/session/farm_table.h"
#include "core/trust/coop_registry.h"
#include "core/trust/discovery_record.h"

#include <QApplication>
#include <QTableView>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeOption(argc, argv);
    int rows = 1000;
    int seconds = smoke ? 5 : 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rows") == 0)
            rows = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
    }
    QApplication app(argc, argv);

    CoopRegistry registry({}, rows);
    DiscoveryRecord discovery;
    FarmTableModel model;
    FarmWindowModule::Hooks hooks;
    hooks.pick = [](const QByteArray &) { return true; };
    hooks.saveGroups = [](const QList<SettingsChange> &) { return QString(); };
    hooks.groups = [] { return QList<FarmGroup>(); };
    FarmWindow window(&model, hooks, QString());
    window.resize(1200, 800);
    window.show();

    FarmTableInputs in;
    in.registry = &registry;
    in.discovery = &discovery;
    in.now = 1'800'000'000'000;
    const auto announce = [&](int second) {
        for (int n = 0; n < rows; ++n) {
            // Every third one misses a round now and then: its share moves.
            if (n % 3 == 0 && second % 4 == 1)
                continue;
            const std::uint8_t mac[6] = {
                0x02, 0x52, 0x57, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
            QByteArray name = "Coop " + QByteArray::number(n);
            const QByteArray address = "10." + QByteArray::number((n >> 16) & 255) + '.' +
                                       QByteArray::number((n >> 8) & 255) + '.' +
                                       QByteArray::number(n & 255);
            registry.add(name, address, std::int8_t((n + second) % 2), mac);
        }
        registry.age();
        discovery.roundEnded(registry, in.now);
        in.now += 1000;
    };
    announce(0);
    model.update(in);
    app.processEvents();

    // Processor time of the main thread, as the other stall figures count
    // it: on a shared machine the clock also counts other processes' turns.
    std::vector<double> stalls;
    std::vector<double> byClock;
    for (int second = 1; second <= seconds; ++second) {
        announce(second);
        const BenchClock::duration busyBefore = threadTime();
        const BenchClock::time_point start = BenchClock::now();
        model.update(in);
        // The repaint the update asked for, as the event loop would run it.
        app.processEvents();
        stalls.push_back(milliseconds(threadTime() - busyBefore));
        byClock.push_back(milliseconds(BenchClock::now() - start));
    }
    if (model.rowCount() != rows) {
        std::fprintf(stderr, "bench_farm: %d rows shown of %d\n", model.rowCount(), rows);
        return 1;
    }
    const Spread spread = spreadOf(stalls);
    std::printf("farm window: %d updates of %d rows; busy %s; by the clock %s\n", seconds, rows,
                describe(spread, "ms").c_str(), describe(spreadOf(byClock), "ms").c_str());
    printFigure({"farm window: update and repaint with " + std::to_string(rows) +
                     " rows changing each second (longest)",
                 "roostwick " + describe(spread.highest, "ms busy") + ", median " +
                     describe(spread.median, "ms"),
                 "one frame 16.0 ms", spread.highest / 16.0, "< 16 ms", spread.highest < 16.0});
    return 0;
}
