#include "app/history_texts.h"

#include "app/history_reading.h"
#include "core/texts/control_texts.h"

#include <QTime>

namespace {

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
        if (opens.isValid() && closes.isValid())
            return QStringLiteral("opens %1, closes %2")
                .arg(opens.toString(u"HH:mm"), closes.toString(u"HH:mm"));
    }
    return printable(detail);
}

QString durationText(qint64 minutes)
{
    if (minutes < 60)
        return QStringLiteral("%1 min").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("%1 h").arg(minutes / 60);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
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
    }
    return QStringLiteral("Unknown (%1)").arg(std::int32_t(kind));
}

QString historyEventSource(const HistoryEvent &event)
{
    if (event.mac.isEmpty())
        return printable(event.program);
    return printable(event.name.isEmpty() ? event.mac : event.name);
}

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
        return QStringLiteral("%1 rows kept out: %2").arg(event.value).arg(printable(event.detail));
    case HistoryKind::Left:
    case HistoryKind::ProgramStarted:
    case HistoryKind::ProgramStopped:
    case HistoryKind::Command:
    case HistoryKind::SignedIn:
    case HistoryKind::SignInFailed:
    case HistoryKind::Firmware:
        break;
    }
    return printable(event.detail);
}

QString historyTimeText(qint64 ms, const QTimeZone &zone)
{
    return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(u"yyyy-MM-dd HH:mm:ss");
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
    const QString clock = at->toString(u"HH:mm");
    const qint64 daysAfter = day.daysTo(at->date());
    if (daysAfter == 0)
        return clock;
    if (daysAfter == 1)
        return QStringLiteral("%1 next day").arg(clock);
    return at->toString(u"yyyy-MM-dd HH:mm");
}

QString historyDayRemark(const DaySummary &day)
{
    if (day.neverClosed)
        return QStringLiteral("Never closed");
    if (day.lateClose)
        return QStringLiteral("Closed %1 late").arg(durationText(day.minutesLate));
    if (day.noData)
        return QStringLiteral("Not heard");
    return {};
}

bool historyDayNeedsLook(const DaySummary &day)
{
    return day.neverClosed || day.lateClose;
}
