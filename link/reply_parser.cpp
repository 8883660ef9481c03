/*
 * Turns one received datagram into a Reply, or into nothing plus the reason it was dropped.
 * parseReply checks marker, size and reply bit first, then lets the code choose how the payload is
 * read. Each branch compares the size with what it needs before reading, and texts are copied out
 * of the datagram, so a Reply stays valid after the receive buffer is used again. No state is kept
 * between calls.
 */
#include "link/reply_parser.h"

namespace {

constexpr qsizetype PayloadOffset = FrameFormat::HeaderSize;

std::uint8_t byteAt(QByteArrayView bytes, qsizetype index)
{
    // char may be signed: without the cast a byte such as 0x81 could compare as a negative number.
    return static_cast<std::uint8_t>(bytes[index]);
}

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
    // A view into the datagram, not a copy; a NUL at the offset itself gives an empty text, not a
    // missing one.
    return rest.first(end);
}

} // namespace

const char *dropReasonText(DropReason reason)
{
    switch (reason) {
    case DropReason::TooShort:
        return "too short";
    case DropReason::WrongMarker:
        return "wrong marker";
    case DropReason::TooLong:
        return "too long";
    case DropReason::Request:
        return "a request, not a reply";
    case DropReason::UnknownCode:
        return "unknown code";
    case DropReason::Incomplete:
        return "incomplete payload";
    // parseReply sets neither this reason nor the next.
    case DropReason::SenderNotInFocus:
        return "sender not in focus";
    case DropReason::TokenNotAwaited:
        return "token not awaited";
    }
    return "?";
}

std::optional<Reply> parseReply(QByteArrayView datagram, DropReason *why)
{
    DropReason ignored;
    // Holds Incomplete after a success as well, so it means something only when nothing was
    // returned.
    DropReason &reason = why ? *why : ignored;
    const auto drop = [&reason](DropReason because) -> std::optional<Reply> {
        reason = because;
        return std::nullopt;
    };
    // The checks in this order: a datagram that is not a frame at all says
    // so before its length does.
    if (datagram.isEmpty())
        return drop(DropReason::TooShort);
    if (byteAt(datagram, 0) != FrameFormat::Marker[0])
        return drop(DropReason::WrongMarker);
    if (datagram.size() < 2)
        return drop(DropReason::TooShort);
    if (byteAt(datagram, 1) != FrameFormat::Marker[1])
        return drop(DropReason::WrongMarker);
    if (datagram.size() < FrameFormat::HeaderSize)
        return drop(DropReason::TooShort);
    if (datagram.size() > MaxReplySize)
        return drop(DropReason::TooLong);
    const std::uint8_t code = byteAt(datagram, 3);
    if ((code & FrameFormat::ReplyBit) == 0)
        return drop(DropReason::Request);
    // Every early return below is a payload its code cannot be read from.
    reason = DropReason::Incomplete;

    // The enum's fixed underlying type lets it hold any byte: 0x82 matches no case and reaches the
    // drop after the switch.
    Reply reply{static_cast<ReplyCode>(code), {}, 0, {}, 0};
    const qsizetype payloadSize = datagram.size() - PayloadOffset;
    switch (reply.code) {
    case ReplyCode::Discovery: {
        const auto name = textAt(datagram, PayloadOffset);
        if (!name)
            return std::nullopt;
        // Door state and the MAC follow the name's NUL.
        const qsizetype doorOffset = PayloadOffset + name->size() + 1;
        // One door byte and six MAC bytes: a four-letter name puts the door at PayloadOffset + 5
        // and needs PayloadOffset + 12 bytes in all.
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
        // Payload bytes 10 0E 00 00 give 0x0E10, which is 3600 seconds.
        reply.seconds =
            littleEndian32(reinterpret_cast<const std::uint8_t *>(datagram.data() + PayloadOffset));
        return reply;
    }
    // Any other reply code.
    return drop(DropReason::UnknownCode);
}
