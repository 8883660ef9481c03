/*
 * Builds up the model of one controller from its replies. apply() passes a reply to
 * routeFocusReply(), which picks the call for its code, and the StatusCollector stores the value
 * with the time it came. Event records have to come before the version: they set the door's hours
 * and minutes, which reportVersion() then copies into the status as text.
 */
#include "core/session/controller_status.h"

#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"

#include <QDateTime>

namespace {

qint64 now()
{
    // The epoch clock alone: the local time would read the time zone file.
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

QStringList ControllerStatus::missing() const
{
    // Each test asks whether a value was reported, not what it is: a relay reported as off is not
    // missing. The door times are not listed, as they come with the firmware.
    QStringList words;
    if (!door)
        words.append(QStringLiteral("door"));
    if (!relay1)
        words.append(QStringLiteral("relay 1"));
    if (!relay2)
        words.append(QStringLiteral("relay 2"));
    if (!led)
        words.append(QStringLiteral("LED"));
    if (!firmware)
        words.append(QStringLiteral("firmware"));
    if (!upTimeSeconds)
        words.append(QStringLiteral("up time"));
    return words;
}

void routeFocusReply(const Reply &reply, FocusReplies &to)
{
    switch (reply.code) {
    case ReplyCode::DoorState:
        to.doorStateReported(static_cast<char>(reply.value));
        break;
    case ReplyCode::LedState:
        to.ledStateReported(static_cast<char>(reply.value));
        break;
    case ReplyCode::Relay1State:
        to.relay1StateReported(static_cast<char>(reply.value));
        break;
    case ReplyCode::Relay2State:
        to.relay2StateReported(static_cast<char>(reply.value));
        break;
    case ReplyCode::Version:
        to.versionReported(reply.text.constData());
        break;
    case ReplyCode::EventRecord:
        to.eventRecordReported(reply.text.constData());
        break;
    case ReplyCode::UpTime: {
        // The parser has read all four bytes; they go on as they came.
        const std::uint8_t bytes[4] = {
            std::uint8_t(reply.seconds), std::uint8_t(reply.seconds >> 8),
            std::uint8_t(reply.seconds >> 16), std::uint8_t(reply.seconds >> 24)};
        to.upTimeReported(bytes);
        break;
    }
    case ReplyCode::Discovery:
    case ReplyCode::Token:
        break;
    }
}

bool StatusCollector::reportDoor(std::uint8_t state)
{
    // An unknown state leaves the last good one and its time as they were.
    if (!doorTexts(state))
        return false;
    m_status.door = state;
    m_status.reportedAt.door = now();
    return true;
}

void StatusCollector::reportRelay1(bool on)
{
    m_status.relay1 = on;
    m_status.reportedAt.relay1 = now();
}

void StatusCollector::reportRelay2(bool on)
{
    m_status.relay2 = on;
    m_status.reportedAt.relay2 = now();
}

void StatusCollector::reportLed(bool on)
{
    m_status.led = on;
    m_status.reportedAt.led = now();
}

DoorTimesSet StatusCollector::reportEventRecord(QByteArrayView text)
{
    // Changes the event table and the door times kept beside m_status, not m_status itself.
    return parseEventRecord(text, events, {openHour, openMinute, closeHour, closeMinute});
}

void StatusCollector::reportVersion(QByteArrayView text)
{
    m_status.firmware = QString::fromLocal8Bit(text);
    // Without an event record before it, the times are made from hour 0 and minute 0.
    m_status.doorOpens = QString::fromLatin1(twelveHourTime(openHour, openMinute));
    m_status.doorCloses = QString::fromLatin1(twelveHourTime(closeHour, closeMinute));
    m_status.doorOpensAt = clockText(openHour, openMinute);
    m_status.doorClosesAt = clockText(closeHour, closeMinute);
    m_status.reportedAt.firmware = now();
}

void StatusCollector::reportUpTime(std::uint32_t seconds)
{
    m_status.upTimeSeconds = seconds;
    m_status.reportedAt.upTime = now();
}

// Clearing the hours and minutes matters as much as the status: the next version would otherwise
// show the last controller's door times as the new one's.
void StatusCollector::focusChanged()
{
    m_status = {};
    openHour = 0;
    openMinute = 0;
    closeHour = 0;
    closeMinute = 0;
}
