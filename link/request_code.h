#pragma once

#include <cstdint>

// The requests the program sends and a controller acts on. A reply carries
// its request's code with bit 7 set (see reply_parser.h).
enum class RequestCode : std::uint8_t
{
    Discovery = 0x01,
    Status = 0x02,
    Door = 0x03,
    Led = 0x04,
    Relay1 = 0x05,
    Relay2 = 0x06,
    Authenticate = 0x08,
    // The same value as the first trailer byte, not 0x07.
    Reboot = 0x55,
};
