// The real roostwick-bridge, run as a program in a temporary home between
// the real simulator and a real Mosquitto broker on loopback, watched by a
// test client of its own on the broker: what only a program shows (exit
// codes, signals, the runtime file, the broker's last will), and the
// program's own broker client in the bridge. The bridge's logic is
// tst_bridge_logic's.
#include "sim/simulated_controller.h"
#include "tests/bridge/bridge_rig.h"
#include "tests/support/cli_harness.h"
#include "tests/support/frames.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_probe.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTest>
#include <QTimeZone>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <memory>

#include <signal.h>

namespace {

const QString Coop1Mac = QStringLiteral("02-52-57-00-00-01");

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
        run(environment, {QStringLiteral("--config"), settings});
    }
    void run(const QProcessEnvironment &environment, const QStringList &arguments)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(ROOSTWICK_BRIDGE_PATH), arguments);
        m_process.waitForStarted(10000);
    }

    qint64 processId() const { return m_process.processId(); }
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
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

    void runsAsAProgram();
    void brokerRestartAndDeath();
    void tlsWithTheTestAuthority();
    void nightWatchOnTheBroker();
    void inventedControllersLeaveTheBroker();
    void availabilityOnALossyNetwork();
    void refusesToStart_data();
    void refusesToStart();
    void helpNamesNoPath_data();
    void helpNamesNoPath();

private:
    // The simulator with `controllers` and the bridge's settings with
    // `extra` lines after [bridge].
    bool prepare(int controllers, const QByteArray &extra, quint16 brokerPort,
                 const QByteArray &mqttExtra = {});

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
    return !m_settings.isEmpty();
}

// Started, it names itself in the runtime folder, says its watch's state
// there and publishes to the broker, retained; on SIGTERM it says offline
// itself, removes both files and exits with 0.
void TestBridge::runsAsAProgram()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QVERIFY(prepare(1, "controllers=" + Coop1Mac.toLatin1() + '\n', broker.port()));
    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port()), qPrintable(probe.problem()));
    QVERIFY(probe.subscribe(QStringLiteral("#")));

    BridgeProcess bridge;
    bridge.start(m_home->environment(), m_settings);
    QVERIFY(probe.waitFor(BridgeAvailability, "online"));
    QVERIFY2(probe.waitFor(topic(Coop1Mac, "door"), oneOf({"open", "closed"})),
             bridge.output().constData());

    // Its runtime file, with its process and its ports.
    const QString runtimeFile =
        m_home->path() + QStringLiteral("/roostwick/roostwick-bridge-%1").arg(bridge.processId());
    QFile named(runtimeFile);
    QVERIFY2(named.open(QIODevice::ReadOnly), qPrintable(runtimeFile));
    const QByteArray runtime = named.readAll();
    named.close();
    QVERIFY2(runtime.contains("program=roostwick-bridge\n"), runtime.constData());
    QVERIFY(runtime.contains("pid=" + QByteArray::number(bridge.processId()) + '\n'));
    QVERIFY(runtime.contains("listenPort=" + QByteArray::number(m_home->listenPort()) + '\n'));
    QVERIFY(runtime.contains("sendPort=" + QByteArray::number(m_sim->port()) + '\n'));
    // Its watch, as `check` on this machine reads it.
    const QString watchFile =
        m_home->path() +
        QStringLiteral("/roostwick/watch-roostwick-bridge-%1.json").arg(bridge.processId());
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(watchFile), qPrintable(watchFile), 15000);

    // What is retained reaches a client that comes later, flagged so.
    MqttProbe later;
    QVERIFY(later.connectTo(broker.port()));
    QVERIFY(later.subscribe(QStringLiteral("homeassistant/#")));
    const auto kept =
        later.waitFor(doorConfigTopic(Coop1Mac), [](const ProbeMessage &m) { return m.retained; });
    QVERIFY(kept);
    QCOMPARE(kept->payload, probe.lastValue(doorConfigTopic(Coop1Mac)));

    // Stopped: it says so itself before it goes.
    QCOMPARE(bridge.finish(SIGTERM), 0);
    QVERIFY(probe.waitFor(BridgeAvailability, "offline"));
    QVERIFY(!QFile::exists(runtimeFile));
    QVERIFY(!QFile::exists(watchFile));
}

void TestBridge::brokerRestartAndDeath()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QVERIFY(prepare(1, "controllers=" + Coop1Mac.toLatin1() + '\n', broker.port()));
    auto probe = std::make_unique<MqttProbe>();
    QVERIFY(probe->connectTo(broker.port()));
    QVERIFY(probe->subscribe(QStringLiteral("#")));
    BridgeProcess bridge;
    bridge.start(m_home->environment(), m_settings);
    QVERIFY(probe->waitFor(topic(Coop1Mac, "availability"), "online"));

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

