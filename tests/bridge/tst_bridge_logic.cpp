// The bridge's logic, run inside the test program against the real
// simulator's controllers on loopback, with short waits and a broker
// connection in memory: what is published and when, commands, availability,
// and where credentials may go.
#include "core/history/history_event.h"
#include "core/session/watch_state_file.h"
#include "core/settings/private_file.h"
#include "core/settings/setting_rules.h"
#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "core/system/data_folder.h"
#include "core/trust/coop_registry.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/password_seal.h"
#include "sim/simulated_controller.h"
#include "tests/bridge/bridge_rig.h"
#include "tests/support/frames.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUdpSocket>

#include <iterator>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Generous: a loaded machine running the suite in parallel.
constexpr int Limit = 15000;

const QString BridgeAvailability = QStringLiteral("roostwick/bridge/availability");

QString topic(int coop, const char *value)
{
    return QStringLiteral("roostwick/%1/%2").arg(coopMac(coop), QString::fromLatin1(value));
}

QString uniqueId(int coop)
{
    return QStringLiteral("roostwick_") + coopMac(coop).remove(QLatin1Char('-')).toLower();
}

QString configTopic(int coop, const char *component, const char *entity)
{
    return QStringLiteral("homeassistant/%1/%2/%3/config")
        .arg(QString::fromLatin1(component), uniqueId(coop), QString::fromLatin1(entity));
}

QString doorConfigTopic(int coop)
{
    return configTopic(coop, "cover", "door");
}

QByteArray doorWord(std::uint8_t state)
{
    return state == DoorOpen ? "open" : "closed";
}

// What was published on `topic` from message `from` on.
QByteArrayList payloadsSince(const FakeMqtt &mqtt, qsizetype from, const QString &topic)
{
    QByteArrayList found;
    const QList<FakeMessage> &all = mqtt.published();
    for (qsizetype i = from; i < all.size(); ++i)
        if (all.at(i).topic == topic)
            found.append(all.at(i).payload);
    return found;
}

// The last payload on `topic`, or "<nothing>" when nothing was published
// there.
QByteArray last(const FakeMqtt &mqtt, const QString &topic)
{
    return mqtt.lastPayload(topic).value_or("<nothing>");
}

// A discovery config that stands: published, and not taken away since.
bool hasConfig(const FakeMqtt &mqtt, const QString &topic)
{
    return !mqtt.lastPayload(topic).value_or(QByteArray()).isEmpty();
}

// A host of the test's own that answers as a controller: discovery replies
// with a name, a door and a MAC, from an address of its own, the last one
// again and again as a controller answers every round.
class Announcer
{
public:
    bool open(const char *address, quint16 bridgePort)
    {
        m_bridgePort = bridgePort;
        m_again.setInterval(50);
        QObject::connect(&m_again, &QTimer::timeout, [this] { send(); });
        return m_socket.bind(QHostAddress(QString::fromLatin1(address)), 0);
    }
    void announce(const QByteArray &name, std::uint8_t door, const QByteArray &mac)
    {
        m_reply = Wire::discoveryReply(name, door, mac);
        send();
        m_again.start();
    }

private:
    void send() { m_socket.writeDatagram(m_reply, QHostAddress::LocalHost, m_bridgePort); }

    QUdpSocket m_socket;
    QTimer m_again;
    QByteArray m_reply;
    quint16 m_bridgePort = 0;
};

} // namespace

class TestBridgeLogic : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void publishesControllersForHomeAssistant();
    void commandsAreCarriedOutOnceAndNeverRetained();
    void sameCommandOnce_data();
    void sameCommandOnce();
    void availabilityFollowsAnswers();
    void availabilityUnderLostReplies_data();
    void availabilityUnderLostReplies();
    void offlineSecondsFromItsFile();
    void staleAvailabilityGoesOffline();
    void brokerComingBackGetsEverythingAgain();
    void brokerRefusalEndsTheRun();
    void publishBudget();
    void aSecondHostClaimingAMac();
    void firstPinWaitsForRounds();
    void credentialRefusals_data();
    void credentialRefusals();
    void credentialsStoredLater();
    void lastStartOnlyWhenItMoves();
    void commandTopicsOnlyWhereSignedIn();
    void followsItsSettingsFile();
    void keyStoreOnlyForASealedPassword();
    void commandFloodKeepsTheLogShort();
    void firstStartReadsWhatEarlierRunsLeft();
    void nightWatchSaysProblems_data();
    void nightWatchSaysProblems();
    void homeAssistantStartRepublishes();
    void problemSensorOnlyForTheVouchedFor();

private:
    // Starts the bridge and waits for its connection to the fake broker.
    FakeMqtt *startBridge();
    // Waits until the bridge has signed in to Coop 1.
    bool waitForSignIn();

    std::unique_ptr<BridgeRig> m_rig;
};

void TestBridgeLogic::init()
{
    m_rig = std::make_unique<BridgeRig>();
}

void TestBridgeLogic::cleanup()
{
    m_rig.reset();
}

FakeMqtt *TestBridgeLogic::startBridge()
{
    m_rig->startBridge();
    const bool connected = QTest::qWaitFor(
        [this] { return m_rig->mqtt() != nullptr && m_rig->mqtt()->isConnected(); }, Limit);
    return connected ? m_rig->mqtt() : nullptr;
}

bool TestBridgeLogic::waitForSignIn()
{
    return m_rig->waitForLog("signed in to Coop 1 02-52-57-00-00-01 at 127.0.0.2", Limit);
}

