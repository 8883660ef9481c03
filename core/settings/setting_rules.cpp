/*
 * Holds a table with one rule for each setting key and judges text against it.
 * settingValueProblem() is the way in: it finds the rule through settingRule(), trims the value
 * where the kind allows it, and hands it to the check for that kind. The checks answer with a
 * sentence for the user, and an empty string means the value is accepted. The table is built on
 * first use and never changed afterwards, so the pointers handed out stay valid. Keys under
 * groups/ are not in the table; they share one extra rule once their name has passed
 * groupNameProblem().
 */
#include "core/settings/setting_rules.h"

#include "cipher/credential_cipher.h"
#include "core/settings/settings.h"
#include "core/texts/control_texts.h"
#include "link/address_lists.h"
#include "link/link_config.h"

#include <QSet>
#include <QStringList>
#include <QSysInfo>

#include <string>

#include <arpa/inet.h>

namespace {

using Kind = SettingRule::Kind;

// Rows are filled by position: key, kind, secret, default, help, largest, smallest, sealed. A row
// that stops after `largest` keeps the struct's smallest of 1 and is not sealed, so
// history/keepDays adds a 0 to admit zero and mqtt/keepAlive a 5. mqtt/password writes out the 1
// only to reach `sealed` behind it. A new field of SettingRule therefore belongs at the end, or
// the values here land in the wrong members. The order of the rows is the order in which the
// settings are listed.
QList<SettingRule> makeRules()
{
    // The ports for sending and for listening take their default from this one text, so they
    // cannot drift apart.
    const QString port = QString::number(LinkConfig::DefaultPort);
    return {
        {QStringLiteral("link/sharedKey"), Kind::SharedKey, true, QString(),
         QStringLiteral("The 16-character key your controllers were set up with."), 0},
        {QStringLiteral("link/discoveryAddress"), Kind::DiscoveryList, false,
         QString::fromLatin1(LinkConfig::DefaultDiscoveryAddress),
         QStringLiteral("Where controllers are searched for each second: broadcast addresses, or "
                        "all for every network of this machine."),
         0},
        {QStringLiteral("link/controllerAddresses"), Kind::ControllerList, false, QString(),
         QStringLiteral("Controllers no broadcast reaches (behind a router): addresses or host "
                        "names."),
         0},
        {QStringLiteral("link/accessPointAddress"), Kind::Address, false,
         QString::fromLatin1(LinkConfig::DefaultAccessPointAddress),
         QStringLiteral("The controllers' built-in access point, always listed."), 0},
        {QStringLiteral("link/controllerPort"), Kind::Port, false, port,
         QStringLiteral("The UDP port requests are sent to."), 0},
        {QStringLiteral("link/listenPort"), Kind::Port, false, port,
         QStringLiteral("The UDP port replies arrive on."), 0},
        {QStringLiteral("link/listenAddress"), Kind::OptionalAddress, false, QString(),
         QStringLiteral("The one local address replies are received on; empty: every address."), 0},
        {QStringLiteral("link/maxControllers"), Kind::Count, false,
         QString::number(LinkConfig::DefaultMaxControllers),
         QStringLiteral("The most controllers listed at once."), LinkConfig::LargestMaxControllers},
        {QStringLiteral("credentials/factoryPassword"), Kind::Text, true, QString(),
         QStringLiteral("The controllers' factory default password, offered when you set a "
                        "controller's password."),
         0},
        {QStringLiteral("credentials/keyStore"), Kind::KeyStore, false, QString(),
         QStringLiteral("Where the key that seals stored passwords lives: secret-service or "
                        "file."),
         0},
        {QStringLiteral("notifications/doorChanges"), Kind::Switch, false, QStringLiteral("true"),
         QStringLiteral("A notification when a door settles in a new state."), 0},
        {QStringLiteral("notifications/controllerGone"), Kind::Switch, false,
         QStringLiteral("true"),
         QStringLiteral("A notification when a controller stops answering."), 0},
        {QStringLiteral("notifications/doorOpenLate"), Kind::Switch, false, QStringLiteral("true"),
         QStringLiteral("A notification when a door is still open watch/lateMinutes after its "
                        "closing time."),
         0},
        {QStringLiteral("history/keepDays"), Kind::Count, false,
         QString::number(HistorySettings::DefaultKeepDays),
         QStringLiteral("How many days of door history are kept; 0 records nothing."),
         HistorySettings::LargestKeepDays, 0},
        {QStringLiteral("history/maxMegabytes"), Kind::Count, false,
         QString::number(HistorySettings::DefaultMaxMegabytes),
         QStringLiteral("The most space the door history may take, in megabytes; the oldest rows "
                        "make room."),
         HistorySettings::LargestMaxMegabytes},
        {QStringLiteral("watch/travelSeconds"), Kind::Count, false,
         QString::number(WatchSettings::DefaultTravelSeconds),
         QStringLiteral("How long a door, a relay or the LED may take to report the state a "
                        "command asked for, in seconds, before the command is said not to have "
                        "taken."),
         WatchSettings::LargestTravelSeconds},
        {QStringLiteral("watch/lateMinutes"), Kind::Count, false,
         QString::number(WatchSettings::DefaultLateMinutes),
         QStringLiteral("How long after its closing time a door may still be open, in minutes, "
                        "before it is late: the door-open-late notification and the history's "
                        "late closes."),
         WatchSettings::LargestLateMinutes},
        {QStringLiteral("watch/enabled"), Kind::Switch, false, QStringLiteral("true"),
         QStringLiteral("Sign in to every controller with stored credentials, not only the one "
                        "in focus, and judge its door."),
         0},
        {QStringLiteral("watch/pollSeconds"), Kind::Count, false,
         QString::number(WatchSettings::DefaultPollSeconds),
         QStringLiteral("How often the window asks each watched controller for its state, in "
                        "seconds."),
         WatchSettings::LargestPollSeconds},
        {QStringLiteral("watch/silentMinutes"), Kind::Count, false,
         QString::number(WatchSettings::DefaultSilentMinutes),
         QStringLiteral("How long a watched controller may go unheard, in minutes, before it is "
                        "said to be silent."),
         WatchSettings::LargestSilentMinutes},
        {QStringLiteral("watch/scheduleToleranceMinutes"), Kind::Count, false,
         QString::number(WatchSettings::DefaultScheduleToleranceMinutes),
         QStringLiteral("How far a door's times may be from sunrise and sunset here, in minutes, "
                        "before its schedule is said to be off."),
         WatchSettings::LargestScheduleToleranceMinutes},
        {QStringLiteral("watch/latitude"), Kind::Latitude, false, QString(),
         QStringLiteral("Where the farm is, in degrees north (south negative); with "
                        "watch/longitude, door times are held against sunrise and sunset."),
         0},
        {QStringLiteral("watch/longitude"), Kind::Longitude, false, QString(),
         QStringLiteral("Where the farm is, in degrees east (west negative)."), 0},
        {QStringLiteral("mqtt/host"), Kind::BrokerHost, false, MqttSettings().host,
         QStringLiteral("The MQTT broker the bridge publishes to: a host name or address."), 0},
        {QStringLiteral("mqtt/port"), Kind::Port, false, QString::number(MqttSettings::DefaultPort),
         QStringLiteral("The broker's TCP port: 1883, or 8883 with TLS."), 0},
        {QStringLiteral("mqtt/tls"), Kind::Switch, false, QStringLiteral("false"),
         QStringLiteral("Connect to the broker with TLS."), 0},
        {QStringLiteral("mqtt/caFile"), Kind::Text, false, QString(),
         QStringLiteral("A PEM file of the certificate authorities that vouch for the broker; "
                        "needed with TLS."),
         0},
        {QStringLiteral("mqtt/user"), Kind::Text, false, QString(),
         QStringLiteral("The user name the bridge signs in to the broker with."), 0},
        {QStringLiteral("mqtt/password"), Kind::Text, true, QString(),
         QStringLiteral("The password the bridge signs in to the broker with, stored sealed."), 0,
         1, true},
        {QStringLiteral("mqtt/passwordFile"), Kind::Text, false, QString(),
         QStringLiteral("Instead of mqtt/password: an owner-only file whose first line is the "
                        "broker password."),
         0},
        {QStringLiteral("mqtt/clientId"), Kind::ClientId, false, defaultBridgeClientId(),
         QStringLiteral("The name the bridge gives itself at the broker, and its device's id in "
                        "Home Assistant."),
         0},
        {QStringLiteral("mqtt/keepAlive"), Kind::Count, false,
         QString::number(MqttSettings::DefaultKeepAlive),
         QStringLiteral("Seconds between the bridge's signs of life to the broker."),
         MqttSettings::LargestKeepAlive, 5},
        {QStringLiteral("mqtt/topicPrefix"), Kind::TopicPrefix, false, MqttSettings().topicPrefix,
         QStringLiteral("The first levels of every topic the bridge publishes."), 0},
        {QStringLiteral("mqtt/discoveryPrefix"), Kind::TopicPrefix, false,
         MqttSettings().discoveryPrefix,
         QStringLiteral("Where Home Assistant looks for discovery messages."), 0},
        {QStringLiteral("bridge/pollSeconds"), Kind::Count, false,
         QString::number(BridgeSettings::DefaultPollSeconds),
         QStringLiteral("How often the bridge asks for each controller's state, in seconds."),
         BridgeSettings::LargestPollSeconds},
        {QStringLiteral("bridge/controllers"), Kind::MacList, false, QString(),
         QStringLiteral("The controllers the bridge publishes, by MAC, comma-separated."), 0},
        {QStringLiteral("bridge/publishAll"), Kind::Switch, false, QStringLiteral("false"),
         QStringLiteral("Publish every controller that answers, not only the listed ones."), 0},
        {QStringLiteral("bridge/maxControllers"), Kind::Count, false,
         QString::number(BridgeSettings::DefaultMaxControllers),
         QStringLiteral("The most controllers the bridge publishes at once."),
         BridgeSettings::LargestMaxControllers},
        {QStringLiteral("bridge/forgetDays"), Kind::Count, false,
         QString::number(BridgeSettings::DefaultForgetDays),
         QStringLiteral("Days after which a published controller nobody vouched for that was not "
                        "heard is taken off the broker."),
         BridgeSettings::LargestForgetDays},
        {QStringLiteral("bridge/allowCommands"), Kind::Switch, false, QStringLiteral("false"),
         QStringLiteral("Carry out door, relay and LED commands that arrive over MQTT."), 0},
        {QStringLiteral("bridge/offlineSeconds"), Kind::Count, false,
         QString::number(BridgeSettings::DefaultOfflineSeconds),
         QStringLiteral("How long a published controller may give no reply at all, in seconds, "
                        "before it is said to be unavailable."),
         BridgeSettings::LargestOfflineSeconds},
        {QStringLiteral("bridge/allowGroupCommands"), Kind::Switch, false, QStringLiteral("false"),
         QStringLiteral("Carry out commands to a group of controllers that arrive over MQTT "
                        "(anyone who may publish could then open every door)."),
         0},
    };
}

// Case does not matter, so "TRUE" and "Off" pass. An empty value is not among the words and is
// refused. Spaces are not handled here; settingValueProblem() has trimmed the value before.
bool isSwitchText(const QString &value)
{
    static const QStringList words{QStringLiteral("true"), QStringLiteral("false"),
                                   QStringLiteral("yes"),  QStringLiteral("no"),
                                   QStringLiteral("on"),   QStringLiteral("off"),
                                   QStringLiteral("1"),    QStringLiteral("0")};
    return words.contains(value.toLower());
}

// Only ASCII digits count, where QChar::isDigit() would also take the digits of other scripts. A
// sign is refused as well, which keeps "-5" and "+5" away from the number parsers behind this
// check.
bool isDigits(const QString &value)
{
    // Without this the loop would run over nothing and report an empty text as a number.
    if (value.isEmpty())
        return false;
    for (const QChar c : value) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Goes through the list form so that a single value is quoted in a sentence just as the entries of
// a list are.
QString shown(const QString &value)
{
    return quotedEntries({value});
}

// inet_pton() reads up to a NUL, so the text is checked to hold nothing
// else first.
bool isIPv6Address(const QString &text)
{
    // 45 characters is the longest an IPv6 address gets: six groups of four hex digits with six
    // colons (30), followed by a dotted IPv4 part of up to 15.
    if (text.isEmpty() || text.size() > 45 || !text.contains(QLatin1Char(':')))
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        // Dots are let through for the forms that end in an IPv4 address, such as
        // ::ffff:192.168.5.20. A zone (%eth0) or square brackets end here.
        if (!hex && u != ':' && u != '.')
            return false;
    }
    // Filled in by the call but not used; only the result counts. inet_pton() returns 1 for a
    // valid address, 0 for malformed text and -1 for an unsupported address family, so the
    // comparison has to be with 1.
    in6_addr address;
    return ::inet_pton(AF_INET6, text.toLatin1().constData(), &address) == 1;
}

// Takes ASCII only, which lets macText() convert an accepted entry to Latin-1 without losing
// anything.
bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// "02-52-57-00-00-01" for a MAC written with hyphens or colons (not both)
// in either case; empty for anything else.
QByteArray macText(const QString &entry)
{
    // Six pairs of digits and five separators make 17. The exact length also makes the access to
    // entry[2] below valid.
    if (entry.size() != 17)
        return {};
    // The first separator decides for the whole entry: "02-52:57-00-00-01" fails at index 5, where
    // a hyphen is expected.
    const QChar separator = entry[2];
    if (separator != QLatin1Char('-') && separator != QLatin1Char(':'))
        return {};
    for (qsizetype i = 0; i < entry.size(); ++i) {
        // Indexes 2, 5, 8, 11 and 14 have remainder 2 and must hold the separator; the other
        // twelve must be hex digits.
        if (i % 3 == 2 ? entry[i] != separator : !isHexDigit(entry[i]))
            return {};
    }
    // One spelling for each address is what lets parseMacList() recognise a controller listed
    // twice, once with colons and once with hyphens.
    QByteArray mac = entry.toUpper().toLatin1();
    mac.replace(':', '-');
    return mac;
}

// A prefix in a sentence: printable, and cut where it is longer than any
// prefix may be.
QString shownPrefix(const QString &prefix)
{
    // Lower than the 100 characters topicPrefixProblem() allows, so a prefix of 80 characters that
    // holds a wildcard is named by its first 60 and "...".
    constexpr qsizetype Shown = 60;
    if (prefix.size() <= Shown)
        return QStringLiteral("\"%1\"").arg(printable(prefix));
    return QStringLiteral("\"%1...\"").arg(printable(prefix.left(Shown)));
}

} // namespace

