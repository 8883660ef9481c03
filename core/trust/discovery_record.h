#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <array>
#include <optional>

class CoopRegistry;

// How often each listed controller answered discovery lately: of the rounds
// in the last ten minutes, the share it answered, and when it last did.
// Kept in one-minute buckets, so a controller costs the same few bytes
// however long it is listed; a controller that leaves the list leaves the
// record at the next round. Main thread only.
class DiscoveryRecord
{
public:
    static constexpr int Minutes = 10;

    // One discovery round ended (the aging step ran): each controller the
    // registry lists, its access point aside, counts one round, answered when
    // its announcement reset its count since the last step. `nowMs` is UTC
    // milliseconds.
    void roundEnded(const CoopRegistry &registry, qint64 nowMs);

    // The share of the last ten minutes' rounds the controller at `address`
    // answered, 0 to 1; nothing before its first round.
    std::optional<double> share(QByteArrayView address, qint64 nowMs) const;
    // When it last answered, UTC milliseconds; 0: not in the record.
    qint64 lastHeard(QByteArrayView address) const;
    qsizetype size() const { return m_byAddress.size(); }

private:
    struct Bucket
    {
        qint64 minute = -1;
        int rounds = 0;
        int answered = 0;
    };
    struct Entry
    {
        std::array<Bucket, Minutes> buckets;
        qint64 lastHeard = 0;
        quint64 round = 0;
    };
    QHash<QByteArray, Entry> m_byAddress;
    quint64 m_round = 0;
};
