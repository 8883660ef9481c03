/*
 * Judges one controller by kinds, each judge working from the observations, the time and the
 * settings alone and remembering nothing between calls. A judge returns the latest episode of its
 * kind, holding or ended, or nothing, and judgeController() gathers the results. Opening and
 * closing times are placed on the farm's local days and then compared as instants. While an
 * episode lasts its `since` must stay the same, because FarmWatch::judgeNow() takes a changed one
 * for a new episode; the sentence may change at each judging.
 */
#include "core/watch/watch_judgements.h"

#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"
#include "core/watch/sun_times.h"

#include "link/coop_info.h"

#include <chrono>
#include <cstdlib>

namespace {

using std::chrono::milliseconds;

QString clockAt(const QDateTime &at, const QTimeZone &zone)
{
    return clockText(at.toTimeZone(zone).time());
}

QString minutesText(qint64 ms)
{
    return durationText(milliseconds(ms), ShortDuration::MinutesInWords);
}

// A door on the move counts as not closed. DoorUnknown is neither this nor DoorClosed, so in
// judgeOpenLate() it neither starts nor ends a stretch.
bool notClosed(std::int32_t state)
{
    return state == DoorOpen || state == DoorMoving;
}

// The latest door report at or before `at`, if any.
const StateReport *doorStateAt(const QList<StateReport> &states, const QDateTime &at)
{
    const StateReport *found = nullptr;
    for (const StateReport &report : states) {
        if (report.target != CommandTarget::Door)
            continue;
        // Stopping here relies on the reports being in time order.
        if (report.at > at)
            break;
        found = &report;
    }
    return found;
}

// The farm day whose instant (by `instantOf`) is the latest at or before
// `now`: today's, or an earlier one while today's is still ahead. A time
// after midnight belongs to the day before, so two steps back may be needed.
template <typename InstantOf>
QDate latestDay(const QDateTime &now, const QTimeZone &zone, InstantOf instantOf)
{
    QDate day = now.toTimeZone(zone).date();
    // With a closing time of 00:30 and `now` at 00:10 on the 5th, the 5th's closing is at 00:30 on
    // the 6th and the 4th's at 00:30 on the 5th, both still ahead, so the 3rd is the day. The
    // callers check the instant against `now` once more.
    for (int i = 0; i < 3 && instantOf(day) > now; ++i)
        day = day.addDays(-1);
    return day;
}

// A stretch of the door's reports from `from`: when it started, whether it
// started before `from`, and when it ended (invalid while it lasts).
struct Stretch
{
    QDateTime start;
    bool fromBefore = false;
    // Open in the first door report there is: `start` is then set to the closing time, and `heard`
    // holds the time of the report.
    bool firstSeen = false;
    QDateTime end;
    std::int32_t endState = DoorUnknown;
    // When it was first heard, where that is not its start.
    QDateTime heard;
};

// `time` on `date` in `zone`. A time the change to summer time skips is as
// far past the change as it is past the hour skipped: 02:30 is 03:30, as the
// controllers' clocks and the wall's read it.
QDateTime localInstant(QDate date, QTime time, const QTimeZone &zone)
{
    const QDateTime instant(date, time, zone);
    if (instant.isValid())
        return instant;
    // Noon of the day before lies ahead of the change, so it has the old offset. At UTC+1, 02:30
    // becomes 01:30 UTC, which the zone, by then at UTC+2, reads as 03:30.
    const int offsetBefore = zone.offsetFromUtc(QDateTime(date.addDays(-1), QTime(12, 0), zone));
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offsetBefore).toTimeZone(zone);
}

} // namespace

WatchParameters watchParameters(const WatchSettings &settings)
{
    WatchParameters parameters;
    parameters.lateMinutes = settings.lateMinutes;
    parameters.travelSeconds = settings.travelSeconds;
    parameters.scheduleToleranceMinutes = settings.scheduleToleranceMinutes;
    parameters.silentMinutes = settings.silentMinutes;
    parameters.latitude = settings.latitude;
    parameters.longitude = settings.longitude;
    return parameters;
}

const QList<JudgementKind> &judgementKinds()
{
    // A new kind has to be added here as well as to judgementKindWords(), or
    // judgementKindFromName() will not find it.
    static const QList<JudgementKind> kinds{
        JudgementKind::OpenLate, JudgementKind::NotOpened, JudgementKind::CommandNotCarriedOut,
        JudgementKind::Stuck,    JudgementKind::Restarted, JudgementKind::ScheduleOff,
        JudgementKind::Silent};
    return kinds;
}

