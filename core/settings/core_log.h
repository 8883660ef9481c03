#pragma once

#include <QLoggingCategory>

// For QT_LOGGING_RULES; warnings by default. Never a key, password or token,
// nor a part of one.
// The credentials files and the key that protects them.
Q_DECLARE_LOGGING_CATEGORY(lcCredentials)
// The settings file.
Q_DECLARE_LOGGING_CATEGORY(lcSettings)
// The runtime file that names a running program's ports.
Q_DECLARE_LOGGING_CATEGORY(lcRuntime)
// The door history: a database that cannot be written, or was moved aside.
Q_DECLARE_LOGGING_CATEGORY(lcHistory)
// Signing in to many controllers and polling them (the poller). Named for
// the bridge, where the poller began, so that logging rules written for it
// keep working; unlike the others, and as before, every level is on by
// default: a refused sign-in or a controller gone quiet is told at info level.
Q_DECLARE_LOGGING_CATEGORY(lcPoll)
