/*
 * Works out when each configured relay event happens on one day and writes it as a text record.
 * scheduleFor fixes the date and the sun times first, then gives each event a base and an actual
 * minute; eventRecord splits those into hours and minutes.
 */
#include "sim/event_schedule.h"

#include <QDateTime>

DaySchedule scheduleFor(const QList<RelayEventConfig> &events, const PlaceConfig &place)
{
    DaySchedule day;
    // The date is the zone's, not UTC's: at 23:30 UTC it is already tomorrow in UTC+01:00.
    day.date = place.date.isValid() ? place.date
                                    : QDateTime::currentDateTimeUtc().toTimeZone(place.zone).date();
    day.sun = sunTimes(day.date, place.latitude, place.longitude, place.zone);
    for (const RelayEventConfig &config : events) {
        ScheduledEvent event{config, 0, 0};
        switch (config.anchor) {
        case EventAnchor::ClockTime:
            event.baseMinute = config.minutes;
            event.actualMinute = config.minutes;
            break;
        case EventAnchor::Sunrise:
        case EventAnchor::Sunset:
            event.baseMinute =
                config.anchor == EventAnchor::Sunrise ? day.sun.sunrise : day.sun.sunset;
            // In C++ % keeps the sign, hence the second step: sunrise at 10 with offset -30 gives
            // -20, then 1420, which is 23:40.
            event.actualMinute = ((event.baseMinute + config.minutes) % 1440 + 1440) % 1440;
            break;
        }
        day.events.append(event);
    }
    return day;
}

QByteArray eventRecord(int number, const ScheduledEvent &event)
{
    const RelayEventConfig &config = event.config;
    // Only the anchor's own offset is filled in; a clock event reports 0 for both.
    const int fromSunrise = config.anchor == EventAnchor::Sunrise ? config.minutes : 0;
    const int fromSunset = config.anchor == EventAnchor::Sunset ? config.minutes : 0;
    return QByteArrayLiteral("relayevent") + QByteArray::number(number) +
           ",hour=" + QByteArray::number(event.baseMinute / 60) +
           ",min=" + QByteArray::number(event.baseMinute % 60) +
           ",duration=" + QByteArray::number(config.durationMinutes) +
           ",relaynum=" + QByteArray::number(config.relay) +
           ",offset_from_sunrise=" + QByteArray::number(fromSunrise) +
           ",offset_from_sunset=" + QByteArray::number(fromSunset) +
           ",actual_on_hour=" + QByteArray::number(event.actualMinute / 60) +
           ",actual_on_min=" + QByteArray::number(event.actualMinute % 60) +
           ",off_when_door_shut=" + QByteArray::number(config.offWhenDoorShut ? 1 : 0);
}
