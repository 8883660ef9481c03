#pragma once

#include <QDateTime>
#include <QString>
#include <QTime>

#include <chrono>
#include <cstdint>
#include <optional>

// How every screen, notification, log line and output of ours says a time:
// times of day on the 24-hour clock, durations of an hour or more in hours
// and minutes. The Control tab's door times and up time keep the forms the
// controllers' own pages use (link/event_records.h) and do not come here.

// "21:04"; empty for an invalid time.
QString clockText(QTime time);
// "21:04:05"; empty for an invalid time.
QString clockTextWithSeconds(QTime time);
// A time of day as a controller reports it, "06:05"; nothing for an hour
// outside 0..23 or a minute outside 0..59, which no clock shows.
std::optional<QString> clockText(std::int32_t hour, std::int32_t minute);
// "2024-06-03 21:04" in the time's own zone; empty for an invalid one.
QString dateClockText(const QDateTime &at);
// "2024-06-03 21:04:05".
QString dateClockTextWithSeconds(const QDateTime &at);

// What a duration under an hour is said in; an hour or more is always
// "2 h 5 min".
enum class ShortDuration
{
    Seconds,        // "40 s", "2.5 s"
    SecondsInWords, // "40 seconds", "1 second"
    Minutes,        // "40 min"
    MinutesInWords, // "40 minutes", "1 minute"
};
// Under an hour in `unit`, minutes counting whole ones only; from an hour on
// "1 h", "2 h 5 min", "50 h 3 min": whole minutes, none said when there are
// none, and no days, so that durations compare at a glance. A negative
// duration says 0.
QString durationText(std::chrono::milliseconds duration, ShortDuration unit);
