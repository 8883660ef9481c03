/*
 * Turns facts about controllers and the farm into MQTT topics and payload bytes, and reads command
 * and availability topics back into a MAC, a target and a wanted state. Each function works from
 * its arguments alone: sending the messages, and remembering things such as the previous door word
 * or the published start, is left to the caller. valueWord() supplies the last level of state
 * topics and, through valueOf() and targetOf(), the target level of command topics, so building
 * and parsing agree. The discovery functions take their on, off and door words from the same
 * payload functions, so a config describes what those functions produce.
 */
#include "bridge/bridge_topics.h"

#include "core/settings/app_version.h"
#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cstdlib>

namespace {

// Names and texts from the network are shown cut, so that one long value
// cannot flood a log line or a Home Assistant card.
constexpr qsizetype TextLimit = 80;
constexpr qsizetype QuotedLimit = 40;
// Counted in raw bytes, before parseCommand() trims: "OPEN" with 12 spaces is 16 bytes and passes,
// with 13 spaces it is refused.
constexpr qsizetype CommandPayloadLimit = 16;

// At most `limit` UTF-16 units, never half a surrogate pair.
QString cut(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    // `limit` must be at least 1, because the unit before the cut is looked at. With a limit of 40
    // and a pair at indexes 39 and 40, the high half at 39 would be left alone, so 39 units are
    // kept.
    qsizetype end = limit;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

// Text from outside (a topic level, a payload) as a log sentence quotes it.
QString quoted(const QString &text)
{
    const QString shown = printable(text);
    // Made printable first and cut second, so the limit holds for what is shown. Comparing the two
    // lengths afterwards tells whether anything was dropped: 41 units give 40, an ellipsis and the
    // closing quote.
    const QString kept = cut(shown, QuotedLimit);
    return QLatin1Char('"') + kept +
           (kept.size() < shown.size() ? QStringLiteral("…\"") : QStringLiteral("\""));
}

QString quoted(QByteArrayView bytes)
{
    return quoted(QString::fromLocal8Bit(bytes));
}

// Plain ranges, unlike QChar::isDigit(), leave out the digits of other scripts, so a MAC that
// passes consists of ASCII only.
bool isUpperHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

bool isLowerHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

// "02-52-57-00-00-0A": the only spelling the list uses. `lowerToo` lets a
// lower-case spelling pass, to tell it apart from something that is no MAC.
bool isListMac(QStringView text, bool lowerToo = false)
{
    // Six pairs of digits and five hyphens make 17. With the length settled, the hyphens must
    // stand at indexes 2, 5, 8, 11 and 14, which are those where i % 3 is 2.
    if (text.size() != 17)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (i % 3 == 2) {
            if (c != u'-')
                return false;
        } else if (!isUpperHex(c) && !(lowerToo && isLowerHex(c))) {
            return false;
        }
    }
    return true;
}

// The levels after "<prefix>/", or nothing when the topic is not under it.
std::optional<QStringList> levelsUnder(const QString &prefix, const QString &topic)
{
    // The slash belongs to the comparison: without it the prefix "roostwick" would also match
    // "roostwick2/...". The prefix is taken off before splitting, so one that has slashes of its
    // own does not shift the levels.
    const QString start = prefix + QLatin1Char('/');
    if (!topic.startsWith(start))
        return std::nullopt;
    // Empty levels are kept, so a doubled slash changes the count and the callers' size checks
    // turn the topic away. "<prefix>/02-52-57-00-00-01/door/set" gives three levels: MAC, "door",
    // "set".
    return topic.mid(start.size()).split(QLatin1Char('/'));
}

// These words are part of the published topics and, for the four targets, of the command topics.
// Changing one moves the topic, and a message retained under the old word stays at the broker. The
// objects in discoveryConfigs() are spelt separately and have to be kept in step.
QLatin1String valueWord(ControllerValue which)
{
    switch (which) {
    case ControllerValue::Availability:
        return QLatin1String("availability");
    case ControllerValue::Door:
        return QLatin1String("door");
    case ControllerValue::Relay1:
        return QLatin1String("relay1");
    case ControllerValue::Relay2:
        return QLatin1String("relay2");
    case ControllerValue::Led:
        return QLatin1String("led");
    case ControllerValue::Firmware:
        return QLatin1String("firmware");
    case ControllerValue::DoorOpens:
        return QLatin1String("opens");
    case ControllerValue::DoorCloses:
        return QLatin1String("closes");
    case ControllerValue::LastStart:
        return QLatin1String("laststart");
    case ControllerValue::Problem:
        return QLatin1String("problem");
    case ControllerValue::Reasons:
        return QLatin1String("reasons");
    }
    return QLatin1String("unknown");
}

// Ties a target to the value it changes, so that a command topic is the state topic with "/set"
// after it.
ControllerValue valueOf(CommandTarget target)
{
    switch (target) {
    case CommandTarget::Door:
        return ControllerValue::Door;
    case CommandTarget::Relay1:
        return ControllerValue::Relay1;
    case CommandTarget::Relay2:
        return ControllerValue::Relay2;
    case CommandTarget::Led:
        return ControllerValue::Led;
    }
    return ControllerValue::Door;
}

std::optional<CommandTarget> targetOf(QStringView word)
{
    // Searches by the words of valueWord() rather than a second table. The match is exact and
    // case-sensitive, and a new CommandTarget must be added to this list or its commands are
    // refused as unknown.
    for (CommandTarget target :
         {CommandTarget::Door, CommandTarget::Relay1, CommandTarget::Relay2, CommandTarget::Led}) {
        if (word == valueWord(valueOf(target)))
            return target;
    }
    return std::nullopt;
}

// "025257000001": the MAC in ids, which Home Assistant allows only letters,
// digits, '-' and '_' in.
QString macHex(QByteArrayView mac)
{
    // Keeps hex digits and drops the rest, so the hyphens vanish and "02-52-57-00-00-0A" becomes
    // "02525700000a". The result goes into unique ids and discovery topics; another spelling here
    // would make Home Assistant see new entities.
    QString hex;
    for (char c : mac) {
        const QChar ch = QLatin1Char(c);
        if (isUpperHex(ch) || isLowerHex(ch))
            hex += ch.toLower();
    }
    return hex;
}

// "02:52:57:00:00:01": how Home Assistant's device registry writes a MAC, so
// that a controller found by another integration becomes the same device.
QString macConnection(QByteArrayView mac)
{
    return QString::fromLatin1(mac).toLower().replace(QLatin1Char('-'), QLatin1Char(':'));
}

QByteArray compact(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted, so equal content gives equal bytes whatever order the
    // keys were inserted in.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Who published a config, which Home Assistant logs with it.
QJsonObject origin()
{
    return {{QStringLiteral("name"), QStringLiteral("Roostwick bridge")},
            {QStringLiteral("sw_version"), QString::fromLatin1(RoostwickVersion)}};
}

// One entity of a controller, before it is made into a message.
struct Entity
{
    // The Home Assistant platform. It is a level of the config topic and also chooses the branch
    // in discoveryConfigs() that adds the platform's own keys.
    QLatin1String component;
    // Ends both the unique id and the config topic. A switch and a binary sensor may share one,
    // since the component keeps their topics apart; for a switch it must also be a word targetOf()
    // knows.
    QLatin1String object;
    QString name;
    // Chooses the state topic; not read when the entity is not wanted.
    ControllerValue value;
    // False does not mean skipped: the config topic is still listed, with an empty payload that
    // removes a config retained there.
    bool wanted = false;
};

} // namespace

// "bridge" stands where a controller's MAC would, which is why availabilityMac() has to check the
// level and not just count levels.
QString BridgeTopics::bridgeAvailability() const
{
    return prefix + QStringLiteral("/bridge/availability");
}

QString BridgeTopics::doorsNeedingLook() const
{
    return prefix + QStringLiteral("/bridge/doors_needing_look");
}

QString BridgeTopics::farmSummary() const
{
    return prefix + QStringLiteral("/bridge/farm_summary");
}

QString BridgeTopics::homeAssistantStatus() const
{
    return discoveryPrefix + QStringLiteral("/status");
}

// The MAC goes in as given, without a check. It must be in the list's upper-case spelling, since
// parseCommand() and availabilityMac() accept no other when the topic comes back.
QString BridgeTopics::value(QByteArrayView mac, ControllerValue which) const
{
    return prefix + QLatin1Char('/') + QString::fromLatin1(mac) + QLatin1Char('/') +
           valueWord(which);
}

QString BridgeTopics::command(QByteArrayView mac, CommandTarget target) const
{
    return value(mac, valueOf(target)) + QStringLiteral("/set");
}

// Each plus sign matches exactly one level of whatever text, so unknown MACs and targets arrive
// too; parseCommand() does the real check.
QString BridgeTopics::commandPattern() const
{
    return prefix + QStringLiteral("/+/+/set");
}

QString BridgeTopics::availabilityPattern() const
{
    return prefix + QStringLiteral("/+/availability");
}

QByteArray BridgeTopics::availabilityMac(const QString &topic) const
{
    const std::optional<QStringList> levels = levelsUnder(prefix, topic);
    if (!levels || levels->size() != 2 || levels->at(1) != valueWord(ControllerValue::Availability))
        return {};
    // The bridge's own availability shares the pattern; "bridge" is no MAC.
    if (!isListMac(levels->at(0)))
        return {};
    // isListMac() let only ASCII through, so the conversion to Latin-1 loses nothing.
    return levels->at(0).toLatin1();
}

QByteArray availabilityPayload(bool online)
{
    return online ? QByteArrayLiteral("online") : QByteArrayLiteral("offline");
}

QByteArray doorPayload(DoorWord word)
{
    switch (word) {
    case DoorWord::Closed:
        return QByteArrayLiteral("closed");
    case DoorWord::Open:
        return QByteArrayLiteral("open");
    case DoorWord::Opening:
        return QByteArrayLiteral("opening");
    case DoorWord::Closing:
        return QByteArrayLiteral("closing");
    // Leaves the switch to share the last return, which also serves a value outside the
    // enumerators.
    case DoorWord::Unknown:
        break;
    }
    return QByteArrayLiteral("None");
}

QByteArray switchPayload(bool on)
{
    return on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF");
}

QByteArray timePayload(int hour, int minute)
{
    // When clockText() gives no text, the payload is empty. On a retained topic an empty payload
    // clears the value instead of showing a wrong time.
    return clockText(hour, minute).value_or(QString()).toLatin1();
}

QByteArray startPayload(qint64 secondsSinceEpoch)
{
    // Asking for UTC is what puts the "Z" at the end. In local time Qt's ISO format carries no
    // offset, and a reader could not tell which moment is meant.
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC)
        .toString(Qt::ISODate)
        .toLatin1();
}

