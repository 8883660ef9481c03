#pragma once

#include "core/history/history_event.h"
#include "core/history/history_timeline.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

struct HistoryLane;

// The words the History window shows. Every text that came from the
// database passes printable() here, before any widget sees it.

// "Door", "Left the list", "Program started", ...
QString historyKindWords(HistoryKind kind);
// The controller's name (its MAC when it had none); the program for the
// programs' own rows.
QString historyEventSource(const HistoryEvent &event);
// What the row says: "open", "door open", "opens 07:00, closes 20:00", ...
QString historyEventValue(const HistoryEvent &event);
// A judgement of the night watch and what it said: "open late: Coop 1 is
// still open, 20 minutes after its closing time of 20:00".
QString historyProblemText(std::int64_t kind, const QString &sentence);
// "2024-06-03 20:40:12" in `zone`.
QString historyTimeText(qint64 ms, const QTimeZone &zone);

// The lane's name as shown.
QString historyLaneName(const HistoryLane &lane);
// "Mon 2024-06-03".
QString historyDayText(QDate day);
// A time of `day`: "20:40"; "00:20 next day" past its midnight; empty for none.
QString historyClockText(const std::optional<QDateTime> &at, QDate day);
// "Closed 40 min late", "Never closed", "Not heard", or empty.
QString historyDayRemark(const DaySummary &day);
// A day a keeper must look at: a door left open or closed late.
bool historyDayNeedsLook(const DaySummary &day);
