#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// One scheduled relay event of a controller, as its event records describe it.
struct SRelayEvent
{
    std::int32_t hour;
    std::int32_t min;
    std::int32_t duration;
    std::int32_t relaynum;
    std::int32_t offset_from_sunrise;
    std::int32_t offset_from_sunset;
    std::int32_t actual_on_hour;
    std::int32_t actual_on_min;
    std::int32_t off_when_door_shut;
};

// A controller reports at most ten events, numbered 1 to 10.
inline constexpr int RelayEventCount = 10;

// The relays whose events open and close the door.
inline constexpr std::int32_t DoorOpeningRelay = 5;
inline constexpr std::int32_t DoorClosingRelay = 6;

// Where the door's actual opening and closing times go.
struct DoorTimes
{
    std::int32_t &openHour;
    std::int32_t &openMinute;
    std::int32_t &closeHour;
    std::int32_t &closeMinute;
};

// Which of the door's times an event record set.
struct DoorTimesSet
{
    bool opening = false;
    bool closing = false;
};

// Applies one event record ("relayevent2,relaynum=6,actual_on_hour=19,...")
// to `events`. Tokens are split at commas and trimmed of bytes up to 0x20;
// "relayeventN" selects event N (1..10) for the tokens after it; keys are
// matched case-sensitively at the start of a token. The actual switching time
// of an event whose relay is, at that moment, the door's opening or closing
// relay also goes to `door`.
DoorTimesSet parseEventRecord(QByteArrayView text, SRelayEvent (&events)[RelayEventCount],
                              DoorTimes door);

// The number at the start of `text` as the C library's atol reads it
// (leading white space, optional sign, digits up to the first other
// character; none gives 0), as a signed 32-bit value.
std::int32_t atolValue(QByteArrayView text);

// "07:05 PM": hour 0 shows as 00 AM, 12 as 12 PM, 13..23 as 01..11 PM.
QByteArray twelveHourTime(std::int32_t hour, std::int32_t minute);

// "01 Days 01 Hours 01 Mins 01 Secs"; the day count widens past two digits.
QByteArray upTimeText(std::uint32_t seconds);
