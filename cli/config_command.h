#pragma once

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/exit_code.h"
#include "core/settings/settings.h"

#include <QString>

#include <unistd.h> // STDIN_FILENO

class CredentialsKeyStore;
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

// config show and config set as a command of the client's. Setting a sealed
// setting (mqtt/password) seals the value with this account's key for stored
// passwords, the one the controllers' passwords are sealed with, before
// anything is written. The keyring hands out the key later, so this waits for
// it inside the event loop as the other commands that need the key do, and
// the value is asked for only once the key is at hand. Without a key nothing
// is written.
class ConfigCommand : public Command
{
    Q_OBJECT
public:
    // `settings` were read from `settingsPath`; a secret is read from
    // `secretInput`.
    ConfigCommand(Invocation invocation, AppSettings settings, QString settingsPath,
                  int secretInput, Done done, QObject *parent = nullptr);

    void start() override;

private:
    void keysAnswered();
    void finish(Outcome outcome);

    const Invocation m_invocation;
    const AppSettings m_settings;
    const QString m_settingsPath;
    const int m_secretInput;
    const Done m_done;
    CredentialsKeyStore *m_keys = nullptr;
    bool m_finished = false;
};
