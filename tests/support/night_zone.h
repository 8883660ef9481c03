#pragma once

// A farm whose local time is the middle of the night now: its doors are
// closed by their schedule, neither late nor due to open, so that a window
// made inside a test finds nothing the test did not cause.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

inline QTimeZone zoneWhereItIsNight()
{
    constexpr int Day = 24 * 3600;
    const int utcSeconds = QDateTime::currentDateTimeUtc().time().msecsSinceStartOfDay() / 1000;
    // About 02:00 there, in whole hours (a zone a program can name as
    // "UTC+05:00"), within the offsets a zone can have.
    int offset = (2 * 3600 - utcSeconds) % Day;
    offset = (offset / 3600) * 3600;
    if (offset > Day / 2)
        offset -= Day;
    if (offset <= -Day / 2)
        offset += Day;
    return QTimeZone(offset);
}

// "UTC+05:00", "UTC-03:00": the zone's name for the simulator.
inline QString offsetZoneName(const QTimeZone &zone)
{
    const int offset = zone.offsetFromUtc(QDateTime::currentDateTimeUtc());
    const int minutes = qAbs(offset) / 60;
    return QStringLiteral("UTC%1%2:%3")
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
