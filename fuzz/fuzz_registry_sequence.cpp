// The registry is fed by whoever answers a broadcast: any host can announce
// any name under any sender address, as often as it likes, while aging removes
// the silent ones. The input is read as a run of operations on one registry:
//
//   0 add:   address (index into a pool of 40), door state, 6 MAC bytes, name
//            length (0..127), name bytes
//   1 age:   steps (1..16)
//   2 capacity: setCapacity(0..47)
//   3 seed:  seedAccessPoint()
//
// (operation = first byte % 4; a missing byte reads as 0). The pool is small so
// that addresses repeat, and holds addresses that become equal when cut to
// their field. After every operation the registry is compared with a model
// written independently of it (a vector in list order), and the list rows the
// window keeps up to date from the results and the removal callback are
// compared with the registry's own rows.

#include "core/trust/coop_registry.h"
#include "link/coop_info.h"

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void fail(const char *property)
{
    std::fprintf(stderr, "fuzz_registry_sequence: property violated: %s\n", property);
    __builtin_trap();
}

#define CHECK(condition) ((condition) ? void(0) : fail(#condition))

constexpr qsizetype FieldBytes = 79;
const QByteArray AccessPoint("192.168.4.1");

std::vector<QByteArray> makePool()
{
    std::vector<QByteArray> pool{
        AccessPoint,
        QByteArray("192.168.4.10"), // the access point's address is compared whole
        QByteArray(),
        // Equal once cut to 79 bytes.
        QByteArray(FieldBytes, '9') + '1',
        QByteArray(FieldBytes, '9') + '2',
        // A two-byte character across the cut, which drops it whole: the
        // same entry as the next address.
        QByteArray(78, 'b') + "\xc3\xa9",
        QByteArray(78, 'b'),
        // Continuation bytes only: cut to nothing.
        QByteArray(90, '\x80'),
    };
    for (int i = 1; pool.size() < 40; ++i)
        pool.push_back("10.0.0." + QByteArray::number(i));
    return pool;
}

const std::vector<QByteArray> Pool = makePool();

// At most 79 bytes, never ending inside a UTF-8 sequence: a cut that lands on
// a continuation byte drops the whole character.
QByteArrayView cutToField(QByteArrayView text)
{
    if (text.size() <= FieldBytes)
        return text;
    qsizetype end = FieldBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.first(end);
}

// What a NUL-terminated field holding `text` reads back as.
QByteArray asField(QByteArrayView text)
{
    const QByteArrayView cut = cutToField(text);
    const qsizetype nul = cut.indexOf('\0');
    return (nul < 0 ? cut : cut.first(nul)).toByteArray();
}

template <std::size_t N> QByteArrayView fieldBytes(const char (&field)[N])
{
    const void *nul = std::memchr(field, '\0', N);
    CHECK(nul != nullptr); // every field stays terminated
    return QByteArrayView(field, static_cast<const char *>(nul) - field);
}

struct Entry
{
    QByteArray address; // as stored: cut to the field
    QByteArray name;
    std::int8_t door;
    std::int32_t countdown;
    QByteArray mac;
};

QByteArray macText(const std::uint8_t *mac)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return QByteArray(text);
}

QByteArray modelRow(const Entry &entry)
{
    QByteArray row = entry.name.leftJustified(30, ' ');
    static const char *const states[] = {" (CLOSED)", " (OPEN)", " (MOVING)", " (UNKNOWN)"};
    if (entry.door >= 0 && entry.door <= 3)
        row += states[entry.door];
    return row;
}

class Model
{
public:
    std::vector<Entry> entries;
    qsizetype capacity = CoopRegistry::DefaultCapacity;

    qsizetype find(QByteArrayView address) const
    {
        const QByteArrayView stored = cutToField(address);
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].address == stored)
                return qsizetype(i);
        return -1;
    }

    CoopRegistry::AddResult add(QByteArray &name, const QByteArray &address, std::int8_t door,
                                const std::uint8_t *mac)
    {
        if (name.isEmpty())
            name = CoopRegistry::UnnamedCoop;
        if (const qsizetype i = find(address); i >= 0) {
            Entry &entry = entries[std::size_t(i)];
            entry.countdown = CoopRegistry::FreshTimeout;
            if (entry.door == door)
                return CoopRegistry::AddResult::Refreshed;
            entry.door = door;
            return CoopRegistry::AddResult::DoorChanged;
        }
        if (qsizetype(entries.size()) >= capacity)
            return CoopRegistry::AddResult::Refused;
        QByteArray stored = asField(name);
        if (stored.isEmpty()) {
            name = CoopRegistry::UnnamedCoop;
            stored = name;
        }
        entries.push_back(
            {asField(address), stored, door, CoopRegistry::FreshTimeout, macText(mac)});
        return CoopRegistry::AddResult::Added;
    }

    // The indices the removal callback must report, in order.
    std::vector<qsizetype> age()
    {
        std::vector<qsizetype> removed;
        std::vector<Entry> kept;
        kept.reserve(entries.size());
        for (Entry &entry : entries) {
            if (entry.address != AccessPoint && entry.countdown > 0 && --entry.countdown == 0) {
                removed.push_back(qsizetype(kept.size()));
                continue;
            }
            kept.push_back(std::move(entry));
        }
        entries = std::move(kept);
        return removed;
    }
};

