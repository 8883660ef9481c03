#pragma once

#include "link/frame_format.h"

#include <cstddef>
#include <cstdint>

// Builds one frame in place in a fixed 80-byte buffer:
//   43 43 | length | code | payload | 55 AA
// where the length byte counts the bytes after it. Every frame starts from
// StartData, which clears the payload area, so nothing of a longer earlier
// frame carries over. The builder never writes past its buffer: an append
// that would not leave room for the trailer marks the frame as overflowed,
// and an overflowed frame is never finished.
class FrameBuilder
{
public:
    static constexpr std::size_t Capacity = 80;
    static constexpr std::size_t HeaderSize = std::size_t(FrameFormat::HeaderSize);
    static constexpr std::size_t TrailerSize = std::size_t(FrameFormat::TrailerSize);
    static constexpr std::size_t MaxPayload = Capacity - HeaderSize - TrailerSize; // 74

    void StartData(char code, const char *host);
    void AddData(char value);
    void AddData(unsigned short value); // low byte first
    void AddData(const char *text);     // the text and its terminating zero
    void AddData(const char *data, unsigned long count);
    // Writes the trailer and the length byte. False when the frame overflowed
    // and must not be sent.
    bool finish();

    const std::uint8_t *data() const { return m_frameBuffer; }
    // Bytes written so far; after finish() the frame size.
    std::int32_t size() const { return m_writePosition; }
    const char *host() const { return m_destinationHost; }

private:
    bool reserve(std::size_t count);

    std::uint8_t m_frameBuffer[Capacity] = {};
    std::int32_t m_writePosition = 0;
    const char *m_destinationHost = nullptr;
    bool m_overflowed = false;
};
