#pragma once

#include "core/watch/sun_times.h"
#include "sim/sim_config.h"

#include <QByteArray>
#include <QDate>
#include <QList>

// One relay event worked out for one day.
struct ScheduledEvent
{
    RelayEventConfig config;
    // The time the event is tied to: its clock time, or the day's sunrise or
    // sunset. Minutes after midnight.
    int baseMinute = 0;
    // When it switches that day: the base moved by the offset, wrapped into
    // the day.
    int actualMinute = 0;
};

struct DaySchedule
{
    QDate date;
    SunTimes sun;
    QList<ScheduledEvent> events;
};

// The schedule of `events` on the place's date (today in its zone when the
// place names none).
DaySchedule scheduleFor(const QList<RelayEventConfig> &events, const PlaceConfig &place);

// The event record a controller reports for event `number` (1..10):
//   relayeventN,hour=..,min=..,duration=..,relaynum=..,offset_from_sunrise=..,
//   offset_from_sunset=..,actual_on_hour=..,actual_on_min=..,off_when_door_shut=..
// hour and min are the base time; relaynum comes before the actual time,
// which is what lets a reader route the door's times as it reads them.
QByteArray eventRecord(int number, const ScheduledEvent &event);