// The bridge in this program with the program's own broker client, to a
// broker that speaks TLS only, with a certificate of the test's own
// authority.
void TestBridge::tlsWithTheTestAuthority()
{
    BrokerOptions options;
    options.tls = true;
    MosquittoBroker broker(options);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    BridgeRig rig;
    QVERIFY2(rig.open(BridgeRig::coops(1)), qPrintable(rig.problem()));
    // The certificate names localhost.
    QVERIFY(rig.writeSettings({}, "tls=true\ncaFile=" + broker.caFile().toUtf8() + '\n',
                              broker.port(), "localhost"));
    QVERIFY(rig.storeCredentials(coopMac(1)));
    rig.fakeBroker = false;

    ProbeOptions probeOptions;
    probeOptions.tls = true;
    probeOptions.caFile = broker.caFile();
    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port(), probeOptions), qPrintable(probe.problem()));
    QVERIFY(probe.subscribe(QStringLiteral("roostwick/#")));
    rig.startBridge();
    QVERIFY2(probe.waitFor(topic(Coop1Mac, "relay1"), oneOf({"ON", "OFF"}), 30000),
             rig.log().constData());
    // On loopback, TLS or not, nothing is said about the clear.
    QVERIFY(!rig.log().contains("in the clear"));
    rig.stopBridge();
    QCOMPARE(rig.exit(), BridgeExit::Stopped);
    QVERIFY(probe.waitFor(BridgeAvailability, "offline"));
}
// The bridge in this program with the program's own broker client: a door
// that sticks turns its problem sensor on, with the reason, as Home
// Assistant would read it from a real broker, and off when it moves again;
// Home Assistant's start has the configs published again.
void TestBridge::nightWatchOnTheBroker()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    BridgeRig rig;
    QList<ControllerConfig> coops = BridgeRig::coops(1);
    coops.first().doorSticks = true;
    QVERIFY2(rig.open(coops), qPrintable(rig.problem()));
    QVERIFY(
        rig.writeSettings("controllers=" + Coop1Mac.toLatin1() + "\n\n[watch]\ntravelSeconds=1\n",
                          {}, broker.port()));
    rig.fakeBroker = false;
    rig.useManualWallClock(QDateTime(QDate(2024, 6, 22), QTime(2, 0), QTimeZone::utc()));
    rig.timing.judgeEvery = std::chrono::milliseconds(50);
    rig.timing.announcedRepublishEvery = std::chrono::milliseconds(0);

    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port()), qPrintable(probe.problem()));
    QVERIFY(probe.subscribe(QStringLiteral("roostwick/#")));
    QVERIFY(probe.subscribe(QStringLiteral("homeassistant/#")));
    rig.startBridge();
    const QString problem = topic(Coop1Mac, "problem");
    const QString problemConfig =
        QStringLiteral("homeassistant/binary_sensor/roostwick_025257000001/problem/config");
    QVERIFY2(probe.waitFor(problem, "OFF", 30000), rig.log().constData());
    const QJsonObject config =
        QJsonDocument::fromJson(probe.lastValue(problemConfig).value_or("{}")).object();
    QCOMPARE(config.value(QStringLiteral("device_class")).toString(), QStringLiteral("problem"));
    const QString attributes = config.value(QStringLiteral("json_attributes_topic")).toString();
    QCOMPARE(attributes, topic(Coop1Mac, "reasons"));

    probe.clear();
    rig.controller(1).moveDoor(true);
    QVERIFY2(probe.waitFor(topic(Coop1Mac, "door"), "opening"), rig.log().constData());
    rig.advanceWallClock(std::chrono::seconds(2));
    const std::optional<ProbeMessage> on = probe.waitFor(problem, "ON");
    QVERIFY2(on, rig.log().constData());
    const QJsonArray reasons = QJsonDocument::fromJson(probe.lastValue(attributes).value_or("{}"))
                                   .object()
                                   .value(QStringLiteral("reasons"))
                                   .toArray();
    QCOMPARE(reasons.size(), 1);
    QCOMPARE(reasons.first().toObject().value(QStringLiteral("kind")).toString(),
             QStringLiteral("stuck"));
    QVERIFY(probe.waitFor(QStringLiteral("roostwick/bridge/doors_needing_look"), "1"));
    QVERIFY(probe.waitFor(QStringLiteral("roostwick/bridge/farm_summary"), "1 door needs a look"));

    // Home Assistant starts: every config comes again.
    probe.clear();
    QVERIFY(probe.publish(QStringLiteral("homeassistant/status"), "online"));
    QVERIFY2(probe.waitFor(problemConfig,
                           [](const ProbeMessage &message) { return !message.payload.isEmpty(); }),
             rig.log().constData());

    probe.clear();
    rig.controller(1).moveDoor(false);
    QVERIFY2(probe.waitFor(problem, "OFF"), rig.log().constData());
    QVERIFY(probe.waitFor(QStringLiteral("roostwick/bridge/doors_needing_look"), "0"));
    rig.stopBridge();
    QCOMPARE(rig.exit(), BridgeExit::Stopped);

    // A client that comes later finds the sensor as it was left.
    MqttProbe later;
    QVERIFY(later.connectTo(broker.port()));
    QVERIFY(later.subscribe(problem));
    const std::optional<ProbeMessage> kept = later.waitFor(problem, "OFF");
    QVERIFY(kept);
    QVERIFY(kept->retained);
}

