#pragma once

#include "link/event_records.h"
#include "link/reply_parser.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What the controller in focus has reported since it was picked: each field
// is empty until its reply arrives.
struct ControllerStatus
{
    std::optional<std::uint8_t> door;
    std::optional<bool> relay1;
    std::optional<bool> relay2;
    std::optional<bool> led;
    std::optional<QString> firmware;
    // The door's opening and closing times as the Control tab shows them
    // (12-hour text), taken when the version arrives, from the event records
    // before it.
    std::optional<QString> doorOpens;
    std::optional<QString> doorCloses;
    // The same on the 24-hour clock, "21:04"; left empty by a version that
    // follows an hour or minute no clock shows.
    std::optional<QString> doorOpensAt;
    std::optional<QString> doorClosesAt;
    std::optional<std::uint32_t> upTimeSeconds;

    // When each field was last reported, in milliseconds since the epoch
    // (UTC); 0 while it never was. The door times arrive with the firmware.
    struct ReportedAt
    {
        qint64 door = 0;
        qint64 relay1 = 0;
        qint64 relay2 = 0;
        qint64 led = 0;
        qint64 firmware = 0;
        qint64 upTime = 0;
    } reportedAt;

    bool complete() const { return missing().isEmpty(); }
    // The fields still empty, in words ("relay 2", "up time").
    QStringList missing() const;
};

// The replies of the controller in focus, one call per reply, as the
// routing hands them on. The arguments are what the reply carried: a state
// byte, a NUL-terminated text, or the four little-endian up-time bytes,
// whose length the parser has checked.
class FocusReplies
{
public:
    virtual ~FocusReplies() = default;
    virtual void doorStateReported(char state) = 0;
    virtual void ledStateReported(char on) = 0;
    virtual void relay1StateReported(char on) = 0;
    virtual void relay2StateReported(char on) = 0;
    virtual void versionReported(const char *text) = 0;
    virtual void eventRecordReported(const char *text) = 0;
    virtual void upTimeReported(const std::uint8_t *bytes) = 0;
};

// Hands a state, version, event-record or up-time reply to `to`; discovery
// and token replies are not the controller's status and go nowhere.
void routeFocusReply(const Reply &reply, FocusReplies &to);

// The model of the controller in focus, kept the way the Control tab shows
// it: a door state outside 0..3 changes nothing, relays and the LED are on
// for any byte but 0, the door times show with the version. Every front end
// keeps its copy through the same calls.
class StatusCollector : public FocusReplies
{
public:
    // Routes one reply to the calls below.
    void apply(const Reply &reply) { routeFocusReply(reply, *this); }

    // False for a door state the Control tab does not show.
    bool reportDoor(std::uint8_t state);
    void reportRelay1(bool on);
    void reportRelay2(bool on);
    void reportLed(bool on);
    // Which door times the record set; they show with the next version.
    DoorTimesSet reportEventRecord(QByteArrayView text);
    void reportVersion(QByteArrayView text);
    void reportUpTime(std::uint32_t seconds);

    // Another controller is in focus: what the last one reported and its
    // door times are forgotten; the event table stays as it is, since the
    // next records overwrite it event by event.
    void focusChanged();

    const ControllerStatus &status() const { return m_status; }

    // The schedule as the event records tell it, and the door's times.
    SRelayEvent events[RelayEventCount] = {};
    std::int32_t openHour = 0;
    std::int32_t openMinute = 0;
    std::int32_t closeHour = 0;
    std::int32_t closeMinute = 0;

    void doorStateReported(char state) override { reportDoor(std::uint8_t(state)); }
    void ledStateReported(char on) override { reportLed(on != 0); }
    void relay1StateReported(char on) override { reportRelay1(on != 0); }
    void relay2StateReported(char on) override { reportRelay2(on != 0); }
    void versionReported(const char *text) override { reportVersion(QByteArrayView(text)); }
    void eventRecordReported(const char *text) override { reportEventRecord(QByteArrayView(text)); }
    void upTimeReported(const std::uint8_t *bytes) override { reportUpTime(littleEndian32(bytes)); }

private:
    ControllerStatus m_status;
};