QString judgementKindWords(JudgementKind kind)
{
    switch (kind) {
    case JudgementKind::OpenLate:
        return QStringLiteral("open late");
    case JudgementKind::NotOpened:
        return QStringLiteral("not opened");
    case JudgementKind::CommandNotCarriedOut:
        return QStringLiteral("command not carried out");
    case JudgementKind::Stuck:
        return QStringLiteral("stuck");
    case JudgementKind::Restarted:
        return QStringLiteral("restarted");
    case JudgementKind::ScheduleOff:
        return QStringLiteral("schedule off");
    case JudgementKind::Silent:
        return QStringLiteral("silent");
    }
    return {};
}

QString judgementKindName(JudgementKind kind)
{
    // Made from the words, so a change of wording changes the name too, and
    // judgementKindFromName() no longer knows the former one.
    return judgementKindWords(kind).replace(QLatin1Char(' '), QLatin1Char('-'));
}

bool judgementKindFromName(const QString &name, JudgementKind *kind)
{
    for (const JudgementKind candidate : judgementKinds())
        if (judgementKindName(candidate) == name) {
            *kind = candidate;
            return true;
        }
    return false;
}

QDateTime openingInstant(QDate date, QTime opening, const QTimeZone &zone)
{
    return localInstant(date, opening, zone);
}

QDateTime closingInstant(QDate date, QTime opening, QTime closing, const QTimeZone &zone)
{
    // Opening at 07:00 and closing at 00:30 puts the closing on the next date; closing at 21:00
    // stays on `date`. With no opening to compare with, a time before noon is taken as the next
    // morning's.
    const bool afterMidnight = opening.isValid() ? closing < opening : closing < QTime(12, 0);
    return localInstant(afterMidnight ? date.addDays(1) : date, closing, zone);
}

