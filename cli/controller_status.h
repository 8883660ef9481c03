#pragma once

#include "link/event_records.h"
#include "link/reply_parser.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What a controller has reported since it was signed in to: each field is
// empty until its reply arrives.
struct ControllerStatus
{
    std::optional<std::uint8_t> door;
    std::optional<bool> relay1;
    std::optional<bool> relay2;
    std::optional<bool> led;
    std::optional<QString> firmware;
    // The door's opening and closing times as 12-hour text, taken when the
    // version arrives, from the event records before it.
    std::optional<QString> doorOpens;
    std::optional<QString> doorCloses;
    std::optional<std::uint32_t> upTimeSeconds;

    bool complete() const { return missing().isEmpty(); }
    // The fields still empty, in words ("relay 2", "up time").
    QStringList missing() const;
};

// Gathers the replies of the controller in focus the way the Control tab
// takes them: a door state outside 0..3 changes nothing, the door times are
// shown with the version.
class StatusCollector
{
public:
    void apply(const Reply &reply);
    const ControllerStatus &status() const { return m_status; }

private:
    ControllerStatus m_status;
    SRelayEvent m_events[RelayEventCount] = {};
    std::int32_t m_openHour = 0;
    std::int32_t m_openMinute = 0;
    std::int32_t m_closeHour = 0;
    std::int32_t m_closeMinute = 0;
};