qint64 lastStartSeconds(qint64 nowSeconds, std::uint32_t upTimeSeconds)
{
    // An up time of 400 seconds reported at 1000 gives a start at 600. Both clocks count in
    // seconds, so the result can differ by a little between polls; isAnotherStart() absorbs that.
    return nowSeconds - qint64(upTimeSeconds);
}

bool isAnotherStart(std::optional<qint64> published, qint64 computed)
{
    // With nothing published yet, each start counts as new. The distance is taken in both
    // directions and the limit itself still counts as jitter: against a published 1000, both 940
    // and 1060 are the same start, 1061 is another.
    return !published || std::abs(computed - *published) > StartJitterSeconds;
}

QByteArray textPayload(QByteArrayView localText)
{
    // The limit counts UTF-16 units, not bytes: 80 units can become up to 240 bytes of UTF-8.
    // Cutting before the conversion keeps a character from being split in the middle of its bytes.
    return cut(printable(localText), TextLimit).toUtf8();
}

QByteArray sentencePayload(const QString &sentence)
{
    return cut(printable(sentence), 255).toUtf8();
}

QByteArray reasonsPayload(const QList<Judgement> &holding)
{
    QJsonArray reasons;
    // One per kind at most: a controller holds each kind once.
    for (const JudgementKind kind : judgementKinds()) {
        // Walking the kinds and searching `holding` for each makes the order independent of the
        // order in `holding`. Should a kind occur twice, the first entry is the one reported.
        const auto found = std::find_if(holding.cbegin(), holding.cend(),
                                        [kind](const Judgement &one) { return one.kind == kind; });
        if (found == holding.cend())
            continue;
        QJsonObject reason{
            {QStringLiteral("kind"), judgementKindName(kind)},
            {QStringLiteral("sentence"), cut(printable(found->sentence), ReasonSentenceLimit)},
        };
        // A judgement without a valid time leaves the key out, so readers must not count on
        // "since" being there.
        if (found->since.isValid())
            reason.insert(QStringLiteral("since"), found->since.toUTC().toString(Qt::ISODate));
        reasons.append(reason);
    }
    // With no judgement holding this is {"reasons":[]} and not an empty payload, so the attributes
    // are replaced by an empty list and the retained message is not removed.
    return compact(QJsonObject{{QStringLiteral("reasons"), reasons}});
}