void TestBridgeLogic::publishesControllersForHomeAssistant()
{
    // Coop 1 has credentials, Coop 2 is listed, Coop 3 is neither.
    QVERIFY2(m_rig->open(BridgeRig::coops(3)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings("controllers=" + coopMac(2).toLatin1() + '\n'));
    QVERIFY2(m_rig->storeCredentials(coopMac(1)), qPrintable(m_rig->problem()));
    FakeMqtt *mqtt = startBridge();
    QVERIFY2(mqtt, m_rig->log().constData());
    // The will says what the bridge cannot say itself once it is gone.
    QCOMPARE(mqtt->options().willTopic, BridgeAvailability);
    QCOMPARE(mqtt->options().willPayload, QByteArray("offline"));
    // With mqtt/clientId empty, the id that "config show" gives as its default.
    QCOMPARE(mqtt->options().clientId, settingRule(QStringLiteral("mqtt/clientId"))->defaultValue);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, BridgeAvailability), QByteArray("online"), Limit);

    // The door of Coop 1 as a cover Home Assistant finds by itself.
    QTRY_VERIFY_WITH_TIMEOUT(hasConfig(*mqtt, doorConfigTopic(1)), Limit);
    const QJsonObject cover =
        QJsonDocument::fromJson(mqtt->published(doorConfigTopic(1)).first().payload).object();
    QCOMPARE(cover.value(QStringLiteral("unique_id")).toString(),
             QStringLiteral("roostwick_025257000001_door"));
    QCOMPARE(cover.value(QStringLiteral("device_class")).toString(), QStringLiteral("door"));
    QCOMPARE(cover.value(QStringLiteral("state_topic")).toString(), topic(1, "door"));
    QVERIFY(!cover.contains(QStringLiteral("command_topic"))); // commands are off
    QCOMPARE(cover.value(QStringLiteral("availability")).toArray().size(), 2);
    const QJsonObject device = cover.value(QStringLiteral("device")).toObject();
    QCOMPARE(device.value(QStringLiteral("name")).toString(), QStringLiteral("Coop 1"));
    QCOMPARE(
        device.value(QStringLiteral("connections")).toArray().first().toArray().last().toString(),
        QStringLiteral("02:52:57:00:00:01"));
    QVERIFY(!device.value(QStringLiteral("via_device")).toString().isEmpty());

    // Signed in to Coop 1: its relays, LED, firmware, door times, up time.
    const auto isSwitch = [](const std::optional<QByteArray> &value) {
        return value == QByteArray("ON") || value == QByteArray("OFF");
    };
    QTRY_VERIFY_WITH_TIMEOUT(isSwitch(mqtt->lastPayload(topic(1, "relay1"))), Limit);
    QTRY_VERIFY_WITH_TIMEOUT(isSwitch(mqtt->lastPayload(topic(1, "led"))), Limit);
    QTRY_VERIFY_WITH_TIMEOUT(mqtt->lastPayload(topic(1, "laststart")).has_value(), Limit);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "firmware")), QByteArray("roostwick-sim 1.0"),
                              Limit);
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d$"));
    QTRY_VERIFY_WITH_TIMEOUT(
        time.match(QString::fromLatin1(mqtt->lastPayload(topic(1, "opens")).value_or("")))
            .hasMatch(),
        Limit);
    QCOMPARE(last(*mqtt, topic(1, "availability")), QByteArray("online"));
    // Relays without commands are sensors: nothing offers a control that
    // does nothing.
    QVERIFY(hasConfig(*mqtt, configTopic(1, "binary_sensor", "relay1")));
    QVERIFY(!hasConfig(*mqtt, configTopic(1, "switch", "relay1")));
    // Coop 2 only by its door: nothing to sign in with.
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(2, "door")), QByteArray("closed"), Limit);
    QVERIFY(!mqtt->lastPayload(topic(2, "relay1")));

    // With commands off, nothing listens for them, and a command that
    // reaches the bridge all the same changes nothing.
    const std::uint8_t doorBefore = m_rig->controller(1).doorState();
    for (const QString &pattern : mqtt->subscriptions())
        QVERIFY2(!FakeMqtt::matches(pattern, topic(1, "door/set")), qPrintable(pattern));
    mqtt->inject(topic(1, "door/set"), doorBefore == DoorOpen ? "CLOSE" : "OPEN");
    QVERIFY(m_rig->waitForPolls(3));
    QCOMPARE(m_rig->controller(1).doorState(), doorBefore);
    QCOMPARE(m_rig->requests(coopAddress(1), RequestCode::Door), 0);
    // The door topic never said it moved (a repeated word is no movement).
    for (const QByteArray &door : mqtt->payloads(topic(1, "door")))
        QCOMPARE(door, doorWord(doorBefore));

    // Coop 3 is not published at all, however long it answers.
    QVERIFY(m_rig->requests(coopAddress(3), RequestCode::Discovery) >= 3);
    QVERIFY(mqtt->published(topic(3, "door")).isEmpty());
    QVERIFY(mqtt->published(doorConfigTopic(3)).isEmpty());

    // Everything is retained, so that a client that comes later has it.
    for (const FakeMessage &message : mqtt->published()) {
        QVERIFY2(message.retained, qPrintable(message.topic));
        QCOMPARE(message.qos, 1);
    }
    // The firmware came after the first config: the device's version.
    QVERIFY(
        mqtt->lastPayload(doorConfigTopic(1))->contains("\"sw_version\":\"roostwick-sim 1.0\""));

    // Stopped: it says so itself before it goes.
    QSignalSpy published(mqtt, &FakeMqtt::publishedMessage);
    m_rig->stopBridge();
    QCOMPARE(m_rig->exit(), BridgeExit::Stopped);
    QVERIFY(m_rig->exitWhy().isEmpty());
    QVERIFY(!published.isEmpty());
    QCOMPARE(published.last(), (QVariantList{BridgeAvailability, QByteArray("offline")}));
}

void TestBridgeLogic::commandsAreCarriedOutOnceAndNeverRetained()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings("allowCommands=true\n"));
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    // A stale command kept by the broker from before the bridge started.
    QCOMPARE(m_rig->controller(1).doorState(), std::uint8_t(DoorClosed));
    m_rig->brokerKeeps.insert(topic(1, "door/set"), "OPEN");

    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    QVERIFY2(waitForSignIn(), m_rig->log().constData());
    QVERIFY(m_rig->waitForPolls(3));
    QVERIFY2(m_rig->log().contains("ignored a retained message on roostwick/02-52-57-00-00-01/"
                                   "door/set"),
             m_rig->log().constData());
    QCOMPARE(m_rig->controller(1).doorState(), std::uint8_t(DoorClosed));
    QCOMPARE(m_rig->requests(coopAddress(1), RequestCode::Door), 0);
    // Relays with commands are switches.
    QVERIFY(hasConfig(*mqtt, configTopic(1, "switch", "relay1")));
    QVERIFY(!hasConfig(*mqtt, configTopic(1, "binary_sensor", "relay1")));

    // Delivered twice: carried out once, the door moving shown, then its end.
    QVERIFY(mqtt->deliver(topic(1, "door/set"), "OPEN"));
    QVERIFY(mqtt->deliver(topic(1, "door/set"), "OPEN"));
    QTRY_VERIFY_WITH_TIMEOUT(mqtt->payloads(topic(1, "door")).contains("opening"), Limit);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "door")), QByteArray("open"), Limit);
    QCOMPARE(m_rig->controller(1).doorState(), std::uint8_t(DoorOpen));
    QCOMPARE(m_rig->logCount("sent door open"), 1);
    QCOMPARE(m_rig->requests(coopAddress(1), RequestCode::Door), 1);
    QVERIFY(m_rig->log().contains("the same command arrived again"));

    // A relay, and what is not a command of a known controller.
    QVERIFY(mqtt->deliver(topic(1, "relay2/set"), "on"));
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "relay2")), QByteArray("ON"), Limit);
    QVERIFY(m_rig->controller(1).relay2());
    QVERIFY(mqtt->deliver(topic(1, "led/set"), "BLINK"));
    // Not subscribed to: only a broker that sends what was not asked for
    // brings it.
    QVERIFY(!mqtt->deliver(QStringLiteral("roostwick/02-52-57-00-00-99/door/set"), "OPEN"));
    mqtt->inject(QStringLiteral("roostwick/02-52-57-00-00-99/door/set"), "OPEN");
    QVERIFY(m_rig->waitForLog("not a controller this bridge signs in to"));
    QVERIFY(m_rig->log().contains("is not ON or OFF"));
    QVERIFY(!m_rig->controller(1).led());

    // Each command is in the history, by the bridge.
    m_rig->stopBridge();
    QList<HistoryEvent> events;
    QVERIFY(m_rig->readHistory(coopMac(1), &events));
    int doorCommands = 0;
    for (const HistoryEvent &event : std::as_const(events)) {
        if (event.kind == HistoryKind::Command && event.detail.startsWith(QStringLiteral("door"))) {
            ++doorCommands;
            QCOMPARE(event.program, QStringLiteral("roostwick-bridge"));
        }
    }
    QCOMPARE(doorCommands, 1);
}

// The same command for the same controller and target soon again is the
// one message delivered twice; anything else is a command of its own.
void TestBridgeLogic::sameCommandOnce_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QByteArray>("secondWord");
    QTest::addColumn<bool>("afterWindow");
    QTest::addColumn<QByteArrayList>("sent");

    QTest::newRow("the same again") << QStringLiteral("door/set") << QByteArray("OPEN") << false
                                    << QByteArrayList{"sent door open"};
    QTest::newRow("the same after the window")
        << QStringLiteral("door/set") << QByteArray("OPEN") << true
        << QByteArrayList{"sent door open", "sent door open"};
    QTest::newRow("the other word") << QStringLiteral("door/set") << QByteArray("CLOSE") << false
                                    << QByteArrayList{"sent door open", "sent door close"};
    QTest::newRow("another target") << QStringLiteral("relay1/set") << QByteArray("ON") << false
                                    << QByteArrayList{"sent door open", "sent relay 1 on"};
}

