/*
 * Counts accepted and dropped datagrams, as running totals and per sender over about the last
 * minute. Both counting calls pass through sourceFor(), which finds or makes the sender's entry,
 * and add(), which books the datagram in a ring of time slices. Stale slices are not cleared by a
 * timer: add() resets one on reuse and sum() skips it when reading. Times passed in must come from
 * one clock that does not run backwards.
 */
#include "link/datagram_counters.h"

#include <chrono>

std::int64_t DatagramCounters::monotonicSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void DatagramCounters::countAccepted(QByteArrayView sender, std::int64_t nowSeconds)
{
    ++m_accepted;
    m_lastAccepted = nowSeconds;
    count(sender, true, nowSeconds);
}

void DatagramCounters::countDropped(QByteArrayView sender, DropReason why, std::int64_t nowSeconds)
{
    ++m_dropped[std::size_t(why)];
    count(sender, false, nowSeconds);
}

std::uint64_t DatagramCounters::droppedTotal() const
{
    std::uint64_t total = 0;
    for (const std::uint64_t n : m_dropped)
        total += n;
    return total;
}

void DatagramCounters::count(QByteArrayView sender, bool used, std::int64_t nowSeconds)
{
    m_lastReceived = nowSeconds;
    add(sourceFor(sender, nowSeconds), used, nowSeconds);
}

// The returned reference is for immediate use, since a later call may grow m_sources or give the
// entry to another sender. m_index holds positions in m_sources, so an entry must keep its place.
DatagramCounters::Source &DatagramCounters::sourceFor(QByteArrayView sender,
                                                      std::int64_t nowSeconds)
{
    // Looked up without a copy: a datagram costs no allocation unless its
    // sender is new.
    if (const auto found = m_index.constFind(QByteArray::fromRawData(sender.data(), sender.size()));
        found != m_index.cend())
        return m_sources[std::size_t(*found)];
    const QByteArray key = sender.toByteArray();
    if (m_sources.size() < std::size_t(MaxSources)) {
        m_index.insert(key, int(m_sources.size()));
        m_sources.push_back(Source{key, {}, {}, {}, nowSeconds});
        return m_sources.back();
    }
    // A full table gives the place of a sender quiet for a minute to the new
    // one; searched at most once a second, so that a flood of new addresses
    // costs no more than counting them together.
    if (nowSeconds != m_lastReclaim) {
        // Set before the search, so that a search that finds nothing also uses up this second's
        // attempt.
        m_lastReclaim = nowSeconds;
        for (std::size_t i = 0; i < m_sources.size(); ++i) {
            Source &quiet = m_sources[i];
            if (nowSeconds - quiet.lastSeen < Slices * SliceSeconds)
                continue;
            // Must precede the overwrite, which loses the old address. No count of the last minute
            // goes with it: after so long a silence sum() would skip all its slices.
            m_index.remove(quiet.address);
            quiet = Source{key, {}, {}, {}, nowSeconds};
            m_index.insert(key, int(i));
            return quiet;
        }
    }
    return m_others;
}

void DatagramCounters::add(Source &source, bool used, std::int64_t nowSeconds)
{
    const std::int64_t slice = nowSeconds / SliceSeconds;
    const std::size_t at = std::size_t(slice % Slices);
    // The mark is the slice number plus one, leaving 0 for a place never used. With 6 slices of 10
    // seconds, second 125 is slice 12, place 0, mark 13; a mark of 7 there is a round old, so its
    // counts restart.
    if (source.slice[at] != slice + 1) {
        source.slice[at] = slice + 1;
        source.accepted[at] = 0;
        source.dropped[at] = 0;
    }
    ++(used ? source.accepted[at] : source.dropped[at]);
    source.lastSeen = nowSeconds;
}

DatagramCounters::SourceCounts DatagramCounters::sum(const Source &source, std::int64_t nowSeconds)
{
    SourceCounts counts{source.address, 0, 0};
    const std::int64_t slice = nowSeconds / SliceSeconds;
    for (int i = 0; i < Slices; ++i) {
        const std::int64_t held = source.slice[std::size_t(i)] - 1;
        // The current, partly filled slice counts as one of the window, so the sum reaches back
        // slightly less than the full span.
        if (source.slice[std::size_t(i)] == 0 || slice - held >= Slices)
            continue;
        counts.accepted += source.accepted[std::size_t(i)];
        counts.dropped += source.dropped[std::size_t(i)];
    }
    return counts;
}

QList<DatagramCounters::SourceCounts> DatagramCounters::lastMinute(std::int64_t nowSeconds) const
{
    QList<SourceCounts> result;
    for (const Source &source : m_sources) {
        const SourceCounts counts = sum(source, nowSeconds);
        if (counts.accepted + counts.dropped > 0)
            result.append(counts);
    }
    // Senders that found no place share this one row, put last.
    const SourceCounts others = sum(m_others, nowSeconds);
    if (others.accepted + others.dropped > 0)
        result.append(others);
    return result;
}
