/*
 * Reads event records into numbers and formats clock times and durations for display.
 * parseEventRecord walks the tokens once, writes each value to the event selected last, and gets
 * every number from atolValue. Fields that a record does not name keep their earlier values, so an
 * event can be filled over several records, but the selection itself does not outlast a call.
 */
#include "link/event_records.h"

#include <climits>
#include <cstdio>

namespace {

// The casts matter where char is signed: bytes from 0x80 up would be negative there and be trimmed
// along with the control characters. A token with nothing else in it becomes an empty view.
QByteArrayView trimmed(QByteArrayView token)
{
    qsizetype begin = 0;
    qsizetype end = token.size();
    while (begin < end && static_cast<unsigned char>(token[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(token[end - 1]) <= 0x20)
        --end;
    return token.sliced(begin, end - begin);
}

// Spelled out instead of calling isspace, so the result does not depend on the locale and bytes
// from 0x80 up are never white space.
bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

} // namespace

std::int32_t atolValue(QByteArrayView text)
{
    qsizetype i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Saturates at the range of long as strtol does; the caller then keeps
    // the low 32 bits, as assigning a long to a 32-bit field does.
    const unsigned long long limit =
        negative ? static_cast<unsigned long long>(LONG_MAX) + 1 : LONG_MAX;
    unsigned long long magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = unsigned(text[i] - '0');
        // The test comes before the multiplication, so the product cannot overflow. Once magnitude
        // has reached limit, every further digit leaves it there.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    // Negating as unsigned is defined for every magnitude, including that of the lowest long. For
    // -5 the low 32 bits are 0xFFFFFFFB, which read back as -5.
    const unsigned long long bits = negative ? 0ull - magnitude : magnitude;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
}

DoorTimesSet parseEventRecord(QByteArrayView text, SRelayEvent (&events)[RelayEventCount],
                              DoorTimes door)
{
    DoorTimesSet set;
    SRelayEvent *selected = nullptr;
    qsizetype start = 0;
    // With start equal to the size there is still one empty token to pass, after a final comma or
    // in an empty text. The last token moves start to size + 1, which ends the loop.
    while (start <= text.size()) {
        qsizetype comma = text.sliced(start).indexOf(',');
        const qsizetype end = comma < 0 ? text.size() : start + comma;
        const QByteArrayView token = trimmed(text.sliced(start, end - start));
        start = end + 1;

        if (token.startsWith("relayevent")) {
            const std::int32_t number = atolValue(token.sliced(10));
            // A number outside the range clears the selection, so that the tokens after it are
            // skipped and not written to the event selected before.
            selected = number >= 1 && number <= RelayEventCount ? &events[number - 1] : nullptr;
        }
        if (!selected)
            continue;

        const auto valueAfter = [&](QByteArrayView key) {
            return atolValue(token.sliced(key.size()));
        };
        if (token.startsWith("hour=")) {
            selected->hour = valueAfter("hour=");
        } else if (token.startsWith("min=")) {
            selected->min = valueAfter("min=");
        } else if (token.startsWith("relaynum=")) {
            selected->relaynum = valueAfter("relaynum=");
        } else if (token.startsWith("duration=")) {
            selected->duration = valueAfter("duration=");
        } else if (token.startsWith("actual_on_hour=")) {
            selected->actual_on_hour = valueAfter("actual_on_hour=");
            // The relay number is the one stored so far, so order counts:
            // "relaynum=6,actual_on_hour=19" sets closeHour to 19, while with the two swapped the
            // earlier relay number decides.
            if (selected->relaynum == DoorClosingRelay) {
                door.closeHour = selected->actual_on_hour;
                set.closing = true;
            } else if (selected->relaynum == DoorOpeningRelay) {
                door.openHour = selected->actual_on_hour;
                set.opening = true;
            }
        } else if (token.startsWith("actual_on_min=")) {
            selected->actual_on_min = valueAfter("actual_on_min=");
            if (selected->relaynum == DoorClosingRelay) {
                door.closeMinute = selected->actual_on_min;
                set.closing = true;
            } else if (selected->relaynum == DoorOpeningRelay) {
                door.openMinute = selected->actual_on_min;
                set.opening = true;
            }
        } else if (token.startsWith("offset_from_sunrise=")) {
            selected->offset_from_sunrise = valueAfter("offset_from_sunrise=");
        } else if (token.startsWith("offset_from_sunset=")) {
            selected->offset_from_sunset = valueAfter("offset_from_sunset=");
        } else if (token.startsWith("off_when_door_shut=")) {
            selected->off_when_door_shut = valueAfter("off_when_door_shut=");
        }
    }
    return set;
}

QByteArray twelveHourTime(std::int32_t hour, std::int32_t minute)
{
    // Two numbers of at most 11 characters, the colon, the suffix and the NUL take 27 bytes, so
    // even values that are no clock time fit.
    char text[32];
    if (hour < 12)
        std::snprintf(text, sizeof text, "%02d:%02d AM", int(hour), int(minute));
    else if (hour == 12)
        std::snprintf(text, sizeof text, "%02d:%02d PM", 12, int(minute));
    else
        std::snprintf(text, sizeof text, "%02d:%02d PM", int(hour - 12), int(minute));
    return QByteArray(text);
}

QByteArray upTimeText(std::uint32_t seconds)
{
    // 90061 seconds are 1 day with 3661 left, then 1 hour with 61 left, then 1 minute and 1
    // second.
    const std::uint32_t days = seconds / 86400;
    const std::uint32_t hours = seconds % 86400 / 3600;
    const std::uint32_t minutes = seconds % 86400 % 3600 / 60;
    const std::uint32_t secs = seconds % 86400 % 3600 % 60;
    char text[64];
    std::snprintf(text, sizeof text, "%02d Days %02d Hours %02d Mins %02d Secs", int(days),
                  int(hours), int(minutes), int(secs));
    return QByteArray(text);
}
