#include "app/history_reading.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>

namespace {

using Status = HistoryStore::Status;

// What a lane's timeline is built from; commands, firmware and the like only
// go to the table.
const QList<HistoryKind> &laneKinds()
{
    static const QList<HistoryKind> kinds{HistoryKind::Door,    HistoryKind::Appeared,
                                          HistoryKind::Left,    HistoryKind::DoorTimes,
                                          HistoryKind::Problem, HistoryKind::ProblemEnded};
    return kinds;
}

// More new rows than this since the last reading: reading the period afresh
// costs less than merging them.
constexpr int MaxNewRows = 50000;

bool olderFirst(const HistoryEvent &a, const HistoryEvent &b)
{
    return a.atMs != b.atMs ? a.atMs < b.atMs : a.id < b.id;
}

bool newerFirst(const HistoryEvent &a, const HistoryEvent &b)
{
    return olderFirst(b, a);
}

// Sorted, each row once: what is new since a reading may repeat rows the
// reading already holds (see readHistory()).
void sortOnce(QList<HistoryEvent> *rows, bool (*order)(const HistoryEvent &, const HistoryEvent &))
{
    std::sort(rows->begin(), rows->end(), order);
    const auto end =
        std::unique(rows->begin(), rows->end(),
                    [](const HistoryEvent &a, const HistoryEvent &b) { return a.id == b.id; });
    rows->erase(end, rows->end());
}

// Opens the store for reading unless it is open. A file that is not there
// is not made: the window only reads, and an empty history is no problem.
bool openForReading(HistoryStore &store, const QString &path, HistoryReading *reading)
{
    if (store.isOpen())
        return true;
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink()) {
        reading->outcome = HistoryReading::Outcome::NothingRecorded;
        return false;
    }
    const Status status = store.open(path);
    if (status == Status::Ok || status == Status::MovedAside)
        return true;
    reading->outcome = HistoryReading::Outcome::Unreadable;
    reading->problem = store.problem();
    store.close();
    return false;
}

// A failed read: the reading says why, and the store is opened afresh next
// time, since the file may have been replaced meanwhile.
HistoryReading failed(HistoryStore &store)
{
    HistoryReading reading;
    reading.outcome = HistoryReading::Outcome::Unreadable;
    reading.problem = store.problem();
    store.close();
    return reading;
}

// The newest `needed` rows of [fromMs, toMs). The store hands out the oldest
// first, so a span holding more than that is halved and its later half read
// first; the earlier half only for what is still missing.
Status readNewest(HistoryStore &store, HistoryQuery query, qint64 fromMs, qint64 toMs, int needed,
                  QList<HistoryEvent> *out, bool *cut)
{
    query.fromMs = fromMs;
    query.toMs = toMs;
    query.limit = needed + 1;
    QList<HistoryEvent> rows;
    Status status = store.events(query, &rows);
    if (status != Status::Ok)
        return status;
    if (rows.size() <= needed) {
        *out = std::move(rows);
        return Status::Ok;
    }
    *cut = true;
    if (toMs - fromMs <= 1) {
        std::sort(rows.begin(), rows.end(), olderFirst);
        *out = rows.mid(rows.size() - needed);
        return Status::Ok;
    }
    const qint64 middle = fromMs + (toMs - fromMs) / 2;
    QList<HistoryEvent> later;
    status = readNewest(store, query, middle, toMs, needed, &later, cut);
    if (status != Status::Ok || later.size() >= needed) {
        *out = std::move(later);
        return status;
    }
    QList<HistoryEvent> earlier;
    status = readNewest(store, query, fromMs, middle, needed - int(later.size()), &earlier, cut);
    *out = earlier + later;
    return status;
}

// How far the lanes read: a door closed after midnight counts for the
// evening before, so the last day's summary looks at the rows up to the next
// day's noon, or now.
qint64 laneReachMs(const HistoryRequest &request)
{
    const QDate dayAfter = QDateTime::fromMSecsSinceEpoch(request.toMs, request.zone).date();
    const qint64 noonMs = QDateTime(dayAfter, QTime(12, 0), request.zone).toMSecsSinceEpoch();
    return std::max(request.toMs, std::min(noonMs, request.nowMs));
}

