// The real roostwick-bridge, run as a program in a temporary home between
// the real simulator and a real Mosquitto broker on loopback, watched by a
// test client of its own on the broker.
#include "link/coop_info.h"
#include "tests/support/cli_harness.h"
#include "tests/support/frames.h"
#include "tests/support/free_port.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_probe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

#include <signal.h>

namespace {

const QString Coop1Mac = QStringLiteral("02-52-57-00-00-01");
const QString Coop2Mac = QStringLiteral("02-52-57-00-00-02");
const QString Coop3Mac = QStringLiteral("02-52-57-00-00-03");
const QString Coop1 = QStringLiteral("127.0.0.2");

QString topic(const QString &mac, const char *value)
{
    return QStringLiteral("roostwick/%1/%2").arg(mac, QString::fromLatin1(value));
}

QString doorConfigTopic(const QString &mac)
{
    QString hex = mac;
    hex.remove(QLatin1Char('-'));
    return QStringLiteral("homeassistant/cover/roostwick_%1/door/config").arg(hex.toLower());
}

const QString BridgeAvailability = QStringLiteral("roostwick/bridge/availability");

// The bridge as a separate program; stopped when this goes.
class BridgeProcess
{
public:
    ~BridgeProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    void start(const QProcessEnvironment &environment, const QString &settings)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(ROOSTWICK_BRIDGE_PATH),
                        {QStringLiteral("--config"), settings});
        m_process.waitForStarted(10000);
    }

    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }
    qsizetype count(const QByteArray &text) { return output().count(text); }
    bool waitForOutput(const QByteArray &text, int timeoutMs = 20000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!output().contains(text)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return output().contains(text);
            QTest::qWait(50);
        }
        return true;
    }
    // The exit code once it ended by itself or after `signal`; -1 when it
    // did not end or crashed.
    int finish(int signal = 0, int timeoutMs = 20000)
    {
        if (signal != 0 && m_process.state() != QProcess::NotRunning)
            ::kill(pid_t(m_process.processId()), signal);
        const QDeadlineTimer deadline(timeoutMs);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(50);
        output();
        if (m_process.state() != QProcess::NotRunning ||
            m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// A second host on the network that answers discovery with Coop 1's MAC and
// a door of its own choosing, from an address of its own, twice a second.
class Impostor
{
public:
    static constexpr char Address[] = "127.0.0.9";

    bool start(quint16 bridgePort, std::uint8_t door)
    {
        if (!m_socket.bind(QHostAddress(QString::fromLatin1(Address)), 0))
            return false;
        const QByteArray reply =
            Wire::discoveryReply("Coop 1", door, QByteArray::fromHex("025257000001"));
        m_claims.setInterval(500);
        QObject::connect(&m_claims, &QTimer::timeout, [this, reply, bridgePort] {
            m_socket.writeDatagram(reply, QHostAddress::LocalHost, bridgePort);
        });
        m_claims.start();
        return true;
    }

private:
    QUdpSocket m_socket;
    QTimer m_claims;
};

// The state word of a topic that is one of `words`.
std::function<bool(const ProbeMessage &)> oneOf(const QByteArrayList &words)
{
    return [words](const ProbeMessage &message) { return words.contains(message.payload); };
}

} // namespace

class TestBridge : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void publishesControllersForHomeAssistant();
    void commandsAreCarriedOutOnceAndNeverRetained();
    void silenceRestartAndDeath();
    void aSecondHostClaimingAMac();
    void tlsWithTheTestAuthority();
    void refusesToStart_data();
    void refusesToStart();

private:
    // The simulator with `controllers`, credentials stored for Coop 1, and
    // the bridge's settings with `extra` lines after [bridge].
    bool prepare(int controllers, const QByteArray &extra, quint16 brokerPort,
                 const QByteArray &mqttExtra = {});
    // Waits until the bridge has signed in to Coop 1 and polled it twice
    // since: a command sent before that has had its chance to act.
    bool waitForPolls(MqttProbe &probe, int polls);

    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<SimProcess> m_sim;
    QString m_settings;
};

void TestBridge::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
}

void TestBridge::cleanup()
{
    m_sim.reset();
    m_home.reset();
}

bool TestBridge::prepare(int controllers, const QByteArray &extra, quint16 brokerPort,
                         const QByteArray &mqttExtra)
{
    m_sim = std::make_unique<SimProcess>();
    if (!m_sim->start(m_home->listenPort(),
                      {QStringLiteral("--controllers"), QString::number(controllers)}))
        return false;
    const QByteArray sections = "\n[mqtt]\nhost=127.0.0.1\nport=" + QByteArray::number(brokerPort) +
                                '\n' + mqttExtra + "\n[bridge]\npollSeconds=1\n" + extra;
    m_settings = m_home->writeSettings(QStringLiteral("bridge.conf"), m_sim->port(), SimKey, "file",
                                       sections);
    return !m_settings.isEmpty() && m_home->storeCredentials(m_settings, Coop1Mac);
}

