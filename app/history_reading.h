#pragma once

#include "core/history/history_store.h"
#include "core/history/history_timeline.h"
#include "core/settings/settings.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>

// What the History window reads from the database, on a thread of its own:
// the lanes of the timeline, the event table and the controllers to choose
// from. Plain data and functions without widgets, so that reading never
// touches the window.

// The bounds of one reading: what a shown window holds however much the
// history holds (a hostile network can make a controller write a row a
// second).
constexpr int HistoryMaxLanes = 50;
constexpr int HistoryMaxLaneRows = 20000;
constexpr int HistoryMaxTableRows = 10000;

// One controller's lane on the timeline.
struct HistoryLane
{
    QString mac;
    // Its latest name as recorded; shown through printable().
    QString name;
    Timeline timeline;
    // The rows its timeline is built from: the state at the period's start
    // and the period's own rows, oldest first.
    QList<HistoryEvent> before;
    QList<HistoryEvent> rows;
    // The period held more rows than a lane reads: the lane ends at its last
    // row read.
    bool cut = false;
};

enum class HistoryPeriod
{
    Day,
    Week,
    Month,
};

// The first day of the period that ends on `lastDay`, and the last day of
// the period before or after it (`steps` periods away).
QDate historyPeriodStart(HistoryPeriod period, QDate lastDay);
QDate historyPeriodShift(HistoryPeriod period, QDate lastDay, int steps);

struct HistoryRequest
{
    // One controller by MAC; empty: every controller (and the programs' own
    // rows in the table).
    QString mac;
    // The event table's filter; empty: every kind. The timeline shows every
    // door whatever the filter.
    QList<HistoryKind> kinds;
    // The controllers somebody vouched for (MACs as recorded): in the list
    // and on the timeline before the others, however many others were heard.
    QStringList vouched;
    // How long after the scheduled closing time a close is late
    // (watch/lateMinutes).
    int lateMinutes = WatchSettings::DefaultLateMinutes;
    // [fromMs, toMs), and the moment nothing is drawn past.
    qint64 fromMs = 0;
    qint64 toMs = 0;
    qint64 nowMs = 0;
    QTimeZone zone;
};

// The request for whole local days.
HistoryRequest historyRequest(QDate firstDay, QDate lastDay, const QTimeZone &zone, qint64 nowMs);

struct HistoryReading
{
    enum class Outcome
    {
        Shown,
        // No database yet: nothing went wrong, nothing was recorded.
        NothingRecorded,
        // The store's problem() says why.
        Unreadable,
    };
    Outcome outcome = Outcome::Shown;
    QString problem;
    // The controllers to choose from: those vouched for, then at most
    // HistoryStore::MaxControllers others; the latest heard first in each.
    QList<HistoryController> controllers;
    QList<HistoryRun> runs;
    QList<HistoryLane> lanes;
    // Controllers heard since the period began beyond HistoryMaxLanes (the
    // lanes go to those vouched for first).
    int lanesLeftOut = 0;
    // The table's rows, newest first, at most HistoryMaxTableRows of them.
    QList<HistoryEvent> table;
    bool tableCut = false;
    // Rows with a larger id are new to this reading.
    qint64 lastId = 0;
};

// Reads everything the request asks for. `store` is opened here when it is
// not open yet; a missing file is not created.
HistoryReading readHistory(HistoryStore &store, const QString &path, const HistoryRequest &request);
// Adds to `previous` (a reading of the same request) the rows written since,
// and builds the timelines again up to the request's now. Falls back to
// readHistory() when the new rows bring a controller the lanes lack, or too
// many rows to add.
HistoryReading readNewHistory(HistoryStore &store, const QString &path,
                              const HistoryRequest &request, HistoryReading previous);
