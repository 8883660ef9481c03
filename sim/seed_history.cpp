// Writes a month of door history for the simulator's generated coops, as the
// program would have recorded it had it watched them all along: each door
// opening and closing on the simulator's own sunrise and sunset schedule,
// with the few things that happen on a farm. For the demo and its pictures;
// not installed.
//
//   roostwick-seed-history --database PATH [--controllers N] [--days N]
#include "core/history/history_store.h"
#include "sim/event_schedule.h"
#include "sim/sim_config.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QStringList>
#include <QTimeZone>

#include <cstdio>

namespace {

constexpr qint64 SecondMs = 1000;
constexpr qint64 MinuteMs = 60 * SecondMs;
constexpr char Program[] = "roostwick";

// Collects the history rows in memory while main() walks through the days. They arrive coop by
// coop, not in order of time, so main() filters and sorts them before one append to the store.
// Runs are different: they go to the store as soon as they start or stop.
struct Seeder
{
    HistoryStore store;
    QList<HistoryEvent> rows;

    // Without a `coop` the row belongs to the program itself, and MAC, name and address stay
    // empty.
    void add(qint64 atMs, const ControllerConfig *coop, int index, HistoryKind kind,
             std::int64_t value = 0, const QString &detail = QString())
    {
        HistoryEvent row;
        row.atMs = atMs;
        // The offset is the local one at the row's own time, so a history that spans a clock
        // change carries both offsets.
        row.utcOffsetSeconds = QDateTime::fromMSecsSinceEpoch(atMs).offsetFromUtc();
        if (coop) {
            row.mac = QString::fromLatin1(macText(coop->mac));
            row.name = QString::fromLatin1(coop->name);
            // defaultController() sets no address, so one is made up here: index 0 becomes
            // 127.0.0.2. With at most 250 controllers the last byte ends at 251.
            row.address = QStringLiteral("127.0.0.%1").arg(index + 2);
        }
        row.kind = kind;
        row.value = value;
        row.detail = detail;
        row.program = QString::fromLatin1(Program);
        rows.append(row);
    }
};

// Milliseconds since the epoch, counted from local midnight of `day`. Minutes and seconds are
// simply added up, so seconds may pass 59: minute 1110 and second 75 give 18:31:15.
qint64 at(QDate day, int minute, int second = 0)
{
    return QDateTime(day, QTime(0, 0)).addSecs(qint64(minute) * 60 + second).toMSecsSinceEpoch();
}

QString clock(int minute)
{
    return QTime(0, 0).addSecs(minute * 60).toString(u"HH:mm");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString path;
    int controllers = 3;
    int days = 31;
    // Options are read in pairs, so a last one without its value is skipped, as is an unknown
    // pair. A number that cannot be read becomes 0 and fails the range check below.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--database"))
            path = args[i + 1];
        else if (args[i] == QLatin1String("--controllers"))
            controllers = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--days"))
            days = args[i + 1].toInt();
    }
    if (path.isEmpty() || controllers < 1 || controllers > 250 || days < 1 || days > 400) {
        std::fputs("usage: roostwick-seed-history --database PATH [--controllers N] [--days N]\n",
                   stderr);
        return 2;
    }

    Seeder seed;
    if (seed.store.open(path) != HistoryStore::Status::Ok) {
        std::fprintf(stderr, "roostwick-seed-history: %s\n", qPrintable(seed.store.problem()));
        return 1;
    }
    QList<ControllerConfig> coops;
    for (int n = 1; n <= controllers; ++n)
        coops.append(defaultController(n));

    // Taken once, so that the filter, the closing times and the final mark of the run agree on
    // what has already happened.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const QDate today = QDate::currentDate();
    // Both ends count: the default of 31 days covers 32 dates, today included.
    const QDate first = today.addDays(-days);
    // The laptop went away for a night once: the program did not run.
    const QDate awayNight = today.addDays(-20);
    qint64 runStart = at(first, 6 * 60);

    // Opens a run in the store and adds its first rows: the program's start, with the run's id as
    // value, and two seconds later each coop appearing with its door closed. The caller must keep
    // the id, as it is needed to mark or stop that run.
    auto startRun = [&](qint64 when) {
        qint64 id = 0;
        seed.store.startRun(QString::fromLatin1(Program), when, &id);
        seed.add(when, nullptr, 0, HistoryKind::ProgramStarted, id, QString::fromLatin1(Program));
        for (int i = 0; i < coops.size(); ++i)
            seed.add(when + 2 * SecondMs, &coops[i], i, HistoryKind::Appeared, DoorClosed);
        return id;
    };
    qint64 runId = startRun(runStart);
    // Starts with empty texts, so the first comparison for each coop finds a difference.
    QList<QString> knownTimes(coops.size());

