#pragma once

#include "core/session/command_target.h"

#include <QString>

struct ControllerStatus;

// One command to a controller, as every front end asks for it: the door
// opened or closed, a relay or the LED switched, or a restart. The same
// words name it in the history and the logs whichever program sent it.
struct ControllerCommand
{
    CommandTarget target = CommandTarget::Door;
    bool on = false;
    // A restart sets no state: nothing confirms it but the controller
    // answering again, and it is never sent twice.
    bool reboot = false;

    static ControllerCommand door(bool open) { return {CommandTarget::Door, open, false}; }
    static ControllerCommand relay(int relay, bool on)
    {
        return {relay == 1 ? CommandTarget::Relay1 : CommandTarget::Relay2, on, false};
    }
    static ControllerCommand led(bool on) { return {CommandTarget::Led, on, false}; }
    static ControllerCommand restart() { return {CommandTarget::Door, false, true}; }

    // "door open", "relay 2 off", "led on", "reboot".
    QString words() const;
    // Whether `status` reports the state the command asked for; never for a
    // restart.
    bool reachedIn(const ControllerStatus &status) const;

    friend bool operator==(const ControllerCommand &, const ControllerCommand &) = default;
};
