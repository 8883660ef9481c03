/*
 * Takes incoming datagrams apart in two stages: parseRequest checks the frame and yields code and
 * payload, then a payload parser splits that payload into its fields. The results are views into
 * the caller's datagram, which has to outlive them. A failed check gives nullopt, not a partial
 * result.
 */
#include "sim/request_frame.h"

#include "link/frame_format.h"

namespace {

using FrameFormat::HeaderSize;
using FrameFormat::TrailerSize;

// char may be signed; the cast makes 0xFF read as 255 and not as -1 in comparisons and lengths.
std::uint8_t byteAt(QByteArrayView bytes, qsizetype index)
{
    return static_cast<std::uint8_t>(bytes[index]);
}

} // namespace

std::optional<Request> parseRequest(QByteArrayView datagram)
{
    const qsizetype size = datagram.size();
    if (size < HeaderSize + TrailerSize || size > MaxRequestSize)
        return std::nullopt;
    if (byteAt(datagram, 0) != FrameFormat::Marker[0] ||
        byteAt(datagram, 1) != FrameFormat::Marker[1])
        return std::nullopt;
    if (byteAt(datagram, 2) != size - 3)
        return std::nullopt;
    if (byteAt(datagram, size - 2) != FrameFormat::Trailer[0] ||
        byteAt(datagram, size - 1) != FrameFormat::Trailer[1])
        return std::nullopt;
    const std::uint8_t code = byteAt(datagram, 3);
    if (code & FrameFormat::ReplyBit)
        return std::nullopt;
    return Request{code, datagram.sliced(HeaderSize, size - HeaderSize - TrailerSize)};
}

std::optional<TokenPayload> parseTokenPayload(QByteArrayView payload, bool withStateByte)
{
    const qsizetype end = payload.indexOf('\0');
    // Covers both a missing NUL (-1) and an empty token (0).
    if (end <= 0)
        return std::nullopt;
    TokenPayload result{payload.first(end), std::nullopt};
    if (withStateByte) {
        // For the payload 41 42 00 01, end is 2 and the state byte sits at 3; bytes after it are
        // ignored.
        if (end + 1 >= payload.size())
            return std::nullopt;
        result.stateByte = byteAt(payload, end + 1);
    }
    return result;
}

std::optional<AuthenticationPayload> parseAuthenticationPayload(QByteArrayView payload)
{
    QByteArrayView fields[2];
    qsizetype position = 0;
    for (QByteArrayView &field : fields) {
        if (position >= payload.size())
            return std::nullopt;
        const qsizetype length = byteAt(payload, position++);
        // The length is held against what is left. In a payload of 7 bytes, a first length of 3
        // meets 7 - 1 = 6, and a second of 2 meets 7 - 5 = 2, an exact fit.
        if (length == 0 || length > payload.size() - position)
            return std::nullopt;
        field = payload.sliced(position, length);
        position += length;
    }
    return AuthenticationPayload{fields[0], fields[1]};
}
