/*
 * Assembles a frame step by step: StartData writes the header, the AddData overloads append at
 * m_writePosition once reserve has granted the room, and finish closes the frame. StartData must
 * come first each time, because it alone resets the position and the overflow flag. The buffer
 * holds a complete frame only after finish has returned true.
 */
#include "link/frame_builder.h"

#include "link/frame_format.h"

#include <cstring>

void FrameBuilder::StartData(char code, const char *host)
{
    std::memset(m_frameBuffer + HeaderSize, 0, Capacity - HeaderSize);
    m_frameBuffer[0] = FrameFormat::Marker[0];
    m_frameBuffer[1] = FrameFormat::Marker[1];
    m_frameBuffer[2] = 0x00;
    m_frameBuffer[3] = static_cast<std::uint8_t>(code);
    m_writePosition = HeaderSize;
    // Only the pointer is kept: the host text must live for as long as host() is used.
    m_destinationHost = host;
    m_overflowed = false;
}

bool FrameBuilder::reserve(std::size_t count)
{
    // Room must stay for the trailer.
    if (m_overflowed || count > Capacity - TrailerSize - std::size_t(m_writePosition)) {
        // The flag stays set until the next StartData, so a shorter field cannot slip into the
        // place of one that was refused.
        m_overflowed = true;
        return false;
    }
    return true;
}

void FrameBuilder::AddData(char value)
{
    if (!reserve(1))
        return;
    m_frameBuffer[m_writePosition++] = static_cast<std::uint8_t>(value);
}

void FrameBuilder::AddData(unsigned short value)
{
    if (!reserve(2))
        return;
    m_frameBuffer[m_writePosition++] = static_cast<std::uint8_t>(value & 0xFF);
    m_frameBuffer[m_writePosition++] = static_cast<std::uint8_t>(value >> 8);
}

void FrameBuilder::AddData(const char *text)
{
    const std::size_t length = std::strlen(text);
    if (!reserve(length + 1))
        return;
    std::memcpy(m_frameBuffer + m_writePosition, text, length);
    // The byte after the text is already zero: StartData cleared it.
    m_writePosition += std::int32_t(length + 1);
}

void FrameBuilder::AddData(const char *data, unsigned long count)
{
    if (!reserve(count))
        return;
    std::memcpy(m_frameBuffer + m_writePosition, data, count);
    m_writePosition += std::int32_t(count);
}

bool FrameBuilder::finish()
{
    if (m_overflowed)
        return false;
    const std::int32_t payloadEnd = m_writePosition;
    m_frameBuffer[payloadEnd] = FrameFormat::Trailer[0];
    m_frameBuffer[payloadEnd + 1] = FrameFormat::Trailer[1];
    m_writePosition = payloadEnd + 2;
    // The position counts from 0 and the trailer adds two bytes, hence the - 1: without payload
    // payloadEnd is 4 and the length 3, for the code and the trailer.
    m_frameBuffer[2] = static_cast<std::uint8_t>((payloadEnd - 1) & 0xFF);
    return true;
}