namespace {

// Hosts of the test's own that answer as controllers nobody vouched for,
// each from an address and with a MAC of its own, every `every` again (a
// datagram the bridge's socket had no room for comes again).
class InventedControllers
{
public:
    InventedControllers(int run, int count, quint16 bridgePort) : m_bridgePort(bridgePort)
    {
        for (int i = 0; i < count; ++i) {
            auto socket = std::make_unique<QUdpSocket>();
            const QString address =
                QStringLiteral("127.%1.%2.%3").arg(10 + run).arg(1 + i / 200).arg(1 + i % 200);
            if (!socket->bind(QHostAddress(address), 0))
                continue;
            const QByteArray mac = QByteArray::fromHex("0252") + char(0x60 + run) + char(0) +
                                   char(i / 256) + char(i % 256);
            m_hosts.push_back({std::move(socket), Wire::discoveryReply("Phantom", 0, mac)});
        }
        QObject::connect(&m_again, &QTimer::timeout, [this] { send(); });
        m_again.start(100);
        send();
    }
    qsizetype size() const { return qsizetype(m_hosts.size()); }

private:
    void send()
    {
        for (const Host &host : m_hosts)
            host.socket->writeDatagram(host.reply, QHostAddress::LocalHost, m_bridgePort);
    }
    struct Host
    {
        std::unique_ptr<QUdpSocket> socket;
        QByteArray reply;
    };
    std::vector<Host> m_hosts;
    QTimer m_again;
    quint16 m_bridgePort;
};

// The controllers whose door config the broker keeps, by MAC as the node id
// spells it ("025260000001").
QSet<QString> keptDevices(quint16 port)
{
    MqttProbe probe;
    if (!probe.connectTo(port) || !probe.subscribe(QStringLiteral("homeassistant/#")))
        return {};
    // What the broker keeps comes before anything published after the
    // subscription.
    const QString marker = QStringLiteral("homeassistant/test/marker");
    probe.publish(marker, "end");
    probe.waitFor(marker, "end");
    QSet<QString> devices;
    for (const ProbeMessage &message : probe.messages()) {
        const QStringList levels = message.topic.split(u'/');
        if (message.retained && !message.payload.isEmpty() && levels.size() == 5 &&
            levels.at(3) == QLatin1String("door") && levels.at(2).startsWith(u"roostwick_"))
            devices.insert(levels.at(2).mid(10));
    }
    return devices;
}

} // namespace

// Three runs of the bridge with publishAll, each hearing hundreds of MACs a
// host invented, leave at most bridge/maxControllers devices on the broker;
// a run after bridge/forgetDays takes them off, and the one an
// administrator listed stays.
void TestBridge::inventedControllersLeaveTheBroker()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    BridgeRig rig;
    QVERIFY2(rig.open(BridgeRig::coops(1)), qPrintable(rig.problem()));
    const int most = 40;
    QVERIFY(rig.writeSettings(
        "publishAll=true\nforgetDays=7\nmaxControllers=" + QByteArray::number(most) +
            "\ncontrollers=" + coopMac(1).toLatin1() + '\n',
        {}, broker.port()));
    rig.fakeBroker = false;
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    qint64 today = start;
    rig.timing.calendar = [&today] { return today; };
    const QString listed = coopMac(1).remove(u'-').toLower();

    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port()), qPrintable(probe.problem()));
    QVERIFY(probe.subscribe(QStringLiteral("roostwick/#")));
    for (int run = 0; run < 3; ++run) {
        probe.clear();
        rig.startBridge();
        QVERIFY(probe.waitFor(BridgeAvailability, "online"));
        InventedControllers invented(run, 300, rig.listenPort());
        QCOMPARE(invented.size(), 300);
        QVERIFY2(probe.waitFor(topic(coopMac(1), "door"), "closed"), rig.log().constData());
        // Every invented one answered several times since.
        QVERIFY(rig.waitForRounds(3));
        rig.stopBridge();
        QCOMPARE(rig.exit(), BridgeExit::Stopped);
        const QSet<QString> devices = keptDevices(broker.port());
        QVERIFY2(devices.contains(listed), qPrintable(QString::number(run)));
        QVERIFY2(devices.size() <= most,
                 qPrintable(QStringLiteral("run %1: %2 devices").arg(run).arg(devices.size())));
        if (run == 0)
            QCOMPARE(devices.size(), most);
    }

    // Eight days on, none of them answers: they go, the listed one stays.
    today = start + 8LL * 24 * 3600 * 1000;
    probe.clear();
    rig.startBridge();
    QVERIFY(probe.waitFor(BridgeAvailability, "online"));
    QVERIFY2(rig.waitForLog("controllers nobody vouched for off the broker"),
             rig.log().constData());
    QVERIFY(probe.waitFor(topic(coopMac(1), "door"), "closed"));
    rig.stopBridge();
    QCOMPARE(keptDevices(broker.port()), QSet<QString>{listed});
}

