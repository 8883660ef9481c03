#include "core/history/history_timeline.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

using Kind = TimelineBand::Kind;

constexpr qint64 MinuteMs = 60 * 1000;
constexpr qint64 DayMs = 24 * 60 * MinuteMs;
// The alive mark of a running program is raised at least once a minute; one
// not raised for longer than this belongs to a program that was killed.
constexpr qint64 RunningAliveMs = 2 * MinuteMs;
constexpr qint64 Forever = std::numeric_limits<qint64>::max();
// Schedule marks are not made further than this past now: a period with an
// open end would otherwise ask for marks until the end of time.
constexpr qint64 MarksAheadMs = 400 * DayMs;

Kind doorKind(std::int64_t value)
{
    switch (value) {
    case 0:
        return Kind::Closed;
    case 1:
        return Kind::Open;
    case 2:
        return Kind::Moving;
    default:
        return Kind::Unknown;
    }
}

bool saysDoorState(HistoryKind kind)
{
    return kind == HistoryKind::Door || kind == HistoryKind::Appeared;
}

// A stretch of time in which at least one watching program ran.
struct Span
{
    qint64 fromMs;
    qint64 toMs;
};

// The union of the runs: two programs running at once (the window and the
// bridge) watch the same network, so the second one's start is no news.
QList<Span> watchedSpans(const QList<HistoryRun> &runs, qint64 nowMs)
{
    QList<Span> spans;
    spans.reserve(runs.size());
    for (const HistoryRun &run : runs) {
        qint64 endMs = run.endMs();
        if (run.stoppedMs == 0 && nowMs - run.aliveMs <= RunningAliveMs)
            endMs = Forever;
        if (endMs > run.startedMs)
            spans.append({run.startedMs, endMs});
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.fromMs < b.fromMs; });
    QList<Span> merged;
    for (const Span &span : spans) {
        // Only overlaps join: a run starting just as another stops is a new
        // start, with the controller not heard until it reports.
        if (!merged.isEmpty() && span.fromMs < merged.last().toMs)
            merged.last().toMs = std::max(merged.last().toMs, span.toMs);
        else
            merged.append(span);
    }
    return merged;
}

// The rows of the given kinds, oldest first; `before` comes in any order.
// Rows of the same moment keep the order they came in, the order the
// database wrote them. The store reads them in order, so the common case
// costs one look, not a sort.
QList<const HistoryEvent *> rowsOf(const QList<HistoryEvent> &before,
                                   const QList<HistoryEvent> &events, bool (*wanted)(HistoryKind))
{
    QList<const HistoryEvent *> rows;
    rows.reserve(before.size() + events.size());
    for (const QList<HistoryEvent> *list : {&before, &events}) {
        for (const HistoryEvent &row : *list) {
            if (wanted(row.kind))
                rows.append(&row);
        }
    }
    const auto older = [](const HistoryEvent *a, const HistoryEvent *b) {
        return a->atMs < b->atMs;
    };
    if (!std::is_sorted(rows.begin(), rows.end(), older))
        std::stable_sort(rows.begin(), rows.end(), older);
    return rows;
}

// A door state the keeper cares about changed: the door became open or
// closed. Moving and unknown states in between are no change, so a door
// that starts to close and opens again was not opened anew.
struct Transition
{
    qint64 atMs;
    bool open;
};

struct Sweep
{
    // Contiguous from fromMs to the horizon, adjacent kinds differing.
    QList<TimelineBand> segments;
    QList<Transition> transitions;
    // Open or closed as last known at fromMs, whether heard then or not.
    std::optional<bool> openAtFrom;
};

class Sweeper
{
public:
    Sweeper(const QList<Span> &spans, const QList<const HistoryEvent *> &rows)
        : m_spans(spans), m_rows(rows)
    {}

