/*
 * Judges whether a listed controller is the one its MAC names, by comparing the addresses in the
 * registry with the address its credentials are pinned to. identityDoubt looks at one entry and
 * identityDoubts at the whole list; both gather the addresses of a MAC, leave the verdict to
 * judged, and identityDoubtText puts it into a sentence. releaseCredentials does not consult these
 * doubts: it compares the address with the pin itself and, through KnownControllers, may record a
 * new pin. The access point's MAC is checked against the address passed in, not against the stored
 * pins.
 */
#include "core/trust/identity_doubt.h"

#include "core/texts/control_texts.h"
#include "core/trust/coop_registry.h"
#include "link/fixed_text.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// The most addresses one message names; a flood of claims is counted.
constexpr qsizetype AddressesNamed = 4;

// Needs at least one address, since takeLast() takes from the list unconditionally. Two addresses
// give "a and b", four give "a, b, c and d", and six give "a, b, c, d and 2 more".
QString addressList(const QList<QByteArray> &addresses)
{
    QStringList named;
    for (qsizetype i = 0; i < addresses.size() && i < AddressesNamed; ++i)
        named.append(QString::fromLatin1(addresses[i]));
    if (addresses.size() > AddressesNamed)
        return named.join(QStringLiteral(", ")) +
               QStringLiteral(" and %1 more").arg(addresses.size() - AddressesNamed);
    const QString last = named.takeLast();
    return named.isEmpty() ? last
                           : named.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString countWord(qsizetype count)
{
    return count == 2 ? QStringLiteral("Two") : QString::number(count);
}

// Several addresses outrank a mismatch with the pin, so a MAC with two listed addresses is
// TwoClaim even when neither is the pinned one. Moved needs a known pin: with an empty
// pinnedAddress a single address stays None.
IdentityDoubt judged(IdentityDoubt doubt)
{
    if (doubt.addresses.size() > 1)
        doubt.kind = IdentityDoubt::Kind::TwoClaim;
    else if (!doubt.pinnedAddress.isEmpty() && !doubt.addresses.isEmpty() &&
             doubt.addresses.front() != doubt.pinnedAddress)
        doubt.kind = IdentityDoubt::Kind::Moved;
    return doubt;
}

} // namespace

bool isAccessPointMac(QByteArrayView mac)
{
    return mac == QByteArrayView(AccessPointMacText);
}

// The access point's MAC is answered before the lookup, so an entry stored under it would have no
// effect. An empty result means nothing is pinned, which the callers treat as no mismatch.
QByteArray pinnedAddressOf(const KnownControllers &known, QByteArrayView mac,
                           QByteArrayView accessPointAddress)
{
    if (isAccessPointMac(mac))
        return accessPointAddress.toByteArray();
    const std::optional<KnownController> pinned = known.find(mac);
    return pinned ? pinned->address : QByteArray();
}

// The null check must come first, because pinnedAddressOf takes the list by reference.
bool speaksForItsMac(const KnownControllers *known, const SCoopInfo &coop,
                     QByteArrayView accessPointAddress)
{
    if (known == nullptr)
        return true;
    const QByteArray pinned =
        pinnedAddressOf(*known, fieldView(coop.szMacAddress), accessPointAddress);
    return pinned.isEmpty() || pinned == fieldView(coop.szAddress);
}

IdentityDoubt identityDoubt(const CoopRegistry &registry, const KnownControllers &known,
                            const SCoopInfo &coop, QByteArrayView accessPointAddress)
{
    IdentityDoubt doubt;
    doubt.mac = fieldView(coop.szMacAddress).toByteArray();
    doubt.name = fieldView(coop.szName).toByteArray();
    doubt.pinnedAddress = pinnedAddressOf(known, doubt.mac, accessPointAddress);
    for (qsizetype i = 0; i < registry.count(); ++i) {
        const SCoopInfo &other = *registry.at(i);
        // The scan also meets the entry of `coop` itself when it is listed, so a MAC that nobody
        // shares ends with one address, which judged then compares with the pin.
        if (fieldView(other.szMacAddress) == doubt.mac)
            doubt.addresses.append(fieldView(other.szAddress).toByteArray());
    }
    return judged(std::move(doubt));
}

