#pragma once

#include "link/coop_info.h"

#include <QByteArray>
#include <QDate>
#include <QHostAddress>
#include <QList>
#include <QTimeZone>

#include <array>
#include <chrono>
#include <cstdint>

// What a simulated controller's schedule switches, and when.
enum class EventAnchor
{
    ClockTime, // a fixed time of day
    Sunrise,
    Sunset,
};

struct RelayEventConfig
{
    // 1 and 2 are the two relays; 5 opens the door and 6 closes it.
    int relay = 1;
    EventAnchor anchor = EventAnchor::ClockTime;
    // ClockTime: minutes after midnight. Sunrise, Sunset: minutes after the
    // sun event (negative: before it).
    int minutes = 0;
    int durationMinutes = 0;
    bool offWhenDoorShut = false;
};

// A controller reports at most this many events (the program keeps ten).
inline constexpr int MaxRelayEvents = 10;

// Texts travel as NUL-terminated 8-bit text of at most 79 bytes.
inline constexpr qsizetype MaxControllerText = 79;

struct ControllerConfig
{
    QByteArray name;
    QHostAddress address;
    std::array<std::uint8_t, 6> mac{};
    QByteArray username;
    QByteArray password;
    std::uint8_t door = DoorClosed;
    bool led = false;
    bool relay1 = false;
    bool relay2 = false;
    QByteArray firmware;
    // The up time reported before the first reboot starts counting here.
    std::uint32_t upTimeAtStart = 0;
    // False for a controller that answers discovery only when addressed
    // directly, such as the built-in access point on a subnet of its own.
    bool answersBroadcast = true;
    // Stops answering this long after start (whole seconds in the files and
    // options); 0 never.
    std::chrono::milliseconds silentAfter{0};
    QList<RelayEventConfig> events;

    // Faults on purpose, each off unless asked for.
    // Each sign-in makes the tokens handed out before it unknown.
    bool oneToken = false;
    // A door command starts the door moving and it stays there; the next
    // door command frees it, and that move completes as usual.
    bool doorSticks = false;
    // Door commands are heard and not carried out; status still answers.
    bool doorIgnoresCommands = false;
    // Restarts on its own this long after start (0 never): silent for the
    // reboot time, then up from zero with every token forgotten, as after a
    // power cut. With `restartRepeats`, again that long after each restart.
    std::chrono::milliseconds restartAfter{0};
    bool restartRepeats = false;
    // Its clock is this many hours off: every time in its schedule moves.
    int scheduleShiftHours = 0;
};

// The farthest a schedule may be shifted, either way.
inline constexpr int MaxScheduleShiftHours = 23;
// The longest wait before a restart on its own: a day.
inline constexpr qint64 MaxRestartAfterMs = 86400000;

// Where and when the sun is calculated for the schedule.
struct PlaceConfig
{
    // Degrees; north and east positive.
    double latitude = 51.4769;
    double longitude = -0.0005;
    QTimeZone zone = QTimeZone::systemTimeZone();
    // A null date means the current date in `zone`, taken at each report.
    QDate date;
};

struct SimulatorConfig
{
    QByteArray sharedKey;
    // Requests arrive on one socket; broadcasts need the wildcard address.
    QHostAddress listenAddress = QHostAddress::AnyIPv4;
    quint16 listenPort = 4444; // 0: any free port (tests)
    quint16 replyPort = 4444;
    bool statusPages = true;
    quint16 httpPort = 8080; // 0: any free port (tests)
    PlaceConfig place;
    std::chrono::milliseconds doorTravel{3000};
    std::chrono::milliseconds rebootTime{5000};
    // Misbehaviour on purpose. Shares are 0..1 of the reply datagrams;
    // the choice of which ones is drawn from `seed`, so runs repeat.
    quint64 seed = 1;
    double dropShare = 0.0;
    double malformedShare = 0.0;
    std::chrono::milliseconds silentAfter{0}; // every controller; 0 never
    QList<ControllerConfig> controllers;
};

// What a controller is unless told otherwise.
inline constexpr char DefaultFirmware[] = "roostwick-sim 1.0";
inline constexpr char DefaultUsername[] = "admin";

// Controller `number` (from 1) with the defaults: named "Coop N", MAC
// 02-52-57-00-HH-LL (a locally administered address, HHLL = N), user name
// admin, the default firmware and schedule, everything off and the door
// closed. No address and no password.
ControllerConfig defaultController(int number);

// "02-52-57-00-00-01", as the program names credentials files.
QByteArray macText(const std::array<std::uint8_t, 6> &mac);

// The default schedule of a generated controller: the door opens 15 minutes
// after sunrise and closes 30 minutes after sunset; relay 1 (a light) comes
// on 30 minutes before sunset for two hours and goes off when the door
// shuts; relay 2 runs from 06:00 for an hour.
QList<RelayEventConfig> defaultSchedule();