void TestBridgeLogic::sameCommandOnce()
{
    QFETCH(QString, second);
    QFETCH(QByteArray, secondWord);
    QFETCH(bool, afterWindow);
    QFETCH(QByteArrayList, sent);

    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings("allowCommands=true\n"));
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    m_rig->useManualClock();
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    QVERIFY2(waitForSignIn(), m_rig->log().constData());

    QVERIFY(mqtt->deliver(topic(1, "door/set"), "OPEN"));
    QVERIFY2(m_rig->waitForLog("sent door open"), m_rig->log().constData());
    if (afterWindow)
        m_rig->advanceClock(m_rig->timing.sameCommand);
    QVERIFY(mqtt->deliver(QStringLiteral("roostwick/%1/%2").arg(coopMac(1), second), secondWord));
    // A command goes before the next status request: two answered since,
    // and every command that was to go has gone.
    QVERIFY(m_rig->waitForPolls(2));
    // "roostwick.bridge: sent door open to Coop 1 02-52-57-00-00-01"
    static const QRegularExpression sentLine(QStringLiteral("^roostwick\\.bridge: (sent .*) to "),
                                             QRegularExpression::MultilineOption);
    QByteArrayList lines;
    for (auto match = sentLine.globalMatch(QString::fromUtf8(m_rig->log())); match.hasNext();)
        lines.append(match.next().captured(1).toUtf8());
    QCOMPARE(lines, sent);
}

void TestBridgeLogic::availabilityFollowsAnswers()
{
    // Rounds are what counts here: leaving the list takes fifteen.
    m_rig->timing.cycle = 50ms;
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings());
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "availability")), QByteArray("online"), Limit);
    QVERIFY(waitForSignIn());
    QTRY_VERIFY_WITH_TIMEOUT(mqtt->lastPayload(topic(1, "relay1")).has_value(), Limit);
    QStringList entities;
    for (const FakeMessage &message : mqtt->published())
        if (message.topic.endsWith(QStringLiteral("/config")) && hasConfig(*mqtt, message.topic))
            entities.append(message.topic);
    QVERIFY(entities.contains(doorConfigTopic(1)));

    // Fallen silent: unavailable, and it keeps its entities.
    m_rig->controller(1).setSilent(true);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "availability")), QByteArray("offline"), Limit);
    QVERIFY(m_rig->log().contains("Coop 1 02-52-57-00-00-01 stopped answering"));
    // Out of the list too, after more rounds: still only unavailable.
    QVERIFY(m_rig->waitForRounds(CoopRegistry::FreshTimeout + 1));
    for (const QString &entity : std::as_const(entities))
        QVERIFY2(hasConfig(*mqtt, entity), qPrintable(entity));
    QCOMPARE(last(*mqtt, topic(1, "availability")), QByteArray("offline"));

    // Back: available again, signed in to again and polled.
    const qsizetype back = mqtt->published().size();
    m_rig->controller(1).setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "availability")), QByteArray("online"), Limit);
    QVERIFY(m_rig->log().contains("Coop 1 02-52-57-00-00-01 answers again"));
    QVERIFY(m_rig->waitForPolls(2));
    // It was not restarted: the same last start stands.
    QVERIFY(payloadsSince(*mqtt, back, topic(1, "laststart")).isEmpty());
}

// A lossy network drops single replies: a controller that keeps answering,
// polled or not, stays available however the losses fall; one that stops
// becomes unavailable after the silence it is allowed, not after a few
// rounds.
void TestBridgeLogic::availabilityUnderLostReplies_data()
{
    QTest::addColumn<double>("lost");
    // Rounds watched: at the higher share, five replies lost in a row are
    // all but certain among them.
    QTest::addColumn<int>("rounds");
    QTest::newRow("30 % of replies lost") << 0.3 << 60;
    QTest::newRow("60 % of replies lost") << 0.6 << 120;
}

void TestBridgeLogic::availabilityUnderLostReplies()
{
    QFETCH(double, lost);
    QFETCH(int, rounds);
    m_rig->timing.cycle = 25ms;
    // Forty rounds at least, each counted as two cycles at most: all of
    // them lost is beyond chance at either share.
    m_rig->timing.offlineAfter = 2s;
    m_rig->dropShare = lost;
    // Coop 1 is signed in to and polled, Coop 2 answers discovery alone.
    QVERIFY2(m_rig->open(BridgeRig::coops(2)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings("controllers=" + coopMac(2).toLatin1() + '\n'));
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    for (const int coop : {1, 2})
        QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(coop, "availability")), QByteArray("online"),
                                  Limit);
    QVERIFY(m_rig->waitForRounds(rounds, 4 * Limit));
    for (const int coop : {1, 2})
        QVERIFY2(!mqtt->payloads(topic(coop, "availability")).contains("offline"),
                 m_rig->log().constData());
    QVERIFY(!m_rig->log().contains("stopped answering"));

    // The shortest way to the allowed silence is an aging step per two
    // cycles; a round or two may still be on the way.
    const int heard = m_rig->requests(coopAddress(2), RequestCode::Discovery);
    m_rig->controller(2).setSilent(true);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(2, "availability")), QByteArray("offline"), Limit);
    const int silentRounds = m_rig->requests(coopAddress(2), RequestCode::Discovery) - heard;
    QVERIFY2(silentRounds >= 30, QByteArray::number(silentRounds).constData());
    QVERIFY(m_rig->log().contains("Coop 2 02-52-57-00-00-02 stopped answering"));
    QVERIFY(!mqtt->payloads(topic(1, "availability")).contains("offline"));
}

// bridge/offlineSeconds comes from the settings file, and a change of it is
// taken at once.
void TestBridgeLogic::offlineSecondsFromItsFile()
{
    m_rig->timing.offlineAfter.reset();
    m_rig->timing.settingsReread = 50ms;
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(
        m_rig->writeSettings("controllers=" + coopMac(1).toLatin1() + "\nofflineSeconds=3600\n"));
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "availability")), QByteArray("online"), Limit);

    // Far more rounds than five, far less than an hour.
    m_rig->controller(1).setSilent(true);
    QVERIFY(m_rig->waitForRounds(15));
    QCOMPARE(last(*mqtt, topic(1, "availability")), QByteArray("online"));

    QVERIFY(::writeSettings(m_rig->settingsPath(),
                            {{QStringLiteral("bridge/offlineSeconds"), QStringLiteral("1")}})
                .written);
    QVERIFY2(m_rig->waitForLog("at once: bridge/offlineSeconds", Limit), m_rig->log().constData());
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "availability")), QByteArray("offline"), Limit);
}

// Controllers an earlier run left online that this run does not see
// answering are said to be offline; nothing else of the kind is touched.
void TestBridgeLogic::staleAvailabilityGoesOffline()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings("controllers=" + coopMac(1).toLatin1() + '\n'));
    const QString gone = QStringLiteral("roostwick/02-52-57-00-00-99/availability");
    const QString off = QStringLiteral("roostwick/02-52-57-00-00-98/availability");
    m_rig->brokerKeeps.insert(gone, "online");
    m_rig->brokerKeeps.insert(off, "offline");
    m_rig->brokerKeeps.insert(topic(1, "availability"), "online");
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);

    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, gone), QByteArray("offline"), Limit);
    QCOMPARE(mqtt->published(gone).size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "availability")), QByteArray("online"), Limit);
    // A live message, not one kept from before, is nobody's stale state.
    const QString live = QStringLiteral("roostwick/02-52-57-00-00-97/availability");
    QVERIFY(mqtt->deliver(live, "online"));
    QVERIFY(m_rig->waitForRounds(3));
    QVERIFY(mqtt->published(live).isEmpty());
    QVERIFY(mqtt->published(off).isEmpty());
}

