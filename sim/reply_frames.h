#pragma once

#include "link/reply_parser.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstdint>

// Reply frames as a controller writes them: 43 43, a length byte that counts
// the bytes after it, the reply code, the payload and 55 AA. Event records
// run past the 80 bytes of the program's request buffer, so replies are
// written here rather than with its frame builder; the length byte limits a
// payload to 252 bytes, well inside the 1024 bytes the program reads.
inline constexpr qsizetype MaxReplyPayload = 252;

// Payloads longer than MaxReplyPayload are cut (callers keep texts short).
QByteArray replyFrame(ReplyCode code, QByteArrayView payload);

// 0x81: name, NUL, door state, MAC.
QByteArray discoveryReply(QByteArrayView name, std::uint8_t doorState,
                          const std::array<std::uint8_t, 6> &mac);
// 0x83 to 0x86: one state byte.
QByteArray stateReply(ReplyCode code, std::uint8_t value);
// 0x88, 0x8B, 0x8C: the text and its NUL.
QByteArray textReply(ReplyCode code, QByteArrayView text);
// 0x8D: seconds, little-endian.
QByteArray upTimeReply(std::uint32_t seconds);

// The ways a reply is spoiled on purpose. Each one is a datagram that the
// program must drop.
enum class Malformation
{
    WrongMagic,  // 43 44 instead of 43 43
    HeaderOnly,  // cut after the code: no payload
    RequestCode, // bit 7 of the code cleared
    UnknownCode, // reply code 0x87
    Oversized,   // padded past the program's 1024-byte limit
    // A text reply (a version reply for replies without text) whose
    // payload has no NUL.
    UnterminatedText,
};
inline constexpr int MalformationCount = 6;

QByteArray malformed(QByteArrayView frame, Malformation how);
