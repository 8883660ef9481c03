#pragma once

#include "link/reply_parser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// How many datagrams arrived, were used and were dropped (and why), in all
// and per sender address over the last minute, for the network check. Any
// host can send from any address, so the table of senders is bounded: at
// most MaxSources are kept one by one, the rest are counted together.
class DatagramCounters
{
public:
    static constexpr int MaxSources = 256;

    // One datagram from `sender` (dotted-decimal text) was used, or dropped.
    // `nowSeconds` is a monotonic clock in seconds.
    void countAccepted(QByteArrayView sender, std::int64_t nowSeconds);
    void countDropped(QByteArrayView sender, DropReason why, std::int64_t nowSeconds);

    std::uint64_t received() const { return m_accepted + droppedTotal(); }
    std::uint64_t accepted() const { return m_accepted; }
    std::uint64_t dropped(DropReason why) const { return m_dropped[std::size_t(why)]; }
    std::uint64_t droppedTotal() const;

    struct SourceCounts
    {
        QByteArray address; // empty: every sender past the first MaxSources
        std::uint64_t accepted = 0;
        std::uint64_t dropped = 0;
    };
    // The senders heard from in the last minute before `nowSeconds`, and one
    // entry without an address for the others when there were any.
    QList<SourceCounts> lastMinute(std::int64_t nowSeconds) const;

    // When a datagram was last used, and last received at all (used or
    // dropped), on the counting calls' clock; nothing before the first.
    std::optional<std::int64_t> lastAcceptedAt() const { return m_lastAccepted; }
    std::optional<std::int64_t> lastReceivedAt() const { return m_lastReceived; }

    // The monotonic clock the counting calls expect.
    static std::int64_t monotonicSeconds();

private:
    // A minute in six slices of ten seconds.
    static constexpr int Slices = 6;
    static constexpr std::int64_t SliceSeconds = 10;
    struct Source
    {
        QByteArray address;
        std::array<std::int64_t, Slices> slice{}; // which slice each holds, +1 (0: none)
        std::array<std::uint32_t, Slices> accepted{};
        std::array<std::uint32_t, Slices> dropped{};
        std::int64_t lastSeen = 0;
    };
    void count(QByteArrayView sender, bool used, std::int64_t nowSeconds);
    Source &sourceFor(QByteArrayView sender, std::int64_t nowSeconds);
    static void add(Source &source, bool used, std::int64_t nowSeconds);
    static SourceCounts sum(const Source &source, std::int64_t nowSeconds);

    std::uint64_t m_accepted = 0;
    std::optional<std::int64_t> m_lastAccepted;
    std::optional<std::int64_t> m_lastReceived;
    std::array<std::uint64_t, DropReasonCount> m_dropped{};
    std::vector<Source> m_sources;
    QHash<QByteArray, int> m_index;
    Source m_others;
    // When the full table was last searched for a sender gone quiet.
    std::int64_t m_lastReclaim = -1;
};