// After the connection was lost, everything is published again, with what
// changed meanwhile.
void TestBridgeLogic::brokerComingBackGetsEverythingAgain()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings());
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    QTRY_VERIFY_WITH_TIMEOUT(mqtt->lastPayload(topic(1, "relay1")).has_value(), Limit);
    const QStringList subscriptions = mqtt->subscriptions();

    // Restarted without what it kept; the door moves meanwhile.
    mqtt->loseConnection(QStringLiteral("The broker closed the connection."), true);
    QVERIFY(m_rig->waitForLog("The broker closed the connection. Trying again."));
    m_rig->controller(1).moveDoor(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->controller(1).doorState(), std::uint8_t(DoorOpen), Limit);
    QVERIFY(m_rig->waitForPolls(2));
    QCOMPARE(m_rig->exit(), std::nullopt);

    mqtt->clearPublished();
    mqtt->connectNow();
    QCOMPARE(mqtt->subscriptions(), subscriptions);
    QCOMPARE(last(*mqtt, BridgeAvailability), QByteArray("online"));
    QVERIFY(hasConfig(*mqtt, bridgeDiscoveryConfig(m_rig->bridge()->topics(), QString()).topic));
    QVERIFY(hasConfig(*mqtt, doorConfigTopic(1)));
    QCOMPARE(last(*mqtt, topic(1, "availability")), QByteArray("online"));
    QCOMPARE(last(*mqtt, topic(1, "door")), QByteArray("open"));
    for (const char *value :
         {"relay1", "relay2", "led", "firmware", "opens", "closes", "laststart"})
        QVERIFY2(mqtt->lastPayload(topic(1, value)).has_value(), value);
}

void TestBridgeLogic::brokerRefusalEndsTheRun()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings());
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    const QString why = QStringLiteral("The broker at 127.0.0.1:1883 refused the user name or "
                                       "password.");
    mqtt->refuse(why);
    QTRY_COMPARE_WITH_TIMEOUT(m_rig->exit(), BridgeExit::Failed, Limit);
    QCOMPARE(m_rig->exitWhy(), why);
}

// A host that sends replies in a controller's name changes its door as fast
// as it likes: a burst goes out at once, then one message every
// publishEvery, and the last value always arrives.
void TestBridgeLogic::publishBudget()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    const QByteArray flooderMac = QByteArray::fromHex("025257000077");
    const QByteArray markerMac = QByteArray::fromHex("025257000078");
    const QString flooder = QStringLiteral("02-52-57-00-00-77");
    const QString marker = QStringLiteral("02-52-57-00-00-78");
    QVERIFY(
        m_rig->writeSettings("controllers=" + flooder.toLatin1() + ',' + marker.toLatin1() + '\n'));
    m_rig->useManualClock();
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    const QString door = QStringLiteral("roostwick/%1/door").arg(flooder);
    const QString markerDoor = QStringLiteral("roostwick/%1/door").arg(marker);

    Announcer flood;
    QVERIFY(flood.open("127.0.0.7", m_rig->listenPort()));
    Announcer other;
    QVERIFY(other.open("127.0.0.8", m_rig->listenPort()));
    flood.announce("Flood", DoorClosed, flooderMac);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, door), QByteArray("closed"), Limit);

    // Far more changes than the burst, ending open; then a reply of another
    // controller, read after all of them.
    const int changes = 3 * m_rig->timing.publishBurst + 1;
    for (int i = 1; i <= changes; ++i)
        flood.announce("Flood", i % 2 ? DoorOpen : DoorClosed, flooderMac);
    other.announce("Marker", DoorClosed, markerMac);
    QTRY_VERIFY_WITH_TIMEOUT(mqtt->lastPayload(markerDoor).has_value(), Limit);
    const qsizetype burst = mqtt->published(door).size();
    QVERIFY2(burst > 1 && burst <= m_rig->timing.publishBurst, QByteArray::number(burst));
    // Held back, and nothing more while the clock stands.
    QVERIFY(m_rig->waitForRounds(3));
    QCOMPARE(mqtt->published(door).size(), burst);

    // One interval later one more message: the last value.
    m_rig->advanceClock(m_rig->timing.publishEvery);
    QTRY_COMPARE_WITH_TIMEOUT(mqtt->published(door).size(), burst + 1, Limit);
    QCOMPARE(last(*mqtt, door), QByteArray("open"));
    // Nothing is held any more: another interval brings nothing.
    m_rig->advanceClock(m_rig->timing.publishEvery);
    QVERIFY(m_rig->waitForRounds(3));
    QCOMPARE(mqtt->published(door).size(), burst + 1);
    // The other controller's budget is its own.
    QCOMPARE(last(*mqtt, QStringLiteral("roostwick/%1/availability").arg(marker)),
             QByteArray("online"));
}

// A host that answers with a controller's MAC gets neither its credentials
// nor its place: not as the first to answer, not while the controller is
// silent after its pin, and it never stops the service to the pinned
// controller.
void TestBridgeLogic::aSecondHostClaimingAMac()
{
    // The other host answers each round just before the controller, with
    // the other door.
    QList<ControllerConfig> controllers = BridgeRig::coops(1);
    ControllerConfig impostor = controllers.first();
    impostor.address = QHostAddress(QStringLiteral("127.0.0.9"));
    impostor.door = DoorOpen;
    controllers.prepend(impostor);
    QVERIFY2(m_rig->open(controllers), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings());
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    const QString impostorAddress = QStringLiteral("127.0.0.9");

    // No first pin while two answer: neither gets the credentials.
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    QVERIFY2(m_rig->waitForLog("publishing Coop 1"), m_rig->log().constData());
    QVERIFY2(m_rig->waitForLog("Two devices claim to be Coop 1", Limit), m_rig->log().constData());
    m_rig->stopBridge();
    QVERIFY(!m_rig->log().contains("signed in to"));
    QCOMPARE(m_rig->requests(impostorAddress, RequestCode::Authenticate), 0);
    QCOMPARE(m_rig->requests(coopAddress(1), RequestCode::Authenticate), 0);
    QVERIFY(m_rig->pinnedAddresses(coopMac(1)).isEmpty());

    // Pinned at the controller's own address: the other host, answering all
    // along, never stops the bridge polling it.
    QVERIFY2(m_rig->pin(coopMac(1), coopAddress(1)), qPrintable(m_rig->problem()));
    m_rig->clearLog();
    mqtt = startBridge();
    QVERIFY(mqtt);
    QVERIFY2(m_rig->waitForPolls(2), m_rig->log().constData());
    QVERIFY(m_rig->waitForLog("also answers from 127.0.0.9"));

    // While only the other host answers, the controller is unavailable and
    // keeps its own door; once it answers again it is back.
    const qsizetype silent = mqtt->published().size();
    m_rig->controller(2).setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(
        payloadsSince(*mqtt, silent, topic(1, "availability")).contains("offline"), Limit);
    const qsizetype back = mqtt->published().size();
    m_rig->controller(2).setSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(
        payloadsSince(*mqtt, back, topic(1, "availability")).contains("online"), Limit);
    QVERIFY(m_rig->waitForPolls(1));
    for (const QByteArray &reported : mqtt->payloads(topic(1, "door")))
        QCOMPARE(reported, QByteArray("closed"));
    m_rig->stopBridge();
    // Credentials go to an address only through its pin, and it never got one.
    QVERIFY(!m_rig->log().contains("at 127.0.0.9 ("));
    QCOMPARE(m_rig->requests(impostorAddress, RequestCode::Authenticate), 0);
    QCOMPARE(m_rig->pinnedAddresses(coopMac(1)), QList<QByteArray>{"127.0.0.2"});
}

