#pragma once

#include "core/history/history_event.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTime>
#include <QTimeZone>

#include <optional>

// What a controller's door did over a period, for the timeline and the
// per-day summary. Pure functions of the rows: the window, the command line
// and the tests compute the same.

// One stretch of the timeline.
struct TimelineBand
{
    enum class Kind
    {
        Open,
        Closed,
        Moving,     // drawn as a thin mark
        Unknown,    // heard, door state unknown
        NotHeard,   // the program ran but the controller was not in the list
        NotRunning, // no watching program ran
    };
    Kind kind;
    qint64 fromMs;
    qint64 toMs;
    bool operator==(const TimelineBand &) const = default;
};

// A scheduled opening or closing time, as the controller reported it.
struct ScheduleMark
{
    bool closing; // false: opening
    qint64 atMs;
    bool operator==(const ScheduleMark &) const = default;
};

// One local day of one controller.
struct DaySummary
{
    QDate day;
    // The first time the door became open that day, and the first time it
    // became closed after the day's last opening, up to the next day's noon
    // (a door closed after midnight counts for the evening before); empty
    // when it did not. A door already open as the day began that did not
    // open that day: its first closing from the day's noon on (one in the
    // morning closed the evening before).
    std::optional<QDateTime> openedAt;
    std::optional<QDateTime> closedAt;
    // The scheduled closing time known that day, if any.
    std::optional<QTime> scheduledClose;
    // Closed more than the late margin after the scheduled time, and by
    // how many whole minutes (0 unless lateClose).
    bool lateClose = false;
    qint64 minutesLate = 0;
    // Open at the day's end (or now, for today, once past the scheduled time
    // and the margin) without closing by the next day's noon: the days a
    // keeper must see first. Not claimed when the day ended while the
    // controller was not heard: then nobody knows.
    bool neverClosed = false;
    // Not heard, or not watched, at all that day.
    bool noData = false;
    bool operator==(const DaySummary &) const = default;
};

// A judgement of the night watch on the lane: from the row that said it
// started to the one that said it ended, within the period drawn.
struct ProblemSpan
{
    // The judgement's number as recorded (HistoryKind::Problem's value).
    std::int64_t kind = 0;
    // Clipped to the period and to now.
    qint64 fromMs = 0;
    qint64 toMs = 0;
    // It started before the period.
    bool startedBefore = false;
    // How it ends: a row said so (`endSentence`); no end is known up to the
    // period's end or now and a program still watches; or neither: the
    // watching program stopped while it held, and nobody knows.
    enum class End
    {
        Ended,
        Holds,
        Unwatched,
    };
    End end = End::Holds;
    // As recorded; every screen passes them through the display function.
    QString sentence;
    QString endSentence;
    bool operator==(const ProblemSpan &) const = default;
};

struct Timeline
{
    QList<TimelineBand> bands;
    QList<ScheduleMark> schedule;
    QList<DaySummary> days;
    QList<ProblemSpan> problems;
};

// The input: the rows of one controller in [fromMs, toMs) oldest first,
// `before` the rows that set the state at fromMs (the last Door, Appeared/Left
// and DoorTimes rows before it, and the Problem rows of the judgements still
// holding then, any order), the runs of watching programs
// that touch the period, `nowMs` (nothing is drawn past it) and the time zone
// that days are counted in. A close more than `lateMinutes` after the
// scheduled time is late (watch/lateMinutes, the margin of the door-open-late
// notification).
//
// A door closed after midnight counts for the evening before, so the last
// day's summary looks at the rows up to the next noon. When the period ends
// before now, pass the rows and runs up to that noon (or now, if earlier) and
// say how far they reach in `rowsUntilMs`; they complete the summary only,
// the bands and marks still end at toMs. Without them (0) nothing past toMs
// is known: the last day shows no closing after midnight and is not claimed
// as never closed.
Timeline buildTimeline(const QList<HistoryEvent> &before, const QList<HistoryEvent> &events,
                       const QList<HistoryRun> &runs, qint64 fromMs, qint64 toMs, qint64 nowMs,
                       const QTimeZone &zone, int lateMinutes, qint64 rowsUntilMs = 0);
