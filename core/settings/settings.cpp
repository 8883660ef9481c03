#include "core/settings/settings.h"

#include "cipher/credential_cipher.h"
#include "core/settings/core_log.h"
#include "core/settings/ini_document.h"
#include "core/settings/private_file.h"
#include "core/settings/setting_rules.h"
#include "core/settings/settings_writer.h"
#include "core/texts/control_texts.h"
#include "link/address_lists.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace {

// QSettings reads an unquoted value with commas as a list; the settings here
// are single texts, so a list is joined back to what the user wrote.
QString readText(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

void readAddress(const QSettings &settings, const QString &key, const char *fallback,
                 AppSettings &out, QByteArray *text, const QString &consequence)
{
    const QString raw =
        settings.contains(key) ? readText(settings, key).trimmed() : QString::fromLatin1(fallback);
    if (const auto parsed = parseDottedIPv4(raw)) {
        *text = dottedIPv4(*parsed);
        return;
    }
    text->clear();
    out.problems.append({QStringLiteral("settings/") + key,
                         QStringLiteral("The setting %1 is \"%2\", which is not an IPv4 address "
                                        "such as 192.168.5.255; %3.")
                             .arg(key, raw, consequence)});
}

// A comma-separated list, whether QSettings took it apart (unquoted) or
// left it one text (quoted).
QStringList readList(const QSettings &settings, const QString &key)
{
    return readText(settings, key).split(QLatin1Char(','));
}

// Said about entries that are skipped while the others are used: a notice,
// since the program still does what the rest of the list asks.
void reportSkippedEntries(const QString &key, const QStringList &unusable, qsizetype beyondLimit,
                          qsizetype limit, const QString &wanted, QList<SettingsProblem> &to,
                          const QString &consequence)
{
    QStringList parts;
    if (!unusable.isEmpty())
        parts.append(QStringLiteral("%1 %2 not %3")
                         .arg(quotedEntries(unusable),
                              unusable.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"),
                              wanted));
    if (beyondLimit > 0)
        parts.append(QStringLiteral("only the first %1 entries are used (%2 more are not)")
                         .arg(limit)
                         .arg(beyondLimit));
    if (parts.isEmpty())
        return;
    to.append({QStringLiteral("settings/") + key,
               QStringLiteral("In the setting %1, %2; %3.")
                   .arg(key, parts.join(QStringLiteral("; ")), consequence)});
}

void readDiscoveryAddresses(const QSettings &settings, AppSettings &out)
{
    const QString key = QStringLiteral("link/discoveryAddress");
    if (!settings.contains(key))
        return;
    const DiscoveryAddressList list =
        parseDiscoveryAddresses(readList(settings, key), LinkConfig::MaxDiscoveryAddresses);
    out.link.discoveryAddresses = list.addresses;
    out.link.discoverOnAllInterfaces = list.allInterfaces;
    const bool nothingLeft = list.addresses.isEmpty() && !list.allInterfaces;
    if (nothingLeft && list.unusable.isEmpty()) {
        out.problems.append({QStringLiteral("settings/") + key,
                             QStringLiteral("The setting %1 is empty; no controllers are "
                                            "searched for until it names an address such as "
                                            "192.168.5.255, or all.")
                                 .arg(key)});
        return;
    }
    reportSkippedEntries(key, list.unusable, list.beyondLimit, LinkConfig::MaxDiscoveryAddresses,
                         QStringLiteral("an IPv4 address such as 192.168.5.255 or the word all"),
                         nothingLeft ? out.problems : out.notices,
                         nothingLeft
                             ? QStringLiteral("no controllers are searched for until it is fixed")
                             : QStringLiteral("the other entries are used"));
}

void readControllerAddresses(const QSettings &settings, AppSettings &out)
{
    const QString key = QStringLiteral("link/controllerAddresses");
    if (!settings.contains(key))
        return;
    const ControllerAddressList list =
        parseControllerAddresses(readList(settings, key), LinkConfig::MaxControllerAddresses);
    out.link.controllerAddresses = list.entries;
    reportSkippedEntries(key, list.unusable, list.beyondLimit, LinkConfig::MaxControllerAddresses,
                         QStringLiteral("an IPv4 address or host name of a controller"),
                         out.notices, QStringLiteral("the other entries are used"));
}

void readPort(const QSettings &settings, const QString &key, AppSettings &out, quint16 *port,
              const QString &consequence)
{
    if (!settings.contains(key))
        return;
    const QString raw = readText(settings, key).trimmed();
    if (const auto parsed = parsePort(raw)) {
        *port = *parsed;
        return;
    }
    *port = 0;
    out.problems.append({QStringLiteral("settings/") + key,
                         QStringLiteral("The setting %1 is \"%2\", which is not a port number "
                                        "from 1 to 65535; %3.")
                             .arg(key, raw, consequence)});
}

// A count from 1 to `largest`. An unusable value is reported and the default
// stays: the list needs a bound, and the documented one is no guess.
template <typename Count>
void readCount(const QSettings &settings, const QString &key, qsizetype smallest, qsizetype largest,
               AppSettings &out, Count *count)
{
    if (!settings.contains(key))
        return;
    const QString raw = readText(settings, key).trimmed();
    // Digits only: toLongLong() stops at a NUL character and still reports
    // success, and a sign or spaces are no count either.
    const bool digits = !raw.isEmpty() && std::all_of(raw.cbegin(), raw.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    bool ok = false;
    const qlonglong value = digits ? raw.toLongLong(&ok) : 0;
    if (ok && value >= smallest && value <= largest) {
        *count = Count(value);
        return;
    }
    out.problems.append({QStringLiteral("settings/") + key,
                         QStringLiteral("The setting %1 is \"%2\", which is not a number from %3 "
                                        "to %4; %5 holds until it is fixed.")
                             .arg(key, raw)
                             .arg(smallest)
                             .arg(largest)
                             .arg(*count)});
}

// Where the farm is: both or neither. One alone, or one unusable, is
// reported, and the schedule is then not held against the sun.
void readPlace(const QSettings &settings, AppSettings &out)
{
    const auto read = [&](const QString &key, double largest, std::optional<double> *degrees) {
        if (!settings.contains(key))
            return true;
        const QString raw = readText(settings, key).trimmed();
        if (raw.isEmpty())
            return true;
        *degrees = parseDegrees(raw, largest);
        if (*degrees)
            return true;
        out.problems.append({QStringLiteral("settings/") + key,
                             QStringLiteral("The setting %1 is \"%2\", which is not a number of "
                                            "degrees from -%3 to %3; door times are not held "
                                            "against sunrise and sunset until it is fixed.")
                                 .arg(key, raw)
                                 .arg(largest)});
        return false;
    };
    std::optional<double> latitude;
    std::optional<double> longitude;
    const bool latitudeRead = read(QStringLiteral("watch/latitude"), 90, &latitude);
    const bool longitudeRead = read(QStringLiteral("watch/longitude"), 180, &longitude);
    if (latitude.has_value() != longitude.has_value() && latitudeRead && longitudeRead) {
        const QString missing =
            latitude ? QStringLiteral("watch/longitude") : QStringLiteral("watch/latitude");
        out.problems.append({QStringLiteral("settings/") + missing,
                             QStringLiteral("Only one of watch/latitude and watch/longitude is "
                                            "set; door times are held against sunrise and sunset "
                                            "once %1 is set too.")
                                 .arg(missing)});
    }
    if (latitude && longitude) {
        out.watch.latitude = latitude;
        out.watch.longitude = longitude;
    }
}

// A switch: true/false (also yes/no, on/off, 1/0). An unusable value is
// reported and `fallback` holds: the side on which a typing error neither
// silences what the user may rely on nor opens anything up.
void readSwitch(const QSettings &settings, const QString &key, AppSettings &out, bool *on,
                bool fallback, const QString &consequence)
{
    if (!settings.contains(key))
        return;
    const QString raw = readText(settings, key).trimmed();
    const QString value = raw.toLower();
    if (value == QLatin1String("true") || value == QLatin1String("yes") ||
        value == QLatin1String("on") || value == QLatin1String("1")) {
        *on = true;
    } else if (value == QLatin1String("false") || value == QLatin1String("no") ||
               value == QLatin1String("off") || value == QLatin1String("0")) {
        *on = false;
    } else {
        *on = fallback;
        out.problems.append({QStringLiteral("settings/") + key,
                             QStringLiteral("The setting %1 is \"%2\"; it must be true or false. "
                                            "%3")
                                 .arg(key, raw, consequence)});
    }
}

void readNotificationSwitch(const QSettings &settings, const QString &key, AppSettings &out,
                            bool *on)
{
    readSwitch(settings, key, out, on, true,
               QStringLiteral("These notifications stay on until it is fixed."));
}

// A value that the rules of core/setting_rules.h refuse: their sentence,
// and what the program does meanwhile.
void reportRefused(AppSettings &out, const QString &key, const QString &why,
                   const QString &consequence)
{
    out.problems.append(
        {QStringLiteral("settings/") + key,
         QStringLiteral("The setting %1 cannot be used: %2 %3").arg(key, why, consequence)});
}

// A single value checked by its rule. An unusable one is reported and
// `text` emptied: a default put in its place would be a guess (another
// broker, another topic), and the bridge does nothing with an empty one.
void readChecked(const QSettings &settings, const QString &key, AppSettings &out, QString *text,
                 const QString &consequence)
{
    if (!settings.contains(key))
        return;
    const QString raw = readText(settings, key).trimmed();
    if (const QString why = settingValueProblem(key, raw); !why.isEmpty()) {
        text->clear();
        reportRefused(out, key, why, consequence);
        return;
    }
    *text = raw;
}

void readWatch(const QSettings &settings, AppSettings &out)
{
    readSwitch(settings, QStringLiteral("watch/enabled"), out, &out.watch.enabled, true,
               QStringLiteral("Every controller with stored credentials stays watched until it is "
                              "fixed."));
    readCount(settings, QStringLiteral("watch/pollSeconds"), 1, WatchSettings::LargestPollSeconds,
              out, &out.watch.pollSeconds);
    readCount(settings, QStringLiteral("watch/silentMinutes"), 1,
              WatchSettings::LargestSilentMinutes, out, &out.watch.silentMinutes);
    readCount(settings, QStringLiteral("watch/scheduleToleranceMinutes"), 1,
              WatchSettings::LargestScheduleToleranceMinutes, out,
              &out.watch.scheduleToleranceMinutes);
    readPlace(settings, out);
}

void readMqtt(const QSettings &settings, AppSettings &out)
{
    const QString noBroker = QStringLiteral("The bridge connects to no broker until it is fixed.");
    MqttSettings &mqtt = out.mqtt;
    readChecked(settings, QStringLiteral("mqtt/host"), out, &mqtt.host, noBroker);
    // A typing error in the switch must not send the password in the clear.
    readSwitch(settings, QStringLiteral("mqtt/tls"), out, &mqtt.tls, true,
               QStringLiteral("The bridge connects only with TLS until it is fixed."));
    if (!settings.contains(QStringLiteral("mqtt/port")) && mqtt.tls)
        mqtt.port = MqttSettings::DefaultTlsPort;
    readPort(settings, QStringLiteral("mqtt/port"), out, &mqtt.port,
             QStringLiteral("the bridge connects to no broker until it is fixed"));

    const qsizetype problemsBefore = out.problems.size();
    readChecked(settings, QStringLiteral("mqtt/caFile"), out, &mqtt.caFile, noBroker);
    if (mqtt.tls && out.problems.size() == problemsBefore) {
        if (mqtt.caFile.isEmpty()) {
            out.problems.append(
                {QStringLiteral("settings/mqtt/caFile"),
                 QStringLiteral("With mqtt/tls on, mqtt/caFile must name a PEM file of the "
                                "certificate authorities that vouch for the broker. %1")
                     .arg(noBroker)});
        } else if (const QFileInfo ca(mqtt.caFile); !ca.isFile() || !ca.isReadable()) {
            out.problems.append({QStringLiteral("settings/mqtt/caFile"),
                                 QStringLiteral("The setting mqtt/caFile names %1, which is not "
                                                "a file this user can read. %2")
                                     .arg(quotedEntries({mqtt.caFile}), noBroker)});
        }
    }

    readChecked(settings, QStringLiteral("mqtt/user"), out, &mqtt.user, noBroker);
    // Sealed Base64 as a rule; a password written in the clear by hand is
    // taken as QSettings reads it.
    mqtt.storedPassword = readText(settings, QStringLiteral("mqtt/password")).toUtf8();
    readChecked(settings, QStringLiteral("mqtt/passwordFile"), out, &mqtt.passwordFile, noBroker);
    if (!mqtt.storedPassword.isEmpty() && !mqtt.passwordFile.isEmpty()) {
        // Either would be a guess at what the user meant.
        mqtt.storedPassword.fill('\0');
        mqtt.storedPassword.clear();
        mqtt.passwordFile.clear();
        out.problems.append({QStringLiteral("settings/mqtt/password"),
                             QStringLiteral("Both mqtt/password and mqtt/passwordFile are set; "
                                            "set one of them. %1")
                                 .arg(noBroker)});
    }

    readChecked(settings, QStringLiteral("mqtt/clientId"), out, &mqtt.clientId, noBroker);
    readCount(settings, QStringLiteral("mqtt/keepAlive"), 5, MqttSettings::LargestKeepAlive, out,
              &mqtt.keepAliveSeconds);
    const QString nothingPublished =
        QStringLiteral("The bridge publishes nothing until it is fixed.");
    readChecked(settings, QStringLiteral("mqtt/topicPrefix"), out, &mqtt.topicPrefix,
                nothingPublished);
    readChecked(settings, QStringLiteral("mqtt/discoveryPrefix"), out, &mqtt.discoveryPrefix,
                nothingPublished);
}

void readBridge(const QSettings &settings, AppSettings &out)
{
    BridgeSettings &bridge = out.bridge;
    readCount(settings, QStringLiteral("bridge/pollSeconds"), 1, BridgeSettings::LargestPollSeconds,
              out, &bridge.pollSeconds);
    const QString listKey = QStringLiteral("bridge/controllers");
    if (settings.contains(listKey)) {
        const MacList list =
            parseMacList(readList(settings, listKey), BridgeSettings::MaxListedControllers);
        bridge.controllers = list.macs;
        reportSkippedEntries(listKey, list.unusable, list.beyondLimit,
                             BridgeSettings::MaxListedControllers,
                             QStringLiteral("a MAC such as 02-52-57-00-00-01"), out.notices,
                             QStringLiteral("the other entries are used"));
    }
    readSwitch(settings, QStringLiteral("bridge/publishAll"), out, &bridge.publishAll, false,
               QStringLiteral("Only the listed controllers are published until it is fixed."));
    readCount(settings, QStringLiteral("bridge/maxControllers"), 1,
              BridgeSettings::LargestMaxControllers, out, &bridge.maxControllers);
    readCount(settings, QStringLiteral("bridge/forgetDays"), 1, BridgeSettings::LargestForgetDays,
              out, &bridge.forgetDays);
    readSwitch(settings, QStringLiteral("bridge/allowCommands"), out, &bridge.allowCommands, false,
               QStringLiteral("Commands that arrive over MQTT are not carried out until it is "
                              "fixed."));
    readCount(settings, QStringLiteral("bridge/offlineSeconds"), 1,
              BridgeSettings::LargestOfflineSeconds, out, &bridge.offlineSeconds);
    readSwitch(settings, QStringLiteral("bridge/allowGroupCommands"), out,
               &bridge.allowGroupCommands, false,
               QStringLiteral("Group commands that arrive over MQTT are not carried out until it "
                              "is fixed."));
}

// [groups]: each key a group's name, its value the members' MACs. A name
// that cannot be used, or a group past the bound, is said and left out; a
// member that is no MAC is said and the others kept.
void readGroups(QSettings &settings, AppSettings &out)
{
    settings.beginGroup(QStringLiteral("groups"));
    const QStringList names = settings.childKeys();
    settings.endGroup();
    for (const QString &name : names) {
        const QString key = QStringLiteral("groups/") + name;
        if (const QString problem = groupNameProblem(name); !problem.isEmpty()) {
            out.problems.append({QStringLiteral("settings/groups"),
                                 QStringLiteral("The group \"%1\" is not used: %2")
                                     .arg(printable(name.left(60)), problem)});
            continue;
        }
        if (out.groups.size() >= FarmGroup::MaxGroups) {
            out.problems.append(
                {QStringLiteral("settings/groups"),
                 QStringLiteral("Only the first %1 groups are used.").arg(FarmGroup::MaxGroups)});
            break;
        }
        const MacList list = parseMacList(readList(settings, key), FarmGroup::MaxMembers);
        reportSkippedEntries(key, list.unusable, list.beyondLimit, FarmGroup::MaxMembers,
                             QStringLiteral("a MAC such as 02-52-57-00-00-01"), out.notices,
                             QStringLiteral("the other entries are used"));
        out.groups.append({name, list.macs});
    }
}

// Far more than any settings file needs; a larger one is no settings file.
constexpr qint64 SettingsMaxBytes = 1024 * 1024;

// How the settings file is read: an administrator may keep it for a service
// (owned by root, readable by a group, linked from elsewhere), so neither a
// link nor another owner is refused, and its permissions are not ours to
// change. A FIFO or a folder is refused without waiting on it.
PrivateFileRules readingRules()
{
    PrivateFileRules rules;
    rules.maxBytes = SettingsMaxBytes;
    rules.refuseLinks = false;
    rules.ownerOnly = false;
    rules.tighten = false;
    return rules;
}

} // namespace

QString defaultSettingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Roostwick/Roostwick.conf");
}

