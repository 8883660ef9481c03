#pragma once

#include "core/settings/alert_switches.h"
#include "core/settings/private_file.h"
#include "link/link_config.h"

#include <QList>
#include <QString>

#include <optional>

// A problem with the settings that the user has to fix. `key` identifies the
// cause, so that the message bar can drop the message once it is gone.
struct SettingsProblem
{
    QString key;
    QString text;
};

// How the door history is kept ([history]).
struct HistorySettings
{
    static constexpr int DefaultKeepDays = 400;
    static constexpr int LargestKeepDays = 36500;
    static constexpr int DefaultMaxMegabytes = 200;
    static constexpr int LargestMaxMegabytes = 1000000;
    // Days of rows kept; 0: nothing is recorded.
    int keepDays = DefaultKeepDays;
    int maxMegabytes = DefaultMaxMegabytes;
    bool operator==(const HistorySettings &) const = default;
};

// The broker the bridge publishes to ([mqtt]).
struct MqttSettings
{
    static constexpr quint16 DefaultPort = 1883;
    static constexpr quint16 DefaultTlsPort = 8883;
    static constexpr int DefaultKeepAlive = 60;
    static constexpr int LargestKeepAlive = 65535;
    QString host = QStringLiteral("localhost");
    // mqtt/port; 1883, or 8883 with TLS, when not set.
    quint16 port = DefaultPort;
    bool tls = false;
    QString caFile;
    QString user;
    // mqtt/password as stored: sealed like the controllers' passwords (or
    // written in the clear by hand); opened with the key store when used.
    // Never logged or shown.
    QByteArray storedPassword;
    // mqtt/passwordFile: a file of this user that no one else may read,
    // whose first line is the password.
    QString passwordFile;
    // Empty: defaultBridgeClientId() (core/settings/setting_rules.h).
    QString clientId;
    int keepAliveSeconds = DefaultKeepAlive;
    QString topicPrefix = QStringLiteral("roostwick");
    QString discoveryPrefix = QStringLiteral("homeassistant");
    bool operator==(const MqttSettings &) const = default;
};

// What the bridge publishes and how often it polls ([bridge]).
struct BridgeSettings
{
    static constexpr int DefaultPollSeconds = 5;
    static constexpr int LargestPollSeconds = 3600;
    static constexpr int DefaultMaxControllers = 256;
    static constexpr int LargestMaxControllers = 100000;
    static constexpr qsizetype MaxListedControllers = 1024;
    static constexpr int DefaultForgetDays = 7;
    static constexpr int LargestForgetDays = 36500;
    static constexpr int DefaultOfflineSeconds = 30;
    static constexpr int LargestOfflineSeconds = 86400;
    int pollSeconds = DefaultPollSeconds;
    // bridge/controllers: MACs as the list spells them ("02-52-57-00-00-01"),
    // upper case, each once.
    QList<QByteArray> controllers;
    bool publishAll = false;
    int maxControllers = DefaultMaxControllers;
    bool allowCommands = false;
    // A published controller nobody vouched for that was not heard for this
    // many days has its retained configs taken off the broker.
    int forgetDays = DefaultForgetDays;
    // A published controller is unavailable once it gave no reply at all,
    // to discovery or to a poll, for this many seconds of being asked.
    int offlineSeconds = DefaultOfflineSeconds;
    // Commands to a group over MQTT; nothing reads it yet.
    bool allowGroupCommands = false;
    bool operator==(const BridgeSettings &) const = default;
};

// A named set of controllers ([groups]: NAME=MAC, MAC, ...), for commands
// to many at once.
struct FarmGroup
{
    static constexpr qsizetype MaxGroups = 64;
    static constexpr qsizetype MaxMembers = 1024;
    // Letters, digits, spaces, '-' and '_', at most 40 characters.
    QString name;
    // As the list spells them ("02-52-57-00-00-01"), upper case, each once.
    QList<QByteArray> macs;
    bool operator==(const FarmGroup &) const = default;
};

