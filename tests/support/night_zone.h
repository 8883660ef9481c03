#pragma once

// A farm whose local time is the middle of the night now: its doors are
// closed by their schedule, neither late nor due to open, so that a window
// made inside a test finds nothing the test did not cause.

#include <QDateTime>
#include <QTimeZone>

inline QTimeZone zoneWhereItIsNight()
{
    constexpr int Day = 24 * 3600;
    const int utcSeconds = QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay() / 1000;
    // 02:00 there, within the offsets a zone can have.
    int offset = (2 * 3600 - utcSeconds) % Day;
    if (offset > Day / 2)
        offset -= Day;
    if (offset <= -Day / 2)
        offset += Day;
    return QTimeZone(offset);
}