bool TestBridge::waitForPolls(MqttProbe &probe, int polls)
{
    const QString upTime = topic(Coop1Mac, "uptime");
    if (!probe.waitFor(
            upTime, [](const ProbeMessage &) { return true; }, 30000))
        return false;
    // Up time changes with every poll: each wait is for a newer message.
    for (int i = 0; i < polls; ++i) {
        const QDateTime since = probe.messages(upTime).last().arrived;
        if (!probe.waitFor(
                upTime, [since](const ProbeMessage &m) { return m.arrived > since; }, 15000))
            return false;
    }
    return true;
}

void TestBridge::publishesControllersForHomeAssistant()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // Coop 1 has credentials, Coop 2 is listed, Coop 3 is neither.
    QVERIFY(prepare(3, "controllers=" + Coop2Mac.toLatin1() + '\n', broker.port()));
    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port()), qPrintable(probe.problem()));
    QVERIFY(probe.subscribe(QStringLiteral("#")));

    BridgeProcess bridge;
    bridge.start(m_home->environment(), m_settings);
    QVERIFY(probe.waitFor(BridgeAvailability, "online"));

    // The door of Coop 1 as a cover Home Assistant finds by itself.
    const auto config = probe.waitFor(doorConfigTopic(Coop1Mac),
                                      [](const ProbeMessage &m) { return !m.payload.isEmpty(); });
    QVERIFY2(config, bridge.output().constData());
    const QJsonObject cover = QJsonDocument::fromJson(config->payload).object();
    QCOMPARE(cover.value(QStringLiteral("unique_id")).toString(),
             QStringLiteral("roostwick_025257000001_door"));
    QCOMPARE(cover.value(QStringLiteral("device_class")).toString(), QStringLiteral("door"));
    QCOMPARE(cover.value(QStringLiteral("state_topic")).toString(), topic(Coop1Mac, "door"));
    QVERIFY(!cover.contains(QStringLiteral("command_topic"))); // commands are off
    QCOMPARE(cover.value(QStringLiteral("availability")).toArray().size(), 2);
    const QJsonObject device = cover.value(QStringLiteral("device")).toObject();
    QCOMPARE(device.value(QStringLiteral("name")).toString(), QStringLiteral("Coop 1"));
    QCOMPARE(
        device.value(QStringLiteral("connections")).toArray().first().toArray().last().toString(),
        QStringLiteral("02:52:57:00:00:01"));
    QVERIFY(!device.value(QStringLiteral("via_device")).toString().isEmpty());

    // Signed in to Coop 1: its relays, LED, firmware, door times, up time.
    QVERIFY(probe.waitFor(topic(Coop1Mac, "relay1"), oneOf({"ON", "OFF"})));
    QVERIFY(probe.waitFor(topic(Coop1Mac, "led"), oneOf({"ON", "OFF"})));
    QVERIFY(probe.waitFor(topic(Coop1Mac, "firmware"),
                          [](const ProbeMessage &m) { return !m.payload.isEmpty(); }));
    static const QRegularExpression time(QStringLiteral("^\\d\\d:\\d\\d$"));
    const auto opens = probe.waitFor(topic(Coop1Mac, "opens"), [](const ProbeMessage &m) {
        return time.match(QString::fromLatin1(m.payload)).hasMatch();
    });
    QVERIFY(opens);
    QCOMPARE(probe.lastValue(topic(Coop1Mac, "availability")), QByteArray("online"));
    // Coop 2 only by its door: nothing to sign in with.
    QVERIFY(probe.waitFor(topic(Coop2Mac, "door"), oneOf({"open", "closed"})));
    QVERIFY(!probe.lastValue(topic(Coop2Mac, "relay1")));

    // With commands off, a command changes nothing.
    const QString doorBefore = m_sim->pageValue(Coop1, QStringLiteral("door"));
    QVERIFY(probe.publish(topic(Coop1Mac, "door/set"),
                          doorBefore == QStringLiteral("open") ? "CLOSE" : "OPEN"));
    QVERIFY(waitForPolls(probe, 3));
    QCOMPARE(m_sim->pageValue(Coop1, QStringLiteral("door")), doorBefore);
    // The door topic never said it moved (a repeated word is no movement).
    for (const ProbeMessage &door : probe.messages(topic(Coop1Mac, "door")))
        QCOMPARE(door.payload, doorBefore.toUtf8());

    // Coop 3 is not published at all, however long it answers.
    QVERIFY(probe.messages(topic(Coop3Mac, "door")).isEmpty());
    QVERIFY(probe.messages(doorConfigTopic(Coop3Mac)).isEmpty());

    // What is retained reaches a client that comes later, flagged so.
    MqttProbe later;
    QVERIFY(later.connectTo(broker.port()));
    QVERIFY(later.subscribe(QStringLiteral("homeassistant/#")));
    const auto kept =
        later.waitFor(doorConfigTopic(Coop1Mac), [](const ProbeMessage &m) { return m.retained; });
    QVERIFY(kept);
    // The firmware came after the first config: the device's version.
    QCOMPARE(kept->payload, probe.lastValue(doorConfigTopic(Coop1Mac)));
    QVERIFY(kept->payload.contains("sw_version"));

    // Stopped: it says so itself before it goes.
    QCOMPARE(bridge.finish(SIGTERM), 0);
    QVERIFY(probe.waitFor(BridgeAvailability, "offline"));
}

