#pragma once

#include "core/session/controller_poller.h"

#include <chrono>

// How a client command that signs in to many controllers (check, a command
// to many) polls them: a run lasts seconds, so each controller is asked as
// often as the courtesy allows, and a sign-in unanswered is sent again soon.
ControllerPoller::Options clientPollerOptions(std::chrono::milliseconds courtesy,
                                              quint16 controllerPort);