// Credentials go to a controller answering for the first time only once
// the list has heard enough rounds for another device to claim its MAC too;
// the gate is asked again after the courtesy, not after a refusal's wait.
void TestBridgeLogic::firstPinWaitsForRounds()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings());
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    m_rig->timing.retryAfterRefusal = 1h;
    QVERIFY(startBridge());
    QVERIFY2(m_rig->waitForLog("not signing in to 02-52-57-00-00-01 : it answers for the first "
                               "time; its credentials go out once other devices had 2 discovery "
                               "rounds to claim its MAC too"),
             m_rig->log().constData());
    QVERIFY2(waitForSignIn(), m_rig->log().constData());
    QVERIFY(m_rig->requests(coopAddress(1), RequestCode::Discovery) > 2);
    QCOMPARE(m_rig->requests(coopAddress(1), RequestCode::Authenticate), 1);
    QCOMPARE(m_rig->pinnedAddresses(coopMac(1)), QList<QByteArray>{"127.0.0.2"});
}

// What the gate says goes into the log, and no sign-in goes out.
void TestBridgeLogic::credentialRefusals_data()
{
    QTest::addColumn<QByteArray>("credentials");
    QTest::addColumn<QByteArray>("said");

    QTest::newRow("an empty credentials file")
        << QByteArray("empty") << QByteArray("no credentials are stored for it");
    QTest::newRow("a link for a credentials file")
        << QByteArray("link") << QByteArray("is a symbolic link; it is not followed. Remove it.");
    QTest::newRow("sealed under another key")
        << QByteArray("other key")
        << QByteArray("its stored password was sealed under another key or has been altered; "
                      "enter its user name and password again.");
}

void TestBridgeLogic::credentialRefusals()
{
    QFETCH(QByteArray, credentials);
    QFETCH(QByteArray, said);

    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings());
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    m_rig->timing.retryAfterRefusal = 100ms;
    const QString file = CredentialsFilePath(m_rig->dataFolder(), coopMac(1));
    if (credentials == "empty") {
        QFile empty(file);
        QVERIFY(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
    } else if (credentials == "link") {
        const QString aside = m_rig->dataFolder() + QStringLiteral("/aside");
        QVERIFY(QFile::rename(file, aside));
        QVERIFY(QFile::link(aside, file));
    } else {
        QVERIFY(QFile::remove(CredentialsKeyStore::keyFilePath(m_rig->dataFolder())));
    }
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    const QByteArray refusal = "not signing in to 02-52-57-00-00-01 : ";
    QVERIFY2(m_rig->waitForLog(said, Limit), m_rig->log().constData());
    // Asked again and again: still nothing goes out, and it is said once.
    QVERIFY(m_rig->waitForRounds(5));
    QCOMPARE(m_rig->requests(coopAddress(1), RequestCode::Authenticate), 0);
    const QString log = QString::fromUtf8(m_rig->log());
    const QStringList lines = log.split(QLatin1Char('\n')).filter(QString::fromUtf8(said));
    const QStringList refused = lines.filter(QString::fromUtf8(refusal));
    QCOMPARE(refused.size(), 1);
    QVERIFY(!log.contains(QString::fromLatin1(RigPassword)));
    QVERIFY(!log.contains(QStringLiteral("signed in to")));
}

// Credentials stored while the bridge runs: a published controller is
// signed in to from then on, one that was not published is published.
void TestBridgeLogic::credentialsStoredLater()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(2)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings("controllers=" + coopMac(1).toLatin1() + '\n'));
    m_rig->timing.recheckPublishing = 300ms;
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "door")), QByteArray("closed"), Limit);
    QVERIFY(m_rig->waitForRounds(3));
    QVERIFY(mqtt->published(topic(2, "door")).isEmpty());
    QVERIFY(!hasConfig(*mqtt, configTopic(1, "binary_sensor", "relay1")));

    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    QVERIFY(m_rig->storeCredentials(coopMac(2)));
    QVERIFY2(
        m_rig->waitForLog("credentials stored for Coop 1 02-52-57-00-00-01 ; signing in", Limit),
        m_rig->log().constData());
    QTRY_VERIFY_WITH_TIMEOUT(mqtt->lastPayload(topic(1, "relay1")).has_value(), Limit);
    QVERIFY(hasConfig(*mqtt, configTopic(1, "binary_sensor", "relay1")));
    QVERIFY(m_rig->waitForLog("publishing Coop 2 02-52-57-00-00-02 at 127.0.0.3 (signing in with "
                              "its stored credentials)",
                              Limit));
    QTRY_VERIFY_WITH_TIMEOUT(mqtt->lastPayload(topic(2, "relay1")).has_value(), Limit);
}

// The last start stands from poll to poll however the up time and the
// clock jitter, moves with a restart, and the up time of earlier versions,
// which came at every poll, leaves Home Assistant.
void TestBridgeLogic::lastStartOnlyWhenItMoves()
{
    QList<ControllerConfig> controllers = BridgeRig::coops(1);
    controllers.first().upTimeAtStart = 100000;
    QVERIFY2(m_rig->open(controllers), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings());
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    const QString oldConfig = configTopic(1, "sensor", "uptime");
    m_rig->brokerKeeps.insert(oldConfig, R"({"name":"Up time","unique_id":"x"})");
    // The time of day runs with the test, each reading off by up to 20 s.
    const QDateTime noon(QDate(2024, 6, 21), QTime(12, 0), QTimeZone::utc());
    struct Clock
    {
        QElapsedTimer running;
        int readings = 0;
    };
    const auto clock = std::make_shared<Clock>();
    clock->running.start();
    m_rig->timing.wallClock = [clock, noon] {
        static constexpr int Jitter[] = {0, 20, -20, 7, -13};
        const int jitter = Jitter[clock->readings++ % std::size(Jitter)];
        return noon.toMSecsSinceEpoch() + clock->running.elapsed() + jitter * 1000;
    };
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    QTRY_VERIFY_WITH_TIMEOUT(mqtt->lastPayload(topic(1, "laststart")).has_value(), Limit);
    const QDateTime first =
        QDateTime::fromString(QString::fromLatin1(last(*mqtt, topic(1, "laststart"))), Qt::ISODate);
    QVERIFY(first.isValid());
    QCOMPARE(first.timeSpec(), Qt::UTC);
    QVERIFY(qAbs(first.secsTo(noon.addSecs(-100000))) <= 25);

    QVERIFY(m_rig->waitForPolls(8));
    QVERIFY(clock->readings >= 8);
    QCOMPARE(mqtt->published(topic(1, "laststart")).size(), 1);
    QVERIFY(mqtt->published(topic(1, "uptime")).isEmpty());
    // Taken away, retained, so that Home Assistant drops the entity.
    QVERIFY(!mqtt->kept.contains(oldConfig));
    QVERIFY(!mqtt->published(oldConfig).isEmpty());
    QVERIFY(mqtt->published(oldConfig).last().payload.isEmpty());
    QVERIFY(mqtt->published(oldConfig).last().retained);
    QVERIFY(hasConfig(*mqtt, configTopic(1, "sensor", "laststart")));

    // Restarted: its up time starts again from nothing.
    m_rig->controller(1).reboot();
    QTRY_COMPARE_WITH_TIMEOUT(mqtt->published(topic(1, "laststart")).size(), 2, Limit);
    const QDateTime restarted =
        QDateTime::fromString(QString::fromLatin1(last(*mqtt, topic(1, "laststart"))), Qt::ISODate);
    // Each of the two readings may be off by 20 s, the other way.
    QVERIFY2(first.secsTo(restarted) > 100000 - 45, qPrintable(restarted.toString(Qt::ISODate)));
    QVERIFY(m_rig->waitForPolls(4));
    QCOMPARE(mqtt->published(topic(1, "laststart")).size(), 2);
    QVERIFY(mqtt->published(topic(1, "uptime")).isEmpty());
}

