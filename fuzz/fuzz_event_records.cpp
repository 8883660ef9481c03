// Event records are controller-sent text, handed to parseEventRecord as the
// NUL-free text of a 0x8C reply. The input is read as a run of such records,
// one per NUL-separated piece, applied in order to one event table as a
// controller's successive replies are: an event's relay number from an
// earlier record decides where a later record's switching time goes.
//
// Besides what the sanitizers catch, the table and the door times are compared
// with a model written independently of the parser (std::string_view and the C
// library's strtol), and every stored time is formatted in 12-hour form.

#include "link/event_records.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

[[noreturn]] void fail(const char *property)
{
    std::fprintf(stderr, "fuzz_event_records: property violated: %s\n", property);
    __builtin_trap();
}

#define CHECK(condition) ((condition) ? void(0) : fail(#condition))

struct Schedule
{
    SRelayEvent events[RelayEventCount] = {};
    std::int32_t openHour = 0;
    std::int32_t openMinute = 0;
    std::int32_t closeHour = 0;
    std::int32_t closeMinute = 0;
};

// A bytewise comparison: the fields are all 32-bit numbers, with no padding
// between them.
static_assert(std::has_unique_object_representations_v<Schedule>);

bool operator==(const Schedule &a, const Schedule &b)
{
    return std::memcmp(&a, &b, sizeof(Schedule)) == 0;
}

// strtol on a NUL-terminated copy, kept to its low 32 bits: the documented
// reading of a number.
std::int32_t modelNumber(std::string_view text)
{
    const std::string copy(text);
    return static_cast<std::int32_t>(std::strtol(copy.c_str(), nullptr, 10));
}

void modelRecord(std::string_view text, Schedule &schedule)
{
    struct Key
    {
        std::string_view name;
        std::int32_t SRelayEvent::*field;
    };
    static constexpr Key keys[] = {
        {"hour=", &SRelayEvent::hour},
        {"min=", &SRelayEvent::min},
        {"relaynum=", &SRelayEvent::relaynum},
        {"duration=", &SRelayEvent::duration},
        {"actual_on_hour=", &SRelayEvent::actual_on_hour},
        {"actual_on_min=", &SRelayEvent::actual_on_min},
        {"offset_from_sunrise=", &SRelayEvent::offset_from_sunrise},
        {"offset_from_sunset=", &SRelayEvent::offset_from_sunset},
        {"off_when_door_shut=", &SRelayEvent::off_when_door_shut},
    };

    SRelayEvent *selected = nullptr;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        std::string_view token =
            text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
        while (!token.empty() && static_cast<unsigned char>(token.front()) <= 0x20)
            token.remove_prefix(1);
        while (!token.empty() && static_cast<unsigned char>(token.back()) <= 0x20)
            token.remove_suffix(1);

        if (token.starts_with("relayevent")) {
            const std::int32_t number = modelNumber(token.substr(10));
            selected = number >= 1 && number <= 10 ? &schedule.events[number - 1] : nullptr;
        }
        if (selected) {
            for (const Key &key : keys) {
                if (!token.starts_with(key.name))
                    continue;
                const std::int32_t value = modelNumber(token.substr(key.name.size()));
                selected->*key.field = value;
                if (key.field == &SRelayEvent::actual_on_hour) {
                    if (selected->relaynum == 6)
                        schedule.closeHour = value;
                    else if (selected->relaynum == 5)
                        schedule.openHour = value;
                } else if (key.field == &SRelayEvent::actual_on_min) {
                    if (selected->relaynum == 6)
                        schedule.closeMinute = value;
                    else if (selected->relaynum == 5)
                        schedule.openMinute = value;
                }
                break;
            }
        }
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
}

// Two numbers of at most 11 characters each ("-2147483648"), the colon and
// " AM" bound the text; within 0..23 and 0..59 it is exactly "hh:mm AM".
void checkTwelveHourTime(std::int32_t hour, std::int32_t minute)
{
    const QByteArray text = twelveHourTime(hour, minute);
    CHECK(text.size() >= 8 && text.size() <= 26);
    CHECK(std::strlen(text.constData()) == std::size_t(text.size()));
    CHECK(text.endsWith(hour < 12 ? QByteArrayView(" AM") : QByteArrayView(" PM")));
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return;
    const int shown = hour <= 12 ? hour : hour - 12;
    const char expected[] = {char('0' + shown / 10),
                             char('0' + shown % 10),
                             ':',
                             char('0' + minute / 10),
                             char('0' + minute % 10),
                             ' ',
                             hour < 12 ? 'A' : 'P',
                             'M'};
    CHECK(text == QByteArrayView(expected, sizeof expected));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    Schedule parsed;
    Schedule model;
    DoorTimes door{parsed.openHour, parsed.openMinute, parsed.closeHour, parsed.closeMinute};

    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = input.find('\0', start);
        const std::string_view record =
            input.substr(start, nul == std::string_view::npos ? input.npos : nul - start);

        CHECK(atolValue(QByteArrayView(record.data(), qsizetype(record.size()))) ==
              modelNumber(record));
        parseEventRecord(QByteArrayView(record.data(), qsizetype(record.size())), parsed.events,
                         door);
        modelRecord(record, model);
        CHECK(parsed == model);

        if (nul == std::string_view::npos)
            break;
        start = nul + 1;
    }

    checkTwelveHourTime(parsed.openHour, parsed.openMinute);
    checkTwelveHourTime(parsed.closeHour, parsed.closeMinute);
    for (const SRelayEvent &event : parsed.events) {
        checkTwelveHourTime(event.hour, event.min);
        checkTwelveHourTime(event.actual_on_hour, event.actual_on_min);
    }
    return 0;
}
