/*
 * Defines the logging category under the name that Qt's logging rules match.
 */
#include "bridge/bridge_log.h"

Q_LOGGING_CATEGORY(lcBridge, "roostwick.bridge")
