#pragma once

// Which kinds of desktop notification the user wants (settings section
// [notifications]); each is on unless switched off.
struct AlertSwitches
{
    bool doorChanges = true;
    bool controllerGone = true;
    bool doorOpenLate = true;

    friend bool operator==(const AlertSwitches &, const AlertSwitches &) = default;
};