DoorWord doorWord(std::uint8_t state, DoorWord previous, std::optional<bool> commandedOpen)
{
    // States 0 and 1 are certain and ignore the other two arguments. Only state 2 goes on to the
    // guess below.
    switch (state) {
    case 0:
        return DoorWord::Closed;
    case 1:
        return DoorWord::Open;
    case 2:
        break;
    default:
        return DoorWord::Unknown;
    }
    // The controller says only "moving"; which way is a guess, best from
    // what it was last told to do.
    if (commandedOpen)
        return *commandedOpen ? DoorWord::Opening : DoorWord::Closing;
    // Opening and Closing map to themselves, so a caller that passes the last result back in keeps
    // the direction over several polls: Closed, then state 2 twice, gives Opening both times.
    switch (previous) {
    case DoorWord::Closed:
    case DoorWord::Opening:
        return DoorWord::Opening;
    case DoorWord::Open:
    case DoorWord::Closing:
        return DoorWord::Closing;
    case DoorWord::Unknown:
        break;
    }
    return DoorWord::Unknown;
}

QList<MqttMessage> discoveryConfigs(const BridgeTopics &topics, const DeviceDescription &device)
{
    // For the MAC "02-52-57-00-00-01" this is "roostwick_025257000001". It is the device
    // identifier, the start of each unique id and a level of each config topic.
    const QString nodeId = QStringLiteral("roostwick_") + macHex(device.mac);
    const bool polled = device.polled;
    // Commands reach only a controller the bridge signs in to.
    const bool commands = polled && device.commandsAllowed;
    // At most one of `commands` and `sensors` is true, so relays and LED never show as switch and
    // sensor together. For a controller that is not polled both are false, and both forms are
    // removed.
    const bool sensors = polled && !commands;

    // A fixed list, so that every call names the same topics in the same
    // order and a change of the description removes what it no longer asks
    // for.
    const QList<Entity> entities = {
        {QLatin1String("cover"), QLatin1String("door"), QStringLiteral("Door"),
         ControllerValue::Door, true},
        {QLatin1String("switch"), QLatin1String("relay1"), QStringLiteral("Relay 1"),
         ControllerValue::Relay1, commands},
        {QLatin1String("binary_sensor"), QLatin1String("relay1"), QStringLiteral("Relay 1"),
         ControllerValue::Relay1, sensors},
        {QLatin1String("switch"), QLatin1String("relay2"), QStringLiteral("Relay 2"),
         ControllerValue::Relay2, commands},
        {QLatin1String("binary_sensor"), QLatin1String("relay2"), QStringLiteral("Relay 2"),
         ControllerValue::Relay2, sensors},
        {QLatin1String("switch"), QLatin1String("led"), QStringLiteral("LED"), ControllerValue::Led,
         commands},
        {QLatin1String("binary_sensor"), QLatin1String("led"), QStringLiteral("LED"),
         ControllerValue::Led, sensors},
        {QLatin1String("sensor"), QLatin1String("laststart"), QStringLiteral("Last start"),
         ControllerValue::LastStart, polled},
        {QLatin1String("sensor"), QLatin1String("opens"), QStringLiteral("Door opens"),
         ControllerValue::DoorOpens, polled},
        {QLatin1String("sensor"), QLatin1String("closes"), QStringLiteral("Door closes"),
         ControllerValue::DoorCloses, polled},
        {QLatin1String("sensor"), QLatin1String("firmware"), QStringLiteral("Firmware"),
         ControllerValue::Firmware, polled},
        // The up time went to the state topic at every poll, and into Home
        // Assistant's recorder with it: its config is taken away.
        {QLatin1String("sensor"), QLatin1String("uptime"), QString(), ControllerValue::LastStart,
         false},
        {QLatin1String("binary_sensor"), QLatin1String("problem"), QStringLiteral("Problem"),
         ControllerValue::Problem, device.watched},
    };

    // Trimmed last, so that a name made of nothing but spaces ends up empty and the MAC takes its
    // place.
    QString name = cut(printable(device.name), TextLimit).trimmed();
    if (name.isEmpty())
        name = QString::fromLatin1(device.mac);
    // The same object goes into each config of this controller; the shared identifier is what
    // makes Home Assistant gather the entities under one device. "via_device" must equal the
    // identifier that bridgeDevice() uses, or the link to the bridge is lost.
    QJsonObject deviceJson{
        {QStringLiteral("identifiers"), QJsonArray{nodeId}},
        {QStringLiteral("connections"),
         QJsonArray{QJsonArray{QStringLiteral("mac"), macConnection(device.mac)}}},
        {QStringLiteral("name"), name},
        {QStringLiteral("manufacturer"), QStringLiteral("Roostwick")},
        {QStringLiteral("model"), QStringLiteral("Coop door controller")},
        {QStringLiteral("via_device"), bridgeDeviceId(topics.bridgeId)},
    };
    const QString firmware = cut(printable(device.firmware), TextLimit);
    // An unknown firmware leaves the key out, so the device shows no version instead of a blank
    // one.
    if (!firmware.isEmpty())
        deviceJson.insert(QStringLiteral("sw_version"), firmware);

    // Both must be online: a controller the bridge no longer hears, or a
    // bridge that left, both make the values stale.
    const QJsonArray availability{
        QJsonObject{{QStringLiteral("topic"), topics.bridgeAvailability()}},
        QJsonObject{
            {QStringLiteral("topic"), topics.value(device.mac, ControllerValue::Availability)}},
    };
    // The problem sensor says a silent controller's problem: only the
    // bridge's going makes it stale.
    const QJsonArray bridgeOnly{
        QJsonObject{{QStringLiteral("topic"), topics.bridgeAvailability()}}};

    QList<MqttMessage> messages;
    messages.reserve(entities.size());
    for (const Entity &entity : entities) {
        MqttMessage message;
        message.topic = topics.discoveryPrefix + QLatin1Char('/') + entity.component +
                        QLatin1Char('/') + nodeId + QLatin1Char('/') + entity.object +
                        QStringLiteral("/config");
        // The message keeps its topic and its default empty payload. Skipping it instead would
        // leave an earlier config retained at the broker, and the entity would stay in Home
        // Assistant.
        if (!entity.wanted) {
            messages.append(message);
            continue;
        }
        // The keys that the entities have in common. The branches below add to them, and the
        // problem sensor replaces or removes some.
        QJsonObject config{
            {QStringLiteral("name"), entity.name},
            {QStringLiteral("unique_id"), nodeId + QLatin1Char('_') + entity.object},
            {QStringLiteral("state_topic"), topics.value(device.mac, entity.value)},
            {QStringLiteral("availability"), availability},
            {QStringLiteral("availability_mode"), QStringLiteral("all")},
            {QStringLiteral("qos"), 1},
            {QStringLiteral("device"), deviceJson},
            {QStringLiteral("origin"), origin()},
        };
        // The order of the branches matters: the problem sensor is a binary sensor too, so it must
        // be caught before the general binary sensor branch, which would call it "power". What
        // reaches the last branch is the two door times.
        if (entity.component == QLatin1String("cover")) {
            config.insert(QStringLiteral("device_class"), QStringLiteral("door"));
            // Only four state words are announced. The fifth payload, "None", needs no key, as
            // Home Assistant itself reads it as an unknown state.
            config.insert(QStringLiteral("state_open"),
                          QString::fromLatin1(doorPayload(DoorWord::Open)));
            config.insert(QStringLiteral("state_opening"),
                          QString::fromLatin1(doorPayload(DoorWord::Opening)));
            config.insert(QStringLiteral("state_closed"),
                          QString::fromLatin1(doorPayload(DoorWord::Closed)));
            config.insert(QStringLiteral("state_closing"),
                          QString::fromLatin1(doorPayload(DoorWord::Closing)));
            // Without a command topic the cover is only displayed and offers no buttons. The words
            // given here are those parseCommand() expects for the door.
            if (commands) {
                config.insert(QStringLiteral("command_topic"),
                              topics.command(device.mac, CommandTarget::Door));
                config.insert(QStringLiteral("payload_open"), QStringLiteral("OPEN"));
                config.insert(QStringLiteral("payload_close"), QStringLiteral("CLOSE"));
                // The controller cannot stop its door halfway.
                config.insert(QStringLiteral("payload_stop"), QJsonValue(QJsonValue::Null));
                // A retained command would be delivered again at each new subscription, and the
                // door would move on an old order after a reconnect.
                config.insert(QStringLiteral("retain"), false);
            }
        } else if (entity.component == QLatin1String("switch")) {
            // Turns the object back into a target to build its command topic. The three switch
            // objects are all known words, so the fallback is not reached as long as the entity
            // list and valueWord() agree.
            const CommandTarget target =
                targetOf(QString(entity.object)).value_or(CommandTarget::Led);
            config.insert(QStringLiteral("command_topic"), topics.command(device.mac, target));
            config.insert(QStringLiteral("payload_on"), QString::fromLatin1(switchPayload(true)));
            config.insert(QStringLiteral("payload_off"), QString::fromLatin1(switchPayload(false)));
            config.insert(QStringLiteral("retain"), false);
        } else if (entity.value == ControllerValue::Problem) {
            config.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
            config.insert(QStringLiteral("payload_on"), QString::fromLatin1(switchPayload(true)));
            config.insert(QStringLiteral("payload_off"), QString::fromLatin1(switchPayload(false)));
            config.insert(QStringLiteral("json_attributes_topic"),
                          topics.value(device.mac, ControllerValue::Reasons));
            // Inserting under an existing key replaces the list of two topics set above. The mode
            // goes with it, since there is only one topic left to combine.
            config.insert(QStringLiteral("availability"), bridgeOnly);
            config.remove(QStringLiteral("availability_mode"));
        } else if (entity.component == QLatin1String("binary_sensor")) {
            // A relay switches power; the LED is a light, whatever it draws.
            if (entity.value != ControllerValue::Led)
                config.insert(QStringLiteral("device_class"), QStringLiteral("power"));
            // Relays and LED use the same ON and OFF whether shown as switch or sensor, so the
            // state topic's payload need not change when commands are turned on or off.
            config.insert(QStringLiteral("payload_on"), QString::fromLatin1(switchPayload(true)));
            config.insert(QStringLiteral("payload_off"), QString::fromLatin1(switchPayload(false)));
        } else if (entity.value == ControllerValue::LastStart) {
            // This class makes Home Assistant read the state as a moment in time, which needs the
            // offset that startPayload() writes.
            config.insert(QStringLiteral("device_class"), QStringLiteral("timestamp"));
            config.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
        } else if (entity.value == ControllerValue::Firmware) {
            config.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
        } else {
            config.insert(QStringLiteral("icon"), QStringLiteral("mdi:clock-outline"));
        }
        message.payload = compact(config);
        messages.append(message);
    }
    return messages;
}

