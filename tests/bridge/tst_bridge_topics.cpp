// What the bridge tells the broker and Home Assistant about a controller: the
// discovery configs (which entities, with which ids, reached through which
// topics), the commands it takes from the broker and the words for a door.
#include "bridge/bridge_topics.h"

#include "core/settings/app_version.h"
#include "core/texts/control_texts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTimeZone>

namespace {

// This spelling, upper case with hyphens, is the one the topics use. The last octet holds a
// letter, so a test can tell 0A from 0a and show where case matters.
const QByteArray Mac = QByteArrayLiteral("02-52-57-00-00-0A");
// The same MAC as it appears in ids: lower case, without separators, behind a fixed prefix. It is
// written out here and not derived from Mac, so a change in how ids are built fails the tests.
const QString NodeId = QStringLiteral("roostwick_02525700000a");

// Bad JSON only causes a warning here. The object returned is then empty, so the caller's
// comparisons fail on the missing values, with the payload already in the log.
QJsonObject parsed(const QByteArray &payload)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qWarning("not a JSON object: %s", payload.constData());
    return document.object();
}

// The MAC and the name are fixed, so two descriptions from here differ only in the arguments. An
// empty firmware stands for a version that is not known; doorCover() expects no sw_version for it.
DeviceDescription coop(bool polled, bool commands, const QString &firmware = {},
                       bool watched = false)
{
    DeviceDescription device;
    device.mac = Mac;
    device.name = QStringLiteral("North coop");
    device.firmware = firmware;
    device.polled = polled;
    device.commandsAllowed = commands;
    device.watched = watched;
    return device;
}

// "cover/door" from "<discovery>/cover/<node>/door/config".
QString entityOf(const QString &topic)
{
    // The levels are counted from the end, so a discovery prefix of more than one level does not
    // shift them. "homeassistant/cover/roostwick_02525700000a/door/config" has five levels: index
    // 5 - 4 = 1 gives "cover" and index 5 - 2 = 3 gives "door". Fewer than five levels cannot hold
    // a prefix and the four parts behind it, so the result is empty.
    const QStringList levels = topic.split(QLatin1Char('/'));
    return levels.size() < 5
               ? QString()
               : levels.at(levels.size() - 4) + QLatin1Char('/') + levels.at(levels.size() - 2);
}

bool printableOnly(const QString &text)
{
    // Text counts as printable when printable() finds nothing to replace in it, so the tests
    // follow the program's own rule and do not keep a second list of characters.
    return printable(text) == text;
}

// Home Assistant logs who published a config: this program, in its version.
bool namesItsOrigin(const QJsonObject &config)
{
    // A config without an origin yields an empty object and then empty strings, so the comparison
    // gives false and needs no check for the key.
    const QJsonObject origin = config.value(QStringLiteral("origin")).toObject();
    return origin.value(QStringLiteral("name")).toString() == QStringLiteral("Roostwick bridge") &&
           origin.value(QStringLiteral("sw_version")).toString() ==
               QString::fromLatin1(RoostwickVersion);
}

} // namespace

// Lets reasonsPayload_data() put a list of judgements into a table column, which Qt Test stores by
// its meta type. The macro has to stand at global scope, outside the unnamed namespace, and ahead
// of the first use of the type as a column.
Q_DECLARE_METATYPE(QList<Judgement>)

class TestBridgeTopics : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds the tests as private slots. It calls the slot ending in _data first to fill
    // the table, then the slot of the same name once for each row. Several slots share their name
    // with the free function they test, and the member hides it, so those calls are written with a
    // leading "::".
    void doorCover_data();
    void doorCover();
    void entitiesFollowDescription_data();
    void entitiesFollowDescription();
    void idsDependOnMacOnly();
    void nameReachesJsonPrintable_data();
    void nameReachesJsonPrintable();
    void bridgeDevice();
    void farmSummaryOnTheBridge();
    void reasonsPayload_data();
    void reasonsPayload();
    void parseCommand_data();
    void parseCommand();
    void availabilityMac_data();
    void availabilityMac();
    void topicPrefixProblem_data();
    void topicPrefixProblem();
    void bridgeDeviceId_data();
    void bridgeDeviceId();
    void doorWord_data();
    void doorWord();
    void timePayload_data();
    void timePayload();
    void lastStart_data();
    void lastStart();
};

// Only the first row may end up with a command topic. The third allows commands but is not polled,
// which shows that the permission alone is not enough. The second changes both prefixes, one of
// them to two levels, so a prefix fixed in the code would show.
void TestBridgeTopics::doorCover_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("discovery");
    QTest::addColumn<bool>("polled");
    QTest::addColumn<bool>("commands");
    QTest::addColumn<QString>("firmware");

    QTest::newRow("commands, polled")
        << QStringLiteral("roostwick") << QStringLiteral("homeassistant") << true << true
        << QStringLiteral("1.4.2");
    QTest::newRow("read-only, not polled")
        << QStringLiteral("farm/coops") << QStringLiteral("ha") << false << false << QString();
    QTest::newRow("commands, not polled")
        << QStringLiteral("roostwick") << QStringLiteral("homeassistant") << false << true
        << QString();
}

