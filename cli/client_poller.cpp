/*
 * Derives a poller's timing from the courtesy: polls come that often, and an unanswered sign-in
 * waits a fifth of the default.
 */
#include "cli/client_poller.h"

#include <algorithm>

ControllerPoller::Options clientPollerOptions(std::chrono::milliseconds courtesy,
                                              quint16 controllerPort)
{
    ControllerPoller::Options polling;
    polling.courtesy = courtesy;
    polling.pollInterval = courtesy;
    // The courtesy is the lower bound: a default of 10 s with a courtesy of 3 s would give 3 s,
    // not 2 s.
    polling.signInWait = std::max(courtesy, polling.signInWait / 5);
    polling.controllerPort = controllerPort;
    return polling;
}