namespace {

// Shared by the connection sensor and both farm sensors, so that they carry the same identifier
// and land on one device. An empty version is left out.
QJsonObject bridgeDevice(const BridgeTopics &topics, const QString &version)
{
    const QString id = bridgeDeviceId(topics.bridgeId);
    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{id}},
        {QStringLiteral("name"), QStringLiteral("Roostwick bridge")},
        {QStringLiteral("manufacturer"), QStringLiteral("Roostwick")},
        {QStringLiteral("model"), QStringLiteral("MQTT bridge")},
    };
    if (!version.isEmpty())
        device.insert(QStringLiteral("sw_version"), version);
    return device;
}

} // namespace

MqttMessage bridgeDiscoveryConfig(const BridgeTopics &topics, const QString &version)
{
    const QString id = bridgeDeviceId(topics.bridgeId);
    // No availability: this sensor is the availability, and must show
    // "disconnected" when the will has been published rather than vanish.
    const QJsonObject config{
        {QStringLiteral("name"), QStringLiteral("Connection")},
        {QStringLiteral("unique_id"), id + QStringLiteral("_connection")},
        {QStringLiteral("state_topic"), topics.bridgeAvailability()},
        {QStringLiteral("payload_on"), QString::fromLatin1(availabilityPayload(true))},
        {QStringLiteral("payload_off"), QString::fromLatin1(availabilityPayload(false))},
        {QStringLiteral("device_class"), QStringLiteral("connectivity")},
        {QStringLiteral("qos"), 1},
        {QStringLiteral("device"), bridgeDevice(topics, version)},
        {QStringLiteral("origin"), origin()},
    };
    return {topics.discoveryPrefix + QStringLiteral("/binary_sensor/") + id +
                QStringLiteral("/connection/config"),
            compact(config)};
}