// On the broker, with 30 % of the replies lost: the controllers that keep
// answering are never offline there; one that stops is, after its allowed
// silence.
void TestBridge::availabilityOnALossyNetwork()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    BridgeRig rig;
    rig.dropShare = 0.3;
    rig.timing.cycle = std::chrono::milliseconds(50);
    // Fifteen rounds at least: all of them lost is beyond chance.
    rig.timing.offlineAfter = std::chrono::milliseconds(1500);
    QVERIFY2(rig.open(BridgeRig::coops(3)), qPrintable(rig.problem()));
    QVERIFY(rig.writeSettings("controllers=" + coopMac(2).toLatin1() + ',' + coopMac(3).toLatin1() +
                                  '\n',
                              {}, broker.port()));
    QVERIFY2(rig.storeCredentials(coopMac(1)), qPrintable(rig.problem()));
    rig.fakeBroker = false;

    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port()), qPrintable(probe.problem()));
    QVERIFY(probe.subscribe(QStringLiteral("roostwick/+/availability")));
    rig.startBridge();
    for (int coop = 1; coop <= 3; ++coop)
        QVERIFY2(probe.waitFor(topic(coopMac(coop), "availability"), "online"),
                 rig.log().constData());
    QVERIFY(rig.waitForRounds(100, 60000));
    const auto saidOffline = [&probe](int coop) {
        const QList<ProbeMessage> messages = probe.messages(topic(coopMac(coop), "availability"));
        return std::any_of(messages.cbegin(), messages.cend(), [](const ProbeMessage &message) {
            return message.payload == "offline";
        });
    };
    for (int coop = 1; coop <= 3; ++coop)
        QVERIFY2(!saidOffline(coop), rig.log().constData());

    rig.controller(3).setSilent(true);
    QVERIFY2(probe.waitFor(topic(coopMac(3), "availability"), "offline"), rig.log().constData());
    QVERIFY(!saidOffline(1));
    QVERIFY(!saidOffline(2));
    rig.stopBridge();
    QCOMPARE(rig.exit(), BridgeExit::Stopped);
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

void TestBridge::helpNamesNoPath_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0;
    QTest::newRow("-h, with a settings file that does not exist")
        << QStringList{QStringLiteral("-h"), QStringLiteral("--config"),
                       QStringLiteral("/nonexistent/bridge.conf")}
        << 0;
    // Not an option of the bridge: a usage error, never a run.
    QTest::newRow("--help-all") << QStringList{QStringLiteral("--help-all")} << 3;
}

// The help names the program, never the folder it was built or installed
// in, and it starts nothing.
void TestBridge::helpNamesNoPath()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);

    BridgeProcess bridge;
    bridge.run(m_home->environment(), arguments);
    QCOMPARE(bridge.finish(0, 30000), exitCode);
    const QByteArray output = bridge.output();
    const QByteArray program(ROOSTWICK_BRIDGE_PATH);
    const QByteArray folder = program.left(program.lastIndexOf('/'));
    QVERIFY2(!output.contains(folder), output.constData());
    QVERIFY2(!output.contains(".cpp"), output.constData());
    if (exitCode == 0) {
        QVERIFY2(output.startsWith("Usage: roostwick-bridge [options]\n"), output.constData());
        QVERIFY(output.contains("--config <FILE>"));
        QVERIFY(!output.contains("does not exist"));
    } else {
        QVERIFY2(output.contains("help-all"), output.constData());
        QVERIFY(output.contains("roostwick-bridge --help shows the usage"));
    }
}

QTEST_GUILESS_MAIN(TestBridge)
#include "tst_bridge.moc"
