/*
 * Counts discovery rounds and answers for each controller address in a ring of one-minute buckets.
 * roundEnded fills the record from the registry once its counts have been aged, and share and
 * lastHeard read it back by address. Entries seen in a round are stamped with its number, and
 * those left with an older stamp are dropped at its end.
 */
#include "core/trust/discovery_record.h"

#include "core/trust/coop_registry.h"
#include "link/fixed_text.h"

namespace {

constexpr qint64 MinuteMs = 60 * 1000;

} // namespace

void DiscoveryRecord::roundEnded(const CoopRegistry &registry, qint64 nowMs)
{
    ++m_round;
    const qint64 minute = nowMs / MinuteMs;
    for (qsizetype i = 0; i < registry.count(); ++i) {
        const SCoopInfo &coop = *registry.at(i);
        if (registry.isAccessPoint(coop))
            continue;
        Entry &entry = m_byAddress[fieldView(coop.szAddress).toByteArray()];
        entry.round = m_round;
        Bucket &bucket = entry.buckets[std::size_t(minute % Minutes)];
        // The slot may still hold an earlier minute with the same remainder: minutes 15 and 25
        // both use slot 5, so the old counts are cleared before the new minute is counted.
        if (bucket.minute != minute)
            bucket = Bucket{minute, 0, 0};
        ++bucket.rounds;
        // An answer sets the count to FreshTimeout; this step took it one down.
        if (coop.nTimeoutCount == CoopRegistry::FreshTimeout - 1) {
            ++bucket.answered;
            entry.lastHeard = nowMs;
        }
    }
    // The registry bounds the record: whatever it no longer lists goes.
    for (auto it = m_byAddress.begin(); it != m_byAddress.end();) {
        if (it->round != m_round)
            it = m_byAddress.erase(it);
        else
            ++it;
    }
}

std::optional<double> DiscoveryRecord::share(QByteArrayView address, qint64 nowMs) const
{
    const auto found = m_byAddress.constFind(address.toByteArray());
    if (found == m_byAddress.cend())
        return std::nullopt;
    const qint64 minute = nowMs / MinuteMs;
    int rounds = 0;
    int answered = 0;
    for (const Bucket &bucket : found->buckets) {
        // At minute 25 this admits minutes 16 to 25. Slots not rewritten since then are left out
        // here, so an address without recent rounds has no share rather than a share of 0.
        if (bucket.minute > minute - Minutes && bucket.minute <= minute) {
            rounds += bucket.rounds;
            answered += bucket.answered;
        }
    }
    if (rounds == 0)
        return std::nullopt;
    return double(answered) / rounds;
}

qint64 DiscoveryRecord::lastHeard(QByteArrayView address) const
{
    const auto found = m_byAddress.constFind(address.toByteArray());
    return found == m_byAddress.cend() ? 0 : found->lastHeard;
}