QList<MqttMessage> farmSummaryConfigs(const BridgeTopics &topics, const QString &version)
{
    const QString id = bridgeDeviceId(topics.bridgeId);
    const QJsonArray availability{
        QJsonObject{{QStringLiteral("topic"), topics.bridgeAvailability()}}};
    // Builds what the two farm sensors share. Both depend on the bridge's availability, so unlike
    // the connection sensor they turn unavailable when the bridge goes.
    const auto config = [&](const QString &object, const QString &name, const QString &state) {
        return QJsonObject{
            {QStringLiteral("name"), name},
            {QStringLiteral("unique_id"), id + QLatin1Char('_') + object},
            {QStringLiteral("state_topic"), state},
            {QStringLiteral("availability"), availability},
            {QStringLiteral("qos"), 1},
            {QStringLiteral("device"), bridgeDevice(topics, version)},
            {QStringLiteral("origin"), origin()},
        };
    };
    QJsonObject count = config(QStringLiteral("doors_needing_look"),
                               QStringLiteral("Doors needing a look"), topics.doorsNeedingLook());
    // Marks the state as a number measured now, for which Home Assistant keeps statistics. The
    // sentence is text and must not have it.
    count.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
    count.insert(QStringLiteral("icon"), QStringLiteral("mdi:door-open"));
    QJsonObject sentence =
        config(QStringLiteral("farm_summary"), QStringLiteral("Farm"), topics.farmSummary());
    sentence.insert(QStringLiteral("icon"), QStringLiteral("mdi:barn"));
    const QString base = topics.discoveryPrefix + QStringLiteral("/sensor/") + id;
    return {{base + QStringLiteral("/doors_needing_look/config"), compact(count)},
            {base + QStringLiteral("/farm_summary/config"), compact(sentence)}};
}