void TestBridge::commandsAreCarriedOutOnceAndNeverRetained()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QVERIFY(prepare(1, "allowCommands=true\n", broker.port()));
    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port()), qPrintable(probe.problem()));
    QVERIFY(probe.subscribe(QStringLiteral("roostwick/#")));

    // A stale command kept by the broker from before the bridge started.
    const QString doorBefore = m_sim->pageValue(Coop1, QStringLiteral("door"));
    QVERIFY(doorBefore == QStringLiteral("open") || doorBefore == QStringLiteral("closed"));
    const bool open = doorBefore == QStringLiteral("closed");
    const QByteArray wanted = open ? "OPEN" : "CLOSE";
    QVERIFY(probe.publish(topic(Coop1Mac, "door/set"), wanted, true));

    BridgeProcess bridge;
    bridge.start(m_home->environment(), m_settings);
    QVERIFY2(waitForPolls(probe, 3), bridge.output().constData());
    QVERIFY(bridge.output().contains("ignored a retained message"));
    QCOMPARE(m_sim->pageValue(Coop1, QStringLiteral("door")), doorBefore);
    QVERIFY(probe.publish(topic(Coop1Mac, "door/set"), {}, true)); // clears it

    // Delivered twice: carried out once, the door moving shown, then its end.
    QVERIFY(probe.publish(topic(Coop1Mac, "door/set"), wanted));
    QVERIFY(probe.publish(topic(Coop1Mac, "door/set"), wanted));
    QVERIFY2(probe.waitFor(topic(Coop1Mac, "door"), open ? "opening" : "closing"),
             bridge.output().constData());
    QVERIFY(probe.waitFor(topic(Coop1Mac, "door"), open ? "open" : "closed"));
    QCOMPARE(m_sim->pageValue(Coop1, QStringLiteral("door")),
             open ? QStringLiteral("open") : QStringLiteral("closed"));
    const QByteArray sent = open ? "sent door open" : "sent door close";
    QCOMPARE(bridge.count(sent), 1);
    QVERIFY(bridge.output().contains("the same command arrived again"));

    // A relay, and what is not a command of a known controller.
    QVERIFY(probe.publish(topic(Coop1Mac, "relay2/set"), "on"));
    QVERIFY(probe.waitFor(topic(Coop1Mac, "relay2"), "ON"));
    QVERIFY(probe.publish(topic(Coop1Mac, "led/set"), "BLINK"));
    QVERIFY(probe.publish(QStringLiteral("roostwick/02-52-57-00-00-99/door/set"), "OPEN"));
    QVERIFY(bridge.waitForOutput("not a controller this bridge signs in to"));
    QVERIFY(bridge.output().contains("is not ON or OFF"));

    // Each command is in the history, by the bridge.
    QCOMPARE(bridge.finish(SIGTERM), 0);
    const CliRun history =
        m_home->run({QStringLiteral("--config"), m_settings, QStringLiteral("history"), Coop1Mac,
                     QStringLiteral("--json")});
    QVERIFY2(history.exitCode == 0, history.shown().constData());
    int doorCommands = 0;
    for (const QJsonValue &row :
         history.json().object().value(QStringLiteral("events")).toArray()) {
        const QJsonObject event = row.toObject();
        if (event.value(QStringLiteral("kind")).toString() == QStringLiteral("command") &&
            event.value(QStringLiteral("detail")).toString().startsWith(QStringLiteral("door"))) {
            ++doorCommands;
            QCOMPARE(event.value(QStringLiteral("program")).toString(),
                     QStringLiteral("roostwick-bridge"));
        }
    }
    QVERIFY2(doorCommands == 1, history.out.constData());
}

