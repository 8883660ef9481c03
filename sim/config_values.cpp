/*
 * Turns the text of an option or a file key into a typed value, or into nothing when the text
 * cannot be used, so a caller never sees a half-read value. Most readers first test the shape of
 * the text and then convert it and test its range. They keep no state between calls beyond
 * compiled patterns. parseRelayEvent() is the compound one: it splits its text into words, reads
 * their values partly through parseWholeNumber() and parseSwitch(), and also gives a reason when
 * it fails.
 */
#include "sim/config_values.h"

#include "link/link_config.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

std::optional<QHostAddress> parseAddress(const QString &text)
{
    // Reading the text with QHostAddress itself would let IPv6 addresses through as well.
    if (const std::optional<quint32> address = parseDottedIPv4(text))
        return QHostAddress(*address);
    return std::nullopt;
}

std::optional<quint16> parsePortValue(const QString &text, bool allowZero)
{
    // Zero is settled here because parsePort() starts at 1.
    if (allowZero && text == QLatin1String("0"))
        return quint16(0);
    return parsePort(text);
}

std::optional<qint64> parseWholeNumber(const QString &text, qint64 lowest, qint64 highest)
{
    // Eighteen digits stay below the largest qint64 (about 9.2 * 10^18), so toLongLong() cannot
    // overflow and its result needs no check. A longer number is refused even if leading zeros
    // make it long.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value < lowest || value > highest)
        return std::nullopt;
    return value;
}

std::optional<double> parseShare(const QString &text)
{
    // "25%" loses its sign and becomes 25 / 100 = 0.25. A plain "25" keeps the scale of 1 and is
    // refused as above 1.
    QString number = text;
    double scale = 1.0;
    if (number.endsWith(u'%')) {
        number.chop(1);
        scale = 100.0;
    }
    bool ok = false;
    const double value = number.toDouble(&ok) / scale;
    if (!ok || !std::isfinite(value) || value < 0.0 || value > 1.0)
        return std::nullopt;
    return value;
}

std::optional<bool> parseSwitch(const QString &text)
{
    const QString word = text.toLower();
    if (word == QLatin1String("on") || word == QLatin1String("yes") ||
        word == QLatin1String("true") || word == QLatin1String("1"))
        return true;
    if (word == QLatin1String("off") || word == QLatin1String("no") ||
        word == QLatin1String("false") || word == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<std::uint8_t> parseDoorState(const QString &text)
{
    // A moving door has no word here, so "moving" gives nothing.
    const QString word = text.toLower();
    if (word == QLatin1String("closed"))
        return std::uint8_t(DoorClosed);
    if (word == QLatin1String("open"))
        return std::uint8_t(DoorOpen);
    if (word == QLatin1String("unknown"))
        return std::uint8_t(DoorUnknown);
    return std::nullopt;
}

std::optional<std::array<std::uint8_t, 6>> parseMac(const QString &text)
{
    // The \1 repeats the first separator, so a text that mixes "-" and ":" is refused.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-Fa-f]{2}([-:])[0-9A-Fa-f]{2}(\\1[0-9A-Fa-f]{2}){4}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    std::array<std::uint8_t, 6> mac{};
    // Each byte takes three characters with its separator: in 02-52-57-00-00-01 byte 2 starts at
    // position 6 and is 57. The pattern has already vouched for the hexadecimal digits, so
    // toUInt() is not checked.
    for (int i = 0; i < 6; ++i)
        mac[std::size_t(i)] = std::uint8_t(text.mid(i * 3, 2).toUInt(nullptr, 16));
    return mac;
}

std::optional<QDate> parseDate(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    // The pattern fixes only the shape; the calendar is checked here, so 2023-02-30 is refused.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<QTimeZone> parseTimeZone(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Names are looked up in the time zone data Qt has at hand, so a name may be valid on one
    // machine and unknown on another.
    const QTimeZone zone(text.toLatin1());
    if (!zone.isValid())
        return std::nullopt;
    return zone;
}

// Words may come in any order, and a repeated key overwrites the earlier value. Reading stops at
// the first problem, and `error`, which may be null, is written only then.
std::optional<RelayEventConfig> parseRelayEvent(const QString &text, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<RelayEventConfig> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    RelayEventConfig event;
    bool haveRelay = false;
    bool haveTime = false;
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    for (const QString &word : words) {
        // -1 means no "=", 0 means nothing before it. Only the first "=" divides the word.
        const qsizetype equals = word.indexOf(u'=');
        if (equals <= 0)
            return fail(QStringLiteral("\"%1\" is not key=value").arg(word));
        const QString key = word.left(equals);
        const QString value = word.mid(equals + 1);
        if (key == QLatin1String("relay")) {
            const auto relay = parseWholeNumber(value, 1, 6);
            if (!relay)
                return fail(QStringLiteral("relay must be 1 to 6"));
            event.relay = int(*relay);
            haveRelay = true;
        } else if (key == QLatin1String("at")) {
            // Hours need two digits: 06:00 gives 360 minutes, 6:00 is refused.
            static const QRegularExpression clock(
                QStringLiteral("^([01][0-9]|2[0-3]):([0-5][0-9])$"));
            static const QRegularExpression sun(
                QStringLiteral("^(sunrise|sunset)(([+-])([0-9]{1,3}))?$"));
            if (const auto match = clock.match(value); match.hasMatch()) {
                event.anchor = EventAnchor::ClockTime;
                event.minutes = match.captured(1).toInt() * 60 + match.captured(2).toInt();
            } else if (const auto match = sun.match(value); match.hasMatch()) {
                event.anchor = match.captured(1) == QLatin1String("sunrise") ? EventAnchor::Sunrise
                                                                             : EventAnchor::Sunset;
                // For a bare "sunrise" the group is empty and toInt() gives 0, which means no
                // offset. The limit is tested before the sign is applied, so it holds both ways;
                // "sunset-30" ends as -30.
                const int offset = match.captured(4).toInt();
                if (offset > 720)
                    return fail(QStringLiteral("an offset from the sun is at most 720 minutes"));
                event.minutes = match.captured(3) == QLatin1String("-") ? -offset : offset;
            } else {
                return fail(QStringLiteral("at must be HH:MM, sunrise or sunset, the last two "
                                           "with +N or -N minutes"));
            }
            haveTime = true;
        } else if (key == QLatin1String("duration")) {
            const auto minutes = parseWholeNumber(value, 0, 1440);
            if (!minutes)
                return fail(QStringLiteral("duration must be 0 to 1440 minutes"));
            event.durationMinutes = int(*minutes);
        } else if (key == QLatin1String("offWhenDoorShut")) {
            const auto off = parseSwitch(value);
            if (!off)
                return fail(QStringLiteral("offWhenDoorShut must be yes or no"));
            event.offWhenDoorShut = *off;
        } else {
            return fail(QStringLiteral("unknown key \"%1\" (relay, at, duration, "
                                       "offWhenDoorShut)")
                            .arg(key));
        }
    }
    // The defaults, relay 1 and minute 0, are valid values themselves, so only these flags can
    // tell a missing key from a given one.
    if (!haveRelay || !haveTime)
        return fail(QStringLiteral("an event needs relay= and at="));
    return event;
}
