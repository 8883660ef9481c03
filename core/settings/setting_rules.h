#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What each setting the program reads may hold, in one place for everyone
// who changes the settings: the settings dialog checks a field as it is
// typed, `roostwick-cli config` checks a value before it is written. The
// reader (core/settings/settings.h) applies the same rules when it loads the file.
struct SettingRule
{
    enum class Kind
    {
        SharedKey,       // exactly 16 printable ASCII characters
        Address,         // one dotted-decimal IPv4 address
        OptionalAddress, // the same, or empty
        DiscoveryList,   // addresses and the word all, comma-separated, at most 16
        ControllerList,  // addresses and host names, comma-separated, at most 64
        Port,            // 1 to 65535
        Count,           // the rule's smallest (1 unless said) to its largest
        Switch,          // true or false
        KeyStore,        // secret-service or file
        Text,            // anything on one line
        BrokerHost,      // a host name, a dotted IPv4 address or an IPv6 address
        ClientId,        // printable ASCII without spaces, at most 64; or empty
        TopicPrefix,     // MQTT topic levels that can be published to
        MacList,         // MACs (02-52-57-00-00-01), comma-separated, at most 1024
        Latitude,        // degrees from -90 to 90, a decimal point allowed; or empty
        Longitude,       // degrees from -180 to 180, the same; or empty
    };
    QString key; // "link/sharedKey"
    Kind kind = Kind::Text;
    // Never shown, printed or taken from a command line.
    bool secret = false;
    // As the file would hold it; empty: none.
    QString defaultValue;
    // One line for the dialog and `config show`.
    QString help;
    qsizetype largest = 0;  // Count only
    qsizetype smallest = 1; // Count only
    // Stored sealed with the account's key for stored passwords, as the
    // controllers' passwords are (core/trust/password_seal.h); secret as well.
    bool sealed = false;
};

// Every setting, in the order the dialog and `config show` list them.
const QList<SettingRule> &settingRules();
// The rule of `key`; null for a key the program does not read. Each
// "groups/NAME" with a usable name has the rule of a group.
const SettingRule *settingRule(const QString &key);

// Why `name` cannot name a group (groups/NAME), in one sentence; empty when
// it can: letters, digits, spaces, '-' and '_', 1 to 40 characters, not
// beginning or ending with a space.
QString groupNameProblem(const QString &name);

// Why `value` cannot be stored under `key`, in one sentence; empty when it
// can. Surrounding spaces are not part of a value. A secret's value is never
// repeated (a bad character is named by its position), and neither is any
// value longer than a line.
QString settingValueProblem(const QString &key, const QString &value);

// A latitude (`largest` 90) or longitude (180) in degrees: digits with at
// most one decimal point and a leading minus, within the bound; nothing else
// (no exponent, no "nan", no spaces inside).
std::optional<double> parseDegrees(const QString &text, double largest);

// Why `prefix` cannot start the topics the bridge publishes, in one sentence
// naming it; empty when it can. A prefix is one or more topic levels: not
// empty, no wildcard, no empty level, no leading '$' (the broker's own
// topics), no '/' at either end, at most 100 characters.
QString topicPrefixProblem(const QString &prefix);

// `text` made into an id Home Assistant takes, which the bridge also gives
// itself at the broker: letters, digits, '-' and '_' kept, anything else
// '_', at most 64 characters; "roostwick-bridge" for nothing usable.
QString bridgeDeviceId(const QString &text);
// The client id the bridge uses when mqtt/clientId is empty:
// "roostwick-bridge-<host name>" made into such an id.
QString defaultBridgeClientId();

// bridge/controllers taken apart entry by entry, like the address lists
// (link/address_lists.h): an entry that is no MAC is set aside and the
// others are kept.
struct MacList
{
    // "02-52-57-00-00-01": upper case, hyphens, each once, in order.
    QList<QByteArray> macs;
    // The entries that are no MAC, as written.
    QStringList unusable;
    // Entries past the bound, not used.
    qsizetype beyondLimit = 0;
};
// Entries are "02-52-57-00-00-01" or "02:52:57:00:00:01" in either case;
// empty entries are skipped.
MacList parseMacList(const QStringList &entries, qsizetype limit);