    Sweep run(qint64 fromMs, qint64 horizonMs)
    {
        Sweep sweep;
        // What happened before the period only sets the state it starts in.
        while (nextMs() < fromMs)
            step(nextMs());
        sweep.openAtFrom = m_known;
        sweep.segments.append({kind(), fromMs, horizonMs});
        for (qint64 atMs = nextMs(); atMs < horizonMs; atMs = nextMs()) {
            const std::optional<bool> knownBefore = m_known;
            step(atMs);
            // Several rows of one moment make at most one change: what holds
            // once all of them are taken.
            if (m_known != knownBefore)
                sweep.transitions.append({atMs, *m_known});
            setKind(sweep.segments, atMs, kind());
        }
        sweep.segments.last().toMs = horizonMs;
        return sweep;
    }

private:
    qint64 nextMs() const
    {
        qint64 next = m_row < m_rows.size() ? m_rows[m_row]->atMs : Forever;
        if (m_span < m_spans.size())
            next = std::min(next, m_inSpan ? m_spans[m_span].toMs : m_spans[m_span].fromMs);
        return next;
    }

    // Takes everything that happens at `atMs`: a run ending before one
    // starting, a run starting before the rows, so that a controller the
    // program hears as it starts counts as heard in that run.
    void step(qint64 atMs)
    {
        if (m_inSpan && m_span < m_spans.size() && m_spans[m_span].toMs == atMs) {
            m_inSpan = false;
            ++m_span;
        }
        if (!m_inSpan && m_span < m_spans.size() && m_spans[m_span].fromMs == atMs) {
            m_inSpan = true;
            // A program that starts has heard nobody yet.
            m_heard = false;
        }
        for (; m_row < m_rows.size() && m_rows[m_row]->atMs == atMs; ++m_row)
            take(*m_rows[m_row]);
    }

    void take(const HistoryEvent &row)
    {
        if (row.kind == HistoryKind::Left) {
            m_heard = false;
            return;
        }
        m_heard = true;
        m_door = row.value;
        if (row.value == 0 || row.value == 1)
            m_known = row.value == 1;
    }

    Kind kind() const
    {
        if (!m_inSpan)
            return Kind::NotRunning;
        if (!m_heard)
            return Kind::NotHeard;
        return doorKind(m_door);
    }

    static void setKind(QList<TimelineBand> &segments, qint64 atMs, Kind kind)
    {
        TimelineBand &last = segments.last();
        if (last.kind == kind)
            return;
        if (last.fromMs < atMs) {
            last.toMs = atMs;
            segments.append({kind, atMs, atMs});
            return;
        }
        // A band of no length: it never showed, and the one before may now
        // run on into what follows.
        if (segments.size() > 1 && segments[segments.size() - 2].kind == kind)
            segments.removeLast();
        else
            last.kind = kind;
    }

    const QList<Span> &m_spans;
    const QList<const HistoryEvent *> &m_rows;
    qsizetype m_span = 0;
    qsizetype m_row = 0;
    bool m_inSpan = false;
    bool m_heard = false;
    std::int64_t m_door = 3;
    std::optional<bool> m_known;
};

// "HH:MM" on the 24-hour clock, exactly; anything else is not a time.
std::optional<QTime> clockTime(QStringView text)
{
    if (text.size() != 5 || text[2] != u':')
        return std::nullopt;
    int digits[4];
    const int at[4] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i) {
        const QChar c = text[at[i]];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        digits[i] = c.unicode() - u'0';
    }
    const int hour = digits[0] * 10 + digits[1];
    const int minute = digits[2] * 10 + digits[3];
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return QTime(hour, minute);
}

struct DoorTimes
{
    qint64 atMs;
    QTime opens;
    QTime closes;
};

QList<DoorTimes> doorTimes(const QList<const HistoryEvent *> &rows)
{
    QList<DoorTimes> times;
    for (const HistoryEvent *row : rows) {
        const QStringView detail(row->detail);
        if (detail.size() != 11 || detail[5] != u' ')
            continue;
        const std::optional<QTime> opens = clockTime(detail.left(5));
        const std::optional<QTime> closes = clockTime(detail.mid(6));
        if (opens && closes)
            times.append({row->atMs, *opens, *closes});
    }
    return times;
}

