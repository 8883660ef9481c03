#pragma once

#include <cstdint>

// One controller as the program knows it. The text fields are NUL-terminated
// 8-bit text in the locale's encoding (UTF-8 on Linux), cut to fit without
// splitting a character (see fixed_text.h). The record stays a plain struct:
// the link worker keeps its own copy of the controller in focus.
struct SCoopInfo
{
    char szName[80];
    char szAddress[80];
    char szMacAddress[20];
    char szUsername[80];
    char szPassword[80];
    char szAuthenticateValue[80];
    std::int8_t cDoorState;
    std::int32_t nTimeoutCount;
};

// The MAC every controller's built-in access point answers with, as the
// list spells it: it tells no controller from another.
inline constexpr char AccessPointMacText[] = "00-00-00-00-00-00";

// Door states as controllers report them.
enum CoopDoorState : std::int8_t
{
    DoorClosed = 0,
    DoorOpen = 1,
    DoorMoving = 2,
    DoorUnknown = 3,
};
