// The door history under a flood of invented senders: thousands of MACs that
// nobody vouched for, each flipping its door at every discovery cycle, and
// one controller somebody vouched for (its credentials stored) changing its
// door every ten seconds among them, with history/maxMegabytes=1.
//
// The recorder and the writer run as the program runs them (the recorder
// told of every reply, the writer's thread writing one batch a cycle); the
// clock the recorder is told is simulated, so that an hour of flood takes
// seconds. After every batch the benchmark looks at the file from outside:
// its pages in use (without the write-ahead log) and the vouched-for rows it
// still holds. Each Google Benchmark iteration is one simulated minute.
//
//   flood/shared-budget   the recorder's bounds as they are;
//   flood/per-mac-only    the reference: the budget of the others set so high
//                         that only the per-controller bound of 60 rows a
//                         minute holds, one minute long.
//
// The figures: bytes a minute the history grows by until the bound is
// reached, beside the reference; pages in use over the bound, at most,
// beside the growth of one batch; and the vouched-for rows kept.
//
// A run fails when nothing was recorded, a vouched-for row was removed while
// others remained, or the pages in use went more than one batch over the
// bound. With --smoke: 1,000 senders, 20 simulated minutes.
//
//   bench_history_flood [--senders N] [--minutes N] [--smoke]
#include "bench/figures.h"
#include "bench/smoke_mode.h"
#include "core/history/history_recorder.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr qint64 Start = 1796000000000;
constexpr qint64 Bound = 1024 * 1024;
const QString FarmMac = QStringLiteral("02-52-57-00-00-01");

struct Flood
{
    int senders = 4000;
    int minutes = 60;
};
Flood flood;

// What one run of the flood left.
struct Outcome
{
    qint64 minutes = 0;
    qint64 invented = 0;
    // Bytes in use when they first reached nine tenths of the bound (room
    // is made before a batch's round ends, so the bound itself is never
    // seen from outside), and the simulated second it was.
    qint64 usedAtBound = 0;
    qint64 secondAtBound = 0;
    qint64 usedAtEnd = 0;
    qint64 fileAtEnd = 0;
    qint64 mostOver = 0;
    qint64 largestBatch = 0;
    qint64 farmRecorded = 0;
    qint64 farmKept = 0;
    // Vouched-for rows gone while rows of the others remained.
    bool farmLostFirst = false;
    bool failed = false;
};
Outcome withBudget;
Outcome perMacOnly;

qint64 countRows(HistoryStore &store, const QString &mac, bool others)
{
    HistoryQuery query;
    query.mac = others ? QString() : mac;
    query.kinds = {HistoryKind::Door};
    query.limit = 10000000;
    QList<HistoryEvent> rows;
    if (store.events(query, &rows) != HistoryStore::Status::Ok)
        return -1;
    if (!others)
        return rows.size();
    return std::count_if(rows.cbegin(), rows.cend(),
                         [&](const HistoryEvent &row) { return row.mac != mac; });
}

void runFlood(benchmark::State &state, bool sharedBudget, Outcome &out)
{
    QTemporaryDir folder;
    if (!folder.isValid()) {
        state.SkipWithError("no temporary folder");
        out.failed = true;
        return;
    }
    HistoryWriter::Options options;
    options.path = historyDatabasePath(folder.path());
    options.program = QStringLiteral("roostwick");
    options.watching = false;
    options.maxMegabytes = int(Bound / (1024 * 1024));
    HistoryWriter writer(options);
    writer.start();
    HistoryRecorder::Options bounds;
    if (!sharedBudget)
        bounds.othersRowsPerMinute = 1 << 30;
    HistoryRecorder recorder(&writer, options.program, bounds);
    recorder.setVouched({FarmMac});
    if (!writer.flush(60000)) {
        state.SkipWithError("the history cannot be written");
        out.failed = true;
        return;
    }
    HistoryStore look;
    qint64 before = 0;
    if (look.open(options.path) != HistoryStore::Status::Ok ||
        look.usedBytes(&before) != HistoryStore::Status::Ok) {
        state.SkipWithError("the history cannot be read");
        out.failed = true;
        return;
    }

    QList<HistoryRecorder::Controller> invented;
    for (int i = 0; i < flood.senders; ++i)
        invented.append({QStringLiteral("02-%1-%2-00-00-00")
                             .arg(i / 256, 2, 16, QLatin1Char('0'))
                             .arg(i % 256, 2, 16, QLatin1Char('0')),
                         QStringLiteral("Coop 1"), QStringLiteral("10.0.0.9")});
    const HistoryRecorder::Controller farm{FarmMac, QStringLiteral("Coop 1"),
                                           QStringLiteral("192.168.5.10")};
    out = Outcome();
    qint64 second = 0;
    qint64 used = before;
    qint64 previous = before;
    for (auto _ : state) {
        for (int s = 0; s < 60; ++s, ++second) {
            const qint64 now = Start + second * 1000;
            for (const HistoryRecorder::Controller &coop : std::as_const(invented))
                recorder.doorSeen(coop, std::int8_t(second % 2), now);
            if (second % 10 == 0) {
                recorder.doorSeen(farm, std::int8_t(second / 10 % 2), now);
                ++out.farmRecorded;
            }
            recorder.tick(now);
            // One batch a cycle, as the writer's thread writes them.
            if (!writer.flush(60000) || look.usedBytes(&used) != HistoryStore::Status::Ok) {
                state.SkipWithError("a batch was not written");
                out.failed = true;
                return;
            }
            out.largestBatch = std::max(out.largestBatch, used - previous);
            previous = used;
            out.usedAtEnd = used;
            if (out.usedAtBound == 0 && used >= Bound / 10 * 9) {
                out.usedAtBound = used - before;
                out.secondAtBound = second + 1;
            }
            out.mostOver = std::max(out.mostOver, used - Bound);
        }
        ++out.minutes;
    }
    out.farmKept = countRows(look, FarmMac, false);
    out.invented = countRows(look, FarmMac, true);
    out.farmLostFirst = out.farmKept < out.farmRecorded && out.invented > 0;
    out.fileAtEnd = look.sizeBytes();
    state.counters["rows kept, vouched-for"] = double(out.farmKept);
    state.counters["bytes in use"] = double(out.usedAtEnd);
}