QList<IdentityDoubt> identityDoubts(const CoopRegistry &registry, const KnownControllers &known,
                                    QByteArrayView accessPointAddress)
{
    // Runs once a second over thousands of entries: the entries are sorted by
    // MAC (stable, so each MAC's addresses keep the list's order) instead of
    // building a record per MAC, and only the doubted ones get one.
    std::vector<qsizetype> order(std::size_t(registry.count()));
    std::iota(order.begin(), order.end(), qsizetype(0));
    const auto macOf = [&registry](qsizetype index) {
        return fieldView(registry.at(index)->szMacAddress);
    };
    std::stable_sort(order.begin(), order.end(),
                     [&macOf](qsizetype a, qsizetype b) { return macOf(a) < macOf(b); });

    // Each doubted MAC with the list index of its first entry.
    std::vector<std::pair<qsizetype, IdentityDoubt>> found;
    // Each turn handles one run of equal MACs, from begin up to but not including end. With sorted
    // MACs A, A, B the runs are 0 to 2 and 2 to 3. The inner loop starts at begin + 1, so a run
    // has at least one entry and the outer loop moves on.
    for (std::size_t begin = 0, end = 0; begin < order.size(); begin = end) {
        // These are views into the registry's own text, so the registry must not change while the
        // pass runs; what goes into a doubt is copied.
        const QByteArrayView mac = macOf(order[begin]);
        for (end = begin + 1; end < order.size() && macOf(order[end]) == mac; ++end) {
        }
        const QByteArrayView onlyAddress = fieldView(registry.at(order[begin])->szAddress);
        // One address for the MAC: doubted only when pinned elsewhere, which
        // takes a lookup; the access point's is pinned to its setting.
        if (end - begin == 1) {
            // With no pin for the MAC, `pinned` is empty and the test below is false, so an
            // unshared, unpinned controller is skipped without building a record.
            const std::optional<KnownController> pinned =
                isAccessPointMac(mac) ? std::nullopt : known.find(mac);
            const bool pinnedElsewhere = isAccessPointMac(mac)
                                             ? onlyAddress != accessPointAddress
                                             : pinned && pinned->address != onlyAddress;
            if (!pinnedElsewhere)
                continue;
        }
        IdentityDoubt doubt;
        doubt.mac = mac.toByteArray();
        // The stable sort makes order[begin] the MAC's earliest entry in the list, so its name and
        // index stand for the run.
        doubt.name = fieldView(registry.at(order[begin])->szName).toByteArray();
        doubt.pinnedAddress = pinnedAddressOf(known, mac, accessPointAddress);
        for (std::size_t k = begin; k < end; ++k)
            doubt.addresses.append(fieldView(registry.at(order[k])->szAddress).toByteArray());
        doubt = judged(std::move(doubt));
        // Not redundant with the shortcut above: with an empty accessPointAddress a single access
        // point entry passes that test, but judged finds no pin to compare with and leaves it
        // None.
        if (doubt.isDoubted())
            found.emplace_back(order[begin], std::move(doubt));
    }
    // In the order the MACs first appear in the list.
    std::sort(found.begin(), found.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    QList<IdentityDoubt> doubted;
    doubted.reserve(qsizetype(found.size()));
    for (auto &entry : found)
        doubted.append(std::move(entry.second));
    return doubted;
}

QString identityDoubtText(const IdentityDoubt &doubt)
{
    const QString who = QStringLiteral("%1 (%2)").arg(printable(QByteArrayView(doubt.name)),
                                                      QString::fromLatin1(doubt.mac));
    switch (doubt.kind) {
    case IdentityDoubt::Kind::None:
        break;
    case IdentityDoubt::Kind::TwoClaim:
        return QStringLiteral("%1 devices claim to be %2: %3.")
            .arg(countWord(doubt.addresses.size()), who, addressList(doubt.addresses));
    case IdentityDoubt::Kind::Moved:
        return QStringLiteral("%1 answers from %2, but its credentials went to %3.")
            .arg(who, QString::fromLatin1(doubt.addresses.front()),
                 QString::fromLatin1(doubt.pinnedAddress));
    }
    return QString();
}

// An empty accessPointAddress refuses the access point, whatever address it answers from. For
// another MAC this is more than a question: KnownControllers::release may pin the address and
// write the file, so call it only when the credentials are about to be sent.
KnownControllers::Release releaseCredentials(KnownControllers &known, const SCoopInfo &coop,
                                             QByteArrayView accessPointAddress,
                                             const QDateTime &now)
{
    const QByteArrayView mac = fieldView(coop.szMacAddress);
    const QByteArrayView address = fieldView(coop.szAddress);
    if (isAccessPointMac(mac))
        return !accessPointAddress.isEmpty() && address == accessPointAddress
                   ? KnownControllers::Release::Allowed
                   : KnownControllers::Release::PinnedElsewhere;
    return known.release(mac, address, now);
}
