/*
 * Puts a command into words and tells whether a status shows what it asked for; both look at
 * `reboot` first, since a restart carries the Door target with `on` false and would otherwise pass
 * for closing the door.
 */
#include "core/session/controller_command.h"

#include "core/history/history_recorder.h"
#include "core/session/controller_status.h"
#include "link/coop_info.h"

QString ControllerCommand::words() const
{
    if (reboot)
        return rebootCommandText();
    switch (target) {
    case CommandTarget::Door:
        return doorCommandText(on);
    case CommandTarget::Relay1:
        return relayCommandText(1, on);
    case CommandTarget::Relay2:
        return relayCommandText(2, on);
    case CommandTarget::Led:
        return ledCommandText(on);
    }
    return {};
}

bool ControllerCommand::reachedIn(const ControllerStatus &status) const
{
    if (reboot)
        return false;
    switch (target) {
    case CommandTarget::Door:
        // A field not reported yet is an empty optional and equals neither value, so the command
        // is not reached until its reply comes.
        return status.door == (on ? DoorOpen : DoorClosed);
    case CommandTarget::Relay1:
        return status.relay1 == on;
    case CommandTarget::Relay2:
        return status.relay2 == on;
    case CommandTarget::Led:
        return status.led == on;
    }
    return false;
}