namespace {

void readFile(AppSettings &out, const QString &shownPath)
{
    // QSettings keeps every line it could parse, so a single bad line costs
    // only itself; the user is told that the file needs mending.
    QSettings settings(out.filePath, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        out.problems.append({QStringLiteral("settings/file"),
                             QStringLiteral("The settings file %1 has lines that are neither "
                                            "[section] nor key=value; they are ignored.")
                                 .arg(shownPath)});

    readDiscoveryAddresses(settings, out);
    readControllerAddresses(settings, out);
    readAddress(settings, QStringLiteral("link/accessPointAddress"),
                LinkConfig::DefaultAccessPointAddress, out, &out.link.accessPointAddress,
                QStringLiteral("the access point is not listed until it is fixed"));
    readPort(settings, QStringLiteral("link/controllerPort"), out, &out.link.controllerPort,
             QStringLiteral("nothing is sent to controllers until it is fixed"));
    readPort(settings, QStringLiteral("link/listenPort"), out, &out.link.listenPort,
             QStringLiteral("no replies are received until it is fixed"));
    // Every address unless one is named; a named one that cannot be used
    // listens nowhere rather than everywhere.
    if (!readText(settings, QStringLiteral("link/listenAddress")).trimmed().isEmpty()) {
        readAddress(settings, QStringLiteral("link/listenAddress"), "", out,
                    &out.link.listenAddress,
                    QStringLiteral("no replies are received until it is fixed"));
        if (out.link.listenAddress.isEmpty())
            out.link.listenPort = 0;
    }

    readCount(settings, QStringLiteral("link/maxControllers"), 1, LinkConfig::LargestMaxControllers,
              out, &out.link.maxControllers);
    readCount(settings, QStringLiteral("history/keepDays"), 0, HistorySettings::LargestKeepDays,
              out, &out.history.keepDays);
    readCount(settings, QStringLiteral("history/maxMegabytes"), 1,
              HistorySettings::LargestMaxMegabytes, out, &out.history.maxMegabytes);
    readCount(settings, QStringLiteral("watch/travelSeconds"), 1,
              WatchSettings::LargestTravelSeconds, out, &out.watch.travelSeconds);
    readCount(settings, QStringLiteral("watch/lateMinutes"), 1, WatchSettings::LargestLateMinutes,
              out, &out.watch.lateMinutes);
    readWatch(settings, out);

    out.link.sharedKey = readText(settings, QStringLiteral("link/sharedKey")).toLocal8Bit();
    out.factoryPassword = readText(settings, QStringLiteral("credentials/factoryPassword"));

    const QString keyStore = readText(settings, QStringLiteral("credentials/keyStore")).trimmed();
    if (keyStore.isEmpty() || keyStore == QLatin1String("secret-service") ||
        keyStore == QLatin1String("file")) {
        out.keyStore = keyStore;
    } else {
        out.problems.append({QStringLiteral("settings/credentials/keyStore"),
                             QStringLiteral("The setting credentials/keyStore is \"%1\"; it must "
                                            "be secret-service or file.")
                                 .arg(keyStore)});
    }

    readNotificationSwitch(settings, QStringLiteral("notifications/doorChanges"), out,
                           &out.notifications.doorChanges);
    readNotificationSwitch(settings, QStringLiteral("notifications/controllerGone"), out,
                           &out.notifications.controllerGone);
    readNotificationSwitch(settings, QStringLiteral("notifications/doorOpenLate"), out,
                           &out.notifications.doorOpenLate);

    readMqtt(settings, out);
    readBridge(settings, out);
    readGroups(settings, out);
}

} // namespace

AppSettings loadSettings(const QString &path, bool pathGivenByUser)
{
    AppSettings out;
    out.filePath = path;
    const QString shownPath = QDir::toNativeSeparators(path);

    // QSettings opens the file by its name and would wait forever on a FIFO.
    // It is handed the name only once the file has been opened without
    // waiting and found to be a regular file. Whoever could swap in a FIFO
    // between the two can as well write the settings themselves, so the
    // second opening gives them nothing new; a private copy for QSettings
    // would put the shared key in one more file instead.
    const PrivateFileRead file = readSettingsFile(path);
    switch (file.outcome) {
    case PrivateFileRead::Outcome::Missing:
        if (pathGivenByUser)
            out.problems.append({QStringLiteral("settings/file"),
                                 QStringLiteral("The settings file %1 does not exist; the "
                                                "default settings are in use.")
                                     .arg(shownPath)});
        break;
    case PrivateFileRead::Outcome::Refused:
    case PrivateFileRead::Outcome::Failed:
        out.problems.append({QStringLiteral("settings/file"),
                             QStringLiteral("The settings file %1 cannot be read; the default "
                                            "settings are in use. %2")
                                 .arg(shownPath, file.problem)});
        break;
    case PrivateFileRead::Outcome::Read:
        readFile(out, shownPath);
        if (!out.link.sharedKey.isEmpty() && (file.permissions & (S_IRGRP | S_IROTH)))
            out.notices.append(
                {QStringLiteral("settings/fileReadable"),
                 QStringLiteral("The settings file %1 holds link/sharedKey and can be read by "
                                "other users (mode %2); make it owner-only (chmod 600) unless "
                                "they need it.")
                     .arg(shownPath)
                     .arg(file.permissions, 4, 8, QLatin1Char('0'))});
        break;
    }

    // The key never has a built-in value: without it no controller can be
    // signed in to, which the user must hear about from the start.
    const std::string keyProblem = sharedKeyProblem(
        std::string_view(out.link.sharedKey.constData(), std::size_t(out.link.sharedKey.size())));
    if (!keyProblem.empty())
        out.problems.append({QStringLiteral("settings/link/sharedKey"),
                             QStringLiteral("%1 Set link/sharedKey in %2; until then no "
                                            "controller can be signed in to.")
                                 .arg(QString::fromStdString(keyProblem), shownPath)});
    return out;
}

PrivateFileRead readSettingsFile(const QString &path, bool ownFileOnly)
{
    PrivateFileRules rules = readingRules();
    rules.refuseLinks = ownFileOnly;
    rules.ownerOnly = ownFileOnly;
    return readPrivateFile(path, rules);
}

bool recordKeyStoreChoice(const QString &path, const QString &keyStore, QString *problem)
{
    const auto fail = [problem](const QString &why) {
        qCWarning(lcSettings).noquote() << why;
        if (problem)
            *problem = why;
        return false;
    };
    // Several programs of the account may make their first choice at once:
    // the first one recorded stays, and the others learn that theirs is not
    // the one.
    const QString key = QStringLiteral("credentials/keyStore");
    const SettingsWriteResult written = writeSettings(path, {{key, keyStore, true}});
    if (!written.written)
        return fail(written.problem);
    const PrivateFileRead file = readSettingsFile(path, true);
    if (!file.isRead())
        return fail(file.problem);
    return IniDocument(file.data).value(key).value_or(QString()).trimmed() == keyStore;
}
