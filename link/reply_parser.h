#pragma once

#include "link/frame_format.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

// The replies a controller sends, as the listener hands them on.
enum class ReplyCode : std::uint8_t
{
    Discovery = 0x81,
    DoorState = 0x83,
    LedState = 0x84,
    Relay1State = 0x85,
    Relay2State = 0x86,
    Token = 0x88,
    Version = 0x8B,
    EventRecord = 0x8C,
    UpTime = 0x8D,
};

// One reply, read entirely from within its datagram.
struct Reply
{
    ReplyCode code;
    // Discovery: the name; Token, Version, EventRecord: the text. Without
    // its NUL (QByteArray adds one of its own).
    QByteArray text;
    // Discovery: the door state; the four state replies: the reported byte.
    std::uint8_t value = 0;
    // Discovery: the MAC address, first byte first.
    std::uint8_t mac[6] = {};
    // UpTime: seconds switched on.
    std::uint32_t seconds = 0;
};

// The 32-bit little-endian number at `bytes`.
inline std::uint32_t littleEndian32(const std::uint8_t *bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Datagrams longer than this are not replies of a controller.
inline constexpr qsizetype MaxReplySize = FrameFormat::LargestReply;

// Why a datagram was not taken as a reply, or not used.
enum class DropReason : std::uint8_t
{
    TooShort,         // fewer bytes than a header
    WrongMarker,      // not 43 43 at its start
    TooLong,          // over MaxReplySize
    Request,          // bit 7 of the code clear: a request, such as our own broadcast
    UnknownCode,      // a reply code no controller sends
    Incomplete,       // a payload shorter than its code needs, or a text without its NUL
    SenderNotInFocus, // a well-formed reply from another address than the controller in focus
    TokenNotAwaited,  // a token while no sign-in is outstanding, or after the first one
};
inline constexpr int DropReasonCount = 8;
// "too short", "wrong marker", ...: for logs and the network check.
const char *dropReasonText(DropReason reason);

// Checks that `datagram` is a controller's reply and takes it apart. Returns
// nothing for anything else: not a frame, a request (bit 7 of the code
// clear, such as our own discovery broadcast), an unknown reply code, a
// payload shorter than its code needs, a text without its NUL, or a datagram
// longer than MaxReplySize. Nothing is read past the datagram's end.
// When `why` is given, it tells why nothing was returned.
std::optional<Reply> parseReply(QByteArrayView datagram, DropReason *why = nullptr);