// Splits the night after the closing time into stretches of a door not closed and keeps the newest
// that lasted lateMinutes. A stretch still running takes the place of an ended one once it is long
// enough; until then the ended one is returned.
std::optional<Judgement> judgeOpenLate(const ControllerObservations &seen, const QDateTime &now,
                                       const QTimeZone &zone, const WatchParameters &parameters)
{
    if (!seen.closingTime.isValid())
        return std::nullopt;
    const auto closingOf = [&](QDate day) {
        return closingInstant(day, seen.openingTime, seen.closingTime, zone);
    };
    const QDate day = latestDay(now, zone, closingOf);
    const QDateTime closing = closingOf(day);
    if (closing > now)
        return std::nullopt;
    // The night lasts until the next morning's opening: a door open then is
    // that day's schedule, not late.
    const QDateTime morning = seen.openingTime.isValid()
                                  ? openingInstant(day.addDays(1), seen.openingTime, zone)
                                  : closing.addSecs(12 * 3600);
    const QDateTime end = qMin(now, morning);
    const qint64 lateMs = qint64(parameters.lateMinutes) * 60 * 1000;

    std::optional<Stretch> last;
    std::optional<Stretch> current;
    const auto close = [&](const QDateTime &at, std::int32_t state) {
        current->end = at;
        current->endState = state;
        // A shorter stretch leaves `last` alone: with lateMinutes at 15, a door open from 22:00 to
        // 22:10 makes no episode, and an earlier long one is still the latest.
        if (current->start.msecsTo(at) >= lateMs)
            last = current;
        current.reset();
    };
    // A door open at the closing time is late from the closing time on, whenever it was opened
    // that day.
    if (const StateReport *before = doorStateAt(seen.states, closing);
        before && notClosed(before->state))
        current = Stretch{closing, true, false, {}, DoorUnknown, {}};
    bool anySeen = doorStateAt(seen.states, closing) != nullptr;
    for (const StateReport &report : seen.states) {
        if (report.target != CommandTarget::Door || report.at <= closing)
            continue;
        if (report.at > end || report.at >= morning)
            break;
        if (report.state == DoorClosed && current)
            close(report.at, report.state);
        else if (notClosed(report.state) && !current)
            // First heard open after the closing time (the program started
            // in the evening): open, for all it knows, since then.
            current =
                Stretch{anySeen ? report.at : closing, false, !anySeen, {}, DoorUnknown, report.at};
        // Set by any door report after the closing time, a closed or unknown one too: from then on
        // an opening is dated by its own report and not by the closing time.
        anySeen = true;
    }
    bool lasting = false;
    // Still not closed at the end of the window. Until the morning the episode lasts; after that
    // it ends at the morning with endState at DoorUnknown, by which the sentences below know that
    // no closing was seen.
    if (current && current->start.msecsTo(end) >= lateMs) {
        last = current;
        lasting = end == now;
        if (!lasting)
            last->end = morning;
    }
    if (!last)
        return std::nullopt;

    // The episode starts lateMinutes after the stretch does: a closing time of 21:00 with 15
    // minutes gives 21:15, also for a door first heard open at 23:00, whose stretch is dated back
    // to 21:00.
    Judgement judgement{JudgementKind::OpenLate,
                        lasting,
                        last->start.addMSecs(lateMs),
                        lasting ? QDateTime() : last->end,
                        {}};
    const QString closingText = clockText(seen.closingTime);
    if (last->fromBefore) {
        if (lasting)
            judgement.sentence =
                QStringLiteral("The door of %1 is still open %2 after its closing time of %3.")
                    .arg(seen.name, minutesText(closing.msecsTo(now)), closingText);
        else if (last->endState == DoorClosed)
            judgement.sentence =
                QStringLiteral("The door of %1 closed at %2, %3 after its closing time of %4.")
                    .arg(seen.name, clockAt(last->end, zone),
                         minutesText(closing.msecsTo(last->end)), closingText);
        else
            judgement.sentence =
                QStringLiteral("The door of %1 was still open at its opening time of %2.")
                    .arg(seen.name, clockText(seen.openingTime));
        return judgement;
    }
    const QString how = last->firstSeen
                            ? QStringLiteral("%1 was open when first heard at %2, after its "
                                             "closing time of %3")
                            : QStringLiteral("%1 was opened at %2, after its closing time of %3");
    judgement.sentence =
        how.arg(seen.name, clockAt(last->firstSeen ? last->heard : last->start, zone), closingText);
    if (!lasting && last->endState == DoorClosed)
        judgement.sentence += QStringLiteral(", and closed at %1").arg(clockAt(last->end, zone));
    judgement.sentence += QLatin1Char('.');
    return judgement;
}

// Searches one day's window, from the opening time to the evening or `now`, for the first report
// of an open door. Opening at 07:00 with lateMinutes at 15: a door opened at 07:10 gives nothing,
// one opened at 07:40 an episode from 07:15 to 07:40, and one still shut at 08:00 an episode that
// holds.
std::optional<Judgement> judgeNotOpened(const ControllerObservations &seen, const QDateTime &now,
                                        const QTimeZone &zone, const WatchParameters &parameters)
{
    if (!seen.openingTime.isValid())
        return std::nullopt;
    const auto openingOf = [&](QDate day) { return openingInstant(day, seen.openingTime, zone); };
    const QDate day = latestDay(now, zone, openingOf);
    const QDateTime opening = openingOf(day);
    if (opening > now)
        return std::nullopt;
    const QDateTime evening = seen.closingTime.isValid()
                                  ? closingInstant(day, seen.openingTime, seen.closingTime, zone)
                                  : opening.addSecs(12 * 3600);
    const QDateTime end = qMin(now, evening);
    const qint64 lateMs = qint64(parameters.lateMinutes) * 60 * 1000;

    // Only a door shut at its opening time can fail to open; one shut later
    // in the day was shut by somebody.
    // A door first heard closed after its opening time is, for all the
    // program knows, closed since then.
    const StateReport *before = doorStateAt(seen.states, opening);
    // Where this first report already says open, nothing is judged: when the door opened is not
    // known.
    if (!before)
        for (const StateReport &report : seen.states)
            if (report.target == CommandTarget::Door && report.at <= end) {
                before = &report;
                break;
            }
    if (!before || before->state != DoorClosed)
        return std::nullopt;
    QDateTime opened;
    for (const StateReport &report : seen.states) {
        if (report.target != CommandTarget::Door || report.at <= opening)
            continue;
        if (report.at > end)
            break;
        // Only DoorOpen ends the wait; a door reported as moving has not opened yet.
        if (report.state == DoorOpen) {
            opened = report.at;
            break;
        }
    }
    const QDateTime until = opened.isValid() ? opened : end;
    if (opening.msecsTo(until) < lateMs)
        return std::nullopt;
    // When the evening comes without an opening, the episode ends there and no longer holds.
    const bool lasting = !opened.isValid() && end == now;
    Judgement judgement{JudgementKind::NotOpened,
                        lasting,
                        opening.addMSecs(lateMs),
                        lasting ? QDateTime() : until,
                        {}};
    const QString openingText = clockText(seen.openingTime);
    if (lasting)
        judgement.sentence =
            QStringLiteral("The door of %1 is still closed %2 after its opening time of %3.")
                .arg(seen.name, minutesText(opening.msecsTo(now)), openingText);
    else if (opened.isValid())
        judgement.sentence =
            QStringLiteral("The door of %1 opened at %2, %3 after its opening time of %4.")
                .arg(seen.name, clockAt(opened, zone), minutesText(opening.msecsTo(opened)),
                     openingText);
    else
        judgement.sentence =
            QStringLiteral("The door of %1 did not open between its opening time of %2 and its "
                           "closing time of %3.")
                .arg(seen.name, openingText, clockText(seen.closingTime));
    return judgement;
}

