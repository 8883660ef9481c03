#pragma once

// Settings for a main window made inside a test: everything on loopback, and
// replies heard on a port of its own.

#include "core/settings/settings.h"
#include "tests/support/free_port.h"

inline AppSettings loopbackSettings()
{
    AppSettings settings;
    settings.link.discoveryAddresses = {"127.255.255.255"};
    settings.link.accessPointAddress = "127.0.4.1";
    settings.link.controllerPort = 4445;
    settings.link.listenPort = freeUdpPort();
    settings.link.sharedKey = "TestKey-16-chars";
    return settings;
}
