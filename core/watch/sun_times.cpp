/*
 * Works out sunrise and sunset from a series in time for the sun's position. sunTimes() turns the
 * date into the Julian day of its midnight, sunEventUtc() gets the hour angle at which the sun
 * meets the horizon from solarPosition() and gives minutes after 00:00 UTC, and minuteOfDay()
 * brings the sum with the zone's offset back into one day.
 */
#include "core/watch/sun_times.h"

#include <QDateTime>

#include <cmath>
#include <numbers>

namespace {

constexpr double MinutesPerDay = 1440.0;

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

double degrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

// The sun's position terms at Julian century `t` (from J2000.0).
struct SolarPosition
{
    double declination;    // radians
    double equationOfTime; // minutes
};

SolarPosition solarPosition(double t)
{
    const double meanLongitude = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double meanAnomaly = radians(357.52911 + t * (35999.05029 - 0.0001537 * t));
    const double eccentricity = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double centre = std::sin(meanAnomaly) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                          std::sin(2 * meanAnomaly) * (0.019993 - 0.000101 * t) +
                          std::sin(3 * meanAnomaly) * 0.000289;
    const double omega = radians(125.04 - 1934.136 * t);
    const double apparentLongitude =
        radians(meanLongitude + centre - 0.00569 - 0.00478 * std::sin(omega));
    const double meanObliquity =
        23.0 + (26.0 + (21.448 - t * (46.8150 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
    const double obliquity = radians(meanObliquity + 0.00256 * std::cos(omega));

    const double l0 = radians(meanLongitude);
    const double y = std::pow(std::tan(obliquity / 2), 2);
    const double equation = y * std::sin(2 * l0) - 2 * eccentricity * std::sin(meanAnomaly) +
                            4 * eccentricity * y * std::sin(meanAnomaly) * std::cos(2 * l0) -
                            0.5 * y * y * std::sin(4 * l0) -
                            1.25 * eccentricity * eccentricity * std::sin(2 * meanAnomaly);
    // The equation comes out in radians; the sky turns one degree in four minutes of time, hence
    // the factor.
    return {std::asin(std::sin(obliquity) * std::sin(apparentLongitude)), 4 * degrees(equation)};
}

double julianCentury(double julianDay)
{
    return (julianDay - 2451545.0) / 36525.0;
}

struct SunEvent
{
    double minutesUtc; // after 00:00 UTC of the day
    SunTimes::Day day;
};

// When the sun rises (`rising`) or sets as seen from the place, on the day
// that starts at `midnightJulianDay`.
SunEvent sunEventUtc(bool rising, double midnightJulianDay, double latitude, double longitude)
{
    const auto at = [&](double julianDay) {
        const SolarPosition sun = solarPosition(julianCentury(julianDay));
        const double phi = radians(latitude);
        double cosHourAngle =
            std::cos(radians(90.833)) / (std::cos(phi) * std::cos(sun.declination)) -
            std::tan(phi) * std::tan(sun.declination);
        SunTimes::Day day = SunTimes::Day::Normal;
        // Clamping keeps acos() within its domain. At 1 the hour angle is 0 and both events fall
        // on solar noon; at -1 it is 180 degrees, 720 minutes either way, and both fall on solar
        // midnight.
        if (cosHourAngle > 1.0) {
            day = SunTimes::Day::PolarNight;
            cosHourAngle = 1.0;
        } else if (cosHourAngle < -1.0) {
            day = SunTimes::Day::MidnightSun;
            cosHourAngle = -1.0;
        }
        // Positive before noon. At longitude 15 with an hour angle of 90 and no equation of time,
        // rising gives 720 - 4 * (15 + 90) = 300, which is 05:00 UTC, and setting gives 720 - 4 *
        // (15 - 90) = 1020, which is 17:00 UTC.
        const double hourAngle = degrees(std::acos(cosHourAngle)) * (rising ? 1 : -1);
        return SunEvent{720.0 - 4.0 * (longitude + hourAngle) - sun.equationOfTime, day};
    };
    // A first estimate from the sun's position at noon, then the position at
    // that estimate.
    const SunEvent estimate = at(midnightJulianDay + 0.5);
    return at(midnightJulianDay + estimate.minutesUtc / MinutesPerDay);
}

int minuteOfDay(double minutes)
{
    const int rounded = int(std::lround(minutes));
    // The remainder of a negative number is negative in C++, so a day is added before the second
    // remainder: -30 gives 1410, and 1470 gives 30.
    return ((rounded % 1440) + 1440) % 1440;
}

} // namespace

SunTimes sunTimes(QDate date, double latitude, double longitude, const QTimeZone &zone)
{
    // QDate counts Julian days from noon; the day begins half a day earlier.
    const double midnight = double(date.toJulianDay()) - 0.5;
    const int offsetMinutes = zone.offsetFromUtc(QDateTime(date, QTime(12, 0), zone)) / 60;

    const SunEvent rise = sunEventUtc(true, midnight, latitude, longitude);
    const SunEvent set = sunEventUtc(false, midnight, latitude, longitude);
    SunTimes times;
    times.sunrise = minuteOfDay(rise.minutesUtc + offsetMinutes);
    times.sunset = minuteOfDay(set.minutesUtc + offsetMinutes);
    // The two events are worked out at different moments, so near the limit one may be Normal and
    // the other not: either is enough.
    times.day = rise.day != SunTimes::Day::Normal ? rise.day : set.day;
    return times;
}