namespace {

QString commandWords(CommandTarget target, std::int32_t requested)
{
    // For relays and the LED any value but 0 is on; for the door any request but DoorClosed reads
    // as opening.
    const QString onOff = requested ? QStringLiteral("on") : QStringLiteral("off");
    switch (target) {
    case CommandTarget::Door:
        return requested == DoorClosed ? QStringLiteral("close its door")
                                       : QStringLiteral("open its door");
    case CommandTarget::Relay1:
        return QStringLiteral("switch relay 1 %1").arg(onOff);
    case CommandTarget::Relay2:
        return QStringLiteral("switch relay 2 %1").arg(onOff);
    case CommandTarget::Led:
        return QStringLiteral("switch its LED %1").arg(onOff);
    }
    return {};
}

} // namespace

// Judges the newest command of each target and folds the results into one, since judgeNow() holds
// one judgement of a kind per controller. A failure that still holds goes before a command that
// was carried out late.
std::optional<Judgement> judgeCommandNotCarriedOut(const ControllerObservations &seen,
                                                   const QDateTime &now, const QTimeZone &zone,
                                                   const WatchParameters &parameters)
{
    const qint64 travelMs = qint64(parameters.travelSeconds) * 1000;
    std::optional<Judgement> holding;
    std::optional<Judgement> ended;
    for (const CommandTarget target :
         {CommandTarget::Door, CommandTarget::Relay1, CommandTarget::Relay2, CommandTarget::Led}) {
        // Only the newest command per target counts: a second press replaces
        // the first.
        const CommandSent *command = nullptr;
        // The last match is the newest, because commandSent() keeps the list in time order.
        for (const CommandSent &sent : seen.commands)
            if (sent.target == target && sent.at <= now)
                command = &sent;
        if (!command)
            continue;
        QDateTime done;
        // Only a report later than the command counts, as the state before it proves nothing. This
        // is why stateReported() keeps the first repeat after a command: without it, a command to
        // close a door already closed would look like a failure.
        for (const StateReport &report : seen.states)
            if (report.target == target && report.at > command->at && report.at <= now &&
                report.state == command->requested) {
                done = report.at;
                break;
            }
        const QDateTime due = command->at.addMSecs(travelMs);
        // Carried out in time, or still within its time: nothing to say. With travelSeconds at 60
        // and a command at 21:00:00, a report at 21:00:40 passes; one at 21:01:20 gives an episode
        // from 21:01:00 to 21:01:20.
        if (done.isValid() ? done <= due : now < due)
            continue;
        const QString what = commandWords(target, command->requested);
        if (!done.isValid()) {
            // The failure that fell due first is kept, so that a second target failing later does
            // not change `since` and split the episode.
            if (!holding || due < holding->since)
                holding = Judgement{
                    JudgementKind::CommandNotCarriedOut,
                    true,
                    due,
                    {},
                    QStringLiteral("%1 did not %2 within %3 of the command at %4.")
                        .arg(seen.name, what,
                             durationText(milliseconds(travelMs), ShortDuration::SecondsInWords),
                             clockAt(command->at, zone))};
        } else if (!ended || done > ended->ended) {
            // Of several commands carried out late, the one done last is the latest episode.
            ended = Judgement{
                JudgementKind::CommandNotCarriedOut, false, due, done,
                QStringLiteral("%1 was told at %2 to %3 and did so only at %4.")
                    .arg(seen.name, clockAt(command->at, zone), what, clockAt(done, zone))};
        }
    }
    return holding ? holding : ended;
}

