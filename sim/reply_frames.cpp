/*
 * Builds the datagrams a simulated controller answers with, and spoils finished ones on purpose.
 * The functions for single reply kinds lay out a payload and pass it through replyFrame to
 * frameWithCode, the one place that writes marker, length byte and trailer. malformed works on a
 * copy of a finished frame and goes back to frameWithCode for the case that needs a well-formed
 * frame around a bad payload.
 */
#include "sim/reply_frames.h"

#include "link/frame_format.h"

namespace {

using FrameFormat::HeaderSize;
using FrameFormat::TrailerSize;

bool carriesText(std::uint8_t code)
{
    switch (static_cast<ReplyCode>(code)) {
    case ReplyCode::Discovery:
    case ReplyCode::Token:
    case ReplyCode::Version:
    case ReplyCode::EventRecord:
        return true;
    default:
        return false;
    }
}

QByteArray frameWithCode(std::uint8_t code, QByteArrayView payload)
{
    const QByteArrayView kept = payload.first(qMin(payload.size(), MaxReplyPayload));
    QByteArray frame;
    frame.reserve(HeaderSize + kept.size() + TrailerSize);
    frame.append(char(FrameFormat::Marker[0])).append(char(FrameFormat::Marker[1]));
    // Counts the code, the payload and the trailer: one state byte gives 1 + 2 + 1 = 4, and a full
    // payload of 252 gives 255, the most a byte holds.
    frame.append(char(kept.size() + TrailerSize + 1));
    frame.append(char(code));
    frame.append(kept);
    frame.append(char(FrameFormat::Trailer[0])).append(char(FrameFormat::Trailer[1]));
    return frame;
}

} // namespace

QByteArray replyFrame(ReplyCode code, QByteArrayView payload)
{
    return frameWithCode(static_cast<std::uint8_t>(code), payload);
}

QByteArray discoveryReply(QByteArrayView name, std::uint8_t doorState,
                          const std::array<std::uint8_t, 6> &mac)
{
    // replyFrame cuts at the end, so an overlong name would cost the MAC first. A name of 79 bytes
    // makes 79 + 1 + 1 + 6 = 87 and fits.
    QByteArray payload = name.toByteArray();
    payload.append('\0').append(char(doorState));
    payload.append(reinterpret_cast<const char *>(mac.data()), qsizetype(mac.size()));
    return replyFrame(ReplyCode::Discovery, payload);
}

QByteArray stateReply(ReplyCode code, std::uint8_t value)
{
    return replyFrame(code, QByteArray(1, char(value)));
}

QByteArray textReply(ReplyCode code, QByteArrayView text)
{
    // The NUL must survive a cut.
    QByteArray payload = text.first(qMin(text.size(), MaxReplyPayload - 1)).toByteArray();
    payload.append('\0');
    return replyFrame(code, payload);
}

QByteArray upTimeReply(std::uint32_t seconds)
{
    // 3661 seconds is 0x0E4D and goes out as 4D 0E 00 00.
    const char bytes[4] = {char(seconds & 0xFF), char((seconds >> 8) & 0xFF),
                           char((seconds >> 16) & 0xFF), char((seconds >> 24) & 0xFF)};
    return replyFrame(ReplyCode::UpTime, QByteArrayView(bytes, 4));
}

QByteArray malformed(QByteArrayView frame, Malformation how)
{
    QByteArray bytes = frame.toByteArray();
    // In a shorter frame, reading the code or slicing out the payload could run out of bounds.
    if (bytes.size() < HeaderSize + TrailerSize)
        return bytes;
    const auto code = static_cast<std::uint8_t>(bytes[3]);
    switch (how) {
    case Malformation::WrongMagic:
        bytes[1] = '\x44';
        return bytes;
    case Malformation::HeaderOnly:
        // The length byte still counts the payload and trailer that are gone.
        return bytes.first(HeaderSize);
    case Malformation::RequestCode:
        bytes[3] = char(code & ~FrameFormat::ReplyBit);
        return bytes;
    case Malformation::UnknownCode:
        bytes[3] = '\x87';
        return bytes;
    case Malformation::Oversized:
        return bytes + QByteArray(MaxReplySize, '\0');
    case Malformation::UnterminatedText: {
        QByteArray payload = bytes.sliced(HeaderSize, bytes.size() - HeaderSize - TrailerSize);
        // NULs in the door state or the MAC are replaced too, or one of them could still end the
        // text.
        payload.replace('\0', '?');
        return frameWithCode(carriesText(code) ? code : std::uint8_t(ReplyCode::Version), payload);
    }
    }
    return bytes;
}
