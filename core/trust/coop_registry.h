#pragma once

#include "link/coop_info.h"
#include "link/link_config.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The controllers currently known, in the order they first answered. Entry i
// is row i of the controller list. Owns its records. Main thread only.
class CoopRegistry
{
public:
    // Aging steps a controller survives without answering.
    static constexpr std::int32_t FreshTimeout = 15;
    // Discovery replies a listed controller may miss in a row and still
    // count as answering: past that the tray counts it apart, long before it
    // leaves the list.
    static constexpr std::int32_t MissedRepliesAllowed = 4;
    // Whether the controller answered one of the last discovery requests.
    // An answer sets the count to FreshTimeout, and the aging step before the
    // next request takes it to FreshTimeout - 1.
    static bool isAnswering(const SCoopInfo &coop)
    {
        return coop.nTimeoutCount >= FreshTimeout - 1 - MissedRepliesAllowed;
    }
    // Announced names are stored as this when empty.
    static constexpr char UnnamedCoop[] = "NewCoop";
    // The entry of the controllers' built-in access point.
    static constexpr char AccessPointName[] = "Coop internal AP";

    // Hears what happens to the list's entries, whoever adds to it and ages
    // it: the door history follows the list this way in every program.
    class Observer
    {
    public:
        virtual ~Observer() = default;
        // A new entry, with the door state of its first announcement.
        virtual void coopAppeared(const SCoopInfo &coop) = 0;
        // A listed controller announced another door state.
        virtual void coopDoorChanged(const SCoopInfo &coop) = 0;
        // The entry aged out; valid only during the call.
        virtual void coopLeft(const SCoopInfo &coop) = 0;
    };

    explicit CoopRegistry(QByteArray accessPointAddress = {}, qsizetype capacity = DefaultCapacity);
    CoopRegistry(const CoopRegistry &) = delete;
    CoopRegistry &operator=(const CoopRegistry &) = delete;
    ~CoopRegistry();

    // At most this many entries; a new controller past it is refused, so that
    // a flood of invented senders costs bounded memory and time. The seeded
    // access point counts like any other entry.
    static constexpr qsizetype DefaultCapacity = LinkConfig::DefaultMaxControllers;
    void setCapacity(qsizetype capacity) { m_capacity = capacity; }
    qsizetype capacity() const { return m_capacity; }
    // One observer at most; null: none. It must outlive the registry or be
    // taken away first.
    void setObserver(Observer *observer) { m_observer = observer; }

    // The access point's entry is never aged out. The address is compared
    // whole: 192.168.4.10 is not 192.168.4.1. Empty: nothing is exempt.
    void setAccessPointAddress(QByteArray address) { m_accessPointAddress = std::move(address); }

    // Lists the controllers' built-in access point, which answers no
    // broadcast: known by its address alone, door state unknown, all-zero MAC.
    // Does nothing without an access point address.
    void seedAccessPoint();

    qsizetype count() const { return qsizetype(m_entries.size()); }
    SCoopInfo *at(qsizetype index) const { return m_entries[std::size_t(index)].get(); }
    qsizetype indexOf(QByteArrayView address) const;
    // Takes the entry at `index` out of the list (the access point's seeded
    // entry when its address changes).
    void remove(qsizetype index);

    enum class AddResult
    {
        Refreshed,   // known address, same door state: only the count was reset
        DoorChanged, // known address, new door state stored
        Added,       // new entry at the end
        Refused,     // new controller, but the registry holds capacity() entries
    };
    // Records a controller's announcement. An empty `name`, or one cut to
    // nothing, becomes "NewCoop" (also in the caller's text). A known address
    // keeps the name and MAC of its first announcement. Names and addresses
    // longer than their fields are cut to 79 bytes at a character boundary.
    // `wasAnswering`, when given, hears whether a known controller counted as
    // answering before this announcement (true for a new one).
    AddResult add(QByteArray &name, QByteArrayView address, std::int8_t doorState,
                  const std::uint8_t *mac, bool *wasAnswering = nullptr);

    // One aging step: counts every entry but the access point's down by one
    // and removes those that reach zero, in one pass however many go.
    // `removed` hears of each removal, in order, with the index the entry had
    // at that moment (its first index less the removals before it) and the
    // entry itself, valid only during the call; it must not look at the
    // registry, which is being compacted meanwhile. Returns how many were
    // removed. `fellSilent`, when given, hears how many stopped counting as
    // answering in this step.
    using Removal = std::function<void(qsizetype index, const SCoopInfo &leaving)>;
    qsizetype age(const Removal &removed = {}, qsizetype *fellSilent = nullptr);
    // Aging steps since the list began: each is one discovery round that
    // every controller on the network had to answer.
    qint64 agingSteps() const { return m_agingSteps; }

    bool isAccessPoint(const SCoopInfo &coop) const;

    // The list row of an entry: the name padded with spaces to 30 bytes, then
    // the door state in brackets (nothing for states outside 0..3).
    static QByteArray rowText(const SCoopInfo &coop);

private:
    struct AddressHash
    {
        using is_transparent = void;
        std::size_t operator()(std::string_view address) const
        {
            return std::hash<std::string_view>{}(address);
        }
    };
    void reindex();

    std::vector<std::unique_ptr<SCoopInfo>> m_entries;
    // Entry index by stored address: every reply looks its sender up, and a
    // thousand controllers answer every second.
    std::unordered_map<std::string, qsizetype, AddressHash, std::equal_to<>> m_indexByAddress;
    QByteArray m_accessPointAddress;
    qsizetype m_capacity = DefaultCapacity;
    qint64 m_agingSteps = 0;
    Observer *m_observer = nullptr;
};
