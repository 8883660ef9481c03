/*
 * Keeps for each controller the short history that the judges read. The report methods go through
 * entryFor(), which gives null for a MAC that setVouched() has not named, so setVouched() must
 * come before any report that is to be kept; heard() alone counts the strangers. State and up time
 * reports are appended as they come, and some judges stop at the first one that is too late, so
 * they have to arrive in time order; commandSent() sorts for itself. capped() drops the oldest
 * entries by number, prune() by age.
 */
#include "core/watch/observation_store.h"

#include <algorithm>

ObservationStore::ObservationStore() : ObservationStore(Limits()) {}

void ObservationStore::setVouched(const QSet<QByteArray> &macs, const QDateTime &now)
{
    m_vouched = macs;
    for (auto it = m_seen.begin(); it != m_seen.end();) {
        if (m_vouched.contains(it.key()))
            ++it;
        else
            it = m_seen.erase(it);
    }
    for (const QByteArray &mac : m_vouched) {
        if (m_seen.contains(mac))
            continue;
        Entry *entry = entryFor(mac);
        if (!entry)
            break;
        entry->seen.name = QString::fromLatin1(mac);
        entry->seen.watchedSince = now;
    }
}

ObservationStore::Entry *ObservationStore::entryFor(const QByteArray &mac)
{
    if (!m_vouched.contains(mac))
        return nullptr;
    const auto it = m_seen.find(mac);
    if (it != m_seen.end())
        return &it.value();
    // A controller already in m_seen was returned above, so a full store goes on recording those
    // it has and turns away only new ones. The pointer lasts until m_seen changes, as an insertion
    // into a QHash can move its entries.
    if (m_seen.size() >= m_limits.controllers)
        return nullptr;
    return &m_seen[mac];
}

template <typename Item> void ObservationStore::capped(QList<Item> &list)
{
    if (list.size() > m_limits.entriesPerList)
        list.remove(0, list.size() - m_limits.entriesPerList);
}

void ObservationStore::heard(const QByteArray &mac, const QString &name, const QDateTime &at)
{
    Entry *entry = entryFor(mac);
    if (!entry) {
        if (m_vouched.contains(mac))
            return; // no room: the first thousand vouched-for are watched
        // Strangers already counted are updated even at the cap; a new one is then ignored until
        // prune() makes room.
        const auto it = m_others.find(mac);
        if (it != m_others.end())
            it.value() = at;
        else if (m_others.size() < m_limits.othersCounted)
            m_others.insert(mac, at);
        return;
    }
    if (!name.isEmpty())
        entry->seen.name = name;
    if (!entry->seen.lastHeard.isValid() || at > entry->seen.lastHeard)
        entry->seen.lastHeard = at;
}

void ObservationStore::lastKnown(const QByteArray &mac, const QString &name, const QDateTime &at)
{
    Entry *entry = entryFor(mac);
    // History fills in only where lastHeard is still unset: the time of a real reply is left
    // alone, and a second call does nothing.
    if (!entry || entry->seen.lastHeard.isValid())
        return;
    if (!name.isEmpty() && entry->seen.name == QString::fromLatin1(mac))
        entry->seen.name = name;
    entry->seen.lastHeard = at;
}

void ObservationStore::stateReported(const QByteArray &mac, CommandTarget target,
                                     std::int32_t state, const QDateTime &at)
{
    Entry *entry = entryFor(mac);
    if (!entry)
        return;
    QList<StateReport> &states = entry->seen.states;
    const QDateTime commandAt = entry->commandAt.value(int(target));
    // Compares with the target's newest report only. Closed at 20:00, a close command at 21:00:00,
    // closed again at 21:00:05: the stored report is older than the command, so the repeat is
    // kept. Closed at 21:00:10 is then dropped, as 21:00:05 is not before the command.
    for (auto it = states.crbegin(); it != states.crend(); ++it) {
        if (it->target != target)
            continue;
        // A repeat tells nothing new, unless it is the first word after a
        // command: then it says the command took.
        if (it->state == state && !(commandAt.isValid() && it->at < commandAt))
            return;
        break;
    }
    states.append({at, target, state});
    capped(states);
}

void ObservationStore::upTimeReported(const QByteArray &mac, std::uint32_t seconds,
                                      const QDateTime &at)
{
    Entry *entry = entryFor(mac);
    if (!entry)
        return;
    QList<UpTimeReport> &upTimes = entry->seen.upTimes;
    // A run of rising up times is kept as its first and its latest: only a
    // step back says anything.
    const qsizetype n = upTimes.size();
    // With 100 and 200 stored, 300 replaces 200. A fall to 5 is appended, and so is 20 after it,
    // since 300 to 5 is no rise; 40 then replaces 20. The first report after the fall stays, and
    // judgeRestarted() works out the moment of the restart from it.
    if (n >= 2 && upTimes[n - 2].seconds <= upTimes[n - 1].seconds &&
        upTimes[n - 1].seconds <= seconds) {
        upTimes[n - 1] = {at, seconds};
        return;
    }
    upTimes.append({at, seconds});
    capped(upTimes);
}

