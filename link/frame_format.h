#pragma once

#include <QtGlobal>

#include <cstdint>

// What every frame on the wire looks like, in both directions:
//   43 43 | length | code | payload | 55 AA   (requests)
//   43 43 | length | code | payload           (replies; the trailer is not read)
// The program and the simulator take the markers from here; the tests keep
// their own copy, written out by hand, to hold both against.
namespace FrameFormat {

inline constexpr std::uint8_t Marker[2] = {0x43, 0x43};
inline constexpr std::uint8_t Trailer[2] = {0x55, 0xAA};
// Bit 7 of the code is set in a reply and clear in a request.
inline constexpr std::uint8_t ReplyBit = 0x80;
inline constexpr qsizetype HeaderSize = 4;
inline constexpr qsizetype TrailerSize = 2;
// Replies are never longer than this; the program reads no more.
inline constexpr qsizetype LargestReply = 1024;

} // namespace FrameFormat