// The fields Home Assistant needs to make the door a cover of the right
// device, and a command topic only where commands are carried out, one that
// parseCommand() takes with the words the config names.
void TestBridgeTopics::doorCover()
{
    QFETCH(QString, prefix);
    QFETCH(QString, discovery);
    QFETCH(bool, polled);
    QFETCH(bool, commands);
    QFETCH(QString, firmware);

    BridgeTopics topics;
    topics.prefix = prefix;
    topics.discoveryPrefix = discovery;
    const QList<MqttMessage> configs = discoveryConfigs(topics, coop(polled, commands, firmware));
    QVERIFY(!configs.isEmpty());
    // The door has to come first in the list: this test and bridgeDevice() both take first() for
    // it.
    QCOMPARE(configs.first().topic,
             discovery + QStringLiteral("/cover/roostwick_02525700000a/door/config"));
    const QJsonObject door = parsed(configs.first().payload);

    QCOMPARE(door.value(QStringLiteral("unique_id")).toString(), NodeId + QStringLiteral("_door"));
    QCOMPARE(door.value(QStringLiteral("name")).toString(), QStringLiteral("Door"));
    QCOMPARE(door.value(QStringLiteral("device_class")).toString(), QStringLiteral("door"));
    QCOMPARE(door.value(QStringLiteral("state_topic")).toString(),
             prefix + QStringLiteral("/02-52-57-00-00-0A/door"));
    // The literal above fixes the text on the wire, and this line ties it to value(), the function
    // that names the topic. With only one of the two checks, the config and the helper could drift
    // apart or change together unnoticed.
    QCOMPARE(door.value(QStringLiteral("state_topic")).toString(),
             topics.value(Mac, ControllerValue::Door));
    // Home Assistant compares the state it receives with the words named in the config. These must
    // be the ones doorPayload() produces, or the cover would never match a state.
    // DoorWord::Unknown has no key in this list.
    for (auto [key, word] :
         {std::pair{"state_open", DoorWord::Open}, std::pair{"state_opening", DoorWord::Opening},
          std::pair{"state_closed", DoorWord::Closed},
          std::pair{"state_closing", DoorWord::Closing}})
        QCOMPARE(door.value(QLatin1String(key)).toString().toLatin1(), doorPayload(word));

    // Two topics with the mode "all": the door is available only while both the bridge and the
    // controller are online. Either one going offline is enough to make it unavailable.
    const QJsonArray availability = door.value(QStringLiteral("availability")).toArray();
    QCOMPARE(availability.size(), 2);
    QCOMPARE(availability.at(0).toObject().value(QStringLiteral("topic")).toString(),
             topics.bridgeAvailability());
    QCOMPARE(availability.at(1).toObject().value(QStringLiteral("topic")).toString(),
             prefix + QStringLiteral("/02-52-57-00-00-0A/availability"));
    QCOMPARE(door.value(QStringLiteral("availability_mode")).toString(), QStringLiteral("all"));

    const QJsonObject device = door.value(QStringLiteral("device")).toObject();
    QCOMPARE(device.value(QStringLiteral("identifiers")).toArray(), QJsonArray{NodeId});
    // The connection wants the MAC in lower case with colons, unlike the hyphens and upper case of
    // the topics. The outer parentheses keep the preprocessor from splitting the macro's argument
    // at the comma inside the braces.
    QCOMPARE(device.value(QStringLiteral("connections")).toArray(),
             (QJsonArray{QJsonArray{QStringLiteral("mac"), QStringLiteral("02:52:57:00:00:0a")}}));
    QCOMPARE(device.value(QStringLiteral("name")).toString(), QStringLiteral("North coop"));
    // The expected value is read from the bridge's real config. Home Assistant links the two
    // devices only when via_device equals an identifier of the bridge, so the two functions have
    // to agree on it.
    const QJsonObject bridge = parsed(bridgeDiscoveryConfig(topics, QStringLiteral("1.0")).payload)
                                   .value(QStringLiteral("device"))
                                   .toObject();
    QCOMPARE(device.value(QStringLiteral("via_device")),
             bridge.value(QStringLiteral("identifiers")).toArray().first());
    // Without a known firmware the key has to be absent, not present with an empty text.
    QCOMPARE(device.contains(QStringLiteral("sw_version")), !firmware.isEmpty());
    if (!firmware.isEmpty())
        QCOMPARE(device.value(QStringLiteral("sw_version")).toString(), firmware);

    // Our own maker and model, never a vendor's.
    QCOMPARE(device.value(QStringLiteral("manufacturer")).toString(), QStringLiteral("Roostwick"));
    QCOMPARE(device.value(QStringLiteral("model")).toString(),
             QStringLiteral("Coop door controller"));
    QVERIFY(namesItsOrigin(door));

    // A controller published by its door only is not signed in to: a
    // command for it would be ignored, so none is offered.
    QCOMPARE(door.contains(QStringLiteral("command_topic")), commands && polled);
    // What follows needs a command topic, so the rows without one stop here, after the check that
    // none was offered.
    if (!commands || !polled)
        return;
    const QString commandTopic = door.value(QStringLiteral("command_topic")).toString();
    // The value must be present as false; a missing key would be undefined and fail the
    // comparison. A broker hands a retained command to each new subscriber, so a bridge that
    // reconnects could move the door again on an old order.
    QCOMPARE(door.value(QStringLiteral("retain")), QJsonValue(false));
    // isNull() holds only for a JSON null that was written out, not for a missing key. Home
    // Assistant has a default stop word, and the null switches the stop command off;
    // parseCommand() takes nothing but OPEN and CLOSE for a door.
    QVERIFY(door.value(QStringLiteral("payload_stop")).isNull());
    for (auto [key, open] : {std::pair{"payload_open", true}, std::pair{"payload_close", false}}) {
        QString why;
        // A full round trip: the topic and the words are taken from the config, as Home Assistant
        // would do, and have to come back as a command for the same MAC, target and direction.
        const std::optional<ParsedCommand> command = ::parseCommand(
            topics, commandTopic, door.value(QLatin1String(key)).toString().toUtf8(), &why);
        QVERIFY2(command, qPrintable(why));
        QCOMPARE(command->mac, Mac);
        QCOMPARE(command->target, CommandTarget::Door);
        QCOMPARE(command->on, open);
    }
}