// A host that answers with a controller's MAC gets neither its credentials
// nor its place: not as the first to answer while the controller is silent,
// not while the controller is silent after its pin, and it never stops the
// service to the pinned controller.
void TestBridge::aSecondHostClaimingAMac()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QVERIFY(prepare(1, {}, broker.port()));
    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port()), qPrintable(probe.problem()));
    QVERIFY(probe.subscribe(QStringLiteral("roostwick/#")));
    const QString door = m_sim->pageValue(Coop1, QStringLiteral("door"));
    QVERIFY(door == QStringLiteral("open") || door == QStringLiteral("closed"));
    const bool open = door == QStringLiteral("open");

    // The controller is silent for a moment as the bridge starts, and the
    // other host answers in its name meanwhile, with the other door.
    QVERIFY(m_sim->sendSignal(SIGUSR1));
    Impostor impostor;
    QVERIFY(impostor.start(m_home->listenPort(), open ? DoorClosed : DoorOpen));
    auto first = std::make_unique<BridgeProcess>();
    first->start(m_home->environment(), m_settings);
    QVERIFY2(first->waitForOutput("publishing Coop 1"), first->output().constData());
    QVERIFY(m_sim->sendSignal(SIGUSR2));
    // No first pin while two answer: neither gets the credentials.
    QVERIFY2(first->waitForOutput("Two devices claim to be Coop 1"), first->output().constData());
    QCOMPARE(first->finish(SIGTERM), 0);
    QVERIFY(!first->output().contains("signed in to"));
    const QStringList config{QStringLiteral("--config"), m_settings};
    const CliRun known =
        m_home->run(config + QStringList{QStringLiteral("known"), QStringLiteral("list")});
    QVERIFY2(!known.out.contains(Impostor::Address), known.shown());

    // Pinned at the controller's own address: the other host, answering all
    // along, never stops the bridge polling it.
    QVERIFY(m_home
                ->run(config + QStringList{QStringLiteral("known"), QStringLiteral("accept"),
                                           Coop1Mac, Coop1})
                .exitCode == 0);
    probe.clear();
    BridgeProcess pinned;
    pinned.start(m_home->environment(), m_settings);
    QVERIFY2(waitForPolls(probe, 2), pinned.output().constData());
    QVERIFY(pinned.waitForOutput("also answers from 127.0.0.9"));

    // While only the other host answers, the controller is unavailable and
    // keeps its own door; once it answers again it is back.
    QVERIFY(m_sim->sendSignal(SIGUSR1));
    const QDateTime silent = QDateTime::currentDateTime();
    const auto since = [](const QDateTime &from, const QByteArray &payload) {
        return [from, payload](const ProbeMessage &m) {
            return m.arrived >= from && m.payload == payload;
        };
    };
    QVERIFY2(probe.waitFor(topic(Coop1Mac, "availability"), since(silent, "offline"), 30000),
             pinned.output().constData());
    QVERIFY(m_sim->sendSignal(SIGUSR2));
    const QDateTime back = QDateTime::currentDateTime();
    QVERIFY(probe.waitFor(topic(Coop1Mac, "availability"), since(back, "online"), 30000));
    QVERIFY(waitForPolls(probe, 1));
    for (const ProbeMessage &reported : probe.messages(topic(Coop1Mac, "door")))
        QCOMPARE(reported.payload, door.toUtf8());
    QCOMPARE(pinned.finish(SIGTERM), 0);
    // Credentials go to an address only through its pin, and it never got one.
    QVERIFY(!pinned.output().contains("at 127.0.0.9 ("));
    const CliRun stillKnown =
        m_home->run(config + QStringList{QStringLiteral("known"), QStringLiteral("list")});
    QVERIFY2(stillKnown.out.contains(Coop1.toUtf8()) && !stillKnown.out.contains(Impostor::Address),
             stillKnown.shown());
}

