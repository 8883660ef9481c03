#pragma once

#include <QList>

class LoopbackHome;
class SimulatedController;

// Stores each controller's credentials (user admin, the home's factory
// password) in the program's data folder inside `home`, through the
// program's own code and sealed under a key file, as the credentials dialog
// stores them. False, with the reason on standard error after `program`,
// when one could not be stored.
bool storeCredentials(const LoopbackHome &home, const QList<SimulatedController *> &controllers,
                      const char *program);