// With commands allowed, only a controller the bridge signs in to offers
// them: one published by its door only would ignore them. Credentials
// stored later give it its command topic.
void TestBridgeLogic::commandTopicsOnlyWhereSignedIn()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(2)), qPrintable(m_rig->problem()));
    QVERIFY(
        m_rig->writeSettings("allowCommands=true\ncontrollers=" + coopMac(2).toLatin1() + '\n'));
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    m_rig->timing.recheckPublishing = 300ms;
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    const auto door = [mqtt](int coop) {
        return QJsonDocument::fromJson(mqtt->lastPayload(doorConfigTopic(coop)).value_or("{}"))
            .object();
    };
    QTRY_VERIFY_WITH_TIMEOUT(hasConfig(*mqtt, doorConfigTopic(1)), Limit);
    QTRY_VERIFY_WITH_TIMEOUT(hasConfig(*mqtt, doorConfigTopic(2)), Limit);
    QCOMPARE(door(1).value(QStringLiteral("command_topic")).toString(), topic(1, "door/set"));
    QVERIFY(!door(2).contains(QStringLiteral("command_topic")));
    QVERIFY(m_rig->waitForRounds(3));
    QVERIFY(!door(2).contains(QStringLiteral("command_topic")));

    QVERIFY(m_rig->storeCredentials(coopMac(2)));
    QVERIFY2(
        m_rig->waitForLog("credentials stored for Coop 2 02-52-57-00-00-02 ; signing in", Limit),
        m_rig->log().constData());
    QTRY_COMPARE_WITH_TIMEOUT(door(2).value(QStringLiteral("command_topic")).toString(),
                              topic(2, "door/set"), Limit);
    QVERIFY(hasConfig(*mqtt, configTopic(2, "switch", "relay1")));
}

// The settings file changed under a running bridge the way "config set"
// changes it: commands are taken at once, and the configs that follow say
// so; settings that need a restart are named in the log once; a file with a
// problem changes nothing.
void TestBridgeLogic::followsItsSettingsFile()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings());
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    m_rig->timing.settingsReread = 50ms;
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    const auto set = [this](const QList<SettingsChange> &changes) {
        return ::writeSettings(m_rig->settingsPath(), changes).written;
    };
    const auto doorCommands = [mqtt] {
        return QJsonDocument::fromJson(mqtt->lastPayload(doorConfigTopic(1)).value_or("{}"))
            .object()
            .value(QStringLiteral("command_topic"))
            .toString();
    };
    QVERIFY2(waitForSignIn(), m_rig->log().constData());
    QTRY_VERIFY_WITH_TIMEOUT(hasConfig(*mqtt, configTopic(1, "binary_sensor", "relay1")), Limit);
    QCOMPARE(doorCommands(), QString());

    QVERIFY(set({{QStringLiteral("bridge/allowCommands"), QStringLiteral("true")}}));
    QTRY_COMPARE_WITH_TIMEOUT(doorCommands(), topic(1, "door/set"), Limit);
    QVERIFY(hasConfig(*mqtt, configTopic(1, "switch", "relay1")));
    QVERIFY(!hasConfig(*mqtt, configTopic(1, "binary_sensor", "relay1")));
    QVERIFY2(m_rig->log().contains("at once: bridge/allowCommands"), m_rig->log().constData());
    QVERIFY(mqtt->deliver(topic(1, "door/set"), "OPEN"));
    QVERIFY2(m_rig->waitForLog("sent door open"), m_rig->log().constData());

    const QByteArray restart = "the bridge takes these settings only when it is started again: ";
    QVERIFY(set({{QStringLiteral("mqtt/keepAlive"), QStringLiteral("30")},
                 {QStringLiteral("bridge/pollSeconds"), QStringLiteral("9")}}));
    QVERIFY2(m_rig->waitForLog(restart + "mqtt/keepAlive, bridge/pollSeconds.", Limit),
             m_rig->log().constData());
    // Another change: the same settings still wait, and are not named again.
    QVERIFY(set({{QStringLiteral("bridge/allowCommands"), QStringLiteral("false")}}));
    QTRY_COMPARE_WITH_TIMEOUT(doorCommands(), QString(), Limit);
    QVERIFY(hasConfig(*mqtt, configTopic(1, "binary_sensor", "relay1")));
    QCOMPARE(m_rig->logCount(restart), 1);
    // Turned off, its topics are no longer listened to; one that reaches
    // the bridge all the same is dropped.
    QVERIFY(!mqtt->deliver(topic(1, "door/set"), "CLOSE"));
    mqtt->inject(topic(1, "door/set"), "CLOSE");
    QVERIFY(m_rig->waitForPolls(2));
    QCOMPARE(m_rig->logCount("sent door close"), 0);

    // A file with a problem: nothing of it is taken.
    QVERIFY(set({{QStringLiteral("bridge/allowCommands"), QStringLiteral("true")},
                 {QStringLiteral("bridge/maxControllers"), QStringLiteral("0")}}));
    QVERIFY2(
        m_rig->waitForLog("the bridge keeps the settings it runs with until it is fixed", Limit),
        m_rig->log().constData());
    QVERIFY(m_rig->waitForRounds(3));
    QCOMPARE(doorCommands(), QString());
    QCOMPARE(m_rig->logCount(restart), 1);
}

// A bridge that opens no sealed password asks the key store nothing: with no
// choice made yet, a start would have made the key file (no keyring runs
// here) and written the choice to the settings. A sealed broker password
// needs the key before the broker is connected to.
void TestBridgeLogic::keyStoreOnlyForASealedPassword()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    m_rig->keyStore = {};
    QVERIFY(m_rig->writeSettings("controllers=" + coopMac(1).toLatin1() + '\n'));
    const QString keyFile = CredentialsKeyStore::keyFilePath(m_rig->dataFolder());
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "door")), QByteArray("closed"), Limit);
    QVERIFY(m_rig->waitForRounds(5));
    QVERIFY(!QFile::exists(keyFile));
    QCOMPARE(loadSettings(m_rig->settingsPath(), true).keyStore, QString());
    m_rig->stopBridge();

    // The broker password sealed as the client seals it, with the key file.
    SealingKey key = SealingKey::generate();
    QCOMPARE(makePrivateFolder(m_rig->dataFolder()), QString());
    QVERIFY(writePrivateFile(keyFile, key.toByteArray()));
    m_rig->keyStore = "file";
    QVERIFY(
        m_rig->writeSettings({}, "user=coop\npassword=" + sealPassword("Br0ker-pw", key) + '\n'));
    mqtt = startBridge();
    QVERIFY2(mqtt, m_rig->log().constData());
    QCOMPARE(mqtt->options().password, QByteArray("Br0ker-pw"));
}