void TestBridgeTopics::entitiesFollowDescription_data()
{
    QTest::addColumn<bool>("polled");
    QTest::addColumn<bool>("commands");
    QTest::addColumn<bool>("watched");
    QTest::addColumn<QStringList>("present");

    // These four sensors come with polling, whether commands are allowed or not. Their order
    // counts, because the test compares the lists element by element.
    const QStringList values = {QStringLiteral("sensor/laststart"), QStringLiteral("sensor/opens"),
                                QStringLiteral("sensor/closes"), QStringLiteral("sensor/firmware")};
    // Commands are allowed here, yet no switch appears: without polling, the permission adds no
    // entity.
    QTest::newRow("not polled: the door alone")
        << false << true << false << QStringList{QStringLiteral("cover/door")};
    QTest::newRow("not polled, read-only: the door alone")
        << false << false << false << QStringList{QStringLiteral("cover/door")};
    QTest::newRow("not polled, watched: the door and its problem")
        << false << false << true
        << QStringList{QStringLiteral("cover/door"), QStringLiteral("binary_sensor/problem")};
    QTest::newRow("polled, read-only: binary sensors")
        << true << false << false
        << QStringList{QStringLiteral("cover/door"), QStringLiteral("binary_sensor/relay1"),
                       QStringLiteral("binary_sensor/relay2"),
                       QStringLiteral("binary_sensor/led")} +
               values;
    // With commands allowed, the relays and the LED change from binary_sensor to switch and keep
    // their place in the order. The problem sensor stays last, behind the values.
    QTest::newRow("polled, commands, watched: switches and the problem")
        << true << true << true
        << QStringList{QStringLiteral("cover/door"), QStringLiteral("switch/relay1"),
                       QStringLiteral("switch/relay2"), QStringLiteral("switch/led")} +
               values + QStringList{QStringLiteral("binary_sensor/problem")};
}

// Every description names the same topics in the same order, so that what
// one no longer asks for is removed by an empty payload; switches take the
// commands their config names.
void TestBridgeTopics::entitiesFollowDescription()
{
    QFETCH(bool, polled);
    QFETCH(bool, commands);
    QFETCH(bool, watched);
    QFETCH(QStringList, present);

    const BridgeTopics topics;
    const QList<MqttMessage> configs =
        discoveryConfigs(topics, coop(polled, commands, {}, watched));
    QStringList allTopics;
    // The reference is a polled, unwatched controller with the opposite command permission, so it
    // differs from the description under test in every row. Equal lists then show that the topics
    // do not depend on the description.
    for (const MqttMessage &message : discoveryConfigs(topics, coop(true, !commands)))
        allTopics << message.topic;
    QStringList theseTopics;
    QStringList withPayload;
    // Home Assistant's pattern for discovery topics.
    const QRegularExpression discoveryTopic(
        QStringLiteral("^homeassistant/\\w+/[a-zA-Z0-9_-]+/[a-zA-Z0-9_-]+/config$"));
    for (const MqttMessage &message : configs) {
        QVERIFY2(discoveryTopic.match(message.topic).hasMatch(), qPrintable(message.topic));
        theseTopics << message.topic;
        // An empty payload is the removal of an entity: its topic has been counted above, but
        // there is no config to look into.
        if (message.payload.isEmpty())
            continue;
        const QString entity = entityOf(message.topic);
        withPayload << entity;
        const QJsonObject config = parsed(message.payload);
        // The part behind the first slash, so "cover/door" gives "door". The same word ends the
        // unique id, as in "roostwick_02525700000a_door", and is the last level of the state
        // topic.
        const QString object = entity.section(QLatin1Char('/'), 1);
        QCOMPARE(config.value(QStringLiteral("unique_id")).toString(),
                 NodeId + QLatin1Char('_') + object);
        QVERIFY(config.value(QStringLiteral("state_topic"))
                    .toString()
                    .endsWith(QLatin1Char('/') + object));
        QVERIFY2(namesItsOrigin(config), qPrintable(entity));
        const QJsonArray availability = config.value(QStringLiteral("availability")).toArray();
        if (entity == QLatin1String("binary_sensor/problem")) {
            // A controller fallen silent is a problem to show, not a
            // sensor gone unavailable: only the bridge's going makes it so.
            QCOMPARE(availability.size(), 1);
            QCOMPARE(availability.first().toObject().value(QStringLiteral("topic")).toString(),
                     topics.bridgeAvailability());
            QCOMPARE(config.value(QStringLiteral("device_class")).toString(),
                     QStringLiteral("problem"));
            // The reasons go to a topic of their own, which Home Assistant shows as attributes of
            // the sensor. reasonsPayload() checks what is sent there.
            QCOMPARE(config.value(QStringLiteral("json_attributes_topic")).toString(),
                     topics.value(Mac, ControllerValue::Reasons));
            QCOMPARE(config.value(QStringLiteral("payload_on")).toString().toLatin1(),
                     switchPayload(true));
            // This entity is a binary_sensor too. Without leaving here it would fail the checks
            // below, which expect two availability topics and the device class "power".
            continue;
        }
        QCOMPARE(availability.size(), 2);
        if (entity.startsWith(QLatin1String("binary_sensor/"))) {
            // A relay or LED shown as a binary sensor is the read-only form, so its config must
            // not offer a way to switch it.
            QVERIFY(!config.contains(QStringLiteral("command_topic")));
            // The LED is no power sensor; a relay is.
            QCOMPARE(config.value(QStringLiteral("device_class")).toString(),
                     object == QLatin1String("led") ? QString() : QStringLiteral("power"));
        }
        // A sensor of this class needs a complete date and time with its zone as its state.
        // startPayload() delivers that form, as lastStart() checks.
        if (entity == QLatin1String("sensor/laststart"))
            QCOMPARE(config.value(QStringLiteral("device_class")).toString(),
                     QStringLiteral("timestamp"));
        if (entity.startsWith(QLatin1String("switch/"))) {
            const QString commandTopic = config.value(QStringLiteral("command_topic")).toString();
            for (auto [key, on] :
                 {std::pair{"payload_on", true}, std::pair{"payload_off", false}}) {
                // The same round trip as for the door, here without the text for the reason, which
                // the caller may leave out.
                const std::optional<ParsedCommand> command = ::parseCommand(
                    topics, commandTopic, config.value(QLatin1String(key)).toString().toUtf8());
                QVERIFY2(command, qPrintable(commandTopic));
                QCOMPARE(command->on, on);
            }
            QVERIFY(commandTopic.endsWith(QLatin1Char('/') + object + QStringLiteral("/set")));
        }
    }
    // Compared in order and in full, so an entity too many fails as well as one too few.
    QCOMPARE(withPayload, present);
    // The up time's config of earlier versions is taken away, whatever the
    // description.
    QVERIFY(theseTopics.contains(
        QStringLiteral("homeassistant/sensor/roostwick_02525700000a/uptime/config")));
    QCOMPARE(theseTopics, allTopics);
    // A topic named twice would let the later message replace the earlier one at the broker, and
    // an empty payload could then delete a config just published. The set drops duplicates, so
    // equal sizes mean there are none.
    QCOMPARE(QSet<QString>(allTopics.begin(), allTopics.end()).size(), allTopics.size());
}