void ObservationStore::doorTimesReported(const QByteArray &mac, QTime opening, QTime closing,
                                         const QDateTime &at)
{
    Entry *entry = entryFor(mac);
    if (!entry)
        return;
    ControllerObservations &seen = entry->seen;
    // Unchanged times keep their doorTimesSince, which judgeScheduleOff() uses as the start of its
    // episode. The validity check lets a first report through even when its times equal what is
    // stored.
    if (seen.openingTime == opening && seen.closingTime == closing && seen.doorTimesSince.isValid())
        return;
    seen.openingTime = opening;
    seen.closingTime = closing;
    seen.doorTimesSince = at;
}

void ObservationStore::commandSent(const QByteArray &mac, CommandTarget target,
                                   std::int32_t requested, const QDateTime &at)
{
    Entry *entry = entryFor(mac);
    if (!entry)
        return;
    // Another program's commands arrive a few seconds late: kept in time
    // order all the same.
    QList<CommandSent> &commands = entry->seen.commands;
    auto place = commands.end();
    while (place != commands.begin() && std::prev(place)->at > at)
        --place;
    commands.insert(place, {at, target, requested});
    capped(commands);
    // An older command that arrives late must not move this time back. With none stored, value()
    // gives an invalid time, which Qt orders before any valid one.
    if (entry->commandAt.value(int(target)) < at)
        entry->commandAt.insert(int(target), at);
}

void ObservationStore::restartSent(const QByteArray &mac, const QDateTime &at)
{
    Entry *entry = entryFor(mac);
    if (!entry)
        return;
    entry->seen.restartsSent.append(at);
    capped(entry->seen.restartsSent);
}

void ObservationStore::forgetWatchStart()
{
    for (Entry &entry : m_seen)
        entry.seen.watchedSince = QDateTime();
}

void ObservationStore::prune(const QDateTime &now)
{
    const QDateTime cut = now.addSecs(-qint64(m_limits.horizon.count()) * 3600);
    for (Entry &entry : m_seen) {
        ControllerObservations &seen = entry.seen;
        // Each target keeps the state that held at the cut: the door's at a
        // closing time just inside the horizon.
        QList<StateReport> kept;
        QSet<int> heldAtCut;
        // Walked from the newest, so that the first report met before the cut is the one that held
        // at it: with the cut at 21:00 and reports of one target at 18:00 and 20:00, 20:00 stays
        // and 18:00 goes. Prepending restores the time order.
        for (auto it = seen.states.crbegin(); it != seen.states.crend(); ++it) {
            if (it->at >= cut || !heldAtCut.contains(int(it->target))) {
                kept.prepend(*it);
                if (it->at < cut)
                    heldAtCut.insert(int(it->target));
            }
        }
        seen.states = std::move(kept);
        const auto older = [&cut](const auto &item) { return item.at < cut; };
        seen.commands.removeIf(older);
        // The up time before the cut stays: a step back from it is still
        // a restart.
        while (seen.upTimes.size() > 1 && seen.upTimes[1].at < cut)
            seen.upTimes.removeFirst();
        seen.restartsSent.removeIf([&cut](const QDateTime &at) { return at < cut; });
    }
    for (auto it = m_others.begin(); it != m_others.end();)
        it = it.value() < cut ? m_others.erase(it) : std::next(it);
}

QList<FarmMember> ObservationStore::members() const
{
    QList<FarmMember> members;
    members.reserve(m_seen.size());
    for (auto it = m_seen.cbegin(); it != m_seen.cend(); ++it)
        members.append({it.key(), true, it.value().seen});
    // Always in the same order, so that what is said is said alike.
    std::sort(members.begin(), members.end(), [](const FarmMember &a, const FarmMember &b) {
        return a.seen.name != b.seen.name ? a.seen.name < b.seen.name : a.mac < b.mac;
    });
    return members;
}

qsizetype ObservationStore::othersHeardSince(const QDateTime &since) const
{
    return std::count_if(m_others.cbegin(), m_others.cend(),
                         [&since](const QDateTime &at) { return at >= since; });
}

const ControllerObservations *ObservationStore::observations(const QByteArray &mac) const
{
    const auto it = m_seen.constFind(mac);
    return it == m_seen.cend() ? nullptr : &it.value().seen;
}
