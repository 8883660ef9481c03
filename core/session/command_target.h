#pragma once

// What a command acts on: the door, a relay or the LED. The poller sends
// commands by it and the bridge reads it from a command topic; the request
// code each one goes out with is the poller's to choose.
enum class CommandTarget
{
    Door,
    Relay1,
    Relay2,
    Led,
};