// A rename or an update keeps every entity (same topics, same unique ids);
// another controller gets ids of its own.
void TestBridgeTopics::idsDependOnMacOnly()
{
    const BridgeTopics topics;
    // Collects the topics of all configs and the unique id of those with a payload, in the order
    // they are sent. Home Assistant recognises an entity by these two, so equal lists mean that
    // nothing is created anew.
    const auto ids = [&topics](const DeviceDescription &device) {
        QStringList found;
        for (const MqttMessage &message : discoveryConfigs(topics, device)) {
            found << message.topic;
            if (!message.payload.isEmpty())
                found << parsed(message.payload).value(QStringLiteral("unique_id")).toString();
        }
        return found;
    };
    // The name and the firmware both differ from the description it is compared with, while the
    // flags stay the same.
    DeviceDescription renamed = coop(true, true, QStringLiteral("1.4.2"));
    renamed.name = QStringLiteral("South coop");
    renamed.firmware = QStringLiteral("1.5.0");
    QCOMPARE(ids(renamed), ids(coop(true, true, QStringLiteral("1.4.2"))));

    DeviceDescription other = coop(true, true);
    other.mac = QByteArrayLiteral("02-52-57-00-00-0B");
    // Both descriptions have the same flags, so position i holds the same entity in both lists.
    // The sizes are compared first, because the loop indexes both lists by the length of one.
    const QStringList mine = ids(coop(true, true));
    const QStringList theirs = ids(other);
    QCOMPARE(theirs.size(), mine.size());
    for (qsizetype i = 0; i < mine.size(); ++i)
        QVERIFY(mine.at(i) != theirs.at(i));
}

void TestBridgeTopics::nameReachesJsonPrintable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");

    // Each control character becomes one question mark: the escape gives one, the carriage return
    // and the line feed one each. The visible rest of the sequence, "[31m", stays.
    QTest::newRow("escape sequence, line break")
        << QStringLiteral("\x1b[31mNorth\r\ncoop") << QStringLiteral("?[31mNorth??coop");
    // U+202E reverses the direction of the text after it. It is invisible but could make a name
    // read differently, so it is replaced like a control character.
    QTest::newRow("direction override")
        << QStringLiteral("North\u202Ecoop") << QStringLiteral("North?coop");
    // Nothing is escaped for HTML, and the quotes come back unchanged because the JSON writer
    // escapes them and the parser undoes it.
    QTest::newRow("markup stays text")
        << QStringLiteral("<b>North</b> & \"co\"") << QStringLiteral("<b>North</b> & \"co\"");
    QTest::newRow("no name: the MAC") << QString() << QStringLiteral("02-52-57-00-00-0A");
}

// Names come from the network: Home Assistant shows what the window shows.
void TestBridgeTopics::nameReachesJsonPrintable()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);

    // The firmware text is given an escape sequence as well, so the loop checks both fields in the
    // device block of each config that has a payload.
    DeviceDescription device = coop(true, true, QStringLiteral("1.4\x1b[2J"));
    device.name = name;
    for (const MqttMessage &message : discoveryConfigs(BridgeTopics(), device)) {
        if (message.payload.isEmpty())
            continue;
        const QJsonObject deviceJson =
            parsed(message.payload).value(QStringLiteral("device")).toObject();
        QCOMPARE(deviceJson.value(QStringLiteral("name")).toString(), shown);
        QCOMPARE(deviceJson.value(QStringLiteral("sw_version")).toString(),
                 QStringLiteral("1.4?[2J"));
    }
    const QString longText = QString(200, u'x');
    // The input is "v1", a line feed and 200 letters, 203 characters in all. The line feed turns
    // into a question mark and the result ends after 80 bytes: 3 for "v1?" and 77 letters.
    const QByteArray text = textPayload(QByteArrayLiteral("v1\n") + longText.toLatin1());
    QCOMPARE(text, QByteArrayLiteral("v1?") + QByteArray(77, 'x'));
}

