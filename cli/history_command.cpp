/*
 * Prints what the history holds about one controller. historyCommand() turns --since into a start
 * time, finds the controller, reads its rows, the state before them and the runs, and gathers the
 * result in a Reading, which is then written as text, JSON or CSV. The helpers that ask the store
 * return an empty optional when it cannot be read, and a Found with a refusal when it was read but
 * no single controller fits, so the two end in different exit codes. HistoryCommand::start()
 * supplies the clock, time zone, data folder and vouched MACs; the rest works from those values.
 */
#include "cli/history_command.h"

#include "cli/arguments.h"
#include "cli/controller_pick.h"
#include "cli/output.h"
#include "core/history/history_csv.h"
#include "core/history/history_store.h"
#include "core/history/history_timeline.h"
#include "core/settings/settings.h"
#include "core/system/data_folder.h"
#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"
#include "core/trust/known_controllers.h"
#include "core/trust/vouched_controllers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

// 64 bits wide because these are multiplied by an int count: 30 days are 2,592,000,000 ms, more
// than a 32-bit int holds.
constexpr qint64 HourMs = qint64(3600) * 1000;
constexpr qint64 DayMs = 24 * HourMs;
// The most controllers a "not found" line lists.
constexpr qsizetype ControllersShown = 8;
// Goes through parseHistorySince() like typed text, so it must keep to that syntax, or a run
// without --since would be refused as bad usage.
const QString DefaultSince = QStringLiteral("7d");

// "Hen House (127.0.0.2)" as the client names a controller elsewhere; its
// MAC alone when the history never heard a name.
QString shownAt(const QString &name, const QString &address)
{
    // Whichever part is missing, the other stands alone, so no empty brackets are shown.
    if (name.isEmpty())
        return printable(address);
    if (address.isEmpty())
        return printable(name);
    return QStringLiteral("%1 (%2)").arg(printable(name), printable(address));
}

// "02-52-57-00-00-01 (Hen House, 127.0.0.2)": the MAC to name it by, and
// what the user may remember it as.
QString listedController(const HistoryController &coop)
{
    QStringList known;
    if (!coop.names.isEmpty())
        known.append(printable(coop.names.front()));
    if (!coop.addresses.isEmpty())
        known.append(printable(coop.addresses.front()));
    if (known.isEmpty())
        return printable(coop.mac);
    return QStringLiteral("%1 (%2)").arg(printable(coop.mac), known.join(QStringLiteral(", ")));
}

// What the lookup found: the controller, or why none was taken.
struct Found
{
    std::optional<HistoryController> controller;
    // Why none was taken, in one sentence; empty with neither: the history
    // could not be read (the store's problem() says why).
    QString refusal;
    // The store was read and holds no controller at all. This has to be tested before the
    // controller, because the refusal is empty in this case too.
    bool nothingRecorded = false;
};

// `total` may be larger than the list: with 8 listed out of 12, the text ends in "..." after the
// eighth.
QString listedControllers(const QList<HistoryController> &listed, qint64 total)
{
    QStringList texts;
    for (const HistoryController &coop : listed)
        texts.append(listedController(coop));
    if (total > listed.size())
        texts.append(QStringLiteral("..."));
    return texts.join(QStringLiteral(", "));
}

// An empty optional means that the store could not be read, not that nothing matched.
std::optional<Found> notFound(HistoryStore &store, const QStringList &vouched,
                              const QString &sentence)
{
    // The controllers vouched for, the ones the user is likeliest to mean,
    // then those heard last.
    QList<HistoryController> all;
    // Asks for one more than is shown: a ninth controller is the sign that there are others, and
    // it is never listed itself.
    if (store.controllers(&all, vouched, int(ControllersShown) + 1) != HistoryStore::Status::Ok)
        return std::nullopt;
    if (all.isEmpty())
        return Found{std::nullopt, {}, true};
    // Taken before the list is cut, or the "..." would never appear. It is at most 9, so it tells
    // that there are more but not how many.
    const qint64 total = all.size();
    // The min() keeps resize() from growing a short list: 3 controllers stay 3 instead of being
    // filled up with 5 empty ones.
    all.resize(std::min<qsizetype>(all.size(), ControllersShown));
    return Found{std::nullopt,
                 QStringLiteral("%1 It has: %2.").arg(sentence, listedControllers(all, total))};
}

