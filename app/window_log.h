#pragma once

#include <QLoggingCategory>

// The windows, for QT_LOGGING_RULES: "roostwick.ui". Warnings by default.
Q_DECLARE_LOGGING_CATEGORY(lcUi)