std::string kibibytes(double bytes)
{
    return describe(bytes / 1024.0, "KiB");
}

// Bytes a minute until the bound was reached (or over the whole run).
double growthPerMinute(const Outcome &o)
{
    if (o.usedAtBound > 0)
        return 60.0 * double(o.usedAtBound) / double(o.secondAtBound);
    return double(o.usedAtEnd) / double(std::max<qint64>(o.minutes, 1));
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeOption(argc, argv);
    if (smoke)
        flood = {1000, 20};
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--senders") == 0)
            flood.senders = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--minutes") == 0)
            flood.minutes = std::max(1, std::atoi(argv[i + 1]));
        else
            continue;
        std::memmove(argv + i, argv + i + 2, sizeof(char *) * std::size_t(argc - i - 1));
        argc -= 2;
        --i;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
#ifdef __OPTIMIZE__
    benchmark::AddCustomContext("roostwick_build", "optimised");
#else
    benchmark::AddCustomContext("roostwick_build", "NOT optimised: numbers are meaningless");
#endif
    QCoreApplication app(argc, argv);
    benchmark::RegisterBenchmark("flood/shared-budget",
                                 [](benchmark::State &s) { runFlood(s, true, withBudget); })
        ->Iterations(flood.minutes)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("flood/per-mac-only",
                                 [](benchmark::State &s) { runFlood(s, false, perMacOnly); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const Outcome &o = withBudget;
    const double growth = growthPerMinute(o);
    const double reference = growthPerMinute(perMacOnly);
    char senders[64];
    std::snprintf(senders, sizeof senders, "%d senders", flood.senders);
    printFigure({std::string("history flood: growth, ") + senders + " flipping",
                 kibibytes(growth) + " a minute (" +
                     (o.secondAtBound > 0
                          ? "near the bound after " + std::to_string(o.secondAtBound) + " s"
                          : "the bound not reached in " + std::to_string(o.minutes) + " min") +
                     ")",
                 "per-MAC bound only " + kibibytes(reference) + " a minute",
                 reference > 0 ? growth / reference : -1, "< per-MAC bound only",
                 growth > 0 && growth < reference});
    printFigure({"history flood: pages in use over 1 MiB, at most",
                 kibibytes(double(std::max<qint64>(o.mostOver, 0))) + " (" +
                     mebibytes(double(o.fileAtEnd)) + " file and log at the end)",
                 "one batch " + kibibytes(double(o.largestBatch)), -1, "<= one batch",
                 o.mostOver <= o.largestBatch});
    printFigure({"history flood: vouched-for rows kept",
                 std::to_string(o.farmKept) + " of " + std::to_string(o.farmRecorded),
                 std::to_string(o.invented) + " of the others kept", -1,
                 "none removed while others remain", !o.farmLostFirst});

    QStringList failures;
    if (o.failed || perMacOnly.failed)
        failures << QStringLiteral("a run stopped with an error");
    if (o.invented <= 0 || o.farmKept <= 0)
        failures << QStringLiteral("nothing was recorded");
    if (o.farmLostFirst)
        failures << QStringLiteral("a vouched-for row went while others remained");
    if (o.mostOver > o.largestBatch)
        failures << QStringLiteral("more than one batch over the bound");
    if (!failures.isEmpty()) {
        std::fprintf(stderr, "bench_history_flood: %s\n", qPrintable(failures.join(u"; ")));
        return 1;
    }
    return 0;
}