// The bridge's own device: the one every controller names as reached through,
// online or offline as its will says, never unavailable itself.
void TestBridgeTopics::bridgeDevice()
{
    BridgeTopics topics;
    // The two spaces and the # each become an underscore, so the id is "Barn_bridge__2" with a
    // double underscore. The raw name would not fit the pattern for discovery topics.
    topics.bridgeId = QStringLiteral("Barn bridge #2");
    const MqttMessage message = bridgeDiscoveryConfig(topics, QStringLiteral("2.1.0"));
    QCOMPARE(message.topic,
             QStringLiteral("homeassistant/binary_sensor/Barn_bridge__2/connection/config"));
    const QJsonObject config = parsed(message.payload);
    QCOMPARE(config.value(QStringLiteral("unique_id")).toString(),
             QStringLiteral("Barn_bridge__2_connection"));
    QCOMPARE(config.value(QStringLiteral("device_class")).toString(),
             QStringLiteral("connectivity"));
    QCOMPARE(config.value(QStringLiteral("state_topic")).toString(), topics.bridgeAvailability());
    // This sensor reads the bridge's availability topic as its state, so its on and off words have
    // to be exactly the ones sent there.
    QCOMPARE(config.value(QStringLiteral("payload_on")).toString().toLatin1(),
             availabilityPayload(true));
    QCOMPARE(config.value(QStringLiteral("payload_off")).toString().toLatin1(),
             availabilityPayload(false));
    // With an availability of its own on the same topic, the sensor would turn unavailable at the
    // moment it should show the connection as lost.
    QVERIFY(!config.contains(QStringLiteral("availability")));
    const QJsonObject device = config.value(QStringLiteral("device")).toObject();
    QCOMPARE(device.value(QStringLiteral("identifiers")).toArray(),
             QJsonArray{QStringLiteral("Barn_bridge__2")});
    QCOMPARE(device.value(QStringLiteral("sw_version")).toString(), QStringLiteral("2.1.0"));
    QCOMPARE(device.value(QStringLiteral("manufacturer")).toString(), QStringLiteral("Roostwick"));
    QVERIFY(namesItsOrigin(config));

    // A controller has to name the bridge by the cleaned id. With the raw text it would point to a
    // device that does not exist.
    const QJsonObject controller =
        parsed(discoveryConfigs(topics, coop(false, false)).first().payload)
            .value(QStringLiteral("device"))
            .toObject();
    QCOMPARE(controller.value(QStringLiteral("via_device")).toString(),
             QStringLiteral("Barn_bridge__2"));
}

// The farm's summary: two sensors of the bridge's own device, on its own
// topics, stale when the bridge is gone.
void TestBridgeTopics::farmSummaryOnTheBridge()
{
    BridgeTopics topics;
    topics.prefix = QStringLiteral("farm/coops");
    topics.bridgeId = QStringLiteral("Barn bridge #2");
    const QJsonObject bridge =
        parsed(bridgeDiscoveryConfig(topics, QStringLiteral("2.1.0")).payload)
            .value(QStringLiteral("device"))
            .toObject();
    const QList<MqttMessage> configs = farmSummaryConfigs(topics, QStringLiteral("2.1.0"));
    // Besides fixing the number of sensors, this keeps the index into the wanted list below within
    // its two entries.
    QCOMPARE(configs.size(), 2);
    const QList<std::pair<QString, QString>> wanted = {
        {QStringLiteral("doors_needing_look"),
         QStringLiteral("farm/coops/bridge/doors_needing_look")},
        {QStringLiteral("farm_summary"), QStringLiteral("farm/coops/bridge/farm_summary")},
    };
    for (qsizetype i = 0; i < configs.size(); ++i) {
        const auto &[object, state] = wanted.at(i);
        QCOMPARE(configs.at(i).topic,
                 QStringLiteral("homeassistant/sensor/Barn_bridge__2/%1/config").arg(object));
        const QJsonObject config = parsed(configs.at(i).payload);
        QCOMPARE(config.value(QStringLiteral("unique_id")).toString(),
                 QStringLiteral("Barn_bridge__2_") + object);
        QCOMPARE(config.value(QStringLiteral("state_topic")).toString(), state);
        // The whole device block has to equal the one in the connection sensor's config, so that
        // Home Assistant shows all of these sensors under one device.
        QCOMPARE(config.value(QStringLiteral("device")).toObject(), bridge);
        QCOMPARE(config.value(QStringLiteral("availability")).toArray(),
                 (QJsonArray{QJsonObject{{QStringLiteral("topic"), topics.bridgeAvailability()}}}));
        QVERIFY(namesItsOrigin(config));
    }
    QCOMPARE(topics.doorsNeedingLook(), wanted.at(0).second);
    QCOMPARE(topics.farmSummary(), wanted.at(1).second);
    // Home Assistant's birth topic is under the discovery prefix.
    QCOMPARE(topics.homeAssistantStatus(), QStringLiteral("homeassistant/status"));
}

void TestBridgeTopics::reasonsPayload_data()
{
    QTest::addColumn<QList<Judgement>>("holding");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QString>("firstSentence");

    // All judgements share this time, because the test compares each entry with one fixed text.
    // UTC is given explicitly so that the result does not depend on the zone of the machine.
    const QDateTime since(QDate(2024, 6, 21), QTime(21, 14), QTimeZone::utc());
    const Judgement late{JudgementKind::OpenLate, true, since, {}, QStringLiteral("Coop 1 late")};
    const Judgement silent{JudgementKind::Silent, true, since, {}, QStringLiteral("Coop 1 quiet")};
    // With nothing holding, the list of reasons is empty and the test skips the sentence.
    QTest::newRow("none") << QList<Judgement>{} << QStringList{} << QString();
    // The silent judgement goes in first and the late one comes out first: the order follows the
    // kinds, not the input.
    QTest::newRow("in the order of the kinds")
        << QList<Judgement>{silent, late}
        << QStringList{QStringLiteral("open-late"), QStringLiteral("silent")}
        << QStringLiteral("Coop 1 late");
    // The escape sequence is five characters long and stays so when its first one becomes a
    // question mark. That leaves ReasonSentenceLimit - 5 of the 5000 letters. Handing in the
    // judgement twice also shows that a kind appears once.
    Judgement hostile = late;
    hostile.sentence = QStringLiteral("\x1b[31m") + QString(5000, QLatin1Char('x'));
    QTest::newRow("a sentence printable and cut")
        << QList<Judgement>{hostile, hostile} << QStringList{QStringLiteral("open-late")}
        << (QStringLiteral("?[31m") + QString(ReasonSentenceLimit - 5, QLatin1Char('x')));
}

