/*
 * Sorts the entries of two address settings into normalised, distinct values and a list of
 * rejects. Both parsers leave trimming and counting to forEachListEntry and pass it a callback
 * that files one entry at a time. Only the controller list falls back on isHostName, for entries
 * that are not dotted IPv4.
 */
#include "link/address_lists.h"

#include "link/link_config.h"

#include <algorithm>

namespace {

// Neither "any address" nor multicast reaches a controller; the limited
// broadcast 255.255.255.255 does, on the interface the route picks.
bool usableDestination(quint32 address)
{
    return address != 0 && (address >> 28) != 0xE;
}

QString shownEntry(const QString &entry)
{
    QString shown;
    for (const QChar c : entry.left(40))
        shown += c.isPrint() ? c : QChar(u'?');
    if (entry.size() > 40)
        shown += QStringLiteral("...");
    return QStringLiteral("\"%1\"").arg(shown);
}

} // namespace

DiscoveryAddressList parseDiscoveryAddresses(const QStringList &entries, qsizetype limit)
{
    DiscoveryAddressList list;
    forEachListEntry(entries, limit, &list.beyondLimit, [&list](const QString &entry) {
        if (entry.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
            list.allInterfaces = true;
            return;
        }
        const std::optional<quint32> address = parseDottedIPv4(entry);
        if (!address || !usableDestination(*address)) {
            list.unusable.append(entry);
            return;
        }
        // Comparing the text made from the parsed number finds duplicates by address, not by
        // spelling.
        const QByteArray text = dottedIPv4(*address);
        if (!list.addresses.contains(text))
            list.addresses.append(text);
    });
    return list;
}

ControllerAddressList parseControllerAddresses(const QStringList &entries, qsizetype limit)
{
    ControllerAddressList list;
    forEachListEntry(entries, limit, &list.beyondLimit, [&list](const QString &entry) {
        QString kept;
        // An address refused here never gets the host name test; `kept` stays empty, which files
        // the entry as unusable. Unlike discovery, this list refuses the limited broadcast.
        if (const std::optional<quint32> address = parseDottedIPv4(entry)) {
            if (usableDestination(*address) && *address != 0xFFFFFFFFu)
                kept = QString::fromLatin1(dottedIPv4(*address));
        } else if (isHostName(entry)) {
            kept = entry.toLower();
        }
        if (kept.isEmpty())
            list.unusable.append(entry);
        else if (!list.entries.contains(kept))
            list.entries.append(kept);
    });
    return list;
}

bool isHostName(const QString &text)
{
    if (text.isEmpty() || text.size() > 253)
        return false;
    bool allDigits = true;
    for (const QString &label : text.split(QLatin1Char('.'))) {
        // The split keeps empty labels, so "a..b" and a trailing dot are refused.
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return false;
        for (const QChar c : label) {
            const char16_t u = c.unicode();
            const bool letter = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
            const bool digit = u >= '0' && u <= '9';
            if (!letter && !digit && u != '-')
                return false;
            allDigits = allDigits && digit;
        }
    }
    // "10.0.0.300" is a mistyped address, not a name.
    return !allDigits;
}

QString quotedEntries(const QStringList &entries)
{
    QStringList shown;
    for (const QString &entry : entries)
        shown.append(shownEntry(entry));
    if (shown.size() <= 1)
        return shown.join(QString());
    const QString last = shown.takeLast();
    return shown.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}