Status readLane(HistoryStore &store, const HistoryRequest &request, HistoryLane *lane)
{
    // The state the period starts in.
    if (const Status status = store.stateBefore(lane->mac, request.fromMs, &lane->before);
        status != Status::Ok)
        return status;
    HistoryQuery query;
    query.mac = lane->mac;
    query.kinds = laneKinds();
    query.fromMs = request.fromMs;
    query.toMs = laneReachMs(request);
    query.limit = HistoryMaxLaneRows + 1;
    const Status status = store.events(query, &lane->rows);
    if (status != Status::Ok)
        return status;
    std::sort(lane->rows.begin(), lane->rows.end(), olderFirst);
    if (lane->rows.size() > HistoryMaxLaneRows) {
        lane->rows.resize(HistoryMaxLaneRows);
        lane->cut = true;
    }
    return Status::Ok;
}

void buildLane(HistoryLane *lane, const QList<HistoryRun> &runs, const HistoryRequest &request)
{
    // A cut lane knows nothing past its last row: drawing its last state to
    // the period's end would show what nobody read.
    if (lane->cut && !lane->rows.isEmpty()) {
        const qint64 toMs = std::min(request.toMs, lane->rows.constLast().atMs + 1);
        lane->timeline = buildTimeline(lane->before, lane->rows, runs, request.fromMs, toMs,
                                       request.nowMs, request.zone, request.lateMinutes);
        return;
    }
    const qint64 reachMs = laneReachMs(request);
    lane->timeline =
        buildTimeline(lane->before, lane->rows, runs, request.fromMs, request.toMs, request.nowMs,
                      request.zone, request.lateMinutes, reachMs > request.toMs ? reachMs : 0);
}

// Whether the lane has anything to show: a row in the period, or the
// controller in the list as the period began.
bool inPeriod(const HistoryLane &lane, const HistoryRequest &request)
{
    if (!lane.rows.isEmpty() && lane.rows.constFirst().atMs < request.toMs)
        return true;
    for (const HistoryEvent &row : lane.before) {
        if (row.kind == HistoryKind::Appeared)
            return true;
    }
    return false;
}

const HistoryController *findController(const QList<HistoryController> &controllers,
                                        const QString &mac)
{
    for (const HistoryController &controller : controllers) {
        if (controller.mac == mac)
            return &controller;
    }
    return nullptr;
}

HistoryLane *findLane(QList<HistoryLane> &lanes, const QString &mac)
{
    for (HistoryLane &lane : lanes) {
        if (lane.mac == mac)
            return &lane;
    }
    return nullptr;
}

} // namespace

QDate historyPeriodStart(HistoryPeriod period, QDate lastDay)
{
    switch (period) {
    case HistoryPeriod::Day:
        return lastDay;
    case HistoryPeriod::Week:
        return lastDay.addDays(-6);
    case HistoryPeriod::Month:
        break;
    }
    return lastDay.addMonths(-1).addDays(1);
}

QDate historyPeriodShift(HistoryPeriod period, QDate lastDay, int steps)
{
    switch (period) {
    case HistoryPeriod::Day:
        return lastDay.addDays(steps);
    case HistoryPeriod::Week:
        return lastDay.addDays(7 * steps);
    case HistoryPeriod::Month:
        break;
    }
    return lastDay.addMonths(steps);
}

HistoryRequest historyRequest(QDate firstDay, QDate lastDay, const QTimeZone &zone, qint64 nowMs)
{
    HistoryRequest request;
    request.fromMs = firstDay.startOfDay(zone).toMSecsSinceEpoch();
    request.toMs = lastDay.addDays(1).startOfDay(zone).toMSecsSinceEpoch();
    request.nowMs = nowMs;
    request.zone = zone;
    return request;
}

