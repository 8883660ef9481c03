#pragma once

#include "cli/arguments.h"
#include "core/settings/settings.h"

#include <QString>

// Whether `invocation` has to reach the network: everything but storing
// credentials for a controller named by its MAC, the known commands and
// config.
bool needsNetwork(const Invocation &invocation);

// The first settings problem that stops `invocation`, as its sentence; empty
// when nothing does. Problems with settings the command does not use (the
// shared key for discover, the access point address) do not stop it, and
// none stops config, which mends them.
QString blockingSettingsProblem(const AppSettings &settings, const Invocation &invocation);