class Days
{
public:
    explicit Days(const QTimeZone &zone) : m_zone(zone) {}

    qint64 at(QDate day, QTime time) const
    {
        return QDateTime(day, time, m_zone).toMSecsSinceEpoch();
    }
    QDateTime local(qint64 ms) const { return QDateTime::fromMSecsSinceEpoch(ms, m_zone); }

private:
    QTimeZone m_zone;
};

// The times in force for one mark of `day`: those of the latest row written
// no later than the mark they would put there. Times reported in the
// afternoon move that evening's closing but not that morning's opening.
// `known` rows are those written before the day's end; only the day's own
// rows and the last one before it are looked at.
std::optional<std::pair<QTime, qint64>> markOf(const Days &days, QDate day, qint64 dayStartMs,
                                               const QList<DoorTimes> &times, qsizetype known,
                                               bool closing)
{
    for (qsizetype i = known - 1; i >= 0; --i) {
        const QTime time = closing ? times[i].closes : times[i].opens;
        const qint64 markMs = days.at(day, time);
        if (times[i].atMs <= markMs)
            return std::pair{time, markMs};
        if (times[i].atMs < dayStartMs)
            break;
    }
    return std::nullopt;
}

class Summaries
{
public:
    Summaries(const Days &days, const Sweep &sweep, qint64 fromMs, qint64 horizonMs, qint64 nowMs,
              qint64 lateMs)
        : m_days(days), m_sweep(sweep), m_fromMs(fromMs), m_horizonMs(horizonMs), m_nowMs(nowMs),
          m_lateMs(lateMs)
    {}

    DaySummary of(QDate day, qint64 dayStartMs, qint64 dayEndMs,
                  std::optional<std::pair<QTime, qint64>> close) const
    {
        DaySummary summary;
        summary.day = day;
        const qint64 noonMs = m_days.at(day, QTime(12, 0));
        const qint64 nextNoonMs = m_days.at(day.addDays(1), QTime(12, 0));
        const QList<Transition> &changes = m_sweep.transitions;

        const auto first =
            std::lower_bound(changes.begin(), changes.end(), dayStartMs,
                             [](const Transition &change, qint64 ms) { return change.atMs < ms; });
        const bool openAsItBegan =
            first != changes.begin() ? std::prev(first)->open : m_sweep.openAtFrom.value_or(false);
        auto lastOpening = changes.end();
        for (auto it = first; it != changes.end() && it->atMs < dayEndMs; ++it) {
            if (!it->open)
                continue;
            if (!summary.openedAt)
                summary.openedAt = m_days.local(it->atMs);
            lastOpening = it;
        }
        // Changes alternate, so the one after an opening is its closing.
        auto closing = changes.end();
        if (lastOpening != changes.end())
            closing = std::next(lastOpening);
        else if (openAsItBegan && first != changes.end() && first->atMs >= noonMs)
            closing = first;
        if (closing != changes.end() && closing->atMs < nextNoonMs)
            summary.closedAt = m_days.local(closing->atMs);

        if (close) {
            summary.scheduledClose = close->first;
            summary.lateClose = summary.closedAt &&
                                summary.closedAt->toMSecsSinceEpoch() > close->second + m_lateMs;
            if (summary.lateClose)
                summary.minutesLate =
                    (summary.closedAt->toMSecsSinceEpoch() - close->second) / MinuteMs;
        }

        const qint64 deadlineMs = close ? close->second + m_lateMs : dayEndMs;
        const qint64 endMs = std::min(dayEndMs, m_nowMs);
        summary.neverClosed = !summary.closedAt && deadlineMs <= m_nowMs &&
                              std::min(nextNoonMs, m_nowMs) <= m_horizonMs &&
                              kindJustBefore(endMs) == Kind::Open;
        summary.noData =
            nothingHeard(std::max(dayStartMs, m_fromMs), std::min(dayEndMs, m_horizonMs));
        return summary;
    }

private:
    std::optional<Kind> kindJustBefore(qint64 ms) const
    {
        if (ms <= m_fromMs || ms > m_horizonMs)
            return std::nullopt;
        return segmentAt(ms - 1)->kind;
    }

