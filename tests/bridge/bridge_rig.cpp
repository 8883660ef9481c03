/*
 * Lets a test run a real Bridge against a simulator on loopback, with a temporary home, a settings
 * file and a captured log. open comes first, because the settings need the simulator's port;
 * writeSettings follows, then storeCredentials and pin where wanted, and startBridge last. The
 * steps that can fail return false and leave the reason in m_problem. The waiting methods run the
 * event loop until the log or the list of handled requests shows what is wanted.
 */
#include "tests/bridge/bridge_rig.h"

#include "core/history/history_store.h"
#include "core/settings/settings.h"
#include "core/system/data_folder.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/known_controllers.h"
#include "sim/simulated_controller.h"
#include "sim/simulator.h"
#include "tests/support/free_port.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QTest>

#include <mutex>

using namespace std::chrono_literals;

namespace {

// What the roostwick categories log, from any thread.
std::mutex logMutex;
QByteArray logged;
QtMessageHandler previousHandler = nullptr;

// Messages can come from several threads, so the append is locked. The lock is released before the
// previous handler runs, so that handler may take its time or log without blocking on it.
void keepMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QByteArray category(context.category ? context.category : "");
    if (category.startsWith("roostwick.")) {
        const std::lock_guard lock(logMutex);
        logged += category + ": " + message.toUtf8() + '\n';
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// Returns a copy made under the lock, so the caller can search it while other threads go on
// logging.
QByteArray loggedSoFar()
{
    const std::lock_guard lock(logMutex);
    return logged;
}

bool writePrivateFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

QString coopMac(int number)
{
    // The number is written as two hexadecimal digits, so 10 ends in 0A. The digits come out in
    // lower case, hence toUpper.
    return QStringLiteral("02-52-57-00-00-%1").arg(number, 2, 16, QLatin1Char('0')).toUpper();
}

QString coopAddress(int number)
{
    return QStringLiteral("127.0.0.%1").arg(number + 1);
}

BridgeRig::BridgeRig()
{
    // Short enough that a test runs in moments, long enough that a loaded
    // machine keeps up: five silent rounds make a controller unavailable.
    timing.cycle = 100ms;
    timing.offlineAfter = 500ms;
    timing.pollInterval = 200ms;
    timing.courtesy = 50ms;
    timing.signInWait = 500ms;
    timing.retryAfterRefusal = 300ms;
    timing.reconnectLeast = 100ms;
    timing.reconnectMost = 200ms;
    // The retained configs of earlier runs are read until the first aging
    // step after the connection: a broker in memory hands them over at once.
    timing.scanFor = 0ms;
    {
        const std::lock_guard lock(logMutex);
        logged.clear();
    }
    // There is one previousHandler for the whole process, so rigs must not overlap: a second one
    // would save keepMessage as its own predecessor, and each message would then call itself
    // without end.
    previousHandler = qInstallMessageHandler(keepMessage);
    // As the program logs: what changes, not every step.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\nroostwick.*.info=true"));
}

BridgeRig::~BridgeRig()
{
    // The bridge goes while the simulator still stands, and both go before the handler is put
    // back, so what they log on the way down is kept. Resetting here also lets a fake broker's
    // destroyed signal clear m_mqtt while the rig's members still exist.
    m_bridge.reset();
    m_simulator.reset();
    qInstallMessageHandler(previousHandler);
    previousHandler = nullptr;
}

QList<ControllerConfig> BridgeRig::coops(int count)
{
    QList<ControllerConfig> list;
    for (int number = 1; number <= count; ++number) {
        ControllerConfig controller = defaultController(number);
        controller.address = QHostAddress(coopAddress(number));
        controller.password = RigPassword;
        list.append(controller);
    }
    return list;
}

bool BridgeRig::fail(const QString &why)
{
    m_problem = why;
    return false;
}

bool BridgeRig::open(QList<ControllerConfig> controllers)
{
    m_home = std::make_unique<TemporaryHome>();
    // Chosen before the simulator or the bridge exists, because both need it: the simulator
    // replies to this port and the settings tell the bridge to listen on it.
    m_listenPort = freeUdpPort();
    if (!m_home->isValid() || m_listenPort == 0)
        return fail(QStringLiteral("no home or no free port"));
    // Put in use before the data folder is looked up, so the lookup happens with the temporary
    // home in effect.
    m_home->use();
    m_dataFolder = dataFolderLocation();

    SimulatorConfig config;
    config.sharedKey = RigKey;
    // The system picks the request port; writeSettings reads it back from the simulator, so it can
    // only be called after open has succeeded.
    config.listenPort = 0;
    config.replyPort = m_listenPort;
    config.statusPages = false;
    // A fixed date and zone keep the schedule independent of when and where the test runs.
    config.place.date = QDate(2024, 6, 21);
    config.place.zone = QTimeZone::utc();
    config.doorTravel = 300ms;
    config.rebootTime = 300ms;
    config.dropShare = dropShare;
    config.controllers = std::move(controllers);
    m_simulator = std::make_unique<Simulator>(config);
    // Connected before start, so no request goes unrecorded. Requests that got no answer are
    // recorded too, marked as not answered.
    QObject::connect(m_simulator.get(), &Simulator::requestHandled,
                     [this](const QHostAddress &controller, quint8 code, Simulator::Outcome outcome,
                            const QHostAddress &) {
                         m_handled.append({controller, code,
                                           outcome == Simulator::Outcome::Answered ||
                                               outcome == Simulator::Outcome::CarriedOut});
                     });
    QString error;
    if (!m_simulator->start(&error))
        return fail(error);
    return true;
}

SimulatedController &BridgeRig::controller(int number)
{
    // Counts from 1 in the order given to open. The number agrees with coopAddress as long as that
    // list came unchanged from coops.
    return *m_simulator->controllers().at(number - 1);
}

QString BridgeRig::settingsPath() const
{
    return m_home->filePath(QStringLiteral("bridge.conf"));
}

bool BridgeRig::writeSettings(const QByteArray &bridgeLines, const QByteArray &mqttLines,
                              quint16 brokerPort, const QByteArray &brokerHost)
{
    // mqttLines end up in the mqtt section after the port, and bridgeLines in the bridge section
    // at the end. Neither needs a closing newline.
    const QByteArray contents = "[link]\nsharedKey=\"" + QByteArray(RigKey) +
                                "\"\ndiscoveryAddress=127.255.255.255\ncontrollerPort=" +
                                QByteArray::number(m_simulator->listenPort()) +
                                "\nlistenPort=" + QByteArray::number(m_listenPort) +
                                "\n\n[credentials]\nkeyStore=" + keyStore +
                                "\n\n[mqtt]\nhost=" + brokerHost +
                                "\nport=" + QByteArray::number(brokerPort) + '\n' + mqttLines +
                                "\n[bridge]\n" + bridgeLines;
    return writePrivateFile(settingsPath(), contents) ||
           fail(QStringLiteral("cannot write ") + settingsPath());
}

bool BridgeRig::storeCredentials(const QString &mac, const QByteArray &password)
{
    if (const QString problem = makePrivateFolder(m_dataFolder); !problem.isEmpty())
        return fail(problem);
    // The key store is set up from the settings file, so writeSettings has to come before this.
    const AppSettings settings = loadSettings(settingsPath(), true);
    CredentialsKeyStore keys(CredentialsKeyStore::Options::fromSettings(settings, m_dataFolder));
    keys.start();
    if (keys.state() != CredentialsKeyStore::State::Ready)
        return fail(keys.problem());
    QString problem;
    const SaveStatus saved =
        SaveCoopCredentials(CredentialsFilePath(m_dataFolder, mac), QStringLiteral("admin"),
                            QString::fromUtf8(password), keys, &problem);
    return saved == SaveStatus::Saved || fail(QStringLiteral("not saved: ") + problem);
}

bool BridgeRig::pin(const QString &mac, const QString &address)
{
    if (const QString problem = makePrivateFolder(m_dataFolder); !problem.isEmpty())
        return fail(problem);
    KnownControllers known(m_dataFolder);
    if (!known.reload() ||
        !known.accept(mac.toLatin1(), address.toLatin1(), QDateTime::currentDateTimeUtc()))
        return fail(known.problem());
    return true;
}

// An empty list means that the MAC has no entry or that the store could not be read.
QList<QByteArray> BridgeRig::pinnedAddresses(const QString &mac)
{
    KnownControllers known(m_dataFolder);
    QList<QByteArray> addresses;
    if (!known.reload())
        return addresses;
    for (const KnownController &entry : known.entries())
        if (entry.mac == mac.toLatin1())
            addresses.append(entry.address);
    return addresses;
}

// Call this before startBridge, which hands the timing over. The clock then stands still until
// advanceClock moves it, so time limits measured on it pass only when the test says so.
void BridgeRig::useManualClock()
{
    timing.clock = [this] { return m_clockMs; };
}

void BridgeRig::advanceClock(std::chrono::milliseconds by)
{
    m_clockMs += by.count();
}

void BridgeRig::useManualWallClock(const QDateTime &at)
{
    m_wallClockMs = at.toMSecsSinceEpoch();
    timing.wallClock = [this] { return m_wallClockMs; };
}

void BridgeRig::advanceWallClock(std::chrono::milliseconds by)
{
    m_wallClockMs += by.count();
}

void BridgeRig::startBridge()
{
    // Forgets how an earlier run ended, so an exit seen after this belongs to the new bridge.
    m_exit.reset();
    m_exitWhy.clear();
    Bridge::MqttFactory factory;
    // Without a fake broker the factory stays an empty function, and that is what the bridge
    // receives.
    if (fakeBroker)
        factory = [this](MqttOptions options) {
            auto fake = std::make_unique<FakeMqtt>(std::move(options));
            fake->kept = brokerKeeps;
            // The bridge owns the fake and the rig only borrows it; the destroyed signal clears
            // the pointer so that it does not dangle.
            m_mqtt = fake.get();
            QObject::connect(fake.get(), &QObject::destroyed, [this] { m_mqtt = nullptr; });
            return fake;
        };
    // The settings are read from the file at each start, so a test can stop the bridge, rewrite
    // them and start again.
    m_bridge = std::make_unique<Bridge>(
        loadSettings(settingsPath(), true),
        [this](BridgeExit exit, const QString &why) {
            m_exit = exit;
            m_exitWhy = why;
        },
        timing, factory);
    m_bridge->start();
}

void BridgeRig::stopBridge()
{
    if (m_bridge)
        m_bridge->stop();
    m_bridge.reset();
}

QByteArray BridgeRig::log() const
{
    return loggedSoFar();
}

void BridgeRig::clearLog()
{
    const std::lock_guard lock(logMutex);
    logged.clear();
}

qsizetype BridgeRig::logCount(const QByteArray &text) const
{
    return loggedSoFar().count(text);
}

// Searches everything kept since the last clearLog, so text logged before the call satisfies it at
// once. Clear the log first to wait for a new occurrence.
bool BridgeRig::waitForLog(const QByteArray &text, int timeoutMs) const
{
    return QTest::qWaitFor([&] { return loggedSoFar().contains(text); }, timeoutMs);
}

int BridgeRig::requests(const QString &address, RequestCode code) const
{
    const QHostAddress controller(address);
    int count = 0;
    for (const Handled &handled : m_handled)
        if (handled.controller == controller && handled.code == quint8(code))
            ++count;
    return count;
}

bool BridgeRig::waitForRounds(int rounds, int timeoutMs) const
{
    // Rounds are counted from the call: with 7 discoveries seen and 2 rounds asked for, it waits
    // for the 9th. Coop 1 stands for all, so it must be configured and take broadcasts. It may be
    // silent, since unanswered requests count as well.
    const int wanted = requests(coopAddress(1), RequestCode::Discovery) + rounds;
    return QTest::qWaitFor(
        [&] { return requests(coopAddress(1), RequestCode::Discovery) >= wanted; }, timeoutMs);
}

bool BridgeRig::waitForPolls(int polls, int number, int timeoutMs) const
{
    const QHostAddress controller(coopAddress(number));
    // Counts only status requests that were answered, so polls refused for an unknown token, or
    // sent while the controller is silent, do not end the wait.
    const auto answered = [&] {
        int count = 0;
        for (const Handled &handled : m_handled)
            if (handled.controller == controller && handled.code == quint8(RequestCode::Status) &&
                handled.answered)
                ++count;
        return count;
    };
    const int wanted = answered() + polls;
    return QTest::qWaitFor([&] { return answered() >= wanted; }, timeoutMs);
}

// False means that the database could not be opened or queried. A coop without events is no
// failure in itself, so check the list as well as the result.
bool BridgeRig::readHistory(const QString &mac, QList<HistoryEvent> *events) const
{
    HistoryStore store;
    if (store.open(historyDatabasePath(m_dataFolder)) != HistoryStore::Status::Ok)
        return false;
    HistoryQuery query;
    query.mac = mac;
    return store.events(query, events) == HistoryStore::Status::Ok;
}