// The problem sensor's attributes: one entry per kind, printable and small
// whatever the names in the sentences.
void TestBridgeTopics::reasonsPayload()
{
    QFETCH(QList<Judgement>, holding);
    QFETCH(QStringList, kinds);
    QFETCH(QString, firstSentence);

    const QByteArray payload = ::reasonsPayload(holding);
    // Each kind contributes at most one sentence of limited length. The factor of two leaves as
    // much room again for keys, times and punctuation, so the size has a bound however long the
    // names are.
    QVERIFY(payload.size() < 2 * ReasonSentenceLimit * qsizetype(judgementKinds().size()));
    const QJsonArray reasons = parsed(payload).value(QStringLiteral("reasons")).toArray();
    QStringList found;
    for (const QJsonValue &reason : reasons) {
        found << reason.toObject().value(QStringLiteral("kind")).toString();
        QCOMPARE(reason.toObject().value(QStringLiteral("since")).toString(),
                 QStringLiteral("2024-06-21T21:14:00Z"));
    }
    QCOMPARE(found, kinds);
    if (!reasons.isEmpty())
        QCOMPARE(reasons.first().toObject().value(QStringLiteral("sentence")).toString(),
                 firstSentence);
}

void TestBridgeTopics::parseCommand_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    // An int and not the enum, so that a row can also say that there is no target.
    QTest::addColumn<int>("target"); // -1: refused
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("why");

    const QString roost = QStringLiteral("roostwick");
    const QString door = QStringLiteral("roostwick/02-52-57-00-00-0A/door/set");
    const int refused = -1;
    const int doorTarget = int(CommandTarget::Door);
    QTest::newRow("open") << roost << door << QByteArrayLiteral("OPEN") << doorTarget << true
                          << QString();
    // Blanks and line ends around the word are dropped and its case is ignored, so a command typed
    // by hand or sent by a script with a line break still works.
    QTest::newRow("close, any case, spaces around")
        << roost << door << QByteArrayLiteral("  cLoSe\r\n") << doorTarget << false << QString();
    // Six blanks, four letters and six blanks make 16 bytes, the longest payload taken.
    QTest::newRow("16 bytes") << roost << door << QByteArrayLiteral("      OPEN      ")
                              << doorTarget << true << QString();
    QTest::newRow("relay 2 on") << roost << QStringLiteral("roostwick/02-52-57-00-00-0A/relay2/set")
                                << QByteArrayLiteral("on") << int(CommandTarget::Relay2) << true
                                << QString();
    // The prefix has to be removed as a whole; taking the first level for it would put "coops"
    // where the MAC belongs.
    QTest::newRow("LED off, two-level prefix")
        << QStringLiteral("farm/coops") << QStringLiteral("farm/coops/02-52-57-00-00-0A/led/set")
        << QByteArrayLiteral("OFF") << int(CommandTarget::Led) << false << QString();

    // One controller has one spelling in the topics. command() builds upper case, so a lower-case
    // topic would not survive the round trip in the test.
    QTest::newRow("lower-case MAC")
        << roost << QStringLiteral("roostwick/02-52-57-00-00-0a/door/set")
        << QByteArrayLiteral("OPEN") << refused << false << QStringLiteral("upper case");
    QTest::newRow("colons in the MAC")
        << roost << QStringLiteral("roostwick/02:52:57:00:00:0A/door/set")
        << QByteArrayLiteral("OPEN") << refused << false << QStringLiteral("unknown MAC spelling");
    QTest::newRow("the bridge is no controller")
        << roost << QStringLiteral("roostwick/bridge/door/set") << QByteArrayLiteral("OPEN")
        << refused << false << QStringLiteral("unknown MAC spelling");
    // The topic begins with the letters of the prefix, but its first level is a different one.
    // Comparing the beginning without the slash behind it would accept this.
    QTest::newRow("other prefix") << roost
                                  << QStringLiteral("roostwick2/02-52-57-00-00-0A/door/set")
                                  << QByteArrayLiteral("OPEN") << refused << false
                                  << QStringLiteral("not a command topic");
    QTest::newRow("one level of a two-level prefix")
        << QStringLiteral("farm/coops") << QStringLiteral("farm/02-52-57-00-00-0A/door/set")
        << QByteArrayLiteral("OPEN") << refused << false << QStringLiteral("not a command topic");
    QTest::newRow("extra level") << roost << door + QStringLiteral("/now")
                                 << QByteArrayLiteral("OPEN") << refused << false
                                 << QStringLiteral("not a command topic");
    // This is where the bridge publishes the door's state. Only the trailing "set" tells an order
    // from a report.
    QTest::newRow("state topic") << roost << QStringLiteral("roostwick/02-52-57-00-00-0A/door")
                                 << QByteArrayLiteral("OPEN") << refused << false
                                 << QStringLiteral("not a command topic");
    QTest::newRow("unknown target")
        << roost << QStringLiteral("roostwick/02-52-57-00-00-0A/relay3/set")
        << QByteArrayLiteral("ON") << refused << false << QStringLiteral("unknown command target");
    // Clearing a retained message sends an empty payload to the subscribers, so this arrives like
    // a command and must not move anything.
    QTest::newRow("retained command cleared (empty payload)")
        << roost << door << QByteArray() << refused << false
        << QStringLiteral("payload \"\" is not OPEN or CLOSE");
    // The words depend on the target: a door does not take ON, and in the next row a relay does
    // not take OPEN.
    QTest::newRow("switch word for the door") << roost << door << QByteArrayLiteral("ON") << refused
                                              << false << QStringLiteral("is not OPEN or CLOSE");
    QTest::newRow("door word for a relay")
        << roost << QStringLiteral("roostwick/02-52-57-00-00-0A/relay1/set")
        << QByteArrayLiteral("OPEN") << refused << false
        << QStringLiteral("payload \"OPEN\" is not ON or OFF");
    // The refusal quotes what was received, which can come from anyone who may publish, so the
    // quoted text is made printable first.
    QTest::newRow("control characters shown printable")
        << roost << door << QByteArrayLiteral("OP\x1b[2JEN") << refused << false
        << QStringLiteral("payload \"OP?[2JEN\" is not");
    // One blank more than the longest payload taken. Trimming would leave a valid OPEN, so the
    // length has to be measured before trimming.
    QTest::newRow("17 bytes") << roost << door << QByteArrayLiteral("      OPEN       ") << refused
                              << false << QStringLiteral("too long");
}