std::optional<double> parseDegrees(const QString &text, double largest)
{
    QString digits = text;
    // Takes off one minus only: "--5" leaves "-5", which then fails the digit check. A leading
    // plus is not removed and fails there too.
    if (digits.startsWith(QLatin1Char('-')))
        digits.remove(0, 1);
    const qsizetype point = digits.indexOf(QLatin1Char('.'));
    const QString whole = point < 0 ? digits : digits.left(point);
    const QString fraction = point < 0 ? QString() : digits.mid(point + 1);
    // Three digits are enough for 180, so "0052" is refused for its length. The fraction is
    // examined only when there is a point, and then it may not be empty: "52" passes, while "52."
    // and ".5" do not. A second point ends up in the fraction and fails as a non-digit.
    if (whole.isEmpty() || whole.size() > 3 || fraction.size() > 12 || !isDigits(whole) ||
        (point >= 0 && !isDigits(fraction)))
        return std::nullopt;
    bool ok = false;
    const double degrees = text.toDouble(&ok);
    // The bounds themselves are allowed: with `largest` 90, "90" and "-90" pass and "90.5" does
    // not.
    if (!ok || degrees < -largest || degrees > largest)
        return std::nullopt;
    return degrees;
}

// The checks run in a fixed order and the first that fails supplies the sentence, so a prefix with
// several problems is reported for one at a time.
QString topicPrefixProblem(const QString &prefix)
{
    constexpr qsizetype Longest = 100;
    // Comes before the name is prepared, so that no sentence quotes an empty prefix.
    if (prefix.isEmpty())
        return QStringLiteral("The topic prefix is empty; it needs at least one level, such as "
                              "roostwick.");
    const QString name = shownPrefix(prefix);
    if (prefix.size() > Longest)
        return QStringLiteral("The topic prefix %1 is longer than %2 characters.")
            .arg(name)
            .arg(Longest);
    for (const QChar c : prefix) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("The topic prefix %1 holds a NUL or another control character, "
                                  "which has no place in a topic.")
                .arg(name);
    }
    // Refused anywhere in the prefix, also inside a level, as in "farm+1": MQTT keeps both
    // characters for subscription filters.
    if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        return QStringLiteral("The topic prefix %1 holds a wildcard (+ or #), which cannot be "
                              "published to.")
            .arg(name);
    // Only the very first character matters; a $ further on, as in "farm/$x", is let through.
    if (prefix.startsWith(QLatin1Char('$')))
        return QStringLiteral("The topic prefix %1 begins with $, which marks the broker's own "
                              "topics.")
            .arg(name);
    if (prefix.startsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('/')))
        return QStringLiteral("The topic prefix %1 begins or ends with /, which would make an "
                              "empty level.")
            .arg(name);
    // Slashes at the ends were dealt with above, so what is left to find here is an empty level in
    // the middle, as in "farm//east".
    if (prefix.contains(QLatin1String("//")))
        return QStringLiteral("The topic prefix %1 has an empty level (//).").arg(name);
    return {};
}

