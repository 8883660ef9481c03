#pragma once

#include "cli/arguments.h"
#include "cli/exit_code.h"
#include "core/settings/settings.h"

#include <QObject>
#include <QString>

#include <functional>

class CredentialsKeyStore;

// config set of a sealed setting (mqtt/password): the value is sealed with
// this account's key for stored passwords, the one the controllers'
// passwords are sealed with, before anything is written. The keyring hands
// out the key later, so this runs inside the application's event loop as
// the other commands that need the key do, and the value is asked for only
// once the key is at hand. Without a key nothing is written.
class SealedSetting : public QObject
{
    Q_OBJECT
public:
    // The value is read from `secretInput`.
    SealedSetting(Invocation invocation, AppSettings settings, QString dataFolder, int secretInput,
                  std::function<void(const Outcome &)> done, QObject *parent = nullptr);

    // Call from inside the event loop.
    void start();

private:
    void keysAnswered();
    void finish(Outcome outcome);

    Invocation m_invocation;
    AppSettings m_settings;
    QString m_dataFolder;
    int m_secretInput;
    std::function<void(const Outcome &)> m_done;
    CredentialsKeyStore *m_keys = nullptr;
    bool m_finished = false;
};
