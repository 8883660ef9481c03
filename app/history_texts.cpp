/*
 * Puts rows of the history, lanes and day summaries into the words the window shows. The functions
 * keep no state: each result depends on its arguments alone, so they can be called in any order.
 * The kind of a row decides how its number and its detail are read, and the same helpers word a
 * door state or a judgement wherever one appears. Text taken from a row or a lane goes through
 * printable(), except door times that parse, which are written anew from the parsed values.
 */
#include "app/history_texts.h"

#include "app/history_reading.h"
#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"

#include <QTime>

namespace {

// The range is checked on the full 64-bit value before it is narrowed. Without that, 257 would
// wrap to 1 in eight bits and read as a real state; here it gets the word for 3, like every value
// outside 0 to 3.
QString doorWord(std::int64_t state)
{
    return doorStateWord(state >= 0 && state <= 3 ? std::int8_t(state) : std::int8_t(3));
}

// "07:00 20:00" as recorded: the opening and the closing time.
QString doorTimesText(const QString &detail)
{
    const QStringList times = detail.split(u' ', Qt::SkipEmptyParts);
    if (times.size() == 2) {
        const QTime opens = QTime::fromString(times[0], u"HH:mm");
        const QTime closes = QTime::fromString(times[1], u"HH:mm");
        // Both times must parse, or the row is shown as it was recorded: "25:00 20:00" has two
        // parts, but the first is no time of day.
        if (opens.isValid() && closes.isValid())
            return QStringLiteral("opens %1, closes %2").arg(clockText(opens), clockText(closes));
    }
    return printable(detail);
}

} // namespace

QString historyKindWords(HistoryKind kind)
{
    switch (kind) {
    case HistoryKind::Door:
        return QStringLiteral("Door");
    case HistoryKind::Appeared:
        return QStringLiteral("Appeared");
    case HistoryKind::Left:
        return QStringLiteral("Left the list");
    case HistoryKind::ProgramStarted:
        return QStringLiteral("Program started");
    case HistoryKind::ProgramStopped:
        return QStringLiteral("Program stopped");
    case HistoryKind::Command:
        return QStringLiteral("Command");
    case HistoryKind::SignedIn:
        return QStringLiteral("Signed in");
    case HistoryKind::SignInFailed:
        return QStringLiteral("Sign-in failed");
    case HistoryKind::DoorTimes:
        return QStringLiteral("Door times");
    case HistoryKind::Firmware:
        return QStringLiteral("Firmware");
    case HistoryKind::Unrecorded:
        return QStringLiteral("Not recorded");
    case HistoryKind::Problem:
        return QStringLiteral("Needs a look");
    case HistoryKind::ProblemEnded:
        return QStringLiteral("Look ended");
    case HistoryKind::CommandResult:
        return QStringLiteral("Command result");
    }
    // Reached by a number that matches no enumerator, which is then shown as it is. The switch has
    // no default label, so a compiler can warn when a new kind lacks its words.
    return QStringLiteral("Unknown (%1)").arg(std::int32_t(kind));
}

QString historyEventSource(const HistoryEvent &event)
{
    if (event.mac.isEmpty())
        return printable(event.program);
    return printable(event.name.isEmpty() ? event.mac : event.name);
}

// The meaning of value and detail depends on the kind: value is a door state, a count of rows or
// the kind of a judgement. The kinds grouped at the end have only their detail to show.
QString historyEventValue(const HistoryEvent &event)
{
    switch (event.kind) {
    case HistoryKind::Door:
        return doorWord(event.value);
    case HistoryKind::Appeared:
        // With the door state it was first heard in.
        return event.address.isEmpty() ? QStringLiteral("door %1").arg(doorWord(event.value))
                                       : QStringLiteral("door %1, at %2")
                                             .arg(doorWord(event.value), printable(event.address));
    case HistoryKind::DoorTimes:
        return doorTimesText(event.detail);
    case HistoryKind::Unrecorded:
        // The number goes in first and the recorded text last. A "%2" inside the recorded text is
        // therefore never taken for a placeholder.
        return QStringLiteral("%1 rows kept out: %2").arg(event.value).arg(printable(event.detail));
    case HistoryKind::Problem:
    case HistoryKind::ProblemEnded:
        return historyProblemText(event.value, event.detail);
    case HistoryKind::Left:
    case HistoryKind::ProgramStarted:
    case HistoryKind::ProgramStopped:
    case HistoryKind::Command:
    case HistoryKind::CommandResult:
    case HistoryKind::SignedIn:
    case HistoryKind::SignInFailed:
    case HistoryKind::Firmware:
        break;
    }
    return printable(event.detail);
}

QString historyProblemText(std::int64_t kind, const QString &sentence)
{
    const QString words = historyProblemWords(kind);
    const QString said = printable(sentence);
    // Emptiness is tested after printable(), so no colon is left with nothing behind it. Both
    // texts go in with one arg() call, which does not look for placeholders inside what it has
    // just inserted.
    return said.isEmpty() ? words : QStringLiteral("%1: %2").arg(words, said);
}

QString historyTimeText(qint64 ms, const QTimeZone &zone)
{
    return dateClockTextWithSeconds(QDateTime::fromMSecsSinceEpoch(ms, zone));
}

QString historyLaneName(const HistoryLane &lane)
{
    return printable(lane.name.isEmpty() ? lane.mac : lane.name);
}

QString historyDayText(QDate day)
{
    return day.toString(u"ddd yyyy-MM-dd");
}

QString historyClockText(const std::optional<QDateTime> &at, QDate day)
{
    if (!at)
        return {};
    const QString clock = clockText(at->time());
    // Counted in calendar dates, not in hours: for June 3, a close on June 4 at 00:20 gives 1 and
    // reads "00:20 next day". Any other distance, also a day earlier, gets the full date.
    const qint64 daysAfter = day.daysTo(at->date());
    if (daysAfter == 0)
        return clock;
    if (daysAfter == 1)
        return QStringLiteral("%1 next day").arg(clock);
    return dateClockText(*at);
}

QString historyDayRemark(const DaySummary &day)
{
    // The first condition that holds decides, so a door that never closed is not also called late,
    // and a missing record is mentioned only when there is no judgement to show.
    if (day.neverClosed)
        return QStringLiteral("Never closed");
    if (day.lateClose)
        return QStringLiteral("Closed %1 late")
            .arg(durationText(std::chrono::minutes(day.minutesLate), ShortDuration::Minutes));
    if (day.noData)
        return QStringLiteral("Not heard");
    return {};
}

bool historyDayNeedsLook(const DaySummary &day)
{
    // A day without data does not count here, although it has a remark of its own.
    return day.neverClosed || day.lateClose;
}