    bool nothingHeard(qint64 fromMs, qint64 toMs) const
    {
        if (fromMs >= toMs)
            return false;
        for (auto it = segmentAt(fromMs); it != m_sweep.segments.end() && it->fromMs < toMs; ++it) {
            if (it->kind != Kind::NotHeard && it->kind != Kind::NotRunning)
                return false;
        }
        return true;
    }

    QList<TimelineBand>::const_iterator segmentAt(qint64 ms) const
    {
        const QList<TimelineBand> &segments = m_sweep.segments;
        const auto after =
            std::upper_bound(segments.begin(), segments.end(), ms,
                             [](qint64 at, const TimelineBand &band) { return at < band.fromMs; });
        return std::prev(after);
    }

    const Days &m_days;
    const Sweep &m_sweep;
    qint64 m_fromMs;
    qint64 m_horizonMs;
    qint64 m_nowMs;
    qint64 m_lateMs;
};

bool saysProblem(HistoryKind kind)
{
    return kind == HistoryKind::Problem || kind == HistoryKind::ProblemEnded;
}

// Each judgement from its start to its end. A start said again while it
// holds (the window and the bridge both watching, or a program started
// anew) goes on with the first; the first end ends it. A watching program
// that stopped without an end leaves it open only as long as it watched.
QList<ProblemSpan> problemSpans(const QList<const HistoryEvent *> &rows, const QList<Span> &spans,
                                qint64 fromMs, qint64 drawnUntilMs)
{
    struct Open
    {
        const HistoryEvent *start;
        qint64 watchedUntilMs;
    };
    QList<ProblemSpan> problems;
    QList<Open> holding;
    // How long the program that said it went on watching. A start from
    // before the period is asked at the period's start: its own run may lie
    // outside the runs given.
    const auto watchedUntil = [&](qint64 atMs) {
        if (spans.isEmpty())
            return Forever;
        for (const Span &span : spans) {
            if (span.fromMs <= atMs && atMs <= span.toMs)
                return span.toMs;
        }
        return atMs;
    };
    const auto close = [&](const Open &open, qint64 untilMs, ProblemSpan::End end,
                           const QString &endSentence) {
        const qint64 startMs = open.start->atMs;
        const qint64 clippedFromMs = std::max(startMs, fromMs);
        const qint64 toMs = std::min(untilMs, drawnUntilMs);
        // Over before the period, or not yet begun in what is drawn; one of
        // no length within it is still said.
        if (clippedFromMs >= drawnUntilMs || toMs < clippedFromMs ||
            (toMs == clippedFromMs && startMs < fromMs))
            return;
        problems.append({open.start->value, clippedFromMs, toMs, startMs < fromMs, end,
                         open.start->detail, endSentence});
    };
    const auto found = [&](std::int64_t kind) {
        return std::find_if(holding.begin(), holding.end(),
                            [kind](const Open &open) { return open.start->value == kind; });
    };
    for (const HistoryEvent *row : rows) {
        // Those whose program stopped before this row end where it stopped.
        for (auto it = holding.begin(); it != holding.end();) {
            if (it->watchedUntilMs < row->atMs) {
                close(*it, it->watchedUntilMs, ProblemSpan::End::Unwatched, {});
                it = holding.erase(it);
            } else {
                ++it;
            }
        }
        const auto open = found(row->value);
        if (row->kind == HistoryKind::Problem) {
            if (open == holding.end())
                holding.append({row, watchedUntil(std::max(row->atMs, fromMs))});
        } else if (open != holding.end()) {
            close(*open, row->atMs, ProblemSpan::End::Ended, row->detail);
            holding.erase(open);
        }
    }
    for (const Open &open : std::as_const(holding)) {
        // Watched on past what is drawn: it held as far as anyone can see.
        if (open.watchedUntilMs >= drawnUntilMs)
            close(open, drawnUntilMs, ProblemSpan::End::Holds, {});
        else
            close(open, open.watchedUntilMs, ProblemSpan::End::Unwatched, {});
    }
    std::stable_sort(
        problems.begin(), problems.end(),
        [](const ProblemSpan &a, const ProblemSpan &b) { return a.fromMs < b.fromMs; });
    return problems;
}

} // namespace