// The same refusal as for a name that several controllers answer to on the
// network: a history of the wrong coop would mislead as much as a command.
// Those vouched for are named first and always, so that no number of
// look-alikes hides the one the user means.
Found ambiguous(const HistoryMatches &matches, const QStringList &vouched, const QString &what)
{
    // Counted among the listed controllers, since the sentence points at places in that list. "The
    // first 2" holds only because findController() asks for the vouched MACs to come first.
    const auto vouchedListed =
        std::count_if(matches.controllers.begin(), matches.controllers.end(),
                      [&](const HistoryController &coop) { return vouched.contains(coop.mac); });
    QString first;
    if (vouchedListed == 1)
        first = QStringLiteral("; the first is vouched for (stored credentials, a pin or "
                               "bridge/controllers)");
    else if (vouchedListed > 1)
        first = QStringLiteral("; the first %1 are vouched for (stored credentials, a pin or "
                               "bridge/controllers)")
                    .arg(vouchedListed);
    // The texts are put in by one arg() call with several values, which replaces its markers in a
    // single pass. A controller name that contains something like "%3" is then shown as it is and
    // does not swallow the next value.
    return {std::nullopt,
            QStringLiteral("%1 controllers have had %2: %3%4; name one by its MAC.")
                .arg(matches.total)
                .arg(what, listedControllers(matches.controllers, matches.total), first)};
}

// Looks for the controller with a query of its own: however many others
// the history holds, one with its MAC, address or name is found.
std::optional<Found> findController(HistoryStore &store, const QString &given,
                                    const QStringList &vouched)
{
    // The form of the given text decides what it is looked up as. The answer is then taken in a
    // fixed order: a single present holder, a single match, no match, and otherwise a refusal that
    // lists the candidates.
    const ControllerPick pick = controllerPick(given);
    HistoryLookup lookup;
    // The vouched MACs go first because the limit cuts the list: behind eight others, the
    // controller the user means would not be named.
    lookup.first = vouched;
    lookup.limit = int(ControllersShown);
    QString notFoundSentence;
    QString what;
    switch (pick.kind) {
    case ControllerPick::Kind::Mac:
        // `what` stays empty here: only ambiguous() uses it, and that refusal itself treats a MAC
        // as naming a single controller.
        lookup.by = HistoryLookup::By::Mac;
        lookup.text = QString::fromLatin1(pick.text);
        notFoundSentence =
            QStringLiteral("The history has nothing of a controller with the MAC %1.")
                .arg(lookup.text);
        break;
    case ControllerPick::Kind::Address:
        lookup.by = HistoryLookup::By::Address;
        lookup.text = QString::fromLatin1(pick.text);
        notFoundSentence =
            QStringLiteral("No controller in the history has had the address %1.").arg(lookup.text);
        what = QStringLiteral("the address %1").arg(lookup.text);
        break;
    case ControllerPick::Kind::Name:
        lookup.by = HistoryLookup::By::Name;
        // The name is looked up exactly as given; printable() is applied only to the messages, so
        // it cannot spoil a match.
        lookup.text = given;
        notFoundSentence = QStringLiteral("No controller in the history has had the name \"%1\".")
                               .arg(printable(given));
        what = QStringLiteral("the name \"%1\"").arg(printable(given));
        break;
    }
    HistoryMatches matches;
    if (store.lookUp(lookup, &matches) != HistoryStore::Status::Ok)
        return std::nullopt;
    // Addresses are handed out again: the controller that has it now is the
    // one meant, whoever had it before.
    if (matches.holders.size() == 1)
        return Found{matches.holders.front(), {}};
    // Reached with no holder or with several. The list is checked besides the total because
    // front() on an empty list is undefined.
    if (matches.total == 1 && !matches.controllers.isEmpty())
        return Found{matches.controllers.front(), {}};
    if (matches.total == 0)
        return notFound(store, vouched, notFoundSentence);
    return ambiguous(matches, vouched, what);
}

QDateTime eventTime(const HistoryEvent &event)
{
    // The offset it was recorded with: the clock on the wall then.
    return QDateTime::fromMSecsSinceEpoch(event.atMs, Qt::OffsetFromUTC, event.utcOffsetSeconds);
}

// Qt writes no offset into the ISO text of a local time, so the time is first given its own offset
// as a fixed one. The moment stays the same, and the text ends in something like "+01:00".
QString isoWithOffset(const QDateTime &time)
{
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate);
}