void TestBridgeTopics::parseCommand()
{
    QFETCH(QString, prefix);
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(int, target);
    QFETCH(bool, on);
    QFETCH(QString, why);

    BridgeTopics topics;
    topics.prefix = prefix;
    QString said;
    const std::optional<ParsedCommand> command = ::parseCommand(topics, topic, payload, &said);
    QCOMPARE(command.has_value(), target >= 0);
    if (command) {
        QCOMPARE(command->mac, Mac);
        QCOMPARE(int(command->target), target);
        QCOMPARE(command->on, on);
        // The reverse direction: command() has to build the very topic that was taken, so that
        // publishing and reading agree on its form.
        QCOMPARE(topics.command(command->mac, command->target), topic);
    } else {
        // The rows hold only a part of the reason, so the wording around it can change without
        // touching the table.
        QVERIFY2(said.contains(why), qPrintable(said));
        QVERIFY(printableOnly(said));
    }
}

void TestBridgeTopics::availabilityMac_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("mac");

    QTest::newRow("a controller") << QStringLiteral("farm/coops/02-52-57-00-00-0A/availability")
                                  << Mac;
    // The bridge's own availability has the same shape as a controller's, with "bridge" in place
    // of the MAC. Taking it for a controller would lead to marking the bridge itself offline.
    QTest::newRow("the bridge") << QStringLiteral("farm/coops/bridge/availability") << QByteArray();
    QTest::newRow("lower-case MAC")
        << QStringLiteral("farm/coops/02-52-57-00-00-0a/availability") << QByteArray();
    QTest::newRow("other prefix") << QStringLiteral("farm/02-52-57-00-00-0A/availability")
                                  << QByteArray();
    QTest::newRow("extra level") << QStringLiteral("farm/coops/02-52-57-00-00-0A/availability/x")
                                 << QByteArray();
    QTest::newRow("door") << QStringLiteral("farm/coops/02-52-57-00-00-0A/door") << QByteArray();
}

// Which retained availability belongs to a controller, so that the bridge
// can mark offline what an earlier run left online, and nothing else.
void TestBridgeTopics::availabilityMac()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, mac);

    BridgeTopics topics;
    topics.prefix = QStringLiteral("farm/coops");
    // An empty result means that the topic is not a controller's availability.
    QCOMPARE(topics.availabilityMac(topic), mac);
    if (!mac.isEmpty())
        QCOMPARE(topics.value(mac, ControllerValue::Availability), topic);
}

void TestBridgeTopics::topicPrefixProblem_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("problem"); // a part of the sentence; empty: usable

    QTest::newRow("one level") << QStringLiteral("roostwick") << QString();
    QTest::newRow("two levels, spaces") << QStringLiteral("farm/north coops") << QString();
    // The limit itself is still allowed; the row with 101 characters is the first one refused.
    QTest::newRow("100 characters") << QString(100, u'p') << QString();
    QTest::newRow("empty") << QString() << QStringLiteral("is empty");
    QTest::newRow("101 characters")
        << QString(101, u'p') << QStringLiteral("longer than 100 characters");
    // This row gives the full sentence, to fix its wording once; the others name just the telling
    // part.
    QTest::newRow("single-level wildcard")
        << QStringLiteral("a/+/b")
        << QStringLiteral("The topic prefix \"a/+/b\" holds a wildcard (+ or #), which cannot be "
                          "published to.");
    QTest::newRow("multi-level wildcard") << QStringLiteral("a/#") << QStringLiteral("wildcard");
    // The literal keeps its length, so the NUL and the letter behind it reach the function. A
    // string built from a plain character pointer would end at "a" and pass as usable.
    QTest::newRow("NUL") << QStringLiteral("a\0b") << QStringLiteral("\"a?b\" holds a NUL");
    // MQTT sets topics that begin with $ aside for the broker itself.
    QTest::newRow("broker's topics") << QStringLiteral("$SYS/x") << QStringLiteral("begins with $");
    QTest::newRow("leading slash")
        << QStringLiteral("/roostwick") << QStringLiteral("begins or ends with /");
    QTest::newRow("trailing slash")
        << QStringLiteral("roostwick/") << QStringLiteral("begins or ends with /");
    QTest::newRow("empty level") << QStringLiteral("farm//coops") << QStringLiteral("empty level");
}

void TestBridgeTopics::topicPrefixProblem()
{
    QFETCH(QString, prefix);
    QFETCH(QString, problem);

    const QString said = ::topicPrefixProblem(prefix);
    if (problem.isEmpty()) {
        QCOMPARE(said, QString());
        return;
    }
    QVERIFY2(said.contains(problem), qPrintable(said));
    // The result is a complete sentence that can be shown as it is, and since it quotes the prefix
    // it has to be printable too.
    QVERIFY(said.endsWith(QLatin1Char('.')));
    QVERIFY(printableOnly(said));
}

void TestBridgeTopics::bridgeDeviceId_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("id");

    QTest::newRow("kept") << QStringLiteral("barn-1_A") << QStringLiteral("barn-1_A");
    // The space, the dot and the umlaut are replaced one for one, which gives the two underscores
    // at the end. Letters outside ASCII do not fit the pattern for discovery topics, where this id
    // is a level.
    QTest::newRow("spaces, dots, umlauts")
        << QStringLiteral("Scheune 2.ü") << QStringLiteral("Scheune_2__");
    // The emoji takes two UTF-16 units in a QString. One underscore shows that whole characters
    // are replaced and not the units.
    QTest::newRow("one '_' for an emoji")
        << QStringLiteral("a\U0001F414b") << QStringLiteral("a_b");
    QTest::newRow("cut to 64") << QString(70, u'b') << QString(64, u'b');
    QTest::newRow("empty") << QString() << QStringLiteral("roostwick-bridge");
    // Replacing one for one would leave only underscores, the same for many different texts, so
    // the fixed id is used as for an empty text.
    QTest::newRow("nothing usable") << QStringLiteral("#/+ ") << QStringLiteral("roostwick-bridge");
}

