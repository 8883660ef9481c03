#include "link/reply_parser.h"

namespace {

constexpr qsizetype PayloadOffset = 4;

// The NUL-terminated text at `offset`, or nothing when the datagram ends
// before its NUL.
std::optional<QByteArrayView> textAt(QByteArrayView datagram, qsizetype offset)
{
    if (offset >= datagram.size())
        return std::nullopt;
    const QByteArrayView rest = datagram.sliced(offset);
    const qsizetype end = rest.indexOf('\0');
    if (end < 0)
        return std::nullopt;
    return rest.first(end);
}

} // namespace

std::optional<Reply> parseReply(QByteArrayView datagram)
{
    if (datagram.isEmpty() || datagram[0] != 0x43)
        return std::nullopt;
    if (datagram.size() < 2 || datagram[1] != 0x43)
        return std::nullopt;
    if (datagram.size() < 4 || datagram.size() > MaxReplySize)
        return std::nullopt;
    const auto code = static_cast<std::uint8_t>(datagram[3]);
    if ((code & 0x80) == 0)
        return std::nullopt;

    Reply reply{static_cast<ReplyCode>(code), {}, 0, {}, 0};
    const qsizetype payloadSize = datagram.size() - PayloadOffset;
    switch (reply.code) {
    case ReplyCode::Discovery: {
        const auto name = textAt(datagram, PayloadOffset);
        if (!name)
            return std::nullopt;
        // Door state and the MAC follow the name's NUL.
        const qsizetype doorOffset = PayloadOffset + name->size() + 1;
        if (datagram.size() < doorOffset + 1 + 6)
            return std::nullopt;
        reply.text = name->toByteArray();
        reply.value = static_cast<std::uint8_t>(datagram[doorOffset]);
        for (int i = 0; i < 6; ++i)
            reply.mac[i] = static_cast<std::uint8_t>(datagram[doorOffset + 1 + i]);
        return reply;
    }
    case ReplyCode::DoorState:
    case ReplyCode::LedState:
    case ReplyCode::Relay1State:
    case ReplyCode::Relay2State:
        if (payloadSize < 1)
            return std::nullopt;
        reply.value = static_cast<std::uint8_t>(datagram[PayloadOffset]);
        return reply;
    case ReplyCode::Token:
    case ReplyCode::Version:
    case ReplyCode::EventRecord: {
        const auto text = textAt(datagram, PayloadOffset);
        if (!text)
            return std::nullopt;
        reply.text = text->toByteArray();
        return reply;
    }
    case ReplyCode::UpTime:
        if (payloadSize < 4)
            return std::nullopt;
        reply.seconds =
            littleEndian32(reinterpret_cast<const std::uint8_t *>(datagram.data() + PayloadOffset));
        return reply;
    }
    // Any other reply code.
    return std::nullopt;
}