QString kindWords(HistoryKind kind)
{
    // There is no default case, so that a compiler which checks switches over enums can point out
    // a new kind that has no words yet. Until it has, the kind shows by its plain name.
    switch (kind) {
    case HistoryKind::Door:
        return QStringLiteral("door");
    case HistoryKind::Appeared:
        return QStringLiteral("appeared");
    case HistoryKind::Left:
        return QStringLiteral("left");
    case HistoryKind::ProgramStarted:
        return QStringLiteral("started");
    case HistoryKind::ProgramStopped:
        return QStringLiteral("stopped");
    case HistoryKind::Command:
        return QStringLiteral("command");
    case HistoryKind::SignedIn:
        return QStringLiteral("signed in");
    case HistoryKind::SignInFailed:
        return QStringLiteral("sign-in failed");
    case HistoryKind::DoorTimes:
        return QStringLiteral("door times");
    case HistoryKind::Firmware:
        return QStringLiteral("firmware");
    case HistoryKind::Unrecorded:
        return QStringLiteral("unrecorded");
    case HistoryKind::Problem:
        return QStringLiteral("needs a look");
    case HistoryKind::ProblemEnded:
        return QStringLiteral("look ended");
    case HistoryKind::CommandResult:
        return QStringLiteral("command result");
    }
    return historyKindName(kind);
}

QString doorTimesWords(const QString &detail)
{
    // Checks the form before the two times are pulled apart: "06:30 20:15" becomes "opens 06:30,
    // closes 20:15". A detail of any other form is shown as it was recorded.
    static const QRegularExpression times(
        QStringLiteral("^([0-2][0-9]:[0-5][0-9]) ([0-2][0-9]:[0-5][0-9])$"));
    const QRegularExpressionMatch match = times.match(detail);
    if (!match.hasMatch())
        return printable(detail);
    return QStringLiteral("opens %1, closes %2").arg(match.captured(1), match.captured(2));
}

QString eventWords(const HistoryEvent &event)
{
    // What event.value means depends on the kind: a door state for Door and Appeared, the number
    // of sendings for CommandResult, the judgement for Problem and ProblemEnded, and the number of
    // rows left out for Unrecorded.
    switch (event.kind) {
    case HistoryKind::Door:
        return doorStateWord(std::int8_t(event.value));
    case HistoryKind::Appeared:
        return QStringLiteral("door %1").arg(doorStateWord(std::int8_t(event.value)));
    case HistoryKind::Left:
        return QStringLiteral("not heard for a while");
    case HistoryKind::ProgramStarted:
    case HistoryKind::ProgramStopped:
        return printable(event.program);
    case HistoryKind::Command:
        return QStringLiteral("%1 (%2)").arg(printable(event.detail), printable(event.program));
    case HistoryKind::CommandResult:
        // One sending is the normal case and goes unmentioned; a value of 3 adds "(sent 3 times)".
        return event.value > 1 ? QStringLiteral("%1 (sent %2 times)")
                                     .arg(printable(event.detail))
                                     .arg(event.value)
                               : printable(event.detail);
    // The kind column already says it all. The empty text still fills its cell, so the columns
    // after it keep their place.
    case HistoryKind::SignedIn:
    case HistoryKind::SignInFailed:
        return {};
    case HistoryKind::DoorTimes:
        return doorTimesWords(event.detail);
    case HistoryKind::Firmware:
        return printable(event.detail);
    case HistoryKind::Problem:
    case HistoryKind::ProblemEnded:
        // "open late: Coop 1 is still open, ...": which judgement, then what
        // the watch said.
        return event.detail.isEmpty()
                   ? historyProblemWords(event.value)
                   : QStringLiteral("%1: %2").arg(historyProblemWords(event.value),
                                                  printable(event.detail));
    case HistoryKind::Unrecorded:
        return QStringLiteral("%1 rows left out (%2)")
            .arg(event.value)
            .arg(printable(event.detail));
    }
    return printable(event.detail);
}

// The time on `day`'s own date as a clock time; a door closed after
// midnight shows its date too.
QString clockOn(const QDateTime &time, const QDate &day)
{
    return time.date() == day ? clockText(time.time()) : dateClockText(time);
}

