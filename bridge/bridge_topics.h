#pragma once

#include "core/session/command_target.h"
#include "core/settings/setting_rules.h" // topicPrefixProblem(), bridgeDeviceId()
#include "core/watch/watch_judgements.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// What the bridge publishes about one controller, each on a topic of its own
// under the topic prefix, by the controller's MAC as the list spells it:
//
//   roostwick/bridge/availability            online | offline (the will)
//   roostwick/02-52-57-00-00-01/availability online | offline
//   roostwick/02-52-57-00-00-01/door         open | opening | closing | closed | None
//   .../relay1, .../relay2, .../led          ON | OFF
//   .../firmware                             the controller's version text
//   .../opens, .../closes                    HH:MM (24-hour)
//   .../laststart                            when it was last switched on,
//                                            2024-06-21T04:12:09Z (UTC)
//   .../problem                              ON | OFF: a judgement of the
//                                            night watch holds
//   .../reasons                              JSON: the judgements that hold
//
// and about the farm, on the bridge's own device:
//
//   roostwick/bridge/doors_needing_look      how many judged doors need a look
//   roostwick/bridge/farm_summary            "2 doors need a look"
//
// Commands, when allowed, arrive on the value's topic with /set after it:
// .../door/set (OPEN, CLOSE), .../relay1/set, .../relay2/set, .../led/set
// (ON, OFF).
enum class ControllerValue
{
    Availability,
    Door,
    Relay1,
    Relay2,
    Led,
    Firmware,
    DoorOpens,
    DoorCloses,
    LastStart,
    Problem,
    Reasons,
};
inline constexpr std::size_t ControllerValueCount = std::size_t(ControllerValue::Reasons) + 1;

// The door as the topic says it. "None" is Home Assistant's word for a state
// it does not know.
enum class DoorWord
{
    Closed,
    Open,
    Opening,
    Closing,
    Unknown,
};

struct BridgeTopics
{
    // mqtt/topicPrefix and mqtt/discoveryPrefix, checked by topicPrefixProblem().
    QString prefix = QStringLiteral("roostwick");
    QString discoveryPrefix = QStringLiteral("homeassistant");
    // Names the bridge as a device of its own, the one every controller is
    // reached through: letters, digits, '-' and '_' (see bridgeDeviceId()).
    QString bridgeId = QStringLiteral("roostwick-bridge");

    // <prefix>/bridge/availability
    QString bridgeAvailability() const;
    // <prefix>/bridge/doors_needing_look, <prefix>/bridge/farm_summary
    QString doorsNeedingLook() const;
    QString farmSummary() const;
    // <discoveryPrefix>/status, where Home Assistant says "online" when it
    // starts: an exact topic.
    QString homeAssistantStatus() const;
    // <prefix>/<MAC>/<value>; `mac` as the list spells it ("02-52-57-00-00-01").
    QString value(QByteArrayView mac, ControllerValue which) const;
    // <prefix>/<MAC>/<target>/set
    QString command(QByteArrayView mac, CommandTarget target) const;
    // The subscriptions: every controller's commands, every controller's
    // availability (to find those a bridge before this one left online).
    QString commandPattern() const;      // <prefix>/+/+/set
    QString availabilityPattern() const; // <prefix>/+/availability
    // The MAC of a controller's availability topic; empty for any other topic.
    QByteArray availabilityMac(const QString &topic) const;
};

// The payloads, as the comment above the enums lists them.
QByteArray availabilityPayload(bool online);
QByteArray doorPayload(DoorWord word);
QByteArray switchPayload(bool on);
// "06:05" from 6 and 5; empty for hours or minutes out of range.
QByteArray timePayload(int hour, int minute);
// ISO 8601 in UTC, to the second: "2024-06-21T04:12:09Z".
QByteArray startPayload(qint64 secondsSinceEpoch);

