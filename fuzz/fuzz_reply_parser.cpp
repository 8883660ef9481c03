// Any host on the network can send the listener any datagram, and parseReply
// is the first code that reads it. Besides what the sanitizers catch (libFuzzer
// hands over each input in a buffer of exactly its size, so one byte read past
// the datagram is an AddressSanitizer report), every result is compared with a
// model of the reply frame written independently of the parser: accepting a
// datagram the model rejects, rejecting one it accepts, or taking a field from
// the wrong offset all stop the fuzzer.

#include "link/event_records.h"
#include "link/reply_parser.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

[[noreturn]] void fail(const char *property)
{
    std::fprintf(stderr, "fuzz_reply_parser: property violated: %s\n", property);
    __builtin_trap();
}

#define CHECK(condition) ((condition) ? void(0) : fail(#condition))

// A reply as the frame layout describes it: offsets into the datagram rather
// than copies, so that the comparison also checks where the parser read.
struct ExpectedReply
{
    std::uint8_t code;
    std::size_t textSize = 0; // text payloads start at offset 4
    std::size_t valueOffset = 0;
    std::size_t macOffset = 0;
};

std::optional<ExpectedReply> modelReply(const std::uint8_t *data, std::size_t size)
{
    if (size < 4 || size > 1024 || data[0] != 0x43 || data[1] != 0x43)
        return std::nullopt;
    ExpectedReply reply{data[3]};
    const std::size_t payloadSize = size - 4;
    std::size_t textSize = payloadSize; // == payloadSize: no NUL in the datagram
    for (std::size_t i = 0; i < payloadSize; ++i) {
        if (data[4 + i] == 0) {
            textSize = i;
            break;
        }
    }
    const bool hasText = textSize < payloadSize;
    switch (reply.code) {
    case 0x81:
        // Name, NUL, door state, six MAC bytes; anything after them is not read.
        if (!hasText || payloadSize < textSize + 1 + 1 + 6)
            return std::nullopt;
        reply.textSize = textSize;
        reply.valueOffset = 4 + textSize + 1;
        reply.macOffset = reply.valueOffset + 1;
        return reply;
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x86:
        if (payloadSize < 1)
            return std::nullopt;
        reply.valueOffset = 4;
        return reply;
    case 0x88:
    case 0x8B:
    case 0x8C:
        if (!hasText)
            return std::nullopt;
        reply.textSize = textSize;
        return reply;
    case 0x8D:
        if (payloadSize < 4)
            return std::nullopt;
        return reply;
    default:
        return std::nullopt;
    }
}

// The up-time text must read back as the count it came from, with the day
// field widening instead of being cut: "49710 Days 06 Hours 28 Mins 15 Secs"
// is the longest there is.
void checkUpTimeText(std::uint32_t seconds)
{
    const QByteArray text = upTimeText(seconds);
    CHECK(text.size() >= 32 && text.size() <= 35);
    CHECK(std::strlen(text.constData()) == std::size_t(text.size()));
    unsigned days = 0;
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned secs = 0;
    int end = 0;
    CHECK(std::sscanf(text.constData(), "%u Days %u Hours %u Mins %u Secs%n", &days, &hours,
                      &minutes, &secs, &end) == 4);
    CHECK(end == text.size());
    CHECK(hours < 24 && minutes < 60 && secs < 60);
    CHECK(std::uint64_t(days) * 86400 + hours * 3600 + minutes * 60 + secs == seconds);
    // Every field has at least two digits and only the days may have more:
    // after the days come exactly " Days HH Hours MM Mins SS Secs".
    const qsizetype dayDigits = days < 100 ? 2 : days < 1000 ? 3 : days < 10000 ? 4 : 5;
    CHECK(text.indexOf(' ') == dayDigits);
    CHECK(text.size() == dayDigits + 30);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView datagram(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<Reply> reply = parseReply(datagram);
    const std::optional<ExpectedReply> expected = modelReply(data, size);

    // The rules stated on their own as well, so that a failure names the rule.
    if (size > std::size_t(MaxReplySize))
        CHECK(!reply);
    if (size >= 4 && (data[3] & 0x80) == 0)
        CHECK(!reply);
    CHECK(reply.has_value() == expected.has_value());
    if (!reply)
        return 0;

    CHECK(std::uint8_t(reply->code) == data[3]);
    CHECK(!reply->text.contains('\0'));
    CHECK(reply->text.size() == qsizetype(expected->textSize));
    CHECK(std::memcmp(reply->text.constData(), data + 4, expected->textSize) == 0);
    switch (reply->code) {
    case ReplyCode::Discovery:
        CHECK(reply->text.size() < datagram.size());
        CHECK(reply->value == data[expected->valueOffset]);
        CHECK(std::memcmp(reply->mac, data + expected->macOffset, 6) == 0);
        CHECK(reply->seconds == 0);
        break;
    case ReplyCode::DoorState:
    case ReplyCode::LedState:
    case ReplyCode::Relay1State:
    case ReplyCode::Relay2State:
        CHECK(reply->value == data[4]);
        break;
    case ReplyCode::Token:
    case ReplyCode::Version:
    case ReplyCode::EventRecord:
        CHECK(reply->text.size() < datagram.size() - 4);
        break;
    case ReplyCode::UpTime:
        CHECK(reply->seconds == (std::uint32_t(data[4]) | std::uint32_t(data[5]) << 8 |
                                 std::uint32_t(data[6]) << 16 | std::uint32_t(data[7]) << 24));
        checkUpTimeText(reply->seconds);
        break;
    }
    return 0;
}