// With commands allowed, a host that may publish to a command topic sends
// rejected commands as fast as it likes: the log says a few, then how many
// it left out.
void TestBridgeLogic::commandFloodKeepsTheLogShort()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings("allowCommands=true\n"));
    QVERIFY(m_rig->storeCredentials(coopMac(1)));
    m_rig->useManualClock();
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    QVERIFY2(waitForSignIn(), m_rig->log().constData());
    // Only the exact topics of the controller it signs in to.
    QStringList commandTopics;
    for (const QString &pattern : mqtt->subscriptions())
        if (pattern.endsWith(QStringLiteral("/set")))
            commandTopics.append(pattern);
    QCOMPARE(commandTopics, (QStringList{topic(1, "door/set"), topic(1, "relay1/set"),
                                         topic(1, "relay2/set"), topic(1, "led/set")}));

    const int flood = 5000;
    const int shown = m_rig->timing.ignoredNotesPerWindow;
    for (int i = 0; i < flood; ++i)
        QVERIFY(mqtt->deliver(topic(1, "led/set"), "BLINK"));
    // A command that is carried out, taken after all of them.
    QVERIFY(mqtt->deliver(topic(1, "relay1/set"), "ON"));
    QVERIFY2(m_rig->waitForLog("sent relay 1 on"), m_rig->log().right(2000).constData());
    QCOMPARE(m_rig->logCount("ignored a message on roostwick/02-52-57-00-00-01/led/set"), shown);
    // The window ends: the next aging step says what it held back.
    m_rig->advanceClock(m_rig->timing.ignoredNoteWindow);
    const QByteArray summary =
        QByteArray::number(flood - shown) + " more ignored MQTT messages were not logged.";
    QVERIFY2(m_rig->waitForLog(summary), m_rig->log().right(2000).constData());
    QCOMPARE(m_rig->logCount("ignored a message on roostwick/02-52-57-00-00-01/led/set"), shown);
    QVERIFY(!m_rig->controller(1).led());
}

// The first run that keeps the list of published controllers reads the
// retained configs earlier runs left: those within bridge/maxControllers
// are kept (and forgotten later as any other), a listed one is kept
// whatever the bound, the rest leave the broker. Other programs' configs
// stay, and the configs are read only once.
void TestBridgeLogic::firstStartReadsWhatEarlierRunsLeft()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    const QString listed = QStringLiteral("02-52-57-00-01-ff");
    QVERIFY(m_rig->writeSettings(
        "publishAll=true\nmaxControllers=3\ncontrollers=" + listed.toLatin1() + '\n'));
    const auto doorConfig = [](const QString &mac) {
        return QStringLiteral("homeassistant/cover/roostwick_%1/door/config")
            .arg(QString(mac).remove(QLatin1Char('-')).toLower());
    };
    const auto leftover = [](int i) {
        return QStringLiteral("02-52-57-00-01-%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    };
    const int left = 10;
    for (int i = 0; i < left; ++i)
        m_rig->brokerKeeps.insert(doorConfig(leftover(i)), "{\"name\":\"Door\"}");
    m_rig->brokerKeeps.insert(doorConfig(listed), "{\"name\":\"Door\"}");
    const QString other = QStringLiteral("homeassistant/sensor/weather_station/wind/config");
    m_rig->brokerKeeps.insert(other, "{}");
    m_rig->useManualClock();
    m_rig->timing.scanFor = 1000ms;
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    // Coop 1 is published, and takes one place of three.
    QTRY_VERIFY_WITH_TIMEOUT(hasConfig(*mqtt, doorConfigTopic(1)), Limit);
    m_rig->advanceClock(m_rig->timing.scanFor);
    QVERIFY2(m_rig->waitForLog("read the retained configs of earlier runs"),
             m_rig->log().constData());

    int kept = 0;
    for (int i = 0; i < left; ++i)
        kept += mqtt->kept.contains(doorConfig(leftover(i))) ? 1 : 0;
    QCOMPARE(kept, 2);
    QVERIFY(mqtt->kept.contains(doorConfig(listed)));
    QVERIFY(mqtt->kept.contains(other));
    QVERIFY(mqtt->kept.contains(doorConfigTopic(1)));
    QVERIFY(!mqtt->subscriptions().contains(QStringLiteral("homeassistant/+/+/+/config")));

    // The next run knows them from its list: nothing is read again.
    m_rig->brokerKeeps = mqtt->kept;
    m_rig->stopBridge();
    m_rig->clearLog();
    mqtt = startBridge();
    QVERIFY(mqtt);
    QVERIFY(m_rig->waitForRounds(3));
    QVERIFY(!m_rig->log().contains("read the retained configs"));
    QVERIFY(!mqtt->subscriptions().contains(QStringLiteral("homeassistant/+/+/+/config")));
}

void TestBridgeLogic::nightWatchSaysProblems_data()
{
    QTest::addColumn<QString>("fault");
    // The watch's setting that decides when the fault is a problem: first
    // too patient for it, then taken from the file while the bridge runs.
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("patient");
    QTest::addColumn<QString>("strict");
    QTest::addColumn<qint64>("advanceMs");

    QTest::newRow("a door stuck moving")
        << QStringLiteral("stuck") << QStringLiteral("watch/travelSeconds") << QStringLiteral("600")
        << QStringLiteral("1") << qint64(2000);
    QTest::newRow("a controller fallen silent")
        << QStringLiteral("silent") << QStringLiteral("watch/silentMinutes") << QStringLiteral("30")
        << QStringLiteral("1") << qint64(2 * 60 * 1000);
}

// A fault of the simulator's turns the controller's problem sensor on, with
// the reason in its attributes, the farm's summary with it, the state file
// `check` reads and the history; its end turns them back. Coop 1 is listed
// and has no credentials: judged on what discovery shows, on the watch's
// clock alone.
void TestBridgeLogic::nightWatchSaysProblems()
{
    QFETCH(QString, fault);
    QFETCH(QString, setting);
    QFETCH(QString, patient);
    QFETCH(QString, strict);
    QFETCH(qint64, advanceMs);
    const bool stuck = fault == QLatin1String("stuck");

    QList<ControllerConfig> coops = BridgeRig::coops(1);
    coops.first().doorSticks = stuck;
    QVERIFY2(m_rig->open(coops), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings("controllers=" + coopMac(1).toLatin1() + "\n\n[watch]\n" +
                                 setting.section(QLatin1Char('/'), 1).toLatin1() + '=' +
                                 patient.toLatin1() + '\n'));
    // In the night, a closed door is as it should be.
    m_rig->useManualWallClock(QDateTime(QDate(2024, 6, 22), QTime(2, 0), QTimeZone::utc()));
    m_rig->timing.farmZone = QTimeZone::utc();
    m_rig->timing.judgeEvery = 50ms;
    m_rig->timing.watchStateEvery = 100ms;
    m_rig->timing.settingsReread = 50ms;
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    const QString problem = topic(1, "problem");
    const QString needingLook = QStringLiteral("roostwick/bridge/doors_needing_look");
    const QString summary = QStringLiteral("roostwick/bridge/farm_summary");
    const auto reasons = [&] {
        return QJsonDocument::fromJson(last(*mqtt, topic(1, "reasons")))
            .object()
            .value(QStringLiteral("reasons"))
            .toArray();
    };
    const auto state = [] {
        return readWatchState(QStringLiteral("roostwick-bridge"),
                              QCoreApplication::applicationPid());
    };

    QTRY_VERIFY_WITH_TIMEOUT(hasConfig(*mqtt, configTopic(1, "binary_sensor", "problem")), Limit);
    const QJsonObject config =
        QJsonDocument::fromJson(last(*mqtt, configTopic(1, "binary_sensor", "problem"))).object();
    QCOMPARE(config.value(QStringLiteral("device_class")).toString(), QStringLiteral("problem"));
    QCOMPARE(config.value(QStringLiteral("state_topic")).toString(), problem);
    QCOMPARE(config.value(QStringLiteral("json_attributes_topic")).toString(), topic(1, "reasons"));
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, problem), QByteArray("OFF"), Limit);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, summary), QByteArray("The door closed by 02:00"), Limit);
    QCOMPARE(last(*mqtt, needingLook), QByteArray("0"));
    QVERIFY(hasConfig(*mqtt, QStringLiteral("homeassistant/sensor/") + mqtt->options().clientId +
                                 QStringLiteral("/farm_summary/config")));
    QTRY_VERIFY_WITH_TIMEOUT(state().has_value(), Limit);

    if (stuck) {
        m_rig->controller(1).moveDoor(true);
        QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "door")), QByteArray("opening"), Limit);
    } else {
        m_rig->controller(1).setSilent(true);
        QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "availability")), QByteArray("offline"),
                                  Limit);
    }
    m_rig->advanceWallClock(std::chrono::milliseconds(advanceMs));
    // Within the patient setting it is no problem, however often judged;
    // the state file is written again meanwhile, with the watch's time.
    QTRY_COMPARE_WITH_TIMEOUT(
        state().value_or(WatchState()).judgedAt,
        QDateTime(QDate(2024, 6, 22), QTime(2, 0), QTimeZone::utc()).addMSecs(advanceMs), Limit);
    QCOMPARE(last(*mqtt, problem), QByteArray("OFF"));
    QVERIFY(::writeSettings(m_rig->settingsPath(), {{setting, strict}}).written);
    QVERIFY2(m_rig->waitForLog("at once: " + setting.toLatin1(), Limit), m_rig->log().constData());

    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, problem), QByteArray("ON"), Limit);
    QCOMPARE(reasons().size(), 1);
    const QJsonObject reason = reasons().first().toObject();
    QCOMPARE(reason.value(QStringLiteral("kind")).toString(), fault);
    QVERIFY2(reason.value(QStringLiteral("sentence")).toString().contains(QStringLiteral("Coop 1")),
             qPrintable(reason.value(QStringLiteral("sentence")).toString()));
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, needingLook), QByteArray("1"), Limit);
    QCOMPARE(last(*mqtt, summary), QByteArray("1 door needs a look"));
    QTRY_COMPARE_WITH_TIMEOUT(state().value_or(WatchState()).needingLook, 1, Limit);
    const WatchState said = *state();
    QCOMPARE(said.controllers.size(), 1);
    QCOMPARE(said.controllers.first().holding.size(), 1);
    QCOMPARE(judgementKindName(said.controllers.first().holding.first().kind), fault);

    if (stuck)
        m_rig->controller(1).moveDoor(false);
    else
        m_rig->controller(1).setSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, problem), QByteArray("OFF"), Limit);
    QCOMPARE(reasons().size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, needingLook), QByteArray("0"), Limit);
    QTRY_COMPARE_WITH_TIMEOUT(state().value_or(WatchState()).needingLook, 0, Limit);
    // Everything the watch says stays for whoever subscribes later.
    for (const FakeMessage &message : mqtt->published())
        QVERIFY2(message.retained, qPrintable(message.topic));

    // Stopped: the file goes with the bridge; the start and the end stay in
    // the history.
    const QString path =
        watchStatePath(QStringLiteral("roostwick-bridge"), QCoreApplication::applicationPid());
    QVERIFY(QFile::exists(path));
    m_rig->stopBridge();
    QVERIFY(!QFile::exists(path));
    QList<HistoryEvent> events;
    QVERIFY(m_rig->readHistory(coopMac(1), &events));
    QStringList problems;
    for (const HistoryEvent &event : std::as_const(events))
        if (event.kind == HistoryKind::Problem || event.kind == HistoryKind::ProblemEnded)
            problems << QStringLiteral("%1 %2").arg(event.kind == HistoryKind::Problem
                                                        ? QStringLiteral("start")
                                                        : QStringLiteral("end"),
                                                    judgementKindName(JudgementKind(event.value)));
    QCOMPARE(problems,
             (QStringList{QStringLiteral("start ") + fault, QStringLiteral("end ") + fault}));
}