std::optional<Judgement> judgeStuck(const ControllerObservations &seen, const QDateTime &now,
                                    const QTimeZone &zone, const WatchParameters &parameters)
{
    const qint64 travelMs = qint64(parameters.travelSeconds) * 1000;
    std::optional<Stretch> last;
    std::optional<Stretch> current;
    for (const StateReport &report : seen.states) {
        if (report.target != CommandTarget::Door || report.at > now)
            continue;
        if (report.state == DoorMoving) {
            // A repeated report of moving, which the store keeps after a command, does not start
            // the stretch anew.
            if (!current)
                current = Stretch{report.at, false, false, {}, DoorUnknown, {}};
        } else if (current) {
            current->end = report.at;
            current->endState = report.state;
            // Longer than travelSeconds, not equal to it: a door may take its full travel time. A
            // shorter stretch leaves an earlier long one in place.
            if (current->start.msecsTo(report.at) > travelMs)
                last = current;
            current.reset();
        }
    }
    // `end` stays invalid here, which marks the episode as lasting below.
    if (current && current->start.msecsTo(now) > travelMs)
        last = current;
    if (!last)
        return std::nullopt;
    const bool lasting = !last->end.isValid();
    Judgement judgement{
        JudgementKind::Stuck, lasting, last->start.addMSecs(travelMs), last->end, {}};
    if (lasting)
        judgement.sentence = QStringLiteral("The door of %1 has been moving for %2.")
                                 .arg(seen.name, minutesText(last->start.msecsTo(now)));
    else
        judgement.sentence =
            QStringLiteral("The door of %1 moved for %2 and was %3 at %4.")
                .arg(seen.name, minutesText(last->start.msecsTo(last->end)),
                     doorStateWord(std::int8_t(last->endState)), clockAt(last->end, zone));
    return judgement;
}

// Takes each fall in up time between neighbouring reports as a restart, and keeps the newest one
// that no restart command explains.
std::optional<Judgement> judgeRestarted(const ControllerObservations &seen, const QDateTime &now,
                                        const QTimeZone &zone, const WatchParameters &parameters)
{
    const qint64 travelMs = qint64(parameters.travelSeconds) * 1000;
    QDateTime restart;
    for (qsizetype i = 1; i < seen.upTimes.size(); ++i) {
        const UpTimeReport &before = seen.upTimes.at(i - 1);
        const UpTimeReport &after = seen.upTimes.at(i);
        if (after.at > now)
            break;
        if (after.seconds >= before.seconds)
            continue;
        // A restart we sent may be answered by one more reply of the old up
        // time before the controller goes down.
        bool asked = false;
        // The span opens travelSeconds before the last report of the old up time. With 60 seconds,
        // a restart sent at 10:00:00, an old reply at 10:00:20 and a new one at 10:01:00, it runs
        // from 09:59:20 to 10:01:00, so this restart was asked for.
        for (const QDateTime &sent : seen.restartsSent)
            if (sent >= before.at.addMSecs(-travelMs) && sent <= after.at)
                asked = true;
        if (asked)
            continue;
        // Counted back from the first reply after the fall: 60 seconds up at 10:05:00 means
        // 10:04:00. The restart cannot lie before the last reply of the old up time, so if that
        // came at 10:04:30, then 10:04:30 is taken.
        restart = qMax(before.at, after.at.addSecs(-qint64(after.seconds)));
    }
    if (!restart.isValid())
        return std::nullopt;
    const QDateTime shownUntil = restart.addSecs(qint64(parameters.restartShownHours) * 3600);
    // A restart has no end of its own, so it holds for restartShownHours: with 24, one at 10:00
    // holds until 10:00 the next day and is an ended episode after that.
    const bool lasting = now < shownUntil;
    return Judgement{JudgementKind::Restarted, lasting, restart, lasting ? QDateTime() : shownUntil,
                     QStringLiteral("%1 restarted at %2 without being told to (a power cut or a "
                                    "crash); its clock may be wrong.")
                         .arg(seen.name, clockAt(restart, zone))};
}