void TestBridge::silenceRestartAndDeath()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QVERIFY(prepare(1, {}, broker.port()));
    auto probe = std::make_unique<MqttProbe>();
    QVERIFY(probe->connectTo(broker.port()));
    QVERIFY(probe->subscribe(QStringLiteral("#")));
    BridgeProcess bridge;
    bridge.start(m_home->environment(), m_settings);
    QVERIFY(probe->waitFor(topic(Coop1Mac, "availability"), "online"));

    // A controller that falls silent becomes unavailable; back, available.
    QVERIFY(m_sim->sendSignal(SIGUSR1));
    QVERIFY(probe->waitFor(topic(Coop1Mac, "availability"), "offline", 30000));
    QVERIFY(m_sim->sendSignal(SIGUSR2));
    probe->clear();
    QVERIFY(probe->waitFor(topic(Coop1Mac, "availability"), "online", 30000));

    // The broker restarted without what it kept: everything comes again.
    broker.restart();
    probe = std::make_unique<MqttProbe>();
    QVERIFY(probe->connectTo(broker.port(), {}));
    QVERIFY(probe->subscribe(QStringLiteral("#")));
    QVERIFY2(probe->waitFor(
                 doorConfigTopic(Coop1Mac),
                 [](const ProbeMessage &m) { return !m.payload.isEmpty(); }, 60000),
             bridge.output().constData());
    QVERIFY(probe->waitFor(BridgeAvailability, "online"));
    QVERIFY(probe->waitFor(topic(Coop1Mac, "door"), oneOf({"open", "closed"})));

    // Killed: the broker says so with the bridge's last will.
    QCOMPARE(bridge.finish(SIGKILL), -1);
    QVERIFY(probe->waitFor(BridgeAvailability, "offline", 30000));
}

void TestBridge::tlsWithTheTestAuthority()
{
    BrokerOptions options;
    options.tls = true;
    MosquittoBroker broker(options);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QVERIFY(prepare(1, {}, broker.port(), "tls=true\ncaFile=" + broker.caFile().toUtf8() + '\n'));
    // The certificate names localhost.
    QFile file(m_settings);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    text.replace("host=127.0.0.1", "host=localhost");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();

    ProbeOptions probeOptions;
    probeOptions.tls = true;
    probeOptions.caFile = broker.caFile();
    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port(), probeOptions), qPrintable(probe.problem()));
    QVERIFY(probe.subscribe(QStringLiteral("roostwick/#")));
    BridgeProcess bridge;
    bridge.start(m_home->environment(), m_settings);
    QVERIFY2(probe.waitFor(topic(Coop1Mac, "relay1"), oneOf({"ON", "OFF"}), 30000),
             bridge.output().constData());
    // On loopback, TLS or not, nothing is said about the clear.
    QVERIFY(!bridge.output().contains("in the clear"));
    QCOMPARE(bridge.finish(SIGTERM), 0);
}

void TestBridge::refusesToStart_data()
{
    QTest::addColumn<QByteArray>("bridgeLines");
    QTest::addColumn<QByteArray>("mqttLines");
    QTest::addColumn<bool>("holdPort");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("said");

    // The holder, this test, is named by its process.
    QTest::newRow("listen port held")
        << QByteArray() << QByteArray() << true << 1
        << "(process " + QByteArray::number(QCoreApplication::applicationPid()) + "); stop it.";
    QTest::newRow("invalid topic prefix") << QByteArray() << QByteArray("topicPrefix=farm/+\n")
                                          << false << 3 << QByteArray("wildcard");
    QTest::newRow("poll interval out of range") << QByteArray("pollSeconds=0\n") << QByteArray()
                                                << false << 3 << QByteArray("bridge/pollSeconds");
    QTest::newRow("password refused")
        << QByteArray() << QByteArray("user=coop\npasswordFile=@PASSWORD@\n") << false << 1
        << QByteArray("refused");
}

void TestBridge::refusesToStart()
{
    QFETCH(QByteArray, bridgeLines);
    QFETCH(QByteArray, mqttLines);
    QFETCH(bool, holdPort);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, said);

    BrokerOptions options;
    options.user = QStringLiteral("coop");
    options.password = "right-password";
    MosquittoBroker broker(options);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    const QString passwordFile = m_home->path() + QStringLiteral("/broker-password");
    QFile password(passwordFile);
    QVERIFY(password.open(QIODevice::WriteOnly));
    password.write("wrong-password\n");
    password.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    password.close();
    mqttLines.replace("@PASSWORD@", passwordFile.toUtf8());
    QVERIFY(prepare(1, bridgeLines, broker.port(), mqttLines));

    QUdpSocket holder;
    if (holdPort)
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, m_home->listenPort()));
    BridgeProcess bridge;
    bridge.start(m_home->environment(), m_settings);
    QCOMPARE(bridge.finish(0, 30000), exitCode);
    const QByteArray output = bridge.output();
    QVERIFY2(output.contains(said), output.constData());
    QVERIFY(!output.contains("wrong-password"));
}

QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
