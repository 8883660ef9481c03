#pragma once

#include <QDate>
#include <QTimeZone>

// Sunrise and sunset of one day at one place, in minutes after local
// midnight (0..1439), by NOAA's solar calculator equations: the sun's upper
// limb on the horizon with standard refraction (zenith 90.833 degrees), each
// time refined once at its own moment. Accurate to about a minute between
// the polar circles.
struct SunTimes
{
    enum class Day
    {
        Normal,
        // The sun stays below the horizon: sunrise and sunset both fall on
        // solar noon, so a schedule keeps a door shut all day.
        PolarNight,
        // The sun stays above the horizon: sunrise and sunset both fall on
        // solar midnight.
        MidnightSun,
    };

    int sunrise = 0;
    int sunset = 0;
    Day day = Day::Normal;
};

// Latitude and longitude in degrees, north and east positive. The local time
// is the zone's offset at noon of `date`.
SunTimes sunTimes(QDate date, double latitude, double longitude, const QTimeZone &zone);