// When a controller was last switched on, from the up time it reports at
// `nowSeconds` (both since the epoch, UTC).
qint64 lastStartSeconds(qint64 nowSeconds, std::uint32_t upTimeSeconds);
// Whether `computed` is another start than the one `published`: worked out
// from an up time, the start moves a little from poll to poll (the up time's
// whole seconds, the time a reply takes), a restart moves it by more than
// StartJitterSeconds.
inline constexpr qint64 StartJitterSeconds = 60;
bool isAnotherStart(std::optional<qint64> published, qint64 computed);
// The display function applied, at most 80 characters.
QByteArray textPayload(QByteArrayView localText);
// The problem sensor's attributes: {"reasons": [{"kind": "stuck", "since":
// "2024-06-21T21:14:00Z", "sentence": "..."}, ...]}, one entry per holding
// judgement in the order of the kinds, each sentence made printable and cut
// (ReasonSentenceLimit), so that the message stays small however many hold.
inline constexpr qsizetype ReasonSentenceLimit = 200;
// A sentence as a sensor's state: printable, within Home Assistant's 255
// characters.
QByteArray sentencePayload(const QString &sentence);
QByteArray reasonsPayload(const QList<Judgement> &holding);

// The word for a door state byte (0 closed, 1 open, 2 moving, 3 unknown,
// anything else unknown). A moving door goes the way it was last sent
// (`commandedOpen`), else away from where it was last seen (`previous`:
// closed or opening → opening, open or closing → closing), else Unknown.
DoorWord doorWord(std::uint8_t state, DoorWord previous, std::optional<bool> commandedOpen);

// One controller as Home Assistant's discovery describes it.
struct DeviceDescription
{
    QByteArray mac;   // "02-52-57-00-00-01"
    QString name;     // as the controller announces itself; shown printable
    QString firmware; // empty while not known
    // The bridge signs in to it (it has stored credentials): relays, LED,
    // firmware, door times and last start are published too.
    bool polled = false;
    // Commands from MQTT are carried out. For a controller the bridge signs
    // in to, the door then gets a command topic and relays and LED are
    // switches; otherwise (commands off, or a controller published by its
    // door only, whose commands would be ignored) the door is read-only and
    // relays and LED are binary sensors, so that nothing offers a control
    // that does nothing.
    bool commandsAllowed = false;
    // The night watch judges it (somebody vouched for it): a problem sensor,
    // available while the bridge is, so that a controller that fell silent
    // shows its problem rather than nothing.
    bool watched = false;
};

struct MqttMessage
{
    QString topic;
    QByteArray payload; // empty: removes a retained message
};

// The retained discovery configs of one controller, under
//   <discoveryPrefix>/<component>/roostwick_<mac hex>/<object>/config
// with unique ids "roostwick_<mac hex>_<object>" that depend on the MAC only,
// so that they survive restarts and renames. Entities that the description
// does not call for (the other form of a switch, the values of a controller
// that is not polled, the up time that earlier versions published) get an
// empty payload, which removes them. Every call names the same topics in the
// same order, the door first. The device's name and firmware are shown
// printable, at most 80 characters; a device without a name is named by its
// MAC. Every config names this program as its origin.
QList<MqttMessage> discoveryConfigs(const BridgeTopics &topics, const DeviceDescription &device);

// The bridge as a device of its own (a connectivity sensor on its
// availability topic), which every controller's device names as the one it
// is reached through.
MqttMessage bridgeDiscoveryConfig(const BridgeTopics &topics, const QString &version);
// The farm's summary on the bridge's device: the number of doors needing a
// look and the sentence.
QList<MqttMessage> farmSummaryConfigs(const BridgeTopics &topics, const QString &version);

// A command as it arrived, checked: the MAC and target from the topic, the
// wanted state from the payload (OPEN/CLOSE or ON/OFF, any case, spaces
// around ignored, at most 16 bytes).
struct ParsedCommand
{
    QByteArray mac;
    CommandTarget target = CommandTarget::Door;
    bool on = false; // open for the door
};
// Nothing, with `why` in words for the log, for a topic that is not a
// command topic under the prefix, a MAC not spelt as the list spells it, or
// a payload that is not one of the words.
std::optional<ParsedCommand> parseCommand(const BridgeTopics &topics, const QString &topic,
                                          QByteArrayView payload, QString *why = nullptr);