QString dayLine(const DaySummary &day)
{
    const QString date = day.day.toString(Qt::ISODate);
    // Tested first: "not opened" would claim something about a day that nobody watched.
    if (day.noData)
        return date + QStringLiteral("  no data: not watched, or not heard");
    QStringList parts;
    // A day without an opening says so, but one without a closing stays silent here; it is
    // reported as "never closed" only when the summary has decided that.
    parts.append(day.openedAt ? QStringLiteral("opened ") + clockOn(*day.openedAt, day.day)
                              : QStringLiteral("not opened"));
    if (day.closedAt)
        parts.append(QStringLiteral("closed ") + clockOn(*day.closedAt, day.day));
    if (day.scheduledClose)
        parts.append(QStringLiteral("scheduled close ") + clockText(*day.scheduledClose));
    // minutesLate is read only together with lateClose.
    if (day.lateClose)
        parts.append(
            QStringLiteral("closed %1 late")
                .arg(durationText(std::chrono::minutes(day.minutesLate), ShortDuration::Minutes)));
    if (day.neverClosed)
        parts.append(QStringLiteral("never closed"));
    return date + QStringLiteral("  ") + parts.join(QStringLiteral(", "));
}

QJsonValue timeOrNull(const std::optional<QDateTime> &time)
{
    return time ? QJsonValue(isoWithOffset(*time)) : QJsonValue(QJsonValue::Null);
}

// Null stands for "not known", so a script need not treat an empty string as a special case. Texts
// are passed through printable() for JSON as well.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(printable(text));
}

// What was read, and how it shows.
struct Reading
{
    HistoryController coop;
    // The start the user asked for. The days may begin earlier, at the start of that date.
    qint64 fromMs = 0;
    // Already narrowed by --since and --kind; the days are not narrowed by kind.
    QList<HistoryEvent> events;
    QList<DaySummary> days;
    // The first moment left unread when the bound cut the reading.
    std::optional<qint64> cutMs;
};

// reading.cutMs must be set, as it is read without a check; the callers test it first.
QString cutNote(const Reading &reading, const QTimeZone &zone)
{
    return QStringLiteral("only the first %1 rows were read: nothing from %2 on is shown; give a "
                          "later --since for the rest")
        .arg(HistoryReadLimit)
        .arg(dateClockTextWithSeconds(QDateTime::fromMSecsSinceEpoch(*reading.cutMs, zone)));
}

QString historyText(const Reading &reading, const QTimeZone &zone)
{
    const HistoryController &coop = reading.coop;
    // value(0) gives an empty string for an empty list, which shownAt() copes with. The heading
    // shows its time in `zone`, while the rows below use the offset they were recorded with, so
    // around a clock change the two may differ by an hour.
    QString text =
        QStringLiteral("%1, MAC %2, since %3:\n")
            .arg(shownAt(coop.names.value(0), coop.addresses.value(0)), printable(coop.mac),
                 dateClockTextWithSeconds(QDateTime::fromMSecsSinceEpoch(reading.fromMs, zone)));
    if (reading.events.isEmpty()) {
        text += QStringLiteral("Nothing was recorded in this time.\n");
    } else {
        QList<QStringList> rows;
        // Each row gets the same four cells, even when one of them is empty, so that the columns
        // line up.
        for (const HistoryEvent &event : reading.events)
            rows.append({dateClockTextWithSeconds(eventTime(event)), kindWords(event.kind),
                         eventWords(event), shownAt(event.name, event.address)});
        text += alignedColumns(rows);
    }
    text += QStringLiteral("Days:\n");
    for (const DaySummary &day : reading.days)
        text += dayLine(day) + QLatin1Char('\n');
    if (reading.cutMs)
        text += QStringLiteral("note: ") + cutNote(reading, zone) + QLatin1Char('\n');
    return text;
}