Timeline buildTimeline(const QList<HistoryEvent> &before, const QList<HistoryEvent> &events,
                       const QList<HistoryRun> &runs, qint64 fromMs, qint64 toMs, qint64 nowMs,
                       const QTimeZone &zone, int lateMinutes, qint64 rowsUntilMs)
{
    Timeline timeline;
    const qint64 drawnUntilMs = std::min(toMs, nowMs);
    if (toMs <= fromMs)
        return timeline;
    // How far the rows tell anything: the summary of the last day may look
    // past toMs, never past now.
    const qint64 horizonMs = std::min(std::max(toMs, rowsUntilMs), nowMs);

    const QList<const HistoryEvent *> stateRows = rowsOf(before, events, [](HistoryKind kind) {
        return saysDoorState(kind) || kind == HistoryKind::Left;
    });
    const QList<Span> spans = watchedSpans(runs, nowMs);
    Sweep sweep;
    if (horizonMs > fromMs) {
        sweep = Sweeper(spans, stateRows).run(fromMs, horizonMs);
        for (const TimelineBand &segment : std::as_const(sweep.segments)) {
            if (segment.fromMs >= drawnUntilMs)
                break;
            timeline.bands.append(segment);
            timeline.bands.last().toMs = std::min(segment.toMs, drawnUntilMs);
        }
    }

    if (drawnUntilMs > fromMs)
        timeline.problems =
            problemSpans(rowsOf(before, events, saysProblem), spans, fromMs, drawnUntilMs);

    const QList<DoorTimes> times = doorTimes(
        rowsOf(before, events, [](HistoryKind kind) { return kind == HistoryKind::DoorTimes; }));
    const Days days(zone.isValid() ? zone : QTimeZone::systemTimeZone());
    const Summaries summaries(days, sweep, fromMs, horizonMs, nowMs,
                              qint64(lateMinutes) * MinuteMs);
    const qint64 marksUntilMs = std::min(toMs, std::max(fromMs, nowMs) + MarksAheadMs);

    QDate day = days.local(fromMs).date();
    qint64 dayStartMs = days.at(day, QTime(0, 0));
    qsizetype known = 0;
    while (dayStartMs < marksUntilMs) {
        const QDate next = day.addDays(1);
        const qint64 dayEndMs = days.at(next, QTime(0, 0));
        if (dayEndMs <= dayStartMs)
            break;
        while (known < times.size() && times[known].atMs < dayEndMs)
            ++known;
        const auto open = markOf(days, day, dayStartMs, times, known, false);
        const auto close = markOf(days, day, dayStartMs, times, known, true);
        QList<ScheduleMark> marks;
        if (open)
            marks.append({false, open->second});
        if (close)
            marks.append({true, close->second});
        std::sort(marks.begin(), marks.end(),
                  [](const ScheduleMark &a, const ScheduleMark &b) { return a.atMs < b.atMs; });
        for (const ScheduleMark &mark : std::as_const(marks)) {
            if (mark.atMs >= fromMs && mark.atMs < toMs)
                timeline.schedule.append(mark);
        }
        if (drawnUntilMs > fromMs && dayStartMs < drawnUntilMs)
            timeline.days.append(summaries.of(day, dayStartMs, dayEndMs, close));
        day = next;
        dayStartMs = dayEndMs;
    }
    return timeline;
}
