#pragma once

#include "core/settings/settings.h"

#include <QByteArray>
#include <QString>

class SealingKey;

// The password the bridge signs in to the broker with, and why there is
// none when there should be one.
struct BrokerPassword
{
    QByteArray password;
    // One sentence naming the setting or the file; empty when the password
    // (or the lack of one) is as the settings say.
    QString problem;
    // mqtt/password was written in the clear by hand: it is used, and the
    // bridge says that it should be sealed.
    bool inClear = false;
};

// The broker password of the settings: the first line of mqtt/passwordFile
// (without its line end), or mqtt/password opened with `key` (null when no
// key is at hand). Empty password and empty problem when neither is set.
//
// The password file must be a regular file of this user that no one else
// may read or write: it is refused otherwise, never followed through a
// symbolic link, never waited on, and its permissions are not changed (an
// administrator's mistake is theirs to see, not to have mended silently).
// The caller wipes the password when done with it.
BrokerPassword brokerPassword(const MqttSettings &settings, const SealingKey *key);

// Whether brokerPassword() needs the key: mqtt/password holds a sealed value
// (and no password file is named instead).
bool brokerPasswordIsSealed(const MqttSettings &settings);
