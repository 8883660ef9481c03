/*
 * Keeps the list of known controllers, with a hash table from stored address to row beside it.
 * Announcements come in through add(), which refreshes a known entry or appends a new one, and
 * age() counts entries down and drops those that reach zero. Rows shift whenever an entry leaves,
 * so both ways of removing one end in reindex(). An observer, if set, is told of arrivals, door
 * changes and departures.
 */
#include "core/trust/coop_registry.h"

#include "link/fixed_text.h"

#include <cstdio>

CoopRegistry::CoopRegistry(QByteArray accessPointAddress, qsizetype capacity)
    : m_accessPointAddress(std::move(accessPointAddress)), m_capacity(capacity)
{}

CoopRegistry::~CoopRegistry() = default;

void CoopRegistry::seedAccessPoint()
{
    if (m_accessPointAddress.isEmpty())
        return;
    static constexpr std::uint8_t NoMac[6] = {};
    QByteArray name(AccessPointName);
    // Goes through add() like an announcement, so a full registry refuses it. The name is a local
    // copy because add() may rewrite its argument.
    add(name, m_accessPointAddress, DoorUnknown, NoMac);
}

qsizetype CoopRegistry::indexOf(QByteArrayView address) const
{
    // Cut to the length of the stored field, or an address too long for it would never match its
    // own entry and would be added again.
    const QByteArrayView key = utf8Prefix(address, qsizetype(sizeof(SCoopInfo::szAddress) - 1));
    const auto found = m_indexByAddress.find(std::string_view(key.data(), std::size_t(key.size())));
    return found == m_indexByAddress.end() ? -1 : found->second;
}

void CoopRegistry::remove(qsizetype index)
{
    m_entries.erase(m_entries.begin() + index);
    reindex();
}

void CoopRegistry::reindex()
{
    // A fresh table: after a flood has aged out, clear() would keep the
    // buckets of thousands of entries for good.
    m_indexByAddress = {};
    m_indexByAddress.reserve(m_entries.size());
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const QByteArrayView address = fieldView(m_entries[i]->szAddress);
        m_indexByAddress.emplace(std::string(address.data(), std::size_t(address.size())),
                                 qsizetype(i));
    }
}

CoopRegistry::AddResult CoopRegistry::add(QByteArray &name, QByteArrayView address,
                                          std::int8_t doorState, const std::uint8_t *mac,
                                          bool *wasAnswering)
{
    if (wasAnswering)
        *wasAnswering = true;
    if (name.isEmpty())
        name = UnnamedCoop;

    // Looked up before the capacity check, so that a full registry still refreshes the controllers
    // it lists.
    if (const qsizetype index = indexOf(address); index >= 0) {
        SCoopInfo &coop = *m_entries[std::size_t(index)];
        // Has to be read before the count is reset, after which the entry counts as answering.
        if (wasAnswering)
            *wasAnswering = isAnswering(coop);
        coop.nTimeoutCount = FreshTimeout;
        if (coop.cDoorState == doorState)
            return AddResult::Refreshed;
        coop.cDoorState = doorState;
        if (m_observer)
            m_observer->coopDoorChanged(coop);
        return AddResult::DoorChanged;
    }

    if (count() >= m_capacity)
        return AddResult::Refused;
    auto coop = std::make_unique<SCoopInfo>(); // value-initialised: every text empty
    // Needs six bytes at `mac`; for a known address they are never read.
    std::snprintf(coop->szMacAddress, sizeof coop->szMacAddress, "%02X-%02X-%02X-%02X-%02X-%02X",
                  mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    copyToField(coop->szName, name);
    // A name cut to nothing (bytes that are no whole character) is no name:
    // an empty one would read as "nothing in focus" when picked.
    if (coop->szName[0] == '\0') {
        name = UnnamedCoop;
        copyToField(coop->szName, name);
    }
    copyToField(coop->szAddress, address);
    coop->cDoorState = doorState;
    coop->nTimeoutCount = FreshTimeout;
    const QByteArrayView stored = fieldView(coop->szAddress);
    // count() is still the old size here, which is the row the entry gets from push_back() below.
    // The key is the address as stored, possibly cut, to agree with indexOf() and reindex().
    m_indexByAddress.emplace(std::string(stored.data(), std::size_t(stored.size())), count());
    m_entries.push_back(std::move(coop));
    if (m_observer)
        m_observer->coopAppeared(*m_entries.back());
    return AddResult::Added;
}

qsizetype CoopRegistry::age(const Removal &removed, qsizetype *fellSilent)
{
    ++m_agingSteps;
    if (fellSilent)
        *fellSilent = 0;
    // Survivors move down over the removed ones as the walk goes: each entry
    // moves at most once, so thousands leaving at once cost one pass.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        SCoopInfo &coop = *m_entries[i];
        // The order of the tests matters: the countdown comes last, so the access point and
        // entries already at zero are not decremented. An entry fresh at 15 leaves on the 15th
        // step without an answer.
        if (coop.nTimeoutCount > 0 && !isAccessPoint(coop) && --coop.nTimeoutCount == 0) {
            if (m_observer)
                m_observer->coopLeft(coop);
            // `kept` is the row after the removals so far: if rows 1 and 3 of four leave, they are
            // reported as 1 and 2. The address table still holds the old rows at this point.
            if (removed)
                removed(qsizetype(kept), coop);
            continue;
        }
        // Equality catches just the step that crosses the limit: isAnswering() holds down to 10,
        // so an entry is counted when it drops to 9 and not again at 8.
        if (fellSilent && coop.nTimeoutCount == FreshTimeout - 2 - MissedRepliesAllowed)
            ++*fellSilent;
        if (kept != i)
            m_entries[kept] = std::move(m_entries[i]);
        ++kept;
    }
    const qsizetype count = qsizetype(m_entries.size() - kept);
    // Cuts off the tail, which holds moved-out pointers and any removed records not yet
    // overwritten.
    m_entries.resize(kept);
    if (count > 0) {
        // Most of the list gone at once: give back what held it.
        if (kept < m_entries.capacity() / 2)
            m_entries.shrink_to_fit();
        reindex();
    }
    return count;
}

bool CoopRegistry::isAccessPoint(const SCoopInfo &coop) const
{
    // Without the check for empty, an entry with an empty address would match an unset access
    // point and never age out.
    return !m_accessPointAddress.isEmpty() && fieldView(coop.szAddress) == m_accessPointAddress;
}

QByteArray CoopRegistry::rowText(const SCoopInfo &coop)
{
    QByteArray row = fieldView(coop.szName).toByteArray();
    // Pads by bytes and never cuts: "Barn" gets 26 spaces, while a name of 30 bytes or more pushes
    // the state to the right.
    if (row.size() < 30)
        row.append(30 - row.size(), ' ');
    switch (coop.cDoorState) {
    case DoorClosed:
        row.append(" (CLOSED)");
        break;
    case DoorOpen:
        row.append(" (OPEN)");
        break;
    case DoorMoving:
        row.append(" (MOVING)");
        break;
    case DoorUnknown:
        row.append(" (UNKNOWN)");
        break;
    default:
        break;
    }
    return row;
}
