/*
 * Converts addresses and ports between text and numbers, and lists the discovery targets as text.
 * The parsers take ASCII digits only and answer nullopt for anything else, never a nearest value.
 * dottedIPv4 writes exactly the form that parseDottedIPv4 accepts, so an address survives the
 * round trip.
 */
#include "link/link_config.h"

#include <QStringList>

std::optional<quint32> parseDottedIPv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString &part : parts) {
        // split keeps empty parts, so "1..2.3" gets this far and is refused here. Three digits at
        // most also keep number below 1000, far from overflowing.
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return std::nullopt;
        uint number = 0;
        for (QChar c : part) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            number = number * 10 + uint(c.unicode() - u'0');
        }
        if (number > 255)
            return std::nullopt;
        value = (value << 8) | number;
    }
    return value;
}

qsizetype dottedIPv4(quint32 address, char (&text)[16])
{
    char *out = text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        unsigned value = (address >> shift) & 0xFF;
        if (value >= 100) {
            *out++ = char('0' + value / 100);
            // For 105 this leaves 5, and the tens digit is written here even when it is 0; the
            // branch below would drop it.
            value %= 100;
            *out++ = char('0' + value / 10);
        } else if (value >= 10) {
            *out++ = char('0' + value / 10);
        }
        *out++ = char('0' + value % 10);
        if (shift > 0)
            *out++ = '.';
    }
    return qsizetype(out - text);
}

QByteArray dottedIPv4(quint32 address)
{
    char text[16];
    return QByteArray(text, dottedIPv4(address, text));
}

std::optional<quint16> parsePort(const QString &text)
{
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    uint number = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        number = number * 10 + uint(c.unicode() - u'0');
    }
    if (number < 1 || number > 65535)
        return std::nullopt;
    return quint16(number);
}

QString discoveryTargetsText(const LinkConfig &config)
{
    QStringList targets;
    for (const QByteArray &address : config.discoveryAddresses)
        targets.append(QString::fromLatin1(address));
    if (config.discoverOnAllInterfaces)
        targets.append(QStringLiteral("all"));
    targets += config.controllerAddresses;
    return targets.join(QStringLiteral(", "));
}