// Home Assistant saying "online" on its status topic has every config
// published again, however often it says so at most once per
// announcedRepublishEvery, and one said too soon is answered when the wait
// is over; anything else there changes nothing.
void TestBridgeLogic::homeAssistantStartRepublishes()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings("controllers=" + coopMac(1).toLatin1() + '\n'));
    m_rig->useManualClock();
    m_rig->timing.announcedRepublishEvery = 10000ms;
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    const QString status = QStringLiteral("homeassistant/status");
    QVERIFY(mqtt->subscriptions().contains(status));
    QTRY_VERIFY_WITH_TIMEOUT(hasConfig(*mqtt, doorConfigTopic(1)), Limit);
    const auto configs = [mqtt] { return mqtt->published(doorConfigTopic(1)).size(); };
    const qsizetype before = configs();

    // Beside the birth message: its will, a retained one of long ago, a
    // payload that merely starts like it, another topic below the status.
    QVERIFY(mqtt->deliver(status, "offline"));
    QVERIFY(mqtt->deliver(status, "online", true));
    QVERIFY(mqtt->deliver(status, "online2"));
    mqtt->inject(status + QStringLiteral("/online"), "online");
    // A flood right after the connection's own publishing: one answer, once
    // the wait is over.
    for (int i = 0; i < 50; ++i)
        QVERIFY(mqtt->deliver(status, "online"));
    QVERIFY(m_rig->waitForRounds(3));
    QCOMPARE(configs(), before);
    m_rig->advanceClock(10000ms);
    QTRY_COMPARE_WITH_TIMEOUT(configs(), before + 1, Limit);
    QVERIFY(m_rig->waitForRounds(3));
    QCOMPARE(configs(), before + 1);

    // Once the wait is over, the next one is answered at once.
    m_rig->advanceClock(10000ms);
    QVERIFY(mqtt->deliver(status, "online"));
    QTRY_COMPARE_WITH_TIMEOUT(configs(), before + 2, Limit);
    QVERIFY(mqtt->lastPayload(QStringLiteral("homeassistant/binary_sensor/") +
                              mqtt->options().clientId + QStringLiteral("/connection/config"))
                .has_value());
    QCOMPARE(m_rig->logCount("Home Assistant started"), 2);
}

// A controller published because it answers (bridge/publishAll) is not
// judged, and has no problem sensor, until somebody vouches for it: here a
// pin, taken while the bridge runs.
void TestBridgeLogic::problemSensorOnlyForTheVouchedFor()
{
    QVERIFY2(m_rig->open(BridgeRig::coops(1)), qPrintable(m_rig->problem()));
    QVERIFY(m_rig->writeSettings("publishAll=true\n"));
    FakeMqtt *mqtt = startBridge();
    QVERIFY(mqtt);
    const QString summary = QStringLiteral("roostwick/bridge/farm_summary");
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "door")), QByteArray("closed"), Limit);
    QVERIFY(m_rig->waitForRounds(3));
    QVERIFY(!hasConfig(*mqtt, configTopic(1, "binary_sensor", "problem")));
    QVERIFY(!mqtt->lastPayload(topic(1, "problem")));
    QCOMPARE(last(*mqtt, summary), QByteArray("No door is watched"));

    QVERIFY2(m_rig->pin(coopMac(1), coopAddress(1)), qPrintable(m_rig->problem()));
    QTRY_VERIFY_WITH_TIMEOUT(hasConfig(*mqtt, configTopic(1, "binary_sensor", "problem")), Limit);
    QTRY_COMPARE_WITH_TIMEOUT(last(*mqtt, topic(1, "problem")), QByteArray("OFF"), Limit);
    QTRY_VERIFY_WITH_TIMEOUT(last(*mqtt, summary) != "No door is watched", Limit);
    QCOMPARE(last(*mqtt, QStringLiteral("roostwick/bridge/doors_needing_look")), QByteArray("0"));
}

QTEST_GUILESS_MAIN(TestBridgeLogic)
#include "tst_bridge_logic.moc"
