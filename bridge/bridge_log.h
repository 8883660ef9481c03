#pragma once

#include <QLoggingCategory>

// What the bridge does and why: controllers published, sign-ins, commands
// carried out or ignored, the broker's connection. Never a password or token.
Q_DECLARE_LOGGING_CATEGORY(lcBridge)