class Input
{
public:
    Input(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    QByteArray bytes(std::size_t count)
    {
        const std::size_t taken = std::min(count, m_size - std::min(m_pos, m_size));
        const QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(taken));
        m_pos += taken;
        return out;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

void checkAgainstModel(const CoopRegistry &registry, const Model &model,
                       const std::vector<QByteArray> &rows)
{
    CHECK(registry.count() == qsizetype(model.entries.size()));
    CHECK(qsizetype(rows.size()) == registry.count());
    for (qsizetype i = 0; i < registry.count(); ++i) {
        const SCoopInfo &coop = *registry.at(i);
        const Entry &entry = model.entries[std::size_t(i)];
        const QByteArrayView address = fieldBytes(coop.szAddress);
        const QByteArrayView name = fieldBytes(coop.szName);
        CHECK(address == entry.address);
        CHECK(!name.isEmpty());
        CHECK(name.size() <= FieldBytes);
        CHECK(name == entry.name);
        CHECK(fieldBytes(coop.szMacAddress) == entry.mac);
        CHECK(coop.cDoorState == entry.door);
        CHECK(coop.nTimeoutCount == entry.countdown);
        CHECK(registry.indexOf(address) == i);
        CHECK(registry.isAccessPoint(coop) == (address == AccessPoint));
        const QByteArray row = CoopRegistry::rowText(coop);
        CHECK(row == modelRow(entry));
        CHECK(rows[std::size_t(i)] == row);
    }
}

// Lookups by the address as it arrives, before any cut, present or not.
void checkLookups(const CoopRegistry &registry, const Model &model)
{
    for (const QByteArray &address : Pool)
        CHECK(registry.indexOf(address) == model.find(address));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    CoopRegistry registry(AccessPoint);
    Model model;
    // The window's list: one row per entry, updated from what add() and the
    // removal callback report, never rebuilt.
    std::vector<QByteArray> rows;

    const auto updateRows = [&](CoopRegistry::AddResult result, const QByteArray &address) {
        switch (result) {
        case CoopRegistry::AddResult::Refreshed:
        case CoopRegistry::AddResult::Refused:
            break;
        case CoopRegistry::AddResult::DoorChanged: {
            const qsizetype index = registry.indexOf(address);
            CHECK(index >= 0 && index < qsizetype(rows.size()));
            rows[std::size_t(index)] = CoopRegistry::rowText(*registry.at(index));
            break;
        }
        case CoopRegistry::AddResult::Added:
            rows.push_back(CoopRegistry::rowText(*registry.at(registry.count() - 1)));
            break;
        }
    };

    Input input(data, size);
    while (!input.atEnd()) {
        switch (input.byte() % 4) {
        case 0: {
            const QByteArray &address = Pool[input.byte() % Pool.size()];
            const auto door = static_cast<std::int8_t>(input.byte());
            std::uint8_t mac[6];
            for (std::uint8_t &b : mac)
                b = input.byte();
            const QByteArray given = input.bytes(input.byte() % 128);
            QByteArray name = given;
            QByteArray modelName = given;
            const qsizetype before = registry.count();
            const CoopRegistry::AddResult result = registry.add(name, address, door, mac);
            const CoopRegistry::AddResult expected = model.add(modelName, address, door, mac);
            CHECK(result == expected);
            // The caller's text: "NewCoop" where the name was empty or cut to
            // nothing, untouched otherwise.
            CHECK(name == modelName);
            CHECK(registry.count() == before + (result == CoopRegistry::AddResult::Added));
            if (result == CoopRegistry::AddResult::Added)
                CHECK(registry.count() <= registry.capacity());
            if (result == CoopRegistry::AddResult::Refused)
                CHECK(before >= registry.capacity());
            updateRows(result, address);
            break;
        }
        case 1: {
            const int steps = input.byte() % 16 + 1;
            for (int step = 0; step < steps; ++step) {
                const bool hadAccessPoint = registry.indexOf(AccessPoint) >= 0;
                const std::vector<qsizetype> expected = model.age();
                std::vector<qsizetype> reported;
                const qsizetype removed = registry.age([&](qsizetype index, const SCoopInfo &) {
                    reported.push_back(index);
                    CHECK(index >= 0 && index < qsizetype(rows.size()));
                    rows.erase(rows.begin() + index);
                });
                CHECK(reported == expected);
                CHECK(removed == qsizetype(expected.size()));
                CHECK(registry.indexOf(AccessPoint) >= 0 || !hadAccessPoint);
                checkAgainstModel(registry, model, rows);
            }
            break;
        }
        case 2: {
            const qsizetype capacity = input.byte() % 48;
            registry.setCapacity(capacity);
            model.capacity = capacity;
            CHECK(registry.capacity() == capacity);
            break;
        }
        case 3: {
            static constexpr std::uint8_t NoMac[6] = {};
            QByteArray name(CoopRegistry::AccessPointName);
            const qsizetype before = registry.count();
            registry.seedAccessPoint();
            // seedAccessPoint() reports nothing: the window seeds through its
            // own add, so the rows follow the model's result here.
            const CoopRegistry::AddResult result = model.add(name, AccessPoint, DoorUnknown, NoMac);
            CHECK(registry.count() == before + (result == CoopRegistry::AddResult::Added));
            updateRows(result, AccessPoint);
            break;
        }
        }
        checkAgainstModel(registry, model, rows);
        checkLookups(registry, model);
    }
    return 0;
}