void TestBridgeTopics::bridgeDeviceId()
{
    QFETCH(QString, text);
    QFETCH(QString, id);
    QCOMPARE(::bridgeDeviceId(text), id);
}

void TestBridgeTopics::doorWord_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("commanded"); // -1 none, 0 close, 1 open
    QTest::addColumn<int>("word");

    const int closed = int(DoorWord::Closed);
    const int open = int(DoorWord::Open);
    const int opening = int(DoorWord::Opening);
    const int closing = int(DoorWord::Closing);
    const int unknown = int(DoorWord::Unknown);
    // A reported end position wins: the door is closed although it was open before and an open
    // command was sent.
    QTest::newRow("closed, whatever was sent") << 0 << open << 1 << closed;
    QTest::newRow("open") << 1 << closed << -1 << open;
    // The number 3 and the two below it give the unknown word, whatever the door was before. Only
    // 0, 1 and 2 carry a meaning here.
    QTest::newRow("unknown") << 3 << open << -1 << unknown;
    QTest::newRow("state 4") << 4 << open << -1 << unknown;
    QTest::newRow("state 255") << 255 << closed << 0 << unknown;
    // State 2 says that the door moves but not which way. A command that was sent decides the
    // direction, even against the previous word, which was already open.
    QTest::newRow("moving, sent open, was open") << 2 << open << 1 << opening;
    QTest::newRow("moving, sent close, was closed") << 2 << closed << 0 << closing;
    // Without a command the previous word decides: a door that was closed can only be opening, and
    // one that was open can only be closing.
    QTest::newRow("moving from closed") << 2 << closed << -1 << opening;
    // The direction is kept from one report to the next, so the word does not change while the
    // door is still moving.
    QTest::newRow("still opening") << 2 << opening << -1 << opening;
    QTest::newRow("moving from open") << 2 << open << -1 << closing;
    QTest::newRow("still closing") << 2 << closing << -1 << closing;
    // With neither a command nor a known earlier position there is nothing to tell the direction
    // from, so the word stays unknown.
    QTest::newRow("moving from unknown") << 2 << unknown << -1 << unknown;
}

void TestBridgeTopics::doorWord()
{
    QFETCH(int, state);
    QFETCH(int, previous);
    QFETCH(int, commanded);
    QFETCH(int, word);

    // Three cases in one column: -1 becomes no value, 0 becomes false for close and 1 becomes true
    // for open. "No command" must stay distinct from "close".
    const std::optional<bool> sent = commanded < 0 ? std::nullopt : std::optional(commanded == 1);
    QCOMPARE(int(::doorWord(std::uint8_t(state), DoorWord(previous), sent)), word);
}

void TestBridgeTopics::timePayload_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QByteArray>("payload");

    // Both parts are padded to two digits. The rows with hour 24, minute 60 and a negative hour
    // are out of range and give an empty payload instead of a wrapped time.
    QTest::newRow("06:05") << 6 << 5 << QByteArrayLiteral("06:05");
    QTest::newRow("23:59") << 23 << 59 << QByteArrayLiteral("23:59");
    QTest::newRow("hour 24") << 24 << 0 << QByteArray();
    QTest::newRow("minute 60") << 0 << 60 << QByteArray();
    QTest::newRow("negative") << -1 << 0 << QByteArray();
}

void TestBridgeTopics::timePayload()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QByteArray, payload);
    QCOMPARE(::timePayload(hour, minute), payload);
}

void TestBridgeTopics::lastStart_data()
{
    QTest::addColumn<qint64>("published"); // -1: nothing yet
    QTest::addColumn<qint64>("now");
    QTest::addColumn<uint>("upTime");
    QTest::addColumn<bool>("another");

    // 2024-06-21T12:00:00Z
    const qint64 noon = 1718971200;
    // One hour of up time at noon puts the published start at 11:00:00 UTC; the rows below shift
    // the clock or the up time against it.
    const qint64 started = noon - 3600;
    // With nothing published yet, any start counts as another one, so the first is always sent.
    QTest::newRow("the first") << qint64(-1) << noon << 3600u << true;
    QTest::newRow("the same start") << started << noon << 3600u << false;
    // An up time of 3599 seconds puts the start at 11:00:01, one second later than published,
    // which is not worth a new message.
    QTest::newRow("a second later by the up time") << started << noon << 3599u << false;
    // The start moves by exactly 60 seconds, later here and earlier in the next row. Both still
    // count as the same start; 61 seconds do not.
    QTest::newRow("a minute either way") << started << noon + 60 << 3600u << false;
    QTest::newRow("a minute earlier") << started << noon << 3660u << false;
    QTest::newRow("past a minute") << started << noon + 61 << 3600u << true;
    // The new start is 295 seconds after noon, 3895 seconds later than the one published, so it is
    // a real restart.
    QTest::newRow("restarted") << started << noon + 300 << 5u << true;
}

// Worked out from an up time, a start moves a little from poll to poll; it
// is another start only when it moved by more than a minute.
void TestBridgeTopics::lastStart()
{
    QFETCH(qint64, published);
    QFETCH(qint64, now);
    QFETCH(uint, upTime);
    QFETCH(bool, another);

    const std::optional<qint64> last = published < 0 ? std::nullopt : std::optional(published);
    QCOMPARE(isAnotherStart(last, lastStartSeconds(now, upTime)), another);
    // Independent of the row: 3659 seconds before noon is 10:59:01. The seconds stay in the text
    // and are not rounded to the minute, and the time is given in UTC.
    QCOMPARE(startPayload(lastStartSeconds(1718971200, 3600 + 59)),
             QByteArrayLiteral("2024-06-21T10:59:01Z"));
}

// The tests need no window, so the main function comes without a GUI application and runs on
// machines without a display. The moc output is included below because the class with Q_OBJECT is
// declared in a source file, and it has to follow the class.
QTEST_GUILESS_MAIN(TestBridgeTopics)
#include "tst_bridge_topics.moc"