    for (QDate day = first; day <= today; day = day.addDays(1)) {
        PlaceConfig place;
        // With the date set, scheduleFor() works out the sun for that day rather than for today.
        // The zone stays the system's, which matches the local times of at().
        place.date = day;
        const DaySchedule schedule = scheduleFor(defaultSchedule(), place);
        int opens = 0;
        int closes = 0;
        for (const ScheduledEvent &event : schedule.events) {
            if (event.config.relay == 5)
                opens = event.actualMinute;
            else if (event.config.relay == 6)
                closes = event.actualMinute;
        }
        const qint64 daysAgo = day.daysTo(today);
        for (int i = 0; i < coops.size(); ++i) {
            const ControllerConfig &coop = coops[i];
            const QString times = clock(opens) + QLatin1Char(' ') + clock(closes);
            // A row is added only when the times differ from the last ones recorded. On the first
            // day just the first coop gets one; the others' texts stay empty, so theirs follows
            // the next day.
            if (times != knownTimes[i] && (day != first || i == 0)) {
                seed.add(at(day, 5 * 60, i), &coop, i, HistoryKind::DoorTimes, 0, times);
                knownTimes[i] = times;
            }
            // The doors follow the schedule within a minute or so.
            const int jitter = int((daysAgo * 7 + i * 13) % 60);
            const qint64 opened = at(day, opens, jitter);
            seed.add(opened, &coop, i, HistoryKind::Door, DoorMoving);
            seed.add(opened + 3 * SecondMs, &coop, i, HistoryKind::Door, DoorOpen);

            // Coop 1 was not heard for a few hours one day (its Wi-Fi dropped).
            if (i == 0 && daysAgo == 15) {
                seed.add(at(day, 11 * 60), &coop, i, HistoryKind::Left);
                seed.add(at(day, 14 * 60 + 30), &coop, i, HistoryKind::Appeared, DoorOpen);
            }
            // The closing comes 20 seconds later in its minute than the opening did, which may run
            // into the next minute.
            qint64 closed = at(day, closes, jitter + 20);
            // Coop 2 was shut by hand 42 minutes late one evening.
            if (i == 1 && daysAgo == 3) {
                closed = at(day, closes + 42);
                seed.add(closed - 2 * SecondMs, &coop, i, HistoryKind::Command, 0,
                         QStringLiteral("door close"));
            }
            // Coop 3's door stuck open one night.
            if (i == 2 && daysAgo == 9)
                continue;
            // Today's closing may still lie ahead.
            if (closed < now) {
                seed.add(closed, &coop, i, HistoryKind::Door, DoorMoving);
                seed.add(closed + 3 * SecondMs, &coop, i, HistoryKind::Door, DoorClosed);
            }
        }
        // Reached only when the history goes back at least 20 days. The new run's id replaces the
        // old one, so the final mark goes to the run that is still open.
        if (day == awayNight) {
            const qint64 stopped = at(day, 22 * 60);
            seed.add(stopped, nullptr, 0, HistoryKind::ProgramStopped, runId,
                     QString::fromLatin1(Program));
            seed.store.markAlive(runId, stopped);
            seed.store.stopRun(runId, stopped);
            runId = startRun(at(day.addDays(1), 7 * 60 + 30));
        }
    }
    // Only what has happened by now.
    QList<HistoryEvent> past;
    for (const HistoryEvent &row : std::as_const(seed.rows)) {
        if (row.atMs <= now)
            past.append(row);
    }
    // append() gets the rows in order of time, across coops and program rows alike.
    std::sort(past.begin(), past.end(),
              [](const HistoryEvent &a, const HistoryEvent &b) { return a.atMs < b.atMs; });
    // The run is marked alive up to now only once the rows are stored. It is not stopped, so the
    // last run stays open.
    if (seed.store.append(past) != HistoryStore::Status::Ok ||
        seed.store.markAlive(runId, now) != HistoryStore::Status::Ok) {
        std::fprintf(stderr, "roostwick-seed-history: %s\n", qPrintable(seed.store.problem()));
        return 1;
    }
    std::printf("roostwick-seed-history: %lld rows for %d coops over %d days\n",
                static_cast<long long>(past.size()), controllers, days);
    return 0;
}
