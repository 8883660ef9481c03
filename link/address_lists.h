#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The two address lists of the settings, taken apart entry by entry: an
// entry that cannot be used is set aside with the others kept, so that one
// typing error does not stop discovery everywhere.

// Hands each entry of a settings list to `take`, trimmed, skipping empty
// ones; entries past `limit` are only counted in `beyondLimit`.
template <typename Take>
void forEachListEntry(const QStringList &entries, qsizetype limit, qsizetype *beyondLimit,
                      Take take)
{
    qsizetype taken = 0;
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        if (taken == limit) {
            ++*beyondLimit;
            continue;
        }
        ++taken;
        take(entry);
    }
}

// link/discoveryAddress: IPv4 broadcast or unicast addresses and the word
// `all`, separated by commas.
struct DiscoveryAddressList
{
    // Dotted-decimal, each once, in the order written.
    QList<QByteArray> addresses;
    bool allInterfaces = false;
    // The entries that are neither an address nor `all`, as written.
    QStringList unusable;
    // Entries past the bound, not used.
    qsizetype beyondLimit = 0;
};
DiscoveryAddressList parseDiscoveryAddresses(const QStringList &entries, qsizetype limit);

// link/controllerAddresses: unicast IPv4 addresses or host names.
struct ControllerAddressList
{
    // Addresses in dotted decimal, names in lower case; each once, in order.
    QStringList entries;
    QStringList unusable;
    qsizetype beyondLimit = 0;
};
ControllerAddressList parseControllerAddresses(const QStringList &entries, qsizetype limit);

// A host name as the resolver takes it: letters, digits and hyphens in dot-
// separated labels of 1 to 63 characters, at most 253 in all, not all digits.
bool isHostName(const QString &text);

// "a", "a and b", "a, b and c": unusable entries quoted for a message. Each
// entry is cut to a printable, bounded form first.
QString quotedEntries(const QStringList &entries);