QString historyJson(const Reading &reading, const QTimeZone &zone)
{
    const HistoryController &coop = reading.coop;
    QJsonObject controller;
    controller.insert(QStringLiteral("mac"), printable(coop.mac));
    controller.insert(QStringLiteral("name"), textOrNull(coop.names.value(0)));
    controller.insert(QStringLiteral("address"), textOrNull(coop.addresses.value(0)));

    QJsonArray events;
    for (const HistoryEvent &event : reading.events) {
        QJsonObject row;
        row.insert(QStringLiteral("time"), isoWithOffset(eventTime(event)));
        // The name of the kind, not the words of kindWords(), which are meant for people and may
        // be reworded without breaking a script.
        row.insert(QStringLiteral("kind"), historyKindName(event.kind));
        row.insert(QStringLiteral("value"), qint64(event.value));
        row.insert(QStringLiteral("detail"), textOrNull(event.detail));
        row.insert(QStringLiteral("program"), textOrNull(event.program));
        row.insert(QStringLiteral("name"), textOrNull(event.name));
        // The key below exists only in rows of these two kinds; the keys above are in every row.
        row.insert(QStringLiteral("address"), textOrNull(event.address));
        // The night watch's judgement by the name its other outputs use.
        if (event.kind == HistoryKind::Problem || event.kind == HistoryKind::ProblemEnded)
            row.insert(QStringLiteral("judgement"), historyProblemName(event.value));
        events.append(row);
    }

    QJsonArray days;
    for (const DaySummary &day : reading.days) {
        QJsonObject row;
        row.insert(QStringLiteral("day"), day.day.toString(Qt::ISODate));
        row.insert(QStringLiteral("openedAt"), timeOrNull(day.openedAt));
        row.insert(QStringLiteral("closedAt"), timeOrNull(day.closedAt));
        row.insert(QStringLiteral("scheduledClose"),
                   day.scheduledClose ? QJsonValue(clockText(*day.scheduledClose))
                                      : QJsonValue(QJsonValue::Null));
        row.insert(QStringLiteral("lateClose"), day.lateClose);
        row.insert(QStringLiteral("neverClosed"), day.neverClosed);
        row.insert(QStringLiteral("noData"), day.noData);
        days.append(row);
    }

    QJsonObject object;
    object.insert(QStringLiteral("controller"), controller);
    // The moment that --since came to, not the text the user gave: "7d" is written as a date and
    // time.
    object.insert(QStringLiteral("since"),
                  isoWithOffset(QDateTime::fromMSecsSinceEpoch(reading.fromMs, zone)));
    object.insert(QStringLiteral("events"), events);
    object.insert(QStringLiteral("days"), days);
    // Only says that the reading was cut. The last event alone does not show it, since --kind may
    // have filtered out what came after.
    object.insert(QStringLiteral("truncated"), reading.cutMs.has_value());
    return jsonLine(QJsonDocument(object));
}

Outcome unreadable(const HistoryStore &store)
{
    // The store's own sentence names the file and never passes on SQLite's
    // words ("database is locked").
    if (!store.problem().isEmpty())
        return Outcome::failure(ExitCode::Failed, store.problem());
    return Outcome::failure(ExitCode::Failed, QStringLiteral("The history %1 cannot be read.")
                                                  .arg(QDir::toNativeSeparators(store.path())));
}

// Used both when there is no database file and when the store holds no controller, so a script
// sees the same exit code for either.
Outcome nothingRecorded()
{
    return Outcome::failure(ExitCode::NotFound, QStringLiteral("Nothing has been recorded yet."));
}

} // namespace

