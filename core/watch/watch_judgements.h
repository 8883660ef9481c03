#pragma once

#include "core/session/command_target.h" // header only: no link to the session
#include "core/settings/settings.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>
#include <QTimeZone>

#include <cstdint>
#include <optional>

// What the night watch says of one controller: each judgement a pure
// function of what was seen of it and of the time now, so that the window,
// the bridge and the client say the same of the same door. Nothing here
// reads a clock or keeps a timer; the caller passes `now` and re-asks.

// The margins the judgements use; the defaults are the watch's.
struct WatchParameters
{
    // How long after the day's closing (opening) time the door may still be
    // open (closed).
    int lateMinutes = WatchSettings::DefaultLateMinutes;
    // How long a door may move, or a command wait for the state it asked.
    int travelSeconds = WatchSettings::DefaultTravelSeconds;
    // How far the door times may be from the place's sunrise and sunset.
    int scheduleToleranceMinutes = 90;
    // How long a watched controller may go unheard.
    int silentMinutes = 10;
    // Where the farm is (degrees, north and east positive); without both the
    // schedule is not held against the sun.
    std::optional<double> latitude;
    std::optional<double> longitude;
    // How long a restart nobody asked for stays said: a restart is a moment,
    // and the farmer should still read of it at dusk after a cut at noon.
    int restartShownHours = 24;
};

// The margins a front end's settings give.
WatchParameters watchParameters(const WatchSettings &settings);

enum class JudgementKind
{
    OpenLate,
    NotOpened,
    CommandNotCarriedOut,
    Stuck,
    Restarted,
    ScheduleOff,
    Silent,
};

// "open-late", "not-opened", "command-not-carried-out", "stuck",
// "restarted", "schedule-off", "silent": the names the bridge's attributes,
// the client's JSON and the history use.
QString judgementKindName(JudgementKind kind);
// The kind of such a name; false for anything else.
bool judgementKindFromName(const QString &name, JudgementKind *kind);
// "open late", "not opened", ...: the kind in words.
QString judgementKindWords(JudgementKind kind);
// Every kind, in the order above.
const QList<JudgementKind> &judgementKinds();

// A reported state (a door state, a relay or the LED on as 1, off as 0)
// and when it arrived.
struct StateReport
{
    QDateTime at;
    CommandTarget target = CommandTarget::Door;
    std::int32_t state = 0;
};

// A command that sets a state: sent by this program, or recorded in the
// door's history by another.
struct CommandSent
{
    QDateTime at;
    CommandTarget target = CommandTarget::Door;
    std::int32_t requested = 0;
};

// An up time a controller reported, in seconds.
struct UpTimeReport
{
    QDateTime at;
    std::uint32_t seconds = 0;
};

// Everything the judgements read of one controller. Lists in time order.
struct ControllerObservations
{
    // Already printable.
    QString name;
    // Door states as discovery and polling reported them (target Door), and
    // the relays' and the LED's as polling did.
    QList<StateReport> states;
    // The door's times of the day from the event records; invalid while
    // none was read (a controller seen only by discovery).
    QTime openingTime;
    QTime closingTime;
    // When the present door times were first read.
    QDateTime doorTimesSince;
    QList<UpTimeReport> upTimes;
    QList<CommandSent> commands;
    // Restarts this program (or another Roostwick program) sent.
    QList<QDateTime> restartsSent;
    // The last reply of any kind; invalid when never heard. It may come
    // from the door history, from before this program ran.
    QDateTime lastHeard;
    // Since when this program has watched it: a controller it never heard
    // is silent once that is long enough ago.
    QDateTime watchedSince;
};

// One judgement of one controller now. `holds` false with `since` valid: it
// held and has ended at `ended`; the sentence then says how it ended.
struct Judgement
{
    JudgementKind kind;
    bool holds = false;
    QDateTime since;
    QDateTime ended;
    QString sentence;
};

// Each returns its kind's latest episode at `now`, or nothing when there is
// none to say. `zone` is the farm's: its local days are the schedule's.
std::optional<Judgement> judgeOpenLate(const ControllerObservations &seen, const QDateTime &now,
                                       const QTimeZone &zone, const WatchParameters &parameters);
std::optional<Judgement> judgeNotOpened(const ControllerObservations &seen, const QDateTime &now,
                                        const QTimeZone &zone, const WatchParameters &parameters);
std::optional<Judgement> judgeCommandNotCarriedOut(const ControllerObservations &seen,
                                                   const QDateTime &now, const QTimeZone &zone,
                                                   const WatchParameters &parameters);
std::optional<Judgement> judgeStuck(const ControllerObservations &seen, const QDateTime &now,
                                    const QTimeZone &zone, const WatchParameters &parameters);
std::optional<Judgement> judgeRestarted(const ControllerObservations &seen, const QDateTime &now,
                                        const QTimeZone &zone, const WatchParameters &parameters);
std::optional<Judgement> judgeScheduleOff(const ControllerObservations &seen, const QDateTime &now,
                                          const QTimeZone &zone, const WatchParameters &parameters);
std::optional<Judgement> judgeSilent(const ControllerObservations &seen, const QDateTime &now,
                                     const QTimeZone &zone, const WatchParameters &parameters);

// All of the above, in the order of JudgementKind.
QList<Judgement> judgeController(const ControllerObservations &seen, const QDateTime &now,
                                 const QTimeZone &zone, const WatchParameters &parameters);

// The instants of the farm day `date`'s door times in `zone`. A closing
// time before the opening time is after midnight and counts for the
// evening of `date` (without an opening time, one before noon does); a time
// a clock change skips is the first one after.
QDateTime openingInstant(QDate date, QTime opening, const QTimeZone &zone);
QDateTime closingInstant(QDate date, QTime opening, QTime closing, const QTimeZone &zone);
