#pragma once

// Frames as they travel between the program and a controller, written out
// byte by byte here rather than with the program's frame builder or the
// simulator's reply writer: tests hold those against this separate copy.
//   43 43 | length of what follows | code | payload | 55 AA
// In a namespace of their own, as the simulator's reply writer has functions
// of the same names in the same programs.

#include "link/reply_parser.h"

#include <QByteArray>

#include <cstdint>

namespace Wire {

// Any frame: the marker, the length byte, `codeAndPayload` and the trailer.
QByteArray frame(const QByteArray &codeAndPayload);

// Requests, as the program's link worker sends them.
QByteArray discoveryRequest();
// Status (0x02) and reboot (0x55) carry the token and its NUL; the door, LED
// and relay commands one state byte more.
QByteArray tokenFrame(char code, const QByteArray &token, int stateByte = -1);
// 0x08: for the user name and then the password, the length with the NUL and
// the credential XORed with `key` (16 characters), zeros past the 16th byte.
QByteArray authenticationFrame(const QByteArray &user, const QByteArray &password, const char *key);

// Replies, as a controller sends them.
// 0x81: name, NUL, door state, the six bytes of `mac`.
QByteArray discoveryReply(const QByteArray &name, std::uint8_t doorState, const QByteArray &mac);
// 0x83 to 0x86: one state byte.
QByteArray stateReply(ReplyCode code, std::uint8_t value);
// Token, version and event record: the text and its NUL.
QByteArray textReply(ReplyCode code, const QByteArray &text);
// 0x8D: seconds, low byte first.
QByteArray upTimeReply(std::uint32_t seconds);

} // namespace Wire