HistoryReading readHistory(HistoryStore &store, const QString &path, const HistoryRequest &request)
{
    HistoryReading reading;
    if (!openForReading(store, path, &reading))
        return reading;

    if (store.controllers(&reading.controllers, request.vouched) != Status::Ok ||
        store.runs(request.fromMs, laneReachMs(request), &reading.runs) != Status::Ok)
        return failed(store);

    // The controllers a lane may be drawn for: the one chosen, or those heard
    // since the period began (the others have nothing to show in it), in the
    // list's order, so that invented ones never take a vouched-for one's lane.
    QList<HistoryLane> candidates;
    if (!request.mac.isEmpty()) {
        const HistoryController *known = findController(reading.controllers, request.mac);
        candidates << HistoryLane{
            request.mac, known ? known->names.value(0) : QString(), {}, {}, {}, false};
    } else {
        for (const HistoryController &controller : std::as_const(reading.controllers)) {
            if (controller.lastSeenMs >= request.fromMs)
                candidates << HistoryLane{controller.mac, controller.names.value(0), {}, {}, {},
                                          false};
        }
    }

    // Each read below is a transaction of its own, and the programs that
    // record go on writing between them: a row written after the lanes of
    // one controller were read may come before another's newest row. So
    // what counts as new later is taken now, from the period's newest row
    // before anything else is read; the rows read twice are merged once.
    HistoryQuery query;
    query.mac = request.mac;
    QList<HistoryEvent> newest;
    bool more = false;
    if (readNewest(store, query, request.fromMs, laneReachMs(request), 1, &newest, &more) !=
        Status::Ok)
        return failed(store);
    reading.lastId = newest.isEmpty() ? 0 : newest.constFirst().id;

    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (reading.lanes.size() == HistoryMaxLanes) {
            reading.lanesLeftOut = int(candidates.size() - i);
            break;
        }
        HistoryLane &lane = candidates[i];
        if (readLane(store, request, &lane) != Status::Ok)
            return failed(store);
        // One first heard after the period, in a period before it, is left
        // out even when chosen: there is nothing of it to draw.
        if (!inPeriod(lane, request))
            continue;
        buildLane(&lane, reading.runs, request);
        reading.lanes << std::move(lane);
    }

    query.kinds = request.kinds;
    if (readNewest(store, query, request.fromMs, request.toMs, HistoryMaxTableRows, &reading.table,
                   &reading.tableCut) != Status::Ok)
        return failed(store);
    std::sort(reading.table.begin(), reading.table.end(), newerFirst);
    return reading;
}

HistoryReading readNewHistory(HistoryStore &store, const QString &path,
                              const HistoryRequest &request, HistoryReading previous)
{
    if (previous.outcome != HistoryReading::Outcome::Shown || !store.isOpen())
        return readHistory(store, path, request);

    HistoryQuery query;
    query.mac = request.mac;
    query.fromMs = request.fromMs;
    query.toMs = laneReachMs(request);
    query.afterId = previous.lastId;
    query.limit = MaxNewRows + 1;
    QList<HistoryEvent> fresh;
    if (store.events(query, &fresh) != Status::Ok)
        return failed(store);
    if (fresh.size() > MaxNewRows)
        return readHistory(store, path, request);

    HistoryReading reading = std::move(previous);
    // The list of controllers takes a pass over every row of the history:
    // read again only when something was written.
    if (!fresh.isEmpty()) {
        if (store.controllers(&reading.controllers, request.vouched) != Status::Ok)
            return failed(store);
    }
    // Runs are a handful of rows, and a running program's grows as it runs.
    reading.runs.clear();
    if (store.runs(request.fromMs, laneReachMs(request), &reading.runs) != Status::Ok)
        return failed(store);

    std::sort(fresh.begin(), fresh.end(), olderFirst);
    for (const HistoryEvent &row : std::as_const(fresh)) {
        reading.lastId = std::max(reading.lastId, row.id);
        if (!row.mac.isEmpty() && laneKinds().contains(row.kind)) {
            HistoryLane *lane = findLane(reading.lanes, row.mac);
            if (lane == nullptr && reading.lanes.size() < HistoryMaxLanes)
                return readHistory(store, path, request);
            if (lane != nullptr && !lane->cut)
                lane->rows << row;
        }
        if (row.atMs < request.toMs &&
            (request.kinds.isEmpty() || request.kinds.contains(row.kind)))
            reading.table << row;
    }

    sortOnce(&reading.table, newerFirst);
    if (reading.table.size() > HistoryMaxTableRows) {
        reading.table.resize(HistoryMaxTableRows);
        reading.tableCut = true;
    }
    for (HistoryLane &lane : reading.lanes) {
        sortOnce(&lane.rows, olderFirst);
        if (lane.rows.size() > HistoryMaxLaneRows) {
            lane.rows.resize(HistoryMaxLaneRows);
            lane.cut = true;
        }
        if (const HistoryController *known = findController(reading.controllers, lane.mac))
            lane.name = known->names.value(0, lane.name);
        buildLane(&lane, reading.runs, request);
    }
    return reading;
}
