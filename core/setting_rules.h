#pragma once

#include <QList>
#include <QString>

// What each setting the program reads may hold, in one place for everyone
// who changes the settings: the settings dialog checks a field as it is
// typed, `roostwick-cli config` checks a value before it is written. The
// reader (core/settings.h) applies the same rules when it loads the file.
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
};

// Every setting, in the order the dialog and `config show` list them.
const QList<SettingRule> &settingRules();
// The rule of `key`; null for a key the program does not read.
const SettingRule *settingRule(const QString &key);

// Why `value` cannot be stored under `key`, in one sentence; empty when it
// can. Surrounding spaces are not part of a value. A secret's value is never
// repeated (a bad character is named by its position), and neither is any
// value longer than a line.
QString settingValueProblem(const QString &key, const QString &value);