// Compares the door times with today's sun in minutes after local midnight. It gives no ended
// episode: once the times fit again nothing is returned, and judgeNow() writes the closing
// sentence.
std::optional<Judgement> judgeScheduleOff(const ControllerObservations &seen, const QDateTime &now,
                                          const QTimeZone &zone, const WatchParameters &parameters)
{
    // The place is tested for being set, not for its value, so latitude 0 still counts.
    if (!parameters.latitude || !parameters.longitude || !seen.openingTime.isValid() ||
        !seen.closingTime.isValid())
        return std::nullopt;
    const SunTimes sun =
        sunTimes(now.toTimeZone(zone).date(), *parameters.latitude, *parameters.longitude, zone);
    // Where the sun does not rise or set, no schedule can follow it.
    if (sun.day != SunTimes::Day::Normal)
        return std::nullopt;
    const int opening = seen.openingTime.msecsSinceStartOfDay() / 60000;
    int closing = seen.closingTime.msecsSinceStartOfDay() / 60000;
    if (closing < opening)
        closing += 24 * 60;
    const int tolerance = parameters.scheduleToleranceMinutes;
    // Both times must fit. With a tolerance of 60, opening at 07:00 (420) against sunrise at 06:10
    // (370) is 50 off and passes, but closing at 22:30 (1350) against sunset at 21:00 (1260) is 90
    // off, and the judgement holds.
    if (std::abs(opening - sun.sunrise) <= tolerance && std::abs(closing - sun.sunset) <= tolerance)
        return std::nullopt;
    // doorTimesReported() sets this when the times change, so the episode keeps one start even as
    // sunrise and sunset move from day to day.
    const QDateTime since = seen.doorTimesSince.isValid() ? seen.doorTimesSince : now;
    return Judgement{
        JudgementKind::ScheduleOff,
        true,
        since,
        {},
        QStringLiteral("The door times of %1 (opening %2, closing %3) are more than %4 from "
                       "sunrise (%5) and sunset (%6) here: check its clock, time zone and "
                       "location.")
            .arg(seen.name, clockText(seen.openingTime), clockText(seen.closingTime),
                 QStringLiteral("%1 minutes").arg(tolerance),
                 clockText(QTime(sun.sunrise / 60, sun.sunrise % 60)),
                 clockText(QTime(sun.sunset / 60, sun.sunset % 60)))};
}

std::optional<Judgement> judgeSilent(const ControllerObservations &seen, const QDateTime &now,
                                     const QTimeZone &zone, const WatchParameters &parameters)
{
    if (!seen.lastHeard.isValid())
        return std::nullopt;
    // Last heard at 20:00 with silentMinutes at 10 gives 20:10, and the judgement holds from that
    // moment on. A new reply moves lastHeard, so that nothing is returned, and judgeNow() then
    // says that the controller was heard again.
    const QDateTime since = seen.lastHeard.addSecs(qint64(parameters.silentMinutes) * 60);
    if (now < since)
        return std::nullopt;
    return Judgement{JudgementKind::Silent,
                     true,
                     since,
                     {},
                     QStringLiteral("%1 has not been heard since %2.")
                         .arg(seen.name, clockAt(seen.lastHeard, zone))};
}

QList<Judgement> judgeController(const ControllerObservations &seen, const QDateTime &now,
                                 const QTimeZone &zone, const WatchParameters &parameters)
{
    QList<Judgement> judgements;
    // Each judge gives one episode at most, so a kind appears once or not at all. The order is
    // that of judgementKinds(); keep the two alike.
    for (const std::optional<Judgement> &judgement :
         {judgeOpenLate(seen, now, zone, parameters), judgeNotOpened(seen, now, zone, parameters),
          judgeCommandNotCarriedOut(seen, now, zone, parameters),
          judgeStuck(seen, now, zone, parameters), judgeRestarted(seen, now, zone, parameters),
          judgeScheduleOff(seen, now, zone, parameters), judgeSilent(seen, now, zone, parameters)})
        if (judgement)
            judgements.append(*judgement);
    return judgements;
}