// How the doors are watched ([watch]).
struct WatchSettings
{
    static constexpr int DefaultTravelSeconds = 60;
    static constexpr int LargestTravelSeconds = 3600;
    static constexpr int DefaultLateMinutes = 15;
    // Below the shortest night the watch judges (a summer's, from closing
    // to opening, or twelve hours without an opening time): a larger margin
    // would seldom let "open late" say anything.
    static constexpr int LargestLateMinutes = 10 * 60;
    // How long a door, a relay or the LED may take to report the state a
    // command asked for before the command is said not to have taken.
    int travelSeconds = DefaultTravelSeconds;
    // How long after the day's closing time a door may still be open before
    // it is late: the door-open-late notification and the history's late
    // closes both take this margin.
    int lateMinutes = DefaultLateMinutes;

    static constexpr int DefaultPollSeconds = 60;
    static constexpr int LargestPollSeconds = 3600;
    static constexpr int DefaultSilentMinutes = 10;
    static constexpr int LargestSilentMinutes = 24 * 60;
    static constexpr int DefaultScheduleToleranceMinutes = 90;
    static constexpr int LargestScheduleToleranceMinutes = 12 * 60;
    // Whether the window signs in to every controller with stored
    // credentials besides the one in focus, to judge their doors.
    bool enabled = true;
    // How often the window asks each of those for its status.
    int pollSeconds = DefaultPollSeconds;
    // How long a watched controller may go unheard before it is said to be
    // silent.
    int silentMinutes = DefaultSilentMinutes;
    // How far the door times may be from sunrise and sunset where the farm
    // is, when latitude and longitude are both set.
    int scheduleToleranceMinutes = DefaultScheduleToleranceMinutes;
    // Degrees, north and east positive; unset: the schedule is not held
    // against the sun.
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool operator==(const WatchSettings &) const = default;
};

// Everything the program takes from its settings file.
struct AppSettings
{
    QString filePath;
    LinkConfig link;
    // The controllers' factory default password; empty when not set.
    QString factoryPassword;
    // Where the key that seals stored passwords lives: "secret-service",
    // "file", or empty when not chosen yet.
    QString keyStore;
    // Which desktop notifications to raise ([notifications]: doorChanges,
    // controllerGone, doorOpenLate; true or false, each true by default).
    AlertSwitches notifications;
    HistorySettings history;
    MqttSettings mqtt;
    BridgeSettings bridge;
    WatchSettings watch;
    // By name, as QSettings lists the keys.
    QList<FarmGroup> groups;
    QList<SettingsProblem> problems;
    // What the user should hear about but that changes nothing the program
    // does: the file that holds the shared key can be read by others.
    // Shown as the problems are, never a reason to stop.
    QList<SettingsProblem> notices;
};

// $XDG_CONFIG_HOME/Roostwick/Roostwick.conf
QString defaultSettingsPath();

// Reads the INI file at `path`. A missing default file is not a problem: the
// defaults hold. Every unusable value is reported in `problems` and left
// empty, never silently replaced by a guess. The file may be an
// administrator's (another owner, readable by a group, reached through a
// link); a FIFO or a folder is refused without waiting on it.
AppSettings loadSettings(const QString &path, bool pathGivenByUser = false);

// The bytes of the settings file at `path`, read as loadSettings() reads
// them: an administrator's file too, through a link or of another owner,
// unless `ownFileOnly` (for a writer, which changes only a regular file of
// this user). A FIFO or a folder is refused without waiting on it.
PrivateFileRead readSettingsFile(const QString &path, bool ownFileOnly = false);

// Records `keyStore` ("secret-service" or "file") as credentials/keyStore in
// the settings file at `path`, creating the file (owner-only) if need be. A
// value already there is never replaced; the result says whether the file now
// names `keyStore`. The rest of the file is kept as the user wrote it. Only a
// regular file of this user is changed, never one reached through a link;
// otherwise `problem` says why.
bool recordKeyStoreChoice(const QString &path, const QString &keyStore, QString *problem = nullptr);
