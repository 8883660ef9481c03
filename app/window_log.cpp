/*
 * Defines the logging category once for all users of the header.
 */
#include "app/window_log.h"

Q_LOGGING_CATEGORY(lcUi, "roostwick.ui", QtWarningMsg)