std::optional<HistorySince> parseHistorySince(const QString &text)
{
    // At most seven digits, so toInt() cannot overflow, and no leading zero, which rules out "0d"
    // and "007d".
    static const QRegularExpression span(QStringLiteral("^([1-9][0-9]{0,6})([dh])$"));
    static const QRegularExpression date(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (const QRegularExpressionMatch match = span.match(text); match.hasMatch()) {
        HistorySince since;
        since.count = match.captured(1).toInt();
        const bool days = match.captured(2) == QLatin1String("d");
        since.unit = days ? HistorySince::Unit::Days : HistorySince::Unit::Hours;
        // Nothing older is kept anyway.
        const int longest = HistorySettings::LargestKeepDays * (days ? 1 : 24);
        if (since.count > longest)
            return std::nullopt;
        return since;
    }
    if (date.match(text).hasMatch()) {
        HistorySince since;
        since.unit = HistorySince::Unit::Date;
        // The pattern looks only at digits and dashes. "2026-02-30" passes it and is refused here,
        // as no such day exists.
        since.date = QDate::fromString(text, Qt::ISODate);
        if (!since.date.isValid())
            return std::nullopt;
        return since;
    }
    return std::nullopt;
}

// Days and hours are counted back from nowMs in fixed lengths, so "1d" is 24 hours and not the
// same clock time yesterday when the clocks changed in between. A date needs `zone` to know when
// it began, and must be valid, as parseHistorySince() makes sure.
qint64 historySinceMs(const HistorySince &since, qint64 nowMs, const QTimeZone &zone)
{
    switch (since.unit) {
    case HistorySince::Unit::Days:
        return nowMs - since.count * DayMs;
    case HistorySince::Unit::Hours:
        return nowMs - since.count * HourMs;
    case HistorySince::Unit::Date:
        break;
    }
    // If the clocks jump from 00:00 to 01:00 that night, the first attempt is invalid and the
    // loop's first step gives 01:00.
    QDateTime midnight(since.date, QTime(0, 0), zone);
    // Where a clock change skips midnight, the day begins when it does.
    for (int hour = 1; !midnight.isValid() && hour < 24; ++hour)
        midnight = QDateTime(since.date, QTime(hour, 0), zone);
    return midnight.toMSecsSinceEpoch();
}

// The order of the steps decides which failure is told: a bad --since is refused before the store
// is touched, and nothing is printed in part, because each failed read ends the run before any
// output is built.
Outcome historyCommand(const Invocation &invocation, const QString &dataFolder, qint64 nowMs,
                       const QTimeZone &zone, const QStringList &vouched, int lateMinutes)
{
    const std::optional<HistorySince> since =
        parseHistorySince(invocation.since.isEmpty() ? DefaultSince : invocation.since);
    if (!since)
        return Outcome::failure(ExitCode::Usage, historySinceRefusal());
    Reading reading;
    reading.fromMs = historySinceMs(*since, nowMs, zone);
    // Only a date can lead here, since spans count backwards. Today's date passes, as its midnight
    // is already behind nowMs.
    if (reading.fromMs > nowMs)
        return Outcome::failure(ExitCode::Usage,
                                QStringLiteral("--since names a day that has not begun yet."));

    const QString path = historyDatabasePath(dataFolder);
    // Reading never starts a database: opening one creates it.
    const QFileInfo file(path);
    // exists() follows a link and is false when the target is gone. Such a link is not taken for a
    // history that was never begun.
    if (!file.exists() && !file.isSymLink())
        return nothingRecorded();
    // Nor does it move a damaged one aside: reading says so and leaves it.
    HistoryStore store(HistoryStore::DefaultBusyTimeoutMs, HistoryStore::Damage::Leave);
    if (store.open(path) != HistoryStore::Status::Ok)
        return unreadable(store);
    const std::optional<Found> found = findController(store, invocation.controller, vouched);
    if (!found)
        return unreadable(store);
    if (found->nothingRecorded)
        return nothingRecorded();
    if (!found->controller)
        return Outcome::failure(ExitCode::NotFound, found->refusal);
    reading.coop = *found->controller;
    // Refers into reading.coop, so that must not be assigned again while `mac` is in use.
    const QString &mac = reading.coop.mac;

    // The days are summed up whole, so that the first one sees its morning
    // even when --since begins in its evening.
    const QDate firstDay = QDateTime::fromMSecsSinceEpoch(reading.fromMs, zone).date();
    // With "6h" given at 20:00, fromMs is 14:00 and daysFromMs is 00:00 of the same day. The min()
    // makes sure that the query never starts later than the events the user asked for.
    const qint64 daysFromMs = std::min(
        reading.fromMs, historySinceMs({HistorySince::Unit::Date, 0, firstDay}, nowMs, zone));
    HistoryQuery query;
    query.mac = mac;
    query.fromMs = daysFromMs;
    // The extra row is never shown; getting it proves that the reading was cut.
    query.limit = HistoryReadLimit + 1;
    QList<HistoryEvent> rows;
    if (store.events(query, &rows) != HistoryStore::Status::Ok)
        return unreadable(store);
    // The rows must come oldest first for this to hold. If the limit were 3 and the rows had the
    // times 10, 20, 30 and 30, cutMs would be 30 and the rows at 10 and 20 would stay.
    if (rows.size() > HistoryReadLimit) {
        reading.cutMs = rows[HistoryReadLimit].atMs;
        // Rows of that same moment may lie on both sides of the bound: none
        // of them is shown, so that what is shown is whole.
        while (!rows.isEmpty() && rows.last().atMs >= *reading.cutMs)
            rows.removeLast();
    }
    // After a cut the days end there too, or the unread days would be summed up as if nothing had
    // happened on them. Without one they end at nowMs, even if a row carries a later time.
    const qint64 endMs = reading.cutMs ? std::min(*reading.cutMs, nowMs) : nowMs;

    QList<HistoryEvent> before;
    // What held when the first day began is not in the rows, which tell only of events from
    // daysFromMs on.
    if (store.stateBefore(mac, daysFromMs, &before) != HistoryStore::Status::Ok)
        return unreadable(store);
    QList<HistoryRun> runs;
    // Asked for up to endMs, so that the runs cover the same span as the days built from them.
    if (store.runs(daysFromMs, endMs, &runs) != HistoryStore::Status::Ok)
        return unreadable(store);
    store.close();

    QList<HistoryEvent> timelineRows;
    const QList<HistoryKind> &kinds = invocation.kinds;
    // Each row is tested for two uses. The timeline takes every kind from the start of the first
    // day; the shown events begin at fromMs and keep to the chosen kinds, where an empty list
    // means all. With fromMs at 14:00, a door opened at 08:00 counts for its day but is not
    // listed.
    for (const HistoryEvent &event : std::as_const(rows)) {
        if (event.atMs < endMs)
            timelineRows.append(event);
        if (event.atMs >= reading.fromMs && (kinds.isEmpty() || kinds.contains(event.kind)))
            reading.events.append(event);
    }
    reading.days =
        buildTimeline(before, timelineRows, runs, daysFromMs, endMs, endMs, zone, lateMinutes).days;

    // Tested before json, so CSV wins if both are set. The note about a cut goes out as a warning,
    // since a line of prose in the output would be read as a row. The days are not part of this
    // format.
    if (invocation.csv) {
        Outcome outcome = Outcome::success(QString::fromUtf8(historyCsv(reading.events)));
        if (reading.cutMs)
            outcome.warnings.append(cutNote(reading, zone));
        return outcome;
    }
    return Outcome::success(invocation.json ? historyJson(reading, zone)
                                            : historyText(reading, zone));
}

// One unknown name refuses the whole list, so a typing error cannot quietly leave a kind out of
// the result.
std::optional<QList<HistoryKind>> parseHistoryKinds(const QString &text)
{
    QList<HistoryKind> kinds;
    for (const QString &name : text.split(QLatin1Char(','))) {
        // Has no value until historyKindFromName() succeeds, and is not read before that.
        HistoryKind kind;
        if (!historyKindFromName(name, &kind))
            return std::nullopt;
        // A kind given twice is kept once: "door,left,door" gives door and left.
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    return kinds;
}

// Built from historyKinds(), so the list of names needs no change here when that one grows.
QString historyKindsRefusal()
{
    QStringList names;
    for (const HistoryKind kind : historyKinds())
        names.append(historyKindName(kind));
    return QStringLiteral("--kind takes kinds of event separated by commas: %1")
        .arg(names.join(QStringLiteral(", ")));
}

QString historySinceRefusal()
{
    // The three examples are the forms parseHistorySince() takes; a change there has to be made
    // here too.
    return QStringLiteral("--since takes days (7d), hours (24h) or a local date (2026-12-01), "
                          "at most 100 years back");
}

HistoryCommand::HistoryCommand(Invocation invocation, QList<QByteArray> bridgeControllers,
                               int lateMinutes, Done done, QObject *parent)
    : Command(parent), m_invocation(std::move(invocation)),
      m_bridgeControllers(std::move(bridgeControllers)), m_lateMinutes(lateMinutes),
      m_done(std::move(done))
{}

QStringList vouchedControllers(const QString &dataFolder,
                               const QList<QByteArray> &bridgeControllers)
{
    // A known-controllers file that cannot be read vouches for nothing; the
    // history is read all the same.
    KnownControllers known(dataFolder);
    // Loaded before refresh(), which is handed these controllers by pointer.
    known.reload();
    VouchedControllers vouched;
    vouched.refresh(dataFolder, &known, bridgeControllers);
    QStringList macs;
    for (const QByteArray &mac : vouched.macs())
        macs.append(QString::fromLatin1(mac));
    // Sorted so that the order given to the lookup depends on the MACs alone.
    macs.sort();
    return macs;
}

// The whole command runs inside this call, so m_done is called before start() returns. The history
// and the vouched MACs are read from the same data folder.
void HistoryCommand::start()
{
    const QString dataFolder = dataFolderLocation();
    m_done(historyCommand(m_invocation, dataFolder, QDateTime::currentMSecsSinceEpoch(),
                          QTimeZone::systemTimeZone(),
                          vouchedControllers(dataFolder, m_bridgeControllers), m_lateMinutes));
}