// Works character by character, so "East barn.1" becomes "East_barn_1". Different texts can give
// the same id, since every replaced character turns into the same '_'.
QString bridgeDeviceId(const QString &text)
{
    constexpr qsizetype Longest = 64;
    QString id;
    // The bound is on the id built so far, not on the input, so a skipped surrogate does not use
    // up a place. Longer text is cut off without notice.
    for (qsizetype i = 0; i < text.size() && id.size() < Longest; ++i) {
        const QChar c = text.at(i);
        // One '_' for a character outside the basic plane, not two.
        if (c.isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())
            continue;
        // Written as ASCII ranges because QChar::isLetterOrNumber() would also keep accented
        // letters and other scripts.
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                          (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
        id += kept ? c : QLatin1Char('_');
    }
    // Covers two cases at once: an empty id, where both sides are 0, and one of underscores only,
    // such as "__" from two characters that were both replaced.
    if (id.count(QLatin1Char('_')) == id.size())
        return QStringLiteral("roostwick-bridge");
    return id;
}

// The fixed part takes 17 characters, which leaves 47 of the 64 for the host name; "farm.local"
// gives "roostwick-bridge-farm_local". The fallback in bridgeDeviceId() does not come into play,
// since the fixed part always holds letters. makeRules() stores the result as a default, so the
// table keeps the host name from the moment it was built.
QString defaultBridgeClientId()
{
    return bridgeDeviceId(QStringLiteral("roostwick-bridge-") + QSysInfo::machineHostName());
}

// Sorts each entry into one of two lists: usable addresses in their uniform spelling, and unusable
// entries as they were written. A repeated address goes into neither and is no error, so
// "02:52:57:00:00:01,02-52-57-00-00-01" gives one MAC.
MacList parseMacList(const QStringList &entries, qsizetype limit)
{
    MacList list;
    QSet<QByteArray> seen;
    forEachListEntry(entries, limit, &list.beyondLimit, [&](const QString &entry) {
        const QByteArray mac = macText(entry);
        if (mac.isEmpty())
            list.unusable.append(entry);
        else if (!seen.contains(mac)) {
            // The set only answers whether an address was met before; the list beside it keeps the
            // order in which they were written.
            seen.insert(mac);
            list.macs.append(mac);
        }
    });
    return list;
}

const QList<SettingRule> &settingRules()
{
    // Initialised on the first call, which C++ makes safe between threads. makeRules() and what it
    // calls must not come back here, since re-entering a static's initialisation is undefined
    // behaviour.
    static const QList<SettingRule> rules = makeRules();
    return rules;
}

QString groupNameProblem(const QString &name)
{
    constexpr qsizetype Longest = 40;
    // Has to come first: front() and back() below may not be called on an empty string.
    if (name.isEmpty() || name.size() > Longest)
        return QStringLiteral("A group's name has 1 to %1 characters.").arg(Longest);
    if (name.front() == QLatin1Char(' ') || name.back() == QLatin1Char(' '))
        return QStringLiteral("A group's name does not begin or end with a space.");
    for (const QChar c : name) {
        // Leaving out '/' keeps a group's name to a single level of its key, groups/NAME.
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                          (c >= u'0' && c <= u'9') || c == u' ' || c == u'-' || c == u'_';
        if (!kept)
            return QStringLiteral("%1 holds a character other than letters, digits, spaces, - "
                                  "and _, which a group's name cannot hold.")
                .arg(shown(name.left(Longest)));
    }
    return {};
}

// The pointer leads into static storage: it stays valid while the program runs and is not to be
// deleted. For a group the returned rule does not tell which group was asked for, so a caller that
// needs the name must hold on to its own key.
const SettingRule *settingRule(const QString &key)
{
    for (const SettingRule &rule : settingRules()) {
        if (rule.key == key)
            return &rule;
    }
    static const QString groups = QStringLiteral("groups/");
    // "groups/East side" gets the group rule. "groups/" leaves an empty name, which
    // groupNameProblem() refuses, so it ends as an unknown key.
    if (key.startsWith(groups) && groupNameProblem(key.mid(groups.size())).isEmpty()) {
        // One rule stands for every group; its key is said as the pattern.
        static const SettingRule group{
            QStringLiteral("groups/NAME"),
            Kind::MacList,
            false,
            QString(),
            QStringLiteral("A group of controllers for commands to many at once: their MACs, "
                           "comma-separated."),
            0};
        return &group;
    }
    return nullptr;
}

// Common checks come first (a known key, a single line), then the check of the rule's kind. The
// sentences for SharedKey and Text do not repeat the value, since settings marked secret are of
// these kinds; a new secret setting of another kind would have its value quoted.
QString settingValueProblem(const QString &key, const QString &raw)
{
    const SettingRule *rule = settingRule(key);
    if (rule == nullptr)
        return QStringLiteral("%1 is not a setting of Roostwick.").arg(shown(key));
    // Looks at the raw text, because trimming would quietly drop a line break at the end instead
    // of refusing it.
    if (raw.contains(QLatin1Char('\n')) || raw.contains(QLatin1Char('\r')))
        return QStringLiteral("A value must be on one line.");
    // A space is a legal character of the shared key and counts towards its length: 15 letters and
    // a final space make 16. Other kinds lose their surrounding spaces, including the passwords
    // kept as Text.
    const QString value = rule->kind == Kind::SharedKey ? raw : raw.trimmed();

    // There is no default case, so compilers that check switches over enums can point out a kind
    // without a case of its own.
    switch (rule->kind) {
    case Kind::SharedKey: {
        const QByteArray bytes = value.toUtf8();
        // Characters outside ASCII take several bytes: the reader counts
        // characters, so a bad one is named by its character position.
        for (qsizetype i = 0; i < value.size(); ++i) {
            const char16_t c = value[i].unicode();
            // The range is 0x20 to 0x7e, so a space passes and a tab does not. Once the loop is
            // through, each character is one byte in `bytes`, and a length counted in bytes is
            // also the length in characters.
            if (c < 0x20 || c > 0x7e)
                return QStringLiteral("The character at position %1 is not a printable ASCII "
                                      "character; only letters, digits, punctuation and spaces "
                                      "can be used.")
                    .arg(i + 1);
        }
        // The view only points into `bytes`, which must stay alive until the call has returned.
        const std::string problem =
            sharedKeyProblem(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        return QString::fromStdString(problem);
    }
    case Kind::Address:
    case Kind::OptionalAddress:
        // The two kinds differ in this line alone: an empty OptionalAddress is accepted, while an
        // empty Address goes on to the parser.
        if (value.isEmpty() && rule->kind == Kind::OptionalAddress)
            return {};
        if (parseDottedIPv4(value))
            return {};
        return QStringLiteral("%1 is not an IPv4 address such as 192.168.5.255.").arg(shown(value));
    case Kind::DiscoveryList: {
        const DiscoveryAddressList list = parseDiscoveryAddresses(
            value.split(QLatin1Char(',')), LinkConfig::MaxDiscoveryAddresses);
        // Entries that cannot be read are reported before the number of entries, so the user is
        // told of a typing mistake first.
        if (!list.unusable.isEmpty())
            return QStringLiteral("%1 %2 not an IPv4 address such as 192.168.5.255 or the word "
                                  "all.")
                .arg(quotedEntries(list.unusable),
                     list.unusable.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        if (list.beyondLimit > 0)
            return QStringLiteral("At most %1 entries can be used.")
                .arg(LinkConfig::MaxDiscoveryAddresses);
        // The word all is enough without any address; a list with neither would leave nowhere to
        // search.
        if (list.addresses.isEmpty() && !list.allInterfaces)
            return QStringLiteral("At least one address, or all, is needed to find controllers.");
        return {};
    }
    case Kind::ControllerList: {
        // Unlike the discovery list, this one has no check for at least one entry: the setting is
        // optional and its default is empty.
        const ControllerAddressList list = parseControllerAddresses(
            value.split(QLatin1Char(',')), LinkConfig::MaxControllerAddresses);
        if (!list.unusable.isEmpty())
            return QStringLiteral("%1 %2 not an IPv4 address or a host name.")
                .arg(quotedEntries(list.unusable),
                     list.unusable.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        if (list.beyondLimit > 0)
            return QStringLiteral("At most %1 entries can be used.")
                .arg(LinkConfig::MaxControllerAddresses);
        return {};
    }
    case Kind::Port:
        if (parsePort(value))
            return {};
        return QStringLiteral("%1 is not a port number from 1 to 65535.").arg(shown(value));
    case Kind::Count: {
        bool ok = false;
        // toLongLong() would accept a sign, hence the digit check before it. When that check
        // fails, `ok` stays false, so the 0 used in its place is not mistaken for a valid count
        // where the smallest is 0. A number too large for the type, such as
        // "99999999999999999999", also leaves `ok` false.
        const qlonglong count = isDigits(value) ? value.toLongLong(&ok) : 0;
        // Both ends are included: with a smallest of 5, mqtt/keepAlive takes "5" and refuses "4".
        if (ok && count >= rule->smallest && count <= rule->largest)
            return {};
        return QStringLiteral("%1 is not a number from %2 to %3.")
            .arg(shown(value))
            .arg(rule->smallest)
            .arg(rule->largest);
    }
    case Kind::Switch:
        if (isSwitchText(value))
            return {};
        return QStringLiteral("%1 is neither true nor false.").arg(shown(value));
    case Kind::KeyStore:
        // An empty value is the default and means no choice was made. The words must match in
        // case, unlike those of a switch.
        if (value.isEmpty() || value == QLatin1String("secret-service") ||
            value == QLatin1String("file"))
            return {};
        return QStringLiteral("%1 is neither secret-service nor file.").arg(shown(value));
    case Kind::Text:
        // The sentence leaves the value out because passwords are of this kind. A tab inside the
        // value counts as a control character; one at either end has already been trimmed away.
        for (const QChar c : value) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return QStringLiteral("The value holds a control character.");
        }
        return {};
    case Kind::BrokerHost:
        // Handled apart so that the message below has something to quote.
        if (value.isEmpty())
            return QStringLiteral("The broker's host name or address is needed.");
        if (parseDottedIPv4(value) || isHostName(value) || isIPv6Address(value))
            return {};
        return QStringLiteral("%1 is not a host name, an IPv4 address such as 192.168.5.20 or an "
                              "IPv6 address.")
            .arg(shown(value));
    case Kind::ClientId: {
        // The same bound as in bridgeDeviceId(), so the default client id passes this check. An
        // empty value passes too, as the loop has nothing to look at.
        constexpr qsizetype Longest = 64;
        if (value.size() > Longest)
            return QStringLiteral("A client id has at most %1 characters; this one has %2.")
                .arg(Longest)
                .arg(value.size());
        for (const QChar c : value) {
            // Here the space is excluded (<= 0x20), whereas the shared key allows it.
            if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
                return QStringLiteral("%1 holds a space or a character that is not printable "
                                      "ASCII; a client id is letters, digits and punctuation.")
                    .arg(shown(value));
        }
        return {};
    }
    case Kind::TopicPrefix:
        return topicPrefixProblem(value);
    case Kind::Latitude:
    case Kind::Longitude: {
        const bool latitude = rule->kind == Kind::Latitude;
        // Tests whether parseDegrees() returned a number, not what the number is, so "0" is a
        // valid position. Each coordinate is judged alone; whether the other one is set plays no
        // part.
        if (value.isEmpty() || parseDegrees(value, latitude ? 90 : 180))
            return {};
        return latitude ? QStringLiteral("%1 is not a latitude from -90 to 90 degrees, such as "
                                         "52.37.")
                              .arg(shown(value))
                        : QStringLiteral("%1 is not a longitude from -180 to 180 degrees, such "
                                         "as 4.89 or -71.06.")
                              .arg(shown(value));
    }
    case Kind::MacList: {
        // Serves bridge/controllers and every groups/NAME key, so a group has the same bound on
        // its entries. Repeated MACs are not reported.
        const MacList list =
            parseMacList(value.split(QLatin1Char(',')), BridgeSettings::MaxListedControllers);
        if (!list.unusable.isEmpty())
            return QStringLiteral("%1 %2 not a MAC such as 02-52-57-00-00-01.")
                .arg(quotedEntries(list.unusable),
                     list.unusable.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        if (list.beyondLimit > 0)
            return QStringLiteral("At most %1 controllers can be listed.")
                .arg(BridgeSettings::MaxListedControllers);
        return {};
    }
    }
    // Each case above returns, so none of the present kinds gets here. A kind added without a case
    // would, and all its single-line values would be accepted.
    return {};
}
