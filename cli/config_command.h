#pragma once

#include "cli/arguments.h"
#include "cli/exit_code.h"

#include <QString>

#include <unistd.h> // STDIN_FILENO

class SealingKey;

// config show and config set: the settings file at `settingsPath` read and
// changed without the network or the key store, by the rules of
// core/settings/setting_rules.h that the settings dialog uses too. A value is
// checked before anything is written, and a change goes through the one
// settings writer (core/settings/settings_writer.h), which keeps the rest of the file
// as the user wrote it. A secret's value is never printed: it shows as set
// or not set, and it is read from the terminal or standard input only.
// A sealed setting's value (mqtt/password) is sealed with `key` before it is
// written, never written in the clear; without a key it is not set. A secret
// is read from `secretInput`.
Outcome configCommand(const Invocation &invocation, const QString &settingsPath,
                      const SealingKey *key = nullptr, int secretInput = STDIN_FILENO);

// Whether `invocation` sets a sealed setting, which needs the key for stored
// passwords first (cli/sealed_setting.h fetches it).
bool setsSealedSetting(const Invocation &invocation);
