#pragma once

#include "cli/arguments.h"
#include "core/settings.h"

#include <QString>

// Whether `invocation` has to reach the network: everything but storing
// credentials for a controller named by its MAC and the known commands.
bool needsNetwork(const Invocation &invocation);

// The first settings problem that stops `invocation`, as its sentence; empty
// when nothing does. Problems with settings the command does not use (the
// shared key for discover, the access point address) do not stop it.
QString blockingSettingsProblem(const AppSettings &settings, const Invocation &invocation);