std::optional<ParsedCommand> parseCommand(const BridgeTopics &topics, const QString &topic,
                                          QByteArrayView payload, QString *why)
{
    // Lets each check below leave with one return, whether or not the caller wants the reason.
    // `why` is written on refusal only, so after a success it still holds what it held before.
    const auto refuse = [why](const QString &reason) -> std::optional<ParsedCommand> {
        if (why)
            *why = reason;
        return std::nullopt;
    };

    // Checked from the topic to the payload, so the reason names the first thing wrong. Passing
    // means well formed, no more: whether the controller exists and whether commands are allowed
    // is not looked at here.
    const std::optional<QStringList> levels = levelsUnder(topics.prefix, topic);
    if (!levels || levels->size() != 3 || levels->at(2) != QLatin1String("set"))
        return refuse(QStringLiteral("not a command topic"));
    const QString &mac = levels->at(0);
    if (!isListMac(mac)) {
        // Only the wording of the reason depends on this second look. A lower-case MAC is refused
        // as well, since it is not the name the list uses.
        if (isListMac(mac, true))
            return refuse(QStringLiteral("unknown MAC spelling %1: the list spells a MAC in "
                                         "upper case")
                              .arg(quoted(mac)));
        return refuse(QStringLiteral("unknown MAC spelling %1").arg(quoted(mac)));
    }
    const std::optional<CommandTarget> target = targetOf(levels->at(1));
    if (!target)
        return refuse(QStringLiteral("unknown command target %1").arg(quoted(levels->at(1))));

    // Tested on the view, before the payload is copied, trimmed and turned to upper case, so a
    // huge message costs nothing more.
    if (payload.size() > CommandPayloadLimit)
        return refuse(
            QStringLiteral("payload of %1 bytes is too long for a command").arg(payload.size()));
    // " open " becomes "OPEN". An empty payload, as sent to clear a retained message, matches
    // neither word and is refused.
    const QByteArray word = payload.toByteArray().trimmed().toUpper();
    const bool door = *target == CommandTarget::Door;
    // The pair depends on the target: "ON" is refused for the door, and "OPEN" for a relay.
    const QByteArray onWord = door ? QByteArrayLiteral("OPEN") : switchPayload(true);
    const QByteArray offWord = door ? QByteArrayLiteral("CLOSE") : switchPayload(false);
    if (word != onWord && word != offWord)
        return refuse(
            QStringLiteral("payload %1 is not %2 or %3")
                .arg(quoted(payload), QString::fromLatin1(onWord), QString::fromLatin1(offWord)));

    ParsedCommand command;
    command.mac = mac.toLatin1();
    command.target = *target;
    // Only the two words got this far, so false here means CLOSE or OFF and never an unreadable
    // payload.
    command.on = word == onWord;
    return command;
}
