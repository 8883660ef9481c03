/*
 * Folds replies one at a time into a status whose empty fields tell what is still awaited. Event
 * records first go into the collector's own table and clock numbers, which reach the status only
 * with a version reply, so a record that comes after the version waits for the next one.
 */
#include "cli/controller_status.h"

#include "cli/state_text.h"

QStringList ControllerStatus::missing() const
{
    // The door times are not listed, as they are set together with the firmware; complete() rests
    // on this list.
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

void StatusCollector::apply(const Reply &reply)
{
    switch (reply.code) {
    case ReplyCode::DoorState:
        if (doorStateText(reply.value))
            m_status.door = reply.value;
        break;
    case ReplyCode::Relay1State:
        // A reply of 0 still fills the field, with false: missing() tests presence, not the value.
        m_status.relay1 = reply.value != 0;
        break;
    case ReplyCode::Relay2State:
        m_status.relay2 = reply.value != 0;
        break;
    case ReplyCode::LedState:
        m_status.led = reply.value != 0;
        break;
    case ReplyCode::EventRecord:
        parseEventRecord(reply.text, m_events,
                         {m_openHour, m_openMinute, m_closeHour, m_closeMinute});
        break;
    case ReplyCode::Version:
        m_status.firmware = QString::fromLocal8Bit(reply.text);
        m_status.doorOpens = QString::fromLatin1(twelveHourTime(m_openHour, m_openMinute));
        m_status.doorCloses = QString::fromLatin1(twelveHourTime(m_closeHour, m_closeMinute));
        break;
    case ReplyCode::UpTime:
        m_status.upTimeSeconds = reply.seconds;
        break;
    case ReplyCode::Discovery:
    case ReplyCode::Token:
        break;
    }
}
