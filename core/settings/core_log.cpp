/*
 * Defines the logging categories; the first four drop debug and info messages unless logging rules
 * enable them.
 */
#include "core/settings/core_log.h"

Q_LOGGING_CATEGORY(lcCredentials, "roostwick.credentials", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "roostwick.settings", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRuntime, "roostwick.runtime", QtWarningMsg)
Q_LOGGING_CATEGORY(lcHistory, "roostwick.history", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPoll, "roostwick.bridge.poll")
