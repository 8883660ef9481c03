/*
 * Publishes the controllers heard on the link to an MQTT broker and passes the broker's commands
 * back to them. start checks the settings and brings up the key store, the link and then the
 * broker. From there the link's replies, the poller's status and the worker's aging step update
 * one Published record per controller, and what changed goes out. A value that cannot be sent
 * stays in its record: brokerConnected sends all of them again, and the aging step sends those the
 * budget held back. finish ends the run once, whoever calls it, and reports through the Done
 * callback.
 */
#include "bridge/bridge.h"

#include "bridge/bridge_log.h"
#include "bridge/mqtt_client.h"
#include "core/history/history_recorder.h"
#include "core/session/controller_command.h"
#include "core/session/controller_poller.h"
#include "core/session/history_keeper.h"
#include "core/session/poller_release.h"
#include "core/session/recorded_commands.h"
#include "core/session/watch_state_file.h"
#include "core/settings/app_version.h"
#include "core/settings/secret_wipe.h"
#include "core/system/data_folder.h"
#include "core/texts/control_texts.h"
#include "core/trust/credential_gate.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/identity_doubt.h"
#include "core/trust/known_controllers.h"
#include "core/trust/mqtt_password.h"
#include "core/trust/problem_texts.h"
#include "link/fixed_text.h"
#include "link/link_config.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <array>
#include <bitset>
#include <functional>

#include <string.h> // explicit_bzero

namespace {

// The most undecided MACs remembered; past it the memory starts afresh.
constexpr qsizetype MaxNotPublishedRemembered = 8192;
// Retained availability messages of earlier runs looked at per connection.
constexpr qsizetype MaxStaleChecks = 100000;

// Counts from the first call, so only differences between two results mean anything. Changes of
// the wall clock do not move it.
qint64 monotonicMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

QString macText(const QByteArray &mac)
{
    return QString::fromLatin1(mac);
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    if (host == QStringLiteral("::1"))
        return true;
    const std::optional<quint32> address = parseDottedIPv4(host);
    return address && (*address >> 24) == 127;
}

} // namespace

// What the bridge knows of one controller and last published of it, kept in m_published by MAC. It
// outlives broker outages, which is what lets republishAll send everything without waiting for new
// replies.
struct Bridge::Published
{
    QByteArray mac;
    // The pinned address where there is a pin, otherwise the one that was last accepted for this
    // MAC.
    QByteArray address;
    QString name;
    // It has stored credentials: the poller signs in to it.
    bool polled = false;
    // Replies from another address claiming its pinned MAC since the log
    // last said so, and when it did.
    qint64 otherClaims = 0;
    std::optional<qint64> otherClaimNotedMs;
    // Empty until the first reply or the first count of silence decides it, so that setAvailable
    // can tell a first value from a change.
    std::optional<bool> available;
    // How long it was asked since its last reply (discovery or poll): a
    // lossy network drops single replies, never all of them for long.
    qint64 unansweredMs = 0;
    DoorWord door = DoorWord::Unknown;
    // The way the last door command sent it, until the door stands still.
    std::optional<bool> commandedOpen;
    QString firmware;
    // When it was last switched on, as last published (seconds since the
    // epoch).
    std::optional<qint64> lastStart;
    // What was last published on each value's topic, and the values held
    // back by the budget.
    // By ControllerValue: a few entries, kept in place (a hash would reserve
    // far more for each of a thousand controllers).
    std::array<std::optional<QByteArray>, ControllerValueCount> values;
    // A set bit means the entry of the same index in values has changed but has not gone out yet.
    std::bitset<ControllerValueCount> held;
    // Messages its values may cause: a real controller changes a value every
    // few seconds at most; a host that sends replies in a controller's name
    // changes them as fast as it likes, and the broker and everyone
    // subscribed would take each one. What is held back goes out as the
    // budget allows: the last value always arrives.
    Budget budget;
    // Somebody vouched for it: the night watch judges it, and its problem
    // sensor is published.
    bool watched = false;
};

// Takes one message from the budget if a whole one is there. With a burst of 10, one more every
// 2000 ms and 0.4 left, a call 1500 ms later finds 1.15, returns true and leaves 0.15; another 500
// ms later finds 0.4 and returns false. The fraction is kept either way, so frequent refused calls
// do not slow the refill.
bool Bridge::Budget::spend(qint64 nowMs, const Timing &timing)
{
    // `burst` at most, refilled by one every `every`.
    const double burst = timing.publishBurst;
    // At least 1, so that an interval of zero does not divide by zero.
    const double every = double(std::max<qint64>(1, timing.publishEvery.count()));
    left = std::min(burst, left + double(nowMs - atMs) / every);
    atMs = nowMs;
    if (left < 1)
        return false;
    left -= 1;
    return true;
}

namespace {

// The link takes its pause from the bridge's timing; whatever the settings file says of it is
// replaced before any member reads the settings.
AppSettings withCycle(AppSettings settings, std::chrono::milliseconds cycle)
{
    settings.link.cyclePause = cycle;
    return settings;
}

} // namespace

// An empty factory has startBroker make the real MqttClient.
Bridge::Bridge(AppSettings settings, Done done, QObject *parent)
    : Bridge(std::move(settings), std::move(done), Timing(), {}, parent)
{}

Bridge::Bridge(AppSettings settings, Done done, Timing timing, MqttFactory mqtt, QObject *parent)
    : QObject(parent), m_settings(withCycle(std::move(settings), timing.cycle)),
      m_done(std::move(done)), m_timing(std::move(timing)), m_mqttFactory(std::move(mqtt)),
      m_ignoredLog(m_timing.ignoredNotesPerWindow, m_timing.ignoredNoteWindow,
                   [this] { return nowMs(); })
{
    // The budget starts full, so the first summaries go out without waiting for a refill.
    m_summaryBudget = {double(m_timing.publishBurst), nowMs()};
    m_registry.setCapacity(m_settings.link.maxControllers);
    m_topics.prefix = m_settings.mqtt.topicPrefix;
    m_topics.discoveryPrefix = m_settings.mqtt.discoveryPrefix;
    // The same id serves as the client id of the connection in startBroker, so the topics and the
    // session name the bridge alike.
    m_topics.bridgeId = m_settings.mqtt.clientId.isEmpty()
                            ? defaultBridgeClientId()
                            : bridgeDeviceId(m_settings.mqtt.clientId);
    for (const QByteArray &mac : m_settings.bridge.controllers)
        m_listed.insert(mac);
}

Bridge::~Bridge()
{
    removeWatchState();
    // The worker first, before the registry its hand-offs reach.
    m_link.reset();
}

void Bridge::start()
{
    if (!checkSettings())
        return;
    if (!m_settings.filePath.isEmpty()) {
        // Two marks for rereadSettings: m_startDigest stays as it is for the whole run and shows
        // what needs a restart, m_takenDigest moves on with each usable reading of the file.
        m_startDigest = settingsDigest(m_settings.filePath);
        m_takenDigest = m_startDigest;
        m_settingsWatch = new SettingsFileWatch(
            m_settings.filePath, SettingsFileWatch::Options{m_timing.settingsReread}, this);
        connect(m_settingsWatch, &SettingsFileWatch::changed, this, &Bridge::rereadSettings);
        m_settingsWatch->look();
    }
    m_dataFolder = dataFolderLocation();
    if (const QString problem = makePrivateFolder(m_dataFolder); !problem.isEmpty())
        qCWarning(lcBridge).noquote() << problem;
    // A folder, pin file or published set that cannot be used is logged and the start goes on.
    m_known = std::make_unique<KnownControllers>(m_dataFolder);
    if (!m_known->reload())
        qCWarning(lcBridge).noquote() << m_known->problem();
    m_publishedSet = std::make_unique<PublishedSet>(m_dataFolder);
    switch (m_publishedSet->load()) {
    case PublishedSet::Loaded::Read:
        break;
    case PublishedSet::Loaded::Unusable:
        qCWarning(lcBridge).noquote() << m_publishedSet->problem();
        [[fallthrough]];
    case PublishedSet::Loaded::Missing:
        // What earlier runs published is not known: read from the broker.
        m_scanWanted = true;
        break;
    }
    startKeyStore();
}

bool Bridge::checkSettings()
{
    for (const SettingsProblem &notice : m_settings.notices)
        qCWarning(lcBridge).noquote() << notice.text;
    if (!m_settings.problems.isEmpty()) {
        // Begins at 1 because the first problem is the reason handed to finish; the others would
        // otherwise be lost.
        for (qsizetype i = 1; i < m_settings.problems.size(); ++i)
            qCWarning(lcBridge).noquote() << m_settings.problems.at(i).text;
        finish(BridgeExit::Settings, m_settings.problems.first().text);
        return false;
    }
    if (m_settings.link.sharedKey.isEmpty()) {
        finish(BridgeExit::Settings,
               QStringLiteral("link/sharedKey is not set in %1: the bridge signs in to the "
                              "controllers with it.")
                   .arg(QDir::toNativeSeparators(m_settings.filePath)));
        return false;
    }
    return true;
}

void Bridge::startKeyStore()
{
    m_keys = new CredentialsKeyStore(
        CredentialsKeyStore::Options::fromSettings(m_settings, m_dataFolder), this);
    // Queued: the key file answers inside start().
    connect(
        m_keys, &CredentialsKeyStore::stateChanged, this,
        [this](CredentialsKeyStore::State state) {
            if (state == CredentialsKeyStore::State::Pending)
                return;
            // m_history tells two cases apart. While it is null, this is the answer the start has
            // been waiting for, and keysAnswered goes on with it. Once it exists the bridge is
            // running, and the start must not be gone through a second time.
            if (m_history == nullptr) {
                keysAnswered();
                return;
            }
            // Started later by the gate, for a controller's sealed password.
            if (const QString problem = m_keys->problem(); !problem.isEmpty())
                qCWarning(lcBridge).noquote() << problem;
        },
        Qt::QueuedConnection);
    // Only a sealed broker password needs the key before the broker is
    // connected to; a controller's sealed password has the gate ask for it
    // at its first sign-in. A bridge that opens no sealed password never
    // calls the keyring.
    if (brokerPasswordIsSealed(m_settings.mqtt)) {
        m_keys->start();
        return;
    }
    keysAnswered();
}

void Bridge::keysAnswered()
{
    // The answer arrives through the event queue, so the bridge may have been stopped in between.
    if (m_finished)
        return;
    if (const QString problem = m_keys->problem(); !problem.isEmpty())
        qCWarning(lcBridge).noquote() << problem;
    // Made before the link, because startLink hands its recorder to the link's history and its
    // database path to the recorded commands.
    m_history = new HistoryKeeper(QStringLiteral("roostwick-bridge"), true, nullptr, this);
    m_history->start(m_dataFolder, m_settings.history);
    // The listen port first: a bridge that cannot hear the controllers
    // does not connect to the broker at all.
    if (!startLink() || !startBroker())
        return;
    qCInfo(lcBridge).noquote()
        << "watching the controllers on" << discoveryTargetsText(m_settings.link)
        << "and publishing to"
        << QStringLiteral("%1:%2").arg(m_settings.mqtt.host).arg(m_settings.mqtt.port);
}

bool Bridge::startBroker()
{
    const MqttSettings &mqtt = m_settings.mqtt;
    // A password that cannot be had ends the run here, before any connection is tried.
    BrokerPassword password = brokerPassword(mqtt, m_keys->key());
    if (!password.problem.isEmpty()) {
        finish(BridgeExit::Settings, password.problem);
        return false;
    }
    if (password.inClear)
        qCWarning(lcBridge).noquote()
            << QStringLiteral("mqtt/password is written in the clear in %1; store it sealed with "
                              "roostwick-cli config set mqtt/password.")
                   .arg(QDir::toNativeSeparators(m_settings.filePath));
    if (!mqtt.tls && !isLoopbackHost(mqtt.host))
        qCWarning(lcBridge).noquote()
            << QStringLiteral("TLS is off (mqtt/tls) and the broker %1 is not on this machine: "
                              "%2the farm's door states cross the network in the clear.")
                   .arg(mqtt.host, mqtt.user.isEmpty()
                                       ? QString()
                                       : QStringLiteral("the broker password and "));

    MqttOptions options;
    options.host = mqtt.host;
    options.port = mqtt.port;
    options.tls = mqtt.tls;
    options.caFile = mqtt.caFile;
    options.user = mqtt.user;
    options.password = std::move(password.password);
    options.clientId = m_topics.bridgeId;
    options.keepAliveSeconds = mqtt.keepAliveSeconds;
    // The broker publishes the will by itself when the connection dies without a goodbye, so the
    // bridge is shown as offline even after a crash.
    options.willTopic = m_topics.bridgeAvailability();
    options.willPayload = availabilityPayload(false);
    options.reconnectLeast = m_timing.reconnectLeast;
    options.reconnectMost = m_timing.reconnectMost;
    options.stopGrace = m_timing.stopGrace;
    m_mqtt = m_mqttFactory ? m_mqttFactory(std::move(options))
                           : std::make_unique<MqttClient>(std::move(options));
    // A move does not promise to empty the string it took from, so whatever is left of the
    // password here is overwritten.
    wipe(options.password);
    // All signals are connected before start(), so that none is missed, however early it comes.
    connect(m_mqtt.get(), &MqttConnection::connected, this, &Bridge::brokerConnected);
    connect(m_mqtt.get(), &MqttConnection::connectionLost, this,
            [](const QString &why) { qCWarning(lcBridge).noquote() << why << "Trying again."; });
    // A refusal ends the run, whereas a lost connection is only logged and leaves the records
    // waiting for the next one.
    connect(m_mqtt.get(), &MqttConnection::refused, this,
            [this](const QString &why) { finish(BridgeExit::Failed, why); });
    connect(m_mqtt.get(), &MqttConnection::messageReceived, this, &Bridge::messageArrived);
    if (!m_mqtt->start()) {
        finish(BridgeExit::Failed, m_mqtt->problem());
        return false;
    }
    return true;
}

bool Bridge::startLink()
{
    m_link =
        std::make_unique<LinkSession>(m_settings.link, static_cast<LinkSession::Receiver &>(*this));
    m_link->nameInRuntimeFile(QStringLiteral("roostwick-bridge"));
    // Failure to open is final: the run ends before the poller, the watch or the broker connection
    // exist.
    if (const LinkOpening opening = m_link->open(); !opening) {
        finish(BridgeExit::Failed, linkOpeningText(opening));
        return false;
    }

    ControllerPoller::Options options;
    // An interval given in the timing goes before bridge/pollSeconds; the same pattern decides
    // offlineAfter.
    options.pollInterval =
        m_timing.pollInterval.value_or(std::chrono::seconds(m_settings.bridge.pollSeconds));
    options.courtesy = m_timing.courtesy;
    options.signInWait = m_timing.signInWait;
    options.retryAfterRefusal = m_timing.retryAfterRefusal;
    options.staleWait = m_timing.staleWait;
    options.staleWaitMax = m_timing.staleWaitMax;
    options.tokenLasts = m_timing.tokenLasts;
    options.controllerPort = m_settings.link.controllerPort;
    // The poller is handed a function rather than passwords, so that credentialsFor weighs the
    // pins and the key store at the time of asking.
    m_poller = new ControllerPoller(
        options,
        [this](const QByteArray &mac, const QByteArray &address) {
            return credentialsFor(mac, address);
        },
        this);
    connect(m_poller, &ControllerPoller::statusChanged, this, &Bridge::statusChanged);
    connect(m_poller, &ControllerPoller::signInResult, this,
            [this](const QByteArray &mac, bool succeeded) {
                const std::shared_ptr<Published> published = m_published.value(mac);
                if (!published)
                    return;
                qCInfo(lcBridge).noquote()
                    << (succeeded ? "signed in to" : "sign-in refused by") << published->name
                    << macText(mac) << "at" << QString::fromLatin1(published->address);
            });
    connect(m_poller, &ControllerPoller::signInRefused, this,
            [this](const QByteArray &mac, const QString &why) {
                qCWarning(lcBridge).noquote() << "not signing in to" << macText(mac) << ":" << why;
            });
    connect(m_poller, &ControllerPoller::commandSent, this,
            [this](const QByteArray &mac, CommandTarget target, bool on) {
                const std::shared_ptr<Published> published = m_published.value(mac);
                if (!published)
                    return;
                qCInfo(lcBridge).noquote() << "sent" << ControllerCommand{target, on, false}.words()
                                           << "to" << published->name << macText(mac);
            });
    // The list's changes and the poller's sign-ins, status and commands go
    // into the door history.
    HistoryFeed &history = m_link->history();
    history.setRecorder(&m_history->recorder());
    history.honourPins(m_known.get(), m_settings.link.accessPointAddress);
    // Worked out before the history and the watch follow it, so they begin with the current
    // vouched-for controllers and not an empty set.
    m_vouched.refresh(m_dataFolder, m_known.get(), m_settings.bridge.controllers);
    history.followVouched(&m_vouched);
    history.follow(*m_poller);
    startWatch();
    m_registry.setObserver(&m_link->listObserver());
    // Started last: recorder, pins, watch and list observer are all in place by now, and the first
    // round already reaches them.
    m_link->startWorker([this] { agingStep(); });
    return true;
}

void Bridge::startWatch()
{
    WatchFeed &watch = m_link->watch();
    FarmWatch::Options options;
    options.judgeEvery = m_timing.judgeEvery;
    // Judging goes by the time of day, hence the wall clock; intervals such as budgets and
    // silences use nowMs instead.
    options.clock = [this] {
        return QDateTime::fromMSecsSinceEpoch(wallClockMs(), QTimeZone::utc());
    };
    options.zone = m_timing.farmZone;
    watch.farm().setOptions(std::move(options));
    watch.farm().setParameters(watchParameters(m_settings.watch));
    // What the list, the poller and the pins say, of the vouched-for only.
    watch.honourPins(m_known.get(), m_settings.link.accessPointAddress);
    watch.followVouched(&m_vouched);
    watch.follow(*m_poller);
    watch.followList(&m_registry);
    // Notes the state the watch starts from, so that watchVouched acts only on later changes.
    m_watchedGeneration = m_vouched.generation();
    connect(&watch.farm(), &FarmWatch::changed, this, &Bridge::judgementsChanged);
    connect(&watch.farm(), &FarmWatch::verdictChanged, this, &Bridge::verdictChanged);
    watch.farm().start();
    // Commands the client sent to the same controllers, from the history
    // both keep.
    m_recordedCommands = new RecordedCommands(QStringLiteral("roostwick-bridge"), watch, this);
    m_recordedCommands->follow(m_history ? m_history->databasePath() : QString());
}

void Bridge::judgementsChanged(const QList<JudgementChange> &changes)
{
    // One batch may hold several changes for the same controller. Collecting the MACs first
    // publishes each problem once, from the state after the whole batch.
    QSet<QByteArray> touched;
    for (const JudgementChange &change : changes) {
        // One line per start and end: the vouched-for alone are judged, and
        // each kind starts once before it ends.
        qCInfo(lcBridge).noquote()
            << (change.started ? "needs a look:" : "no longer:")
            << printable(change.judgement.sentence).left(ReasonSentenceLimit);
        touched.insert(change.mac);
    }
    for (const QByteArray &mac : std::as_const(touched))
        if (const std::shared_ptr<Published> published = m_published.value(mac))
            publishProblem(*published);
}

void Bridge::publishProblem(Published &published)
{
    if (!published.watched || !m_link)
        return;
    // Both values are worked out anew from what holds now, so an extra call does no harm:
    // publishValue drops a payload that has not changed.
    const QList<Judgement> holding = m_link->watch().farm().holding(published.mac);
    publishValue(published, ControllerValue::Problem, switchPayload(!holding.isEmpty()));
    publishValue(published, ControllerValue::Reasons, reasonsPayload(holding));
}

void Bridge::watchVouched()
{
    // The generation spares a walk through all controllers at each aging step while the
    // vouched-for stay the same.
    if (m_watchedGeneration == m_vouched.generation())
        return;
    m_watchedGeneration = m_vouched.generation();
    for (const std::shared_ptr<Published> &published : std::as_const(m_published)) {
        const bool watched = m_vouched.contains(published->mac);
        if (published->watched == watched)
            continue;
        published->watched = watched;
        // After the flag is set, because the configs carry it, and before the values, so that the
        // sensor is described when its first value comes.
        publishConfigs(*published);
        if (watched) {
            publishProblem(*published);
            continue;
        }
        // No longer judged: its problem and reasons leave the broker.
        publishValue(*published, ControllerValue::Problem, QByteArray());
        // An empty retained payload deletes the message kept by the broker. It is also remembered
        // as the last value, so after an outage republishAll repeats the removal and does not
        // bring back an old sentence.
        publishValue(*published, ControllerValue::Reasons, QByteArray());
    }
}

void Bridge::verdictChanged()
{
    const FarmVerdict &verdict = m_link->watch().farm().verdict();
    // 0 and 1 are the places in m_summary and m_summaryHeld: the count first, the sentence second.
    publishSummary(0, QByteArray::number(verdict.needingLook));
    publishSummary(1, sentencePayload(verdict.sentence));
    writeWatchState();
}

void Bridge::publishSummary(std::size_t which, const QByteArray &payload)
{
    std::optional<QByteArray> &last = m_summary.at(which);
    // An unchanged value still passes if it is held, because publishHeldValues calls this with the
    // very entry stored here. Without the second test a held summary would never go out.
    if (last == payload && !m_summaryHeld.test(which))
        return;
    last = payload;
    // No held bit is needed while disconnected: republishAll sends both entries whatever their
    // bits say.
    if (!m_mqtt || !m_mqtt->isConnected())
        return; // it goes once connected
    if (!m_summaryBudget.spend(nowMs(), m_timing)) {
        m_summaryHeld.set(which);
        return;
    }
    m_summaryHeld.reset(which);
    m_mqtt->publish(which == 0 ? m_topics.doorsNeedingLook() : m_topics.farmSummary(), payload,
                    true);
}

void Bridge::writeWatchState()
{
    if (!m_link)
        return;
    FarmWatch &farm = m_link->watch().farm();
    QString problem;
    // Noted before the attempt and kept if it fails. agingStep counts the time to the next try
    // from here, and removeWatchState learns that a file may exist.
    m_watchStateWrittenMs = nowMs();
    if (::writeWatchState(QStringLiteral("roostwick-bridge"), farm.verdict(), farm.now(),
                          &problem)) {
        m_watchStateProblem.clear();
        return;
    }
    // Once per distinct problem: it is tried again every minute.
    if (!problem.isEmpty() && problem != m_watchStateProblem)
        qCWarning(lcBridge).noquote() << problem;
    m_watchStateProblem = problem;
}

void Bridge::removeWatchState()
{
    // Only a run that has tried to write the file removes it. With the time reset, the
    // destructor's call after finish does nothing.
    if (!m_watchStateWrittenMs)
        return;
    m_watchStateWrittenMs.reset();
    ::removeWatchState(QStringLiteral("roostwick-bridge"));
}

void Bridge::homeAssistantAnnounced()
{
    const qint64 now = nowMs();
    // Announcements that follow a republishing too closely are merged. With an interval of 60 s
    // and everything sent at 0 s, announcements at 10 s and 20 s only set the flag; agingStep
    // calls again at each step, and one republishing goes out at 60 s.
    if (m_republishedMs && now - *m_republishedMs < m_timing.announcedRepublishEvery.count()) {
        m_announcePending = true;
        return;
    }
    m_announcePending = false;
    qCInfo(lcBridge) << "Home Assistant started: publishing every config again";
    republishAll();
}

void Bridge::stop()
{
    if (m_finished)
        return;
    qCInfo(lcBridge) << "stopping";
    // What produces messages stops before the farewell, so that nothing is published after the
    // bridge has called itself offline.
    if (m_link) {
        m_link->stopWorker();
        m_link->watch().farm().stop();
    }
    // A clean disconnect makes the broker discard the will, so the offline message has to be sent
    // explicitly.
    if (m_mqtt)
        m_mqtt->finish(m_topics.bridgeAvailability(), availabilityPayload(false),
                       m_timing.finishWait);
    if (m_history)
        m_history->stop();
    if (m_publishedSet && !m_publishedSet->save())
        qCWarning(lcBridge).noquote() << m_publishedSet->problem();
    // Last, because it marks the bridge as finished and tells the owner, who may act on that at
    // once.
    finish(BridgeExit::Stopped, {});
}

// For intervals only. Times that mean a date come from wallClockMs and wallSeconds, which follow
// changes of the system's clock.
qint64 Bridge::nowMs() const
{
    return m_timing.clock ? m_timing.clock() : monotonicMs();
}

qint64 Bridge::wallClockMs() const
{
    return m_timing.wallClock ? m_timing.wallClock() : QDateTime::currentMSecsSinceEpoch();
}

namespace {

// Settings a running bridge takes from its file at once; the window's own
// (notifications, the factory password) it has no use for; every other one
// waits for a restart.
bool takenAtOnce(const QString &key)
{
    // Each key listed here needs its counterpart in takeSettings: this list decides what the log
    // calls taken, and that method does the taking.
    static const QStringList keys{
        QStringLiteral("bridge/allowCommands"),
        QStringLiteral("bridge/controllers"),
        QStringLiteral("bridge/publishAll"),
        QStringLiteral("bridge/maxControllers"),
        QStringLiteral("bridge/forgetDays"),
        QStringLiteral("bridge/offlineSeconds"),
        QStringLiteral("bridge/allowGroupCommands"),
        QStringLiteral("history/keepDays"),
        QStringLiteral("history/maxMegabytes"),
        QStringLiteral("watch/travelSeconds"),
        QStringLiteral("watch/lateMinutes"),
        QStringLiteral("watch/silentMinutes"),
        QStringLiteral("watch/scheduleToleranceMinutes"),
        QStringLiteral("watch/latitude"),
        QStringLiteral("watch/longitude"),
    };
    return keys.contains(key);
}

// The window's own; of the watch's polling too: the bridge polls what it
// publishes, every bridge/pollSeconds.
bool unusedByTheBridge(const QString &key)
{
    // Changes to these are left out of the restart note, since a restart would make no difference
    // to the bridge.
    return key.startsWith(QLatin1String("notifications/")) ||
           key == QLatin1String("credentials/factoryPassword") ||
           key == QLatin1String("watch/enabled") || key == QLatin1String("watch/pollSeconds");
}

} // namespace

// Compares the file with two earlier states. The difference from m_takenDigest is what has just
// changed and can be taken now; the difference from m_startDigest is what still waits for a
// restart. If bridge/pollSeconds goes from 10 to 20, the log asks for a restart; when it goes back
// to 10 the second difference is empty, and the log says so.
void Bridge::rereadSettings()
{
    if (m_finished)
        return;
    const AppSettings fresh = loadSettings(m_settings.filePath, true);
    const SettingsDigest digest = settingsDigest(m_settings.filePath);
    const QString file = QDir::toNativeSeparators(m_settings.filePath);

    // A file with a problem is not half taken: the settings in use stay, and
    // the log says why once per distinct problem.
    QStringList problems;
    for (const SettingsProblem &problem : fresh.problems)
        problems.append(problem.text);
    if (!problems.isEmpty()) {
        if (problems != m_rereadProblems) {
            qCWarning(lcBridge).noquote()
                << QStringLiteral("%1 changed, but the bridge keeps the settings it runs with "
                                  "until it is fixed:")
                       .arg(file)
                << problems.join(QLatin1Char(' '));
        }
        m_rereadProblems = problems;
        // m_takenDigest has not moved, so everything changed meanwhile is still found as new once
        // the file can be used.
        return;
    }
    m_rereadProblems.clear();

    QStringList atOnce;
    for (const QString &key : changedSettings(m_takenDigest, digest))
        if (takenAtOnce(key))
            atOnce.append(key);
    // Moved on even if nothing could be taken at once, so that each change is looked at a single
    // time.
    m_takenDigest = digest;
    if (!atOnce.isEmpty()) {
        qCInfo(lcBridge).noquote() << QStringLiteral("taken from %1 at once: %2")
                                          .arg(file, atOnce.join(QStringLiteral(", ")));
        takeSettings(fresh);
    }

    QStringList waiting;
    for (const QString &key : changedSettings(m_startDigest, digest))
        if (!takenAtOnce(key) && !unusedByTheBridge(key))
            waiting.append(key);
    // The list is compared with the one last logged, so saving the file again without a relevant
    // change stays silent.
    if (waiting == m_waitingForRestart)
        return;
    m_waitingForRestart = waiting;
    if (waiting.isEmpty())
        qCInfo(lcBridge).noquote()
            << QStringLiteral("%1 again holds the settings the bridge started with that need a "
                              "restart.")
                   .arg(file);
    else
        qCWarning(lcBridge).noquote()
            << QStringLiteral("%1 changed; the bridge takes these settings only when it is "
                              "started again: %2.")
                   .arg(file, waiting.join(QStringLiteral(", ")));
}

void Bridge::takeSettings(const AppSettings &fresh)
{
    // Kept from before the copying below, because the follow-up work depends on what differs: a
    // changed bound, list or permission each needs its own.
    const BridgeSettings before = m_settings.bridge;
    m_settings.bridge.allowCommands = fresh.bridge.allowCommands;
    m_settings.bridge.controllers = fresh.bridge.controllers;
    m_settings.bridge.publishAll = fresh.bridge.publishAll;
    m_settings.bridge.maxControllers = fresh.bridge.maxControllers;
    m_settings.bridge.forgetDays = fresh.bridge.forgetDays;
    // Read at each aging step.
    m_settings.bridge.offlineSeconds = fresh.bridge.offlineSeconds;
    m_settings.bridge.allowGroupCommands = fresh.bridge.allowGroupCommands;
    // An empty time makes the check due, so the next aging step applies the new bounds without
    // waiting out the interval.
    if (m_settings.bridge.forgetDays != before.forgetDays ||
        m_settings.bridge.maxControllers != before.maxControllers)
        m_forgetCheckedMs.reset();

    if (m_settings.watch != fresh.watch) {
        // Taken at the next judging.
        m_settings.watch = fresh.watch;
        if (m_link)
            m_link->watch().farm().setParameters(watchParameters(m_settings.watch));
    }
    if (m_settings.history != fresh.history) {
        m_settings.history = fresh.history;
        // The history is started again before the recorded commands follow it, as they are given
        // the database path it then has.
        if (m_history)
            m_history->start(m_dataFolder, m_settings.history);
        if (m_recordedCommands)
            m_recordedCommands->follow(m_history ? m_history->databasePath() : QString());
    }
    if (m_settings.bridge.controllers != before.controllers ||
        m_settings.bridge.publishAll != before.publishAll ||
        m_settings.bridge.maxControllers != before.maxControllers) {
        // Controllers found not to be published are looked at again when
        // they next answer; one already published stays so for the run.
        m_listed.clear();
        for (const QByteArray &mac : m_settings.bridge.controllers)
            m_listed.insert(mac);
        m_notPublished.clear();
    }
    if (m_settings.bridge.allowCommands != before.allowCommands) {
        // Turned off, commands that still arrive are dropped; turned on, they
        // are listened for from now on. Either way each controller's configs
        // say so.
        if (m_mqtt && m_mqtt->isConnected()) {
            // Nothing is lost by skipping this without a connection: brokerConnected subscribes by
            // the setting in force at that time and sends the configs again.
            setCommandSubscriptions(m_settings.bridge.allowCommands);
            for (const std::shared_ptr<Published> &published : std::as_const(m_published))
                publishConfigs(*published);
        }
    }
}

void Bridge::finish(BridgeExit exit, const QString &why)
{
    if (m_finished)
        return;
    // Set before the stops and the callback, so that a call that leads back here returns at once
    // and m_done runs a single time.
    m_finished = true;
    if (m_link) {
        m_link->stopWorker();
        m_link->watch().farm().stop();
    }
    removeWatchState();
    m_done(exit, why);
}

// Enters one discovery reply in the list and, if its controller is published, settles whether the
// sender may speak for that MAC before using what the reply says. Each early return therefore
// leaves the record's silence, door and last-heard time untouched.
void Bridge::discoveryReported(const Reply &reply, QByteArrayView sender)
{
    QByteArray name = reply.text;
    const CoopRegistry::AddResult added =
        m_registry.add(name, sender, std::int8_t(reply.value), reply.mac);
    if (added == CoopRegistry::AddResult::Refused)
        return;
    const qsizetype index = m_registry.indexOf(sender);
    if (index < 0)
        return;
    const SCoopInfo &coop = *m_registry.at(index);
    Published *published = publishedFor(coop);
    if (published == nullptr)
        return;
    const QByteArray address = fieldView(coop.szAddress).toByteArray();
    const QString shownName = printable(fieldView(coop.szName));
    // A MAC whose credentials went to one address is that address's alone:
    // another address claiming it never speaks for it, nor takes it over.
    const QByteArray pinned = pinnedAddress(published->mac);
    // With a MAC pinned to address A, a reply from B is counted and dropped even while A is
    // silent: the controller then goes unavailable rather than moving to B.
    if (!pinned.isEmpty() && address != pinned) {
        noteOtherClaimant(*published, address);
        return;
    }
    if (published->address != address) {
        // A second address claiming the same MAC does not take it over
        // while the first still answers: the identity check says why.
        const qsizetype previous = m_registry.indexOf(published->address);
        // Without a pin, a new address takes over only when the old one has left the list or
        // stopped answering. With a pin, the sender is the pinned address by now and takes over at
        // once.
        if (pinned.isEmpty() && previous >= 0 &&
            CoopRegistry::isAnswering(*m_registry.at(previous)))
            return;
        qCInfo(lcBridge).noquote() << shownName << macText(published->mac) << "now answers at"
                                   << QString::fromLatin1(address);
        published->address = address;
        if (published->polled)
            m_poller->watch(published->mac, address, shownName);
    }
    if (published->name != shownName) {
        published->name = shownName;
        // The shown name is part of the configs, so a renamed controller needs them sent again.
        publishConfigs(*published);
    }
    answered(*published);
    setDoor(*published, reply.value);
    heard(published->mac);
}

// Offers the poller a reply that nobody else claimed. An empty result means it was used; otherwise
// the result is the reason for dropping it.
std::optional<DropReason> Bridge::unfocusedReply(const Reply &reply, QByteArrayView sender)
{
    // Stands as the answer when there is no poller; take may put a closer reason in its place.
    DropReason why = DropReason::SenderNotInFocus;
    if (m_poller && m_poller->take(reply, sender, &why)) {
        // Taken from the address it is polled at, and only as an answer to
        // a request of the poller's.
        if (const std::shared_ptr<Published> published = m_published.value(m_poller->macAt(sender)))
            answered(*published);
        return std::nullopt;
    }
    return why;
}

void Bridge::answered(Published &published)
{
    published.unansweredMs = 0;
    setAvailable(published, true);
}

std::chrono::milliseconds Bridge::offlineAfter() const
{
    if (m_timing.offlineAfter)
        return *m_timing.offlineAfter;
    return std::chrono::seconds(m_settings.bridge.offlineSeconds);
}

void Bridge::countSilence()
{
    // Only time the controllers were asked counts: a round the link did not
    // send (a machine suspended or stalled) is no reply missed.
    const qint64 now = nowMs();
    // One step counts at most two cycles. With a cycle of 1000 ms, a machine that slept for 60000
    // ms adds 2000 ms of silence, so waking up does not declare the whole farm offline. The first
    // step adds nothing, as there is no earlier time to measure from.
    const qint64 most = 2 * std::max<qint64>(1, m_timing.cycle.count());
    const qint64 asked = m_askedMs ? std::clamp<qint64>(now - *m_askedMs, 0, most) : 0;
    m_askedMs = now;
    const qint64 offlineMs = offlineAfter().count();
    for (const std::shared_ptr<Published> &published : std::as_const(m_published)) {
        // Capped at the limit, so the count stops growing there and the comparison below has to
        // include equality.
        published->unansweredMs = std::min(published->unansweredMs + asked, offlineMs);
        // Never heard from at its own address (another claims its MAC):
        // unavailable from the start.
        if (!published->available.has_value() || published->unansweredMs >= offlineMs)
            setAvailable(*published, false);
    }
}

// Runs once per round of the link's worker and carries all the work that depends on time. Some of
// the order matters: the pins are read before the vouched-for are worked out from them, these
// before watchVouched compares generations, and silence is counted before the held values go out,
// so that a change held back in this step gets its chance in the same one.
void Bridge::agingStep()
{
    // The list ages as the window's does; availability goes by the
    // controller's own silence, not by the list.
    m_registry.age();
    // Who may have which credentials, as other programs changed it.
    if (m_known && !m_known->reloadIfChanged())
        qCWarning(lcBridge).noquote() << m_known->problem();
    m_vouched.refresh(m_dataFolder, m_known.get(), m_settings.bridge.controllers);
    watchVouched();
    countSilence();
    publishHeldValues();
    if (m_announcePending && m_mqtt && m_mqtt->isConnected())
        homeAssistantAnnounced();
    if (m_watchStateWrittenMs &&
        nowMs() - *m_watchStateWrittenMs >= m_timing.watchStateEvery.count())
        writeWatchState();
    pollNewlyStored();
    if (isScanning() && nowMs() - *m_scanStartMs >= m_timing.scanFor.count())
        endScan();
    // forgetUnheard returns without noting the time while the broker is away, so the check stays
    // due until it has really been made.
    if (!m_forgetCheckedMs || nowMs() - *m_forgetCheckedMs >= m_timing.recheckPublishing.count())
        forgetUnheard();
    if (m_publishedSet && m_publishedSet->isChanged() && !m_publishedSet->save())
        qCWarning(lcBridge).noquote() << m_publishedSet->problem();
    // noteIgnored mentions suppressed lines only along with the next one it may write. This
    // reports them when no such line follows.
    if (const std::uint64_t held = m_ignoredLog.takeHeldBack(); held > 0)
        qCInfo(lcBridge).noquote()
            << QStringLiteral("%1 more ignored MQTT messages were not logged.").arg(held);
    if (m_settingsWatch)
        m_settingsWatch->look();
}

void Bridge::pollNewlyStored()
{
    const qint64 now = nowMs();
    if (now - m_storedCheckedMs < m_timing.recheckPublishing.count())
        return;
    m_storedCheckedMs = now;
    for (const std::shared_ptr<Published> &published : std::as_const(m_published)) {
        if (published->polled || !hasStoredCredentials(published->mac))
            continue;
        qCInfo(lcBridge).noquote() << "credentials stored for" << published->name
                                   << macText(published->mac) << "; signing in";
        // Set first, because subscribeCommands does nothing for a controller that is not polled
        // and publishConfigs passes the flag on.
        published->polled = true;
        m_poller->watch(published->mac, published->address, published->name);
        subscribeCommands(*published);
        publishConfigs(*published);
    }
}

bool Bridge::hasStoredCredentials(const QByteArray &mac) const
{
    // The MAC text is ours (six bytes written out), never a path from the
    // network.
    return QFileInfo::exists(CredentialsFilePath(m_dataFolder, macText(mac)));
}

// Finds the record of a controller or decides whether it gets one; null means it is not published.
// The record belongs to m_published, so the pointer must not be kept beyond the current call:
// forgetUnheard may remove the entry.
Bridge::Published *Bridge::publishedFor(const SCoopInfo &coop)
{
    const QByteArray mac = fieldView(coop.szMacAddress).toByteArray();
    if (isAccessPointMac(mac) || m_registry.isAccessPoint(coop))
        return nullptr;
    if (const auto found = m_published.constFind(mac); found != m_published.constEnd())
        return found->get();
    const qint64 now = nowMs();
    // A refusal is remembered for a while, which spares a look at the disk for each reply of a
    // controller that is not published.
    if (const auto decided = m_notPublished.constFind(mac);
        decided != m_notPublished.constEnd() && now - *decided < m_timing.recheckPublishing.count())
        return nullptr;

    const bool credentials = hasStoredCredentials(mac);
    // Earlier runs' controllers count: their configs are still on the
    // broker. One of them answering again is published again.
    const bool room =
        m_publishedSet->contains(mac) || std::max(m_publishedSet->size(), m_published.size()) <
                                             qsizetype(m_settings.bridge.maxControllers);
    // Stored credentials or a place on the list are enough by themselves; the bound limits
    // publishAll alone. With maxControllers at 100, 100 controllers remembered from earlier runs
    // and 40 published in this one, max(100, 40) < 100 is false: a new MAC finds no room, while a
    // remembered one is still let in.
    const bool publish =
        credentials || m_listed.contains(mac) || (m_settings.bridge.publishAll && room);
    if (!publish) {
        if (m_notPublished.size() >= MaxNotPublishedRemembered)
            m_notPublished.clear();
        m_notPublished.insert(mac, now);
        return nullptr;
    }
    m_notPublished.remove(mac);
    auto published = std::make_shared<Published>();
    published->mac = mac;
    // A pinned controller is published at its pinned address from the
    // start, whoever else answered first with its MAC.
    published->address = pinnedAddress(mac);
    if (published->address.isEmpty())
        published->address = fieldView(coop.szAddress).toByteArray();
    published->name = printable(fieldView(coop.szName));
    published->polled = credentials;
    published->budget = {double(m_timing.publishBurst), now};
    published->watched = m_vouched.contains(mac);
    // In the map before the poller is told of it, since the handlers of the poller's signals look
    // the record up there.
    m_published.insert(mac, published);
    heard(mac);
    qCInfo(lcBridge).noquote() << "publishing" << published->name << macText(mac) << "at"
                               << QString::fromLatin1(published->address)
                               << (credentials ? "(signing in with its stored credentials)"
                                               : "(its door only: no credentials are stored)");
    if (credentials) {
        m_poller->watch(mac, published->address, published->name);
        subscribeCommands(*published);
    }
    publishConfigs(*published);
    publishProblem(*published);
    return published.get();
}

void Bridge::setAvailable(Published &published, bool available)
{
    // An empty optional differs from both true and false, so the first decision gets through
    // whichever way it falls.
    if (published.available == available)
        return;
    if (published.available.has_value())
        qCInfo(lcBridge).noquote() << published.name << macText(published.mac)
                                   << (available ? "answers again" : "stopped answering");
    published.available = available;
    publishValue(published, ControllerValue::Availability, availabilityPayload(available));
}

void Bridge::setDoor(Published &published, std::uint8_t state)
{
    // Uses the previous word and the last commanded direction besides the state itself, so this
    // must come before commandedOpen is cleared below.
    published.door = doorWord(state, published.door, published.commandedOpen);
    // At rest the command has done its work. Kept any longer, it would give its direction to a
    // later movement that nobody commanded here.
    if (state == DoorClosed || state == DoorOpen)
        published.commandedOpen.reset();
    publishValue(published, ControllerValue::Door, doorPayload(published.door));
}

// Publishes what the poller has collected so far. The fields are optional, and an empty one leaves
// the value published earlier as it is, so a partial status does not wipe anything.
void Bridge::statusChanged(const QByteArray &mac)
{
    const std::shared_ptr<Published> published = m_published.value(mac);
    const StatusCollector *collector = m_poller->collector(mac);
    if (!published || collector == nullptr)
        return;
    const ControllerStatus &status = collector->status();
    if (status.door)
        setDoor(*published, *status.door);
    if (status.relay1)
        publishValue(*published, ControllerValue::Relay1, switchPayload(*status.relay1));
    if (status.relay2)
        publishValue(*published, ControllerValue::Relay2, switchPayload(*status.relay2));
    if (status.led)
        publishValue(*published, ControllerValue::Led, switchPayload(*status.led));
    if (status.upTimeSeconds) {
        // Published when it moves, not at every poll as the up time would be.
        const qint64 start = lastStartSeconds(wallClockMs() / 1000, *status.upTimeSeconds);
        // The start is worked out from the wall clock and the up time, so it can waver a little
        // between polls; isAnotherStart decides whether the new figure counts as a different one.
        if (isAnotherStart(published->lastStart, start)) {
            published->lastStart = start;
            publishValue(*published, ControllerValue::LastStart, startPayload(start));
        }
    }
    if (status.doorOpens && status.doorCloses) {
        publishValue(*published, ControllerValue::DoorOpens,
                     timePayload(collector->openHour, collector->openMinute));
        publishValue(*published, ControllerValue::DoorCloses,
                     timePayload(collector->closeHour, collector->closeMinute));
    }
    if (status.firmware) {
        const QByteArray firmware = textPayload(status.firmware->toLocal8Bit());
        publishValue(*published, ControllerValue::Firmware, firmware);
        // The configs name the firmware too. Comparing it with the last one sends them again after
        // a change only, not at each poll.
        if (QString::fromUtf8(firmware) != published->firmware) {
            published->firmware = QString::fromUtf8(firmware);
            publishConfigs(*published);
        }
    }
}

// Stores a value first and then sends it if it can. Without a connection republishAll sends it
// later; without budget its held bit has publishHeldValues do so. If a value goes from A to B to C
// while the budget is empty, only C reaches the broker.
void Bridge::publishValue(Published &published, ControllerValue which, const QByteArray &payload)
{
    std::optional<QByteArray> &last = published.values.at(std::size_t(which));
    // Also taken when the same value is still held: its bit stays set, and it goes out with the
    // held ones.
    if (last == payload)
        return;
    last = payload;
    if (!m_mqtt || !m_mqtt->isConnected())
        return; // all of it goes once connected
    if (!published.budget.spend(nowMs(), m_timing)) {
        published.held.set(std::size_t(which));
        return;
    }
    // The newest value is going out, so nothing older is left to send for this topic.
    published.held.reset(std::size_t(which));
    m_mqtt->publish(m_topics.value(published.mac, which), payload, true);
}

void Bridge::publishHeldValues()
{
    if (!m_mqtt || !m_mqtt->isConnected())
        return;
    const qint64 now = nowMs();
    // Once no bit is left the condition ends the loop. A summary that still finds no budget sets
    // its own bit again and waits for a later step.
    for (std::size_t which = 0; m_summaryHeld.any() && which < m_summary.size(); ++which)
        if (m_summaryHeld.test(which) && m_summary.at(which))
            publishSummary(which, *m_summary.at(which));
    for (const std::shared_ptr<Published> &published : std::as_const(m_published)) {
        for (std::size_t which = 0; published->held.any() && which < published->held.size();
             ++which) {
            // The bit is tested before the budget, so values that are not held use none of it. A
            // refused spend leaves the bit set for the next step.
            if (!published->held.test(which) || !published->budget.spend(now, m_timing))
                continue;
            published->held.reset(which);
            m_mqtt->publish(m_topics.value(published->mac, ControllerValue(which)),
                            published->values.at(which).value_or(QByteArray()), true);
        }
    }
}

void Bridge::publishConfigs(Published &published)
{
    if (!m_mqtt || !m_mqtt->isConnected())
        return; // all of it goes again once connected
    DeviceDescription device;
    device.mac = published.mac;
    device.name = published.name;
    device.firmware = published.firmware;
    device.polled = published.polled;
    device.commandsAllowed = m_settings.bridge.allowCommands;
    device.watched = published.watched;
    // Sent as retained messages, so that a subscriber who comes later still finds the
    // descriptions.
    for (const MqttMessage &message : discoveryConfigs(m_topics, device))
        m_mqtt->publish(message.topic, message.payload, true);
}

// Sends all that the records hold, past the budgets, and clears the held bits because nothing is
// left waiting. It needs a connection, which its callers make sure of.
void Bridge::republishAll()
{
    const MqttMessage bridgeConfig =
        bridgeDiscoveryConfig(m_topics, QString::fromLatin1(RoostwickVersion));
    m_mqtt->publish(bridgeConfig.topic, bridgeConfig.payload, true);
    m_mqtt->publish(m_topics.bridgeAvailability(), availabilityPayload(true), true);
    // Noted after a plain connection too, so an announcement right behind it is put off and does
    // not send everything twice.
    m_republishedMs = nowMs();
    for (const MqttMessage &config :
         farmSummaryConfigs(m_topics, QString::fromLatin1(RoostwickVersion)))
        m_mqtt->publish(config.topic, config.payload, true);
    m_summaryHeld.reset();
    if (m_summary.at(0))
        m_mqtt->publish(m_topics.doorsNeedingLook(), *m_summary.at(0), true);
    if (m_summary.at(1))
        m_mqtt->publish(m_topics.farmSummary(), *m_summary.at(1), true);
    for (const std::shared_ptr<Published> &published : std::as_const(m_published)) {
        publishConfigs(*published);
        published->held.reset();
        for (std::size_t which = 0; which < published->values.size(); ++which)
            if (const std::optional<QByteArray> &value = published->values.at(which))
                m_mqtt->publish(m_topics.value(published->mac, ControllerValue(which)), *value,
                                true);
    }
}

// Runs at each connection, the first and all later ones, and makes the subscriptions anew each
// time, so nothing here relies on what the broker remembers.
void Bridge::brokerConnected()
{
    qCInfo(lcBridge).noquote()
        << "connected to the broker at"
        << QStringLiteral("%1:%2").arg(m_settings.mqtt.host).arg(m_settings.mqtt.port);
    // Counted afresh, because subscribing brings the retained availability messages again.
    m_staleChecked = 0;
    // Controllers an earlier run left online that this one does not see
    // answering are said to be offline.
    m_mqtt->subscribe(m_topics.availabilityPattern());
    m_mqtt->subscribe(m_topics.homeAssistantStatus());
    setCommandSubscriptions(m_settings.bridge.allowCommands);
    republishAll();
    if (m_scanWanted) {
        // Once; a connection lost meanwhile starts it again.
        m_scanStartMs = nowMs();
        // Only the count begins again. Topics already gathered in m_scanFound stay, and
        // scanArrived skips those it meets a second time.
        m_scanSeen = 0;
        m_mqtt->subscribe(m_topics.discoveryPrefix + QStringLiteral("/+/+/+/config"));
    }
    forgetUnheard();
}

// Sorts messages by topic. Commands come last, so that status, configs and availability are out of
// the way before anything can reach a door.
void Bridge::messageArrived(const QString &topic, const QByteArray &payload, bool retained)
{
    if (topic == m_topics.homeAssistantStatus()) {
        // Its birth message. A retained one is from a start long past, and
        // everything was published at this connection anyway.
        if (!retained && payload == availabilityPayload(true))
            homeAssistantAnnounced();
        return;
    }
    if (topic.startsWith(m_topics.discoveryPrefix + QLatin1Char('/'))) {
        scanArrived(topic, payload, retained);
        return;
    }
    if (const QByteArray mac = m_topics.availabilityMac(topic); !mac.isEmpty()) {
        // Only a retained "online" is of interest. The correction published below comes back to
        // this subscription without the retained flag and ends here, so it cannot go round in
        // circles. The count rises for retained "online" messages alone.
        if (!retained || payload != availabilityPayload(true) || ++m_staleChecked > MaxStaleChecks)
            return;
        const std::shared_ptr<Published> published = m_published.value(mac);
        // Unequal to true also while still undecided: a controller not yet heard in this run is
        // called offline until it answers.
        if (!published || published->available != true)
            m_mqtt->publish(topic, availabilityPayload(false), true);
        return;
    }
    if (retained) {
        // A command kept by the broker is an old one: it must never move a
        // door when the bridge starts.
        noteIgnored(QStringLiteral("ignored a retained message on %1").arg(printable(topic)));
        return;
    }
    commandArrived(topic, payload);
}

// Lets a command through only if commands are allowed, it parses, the controller is polled and
// signed in to, it is not a quick repeat and the queue has room. Refusals after the first test are
// noted with their reason.
void Bridge::commandArrived(const QString &topic, const QByteArray &payload)
{
    if (!m_settings.bridge.allowCommands)
        return;
    QString why;
    const std::optional<ParsedCommand> command = parseCommand(m_topics, topic, payload, &why);
    if (!command) {
        noteIgnored(QStringLiteral("ignored a message on %1 : %2").arg(printable(topic), why));
        return;
    }
    const QString what = ControllerCommand{command->target, command->on, false}.words();
    const std::shared_ptr<Published> published = m_published.value(command->mac);
    const auto ignore = [&](const QString &reason) {
        noteIgnored(
            QStringLiteral("ignored %1 for %2 : %3").arg(what, macText(command->mac), reason));
    };
    if (!published || !published->polled) {
        ignore(QStringLiteral("not a controller this bridge signs in to"));
        return;
    }
    if (!m_poller->isSignedIn(command->mac)) {
        ignore(QStringLiteral("not signed in to it at the moment"));
        return;
    }
    // One key per controller and target, so that a door command and a relay command to the same
    // controller do not count as repeats of each other.
    const QByteArray key = command->mac + '/' + QByteArray::number(int(command->target));
    const QByteArray wanted = command->on ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
    const qint64 now = nowMs();
    const auto last = m_lastCommand.constFind(key);
    // Only an equal command counts as a repeat. With a limit of 2000 ms, open at 0 and again at
    // 1500 drops the second; but open at 0, close at 500 and open at 1000 all pass, as each
    // differs from the one before it.
    if (last != m_lastCommand.constEnd() && last->first == wanted &&
        now - last->second < m_timing.sameCommand.count()) {
        ignore(QStringLiteral("the same command arrived again"));
        return;
    }
    if (!m_poller->queueCommand(command->mac, command->target, command->on)) {
        ignore(QStringLiteral("too many commands are waiting for it"));
        return;
    }
    // Remembered only after it was queued, so a command turned away by a full queue may be sent
    // again at once.
    m_lastCommand.insert(key, {wanted, now});
    // Kept for setDoor, which needs the direction while the door is between its ends.
    if (command->target == CommandTarget::Door)
        published->commandedOpen = command->on;
}

QByteArray Bridge::pinnedAddress(const QByteArray &mac) const
{
    // Read again once per aging step, not per reply.
    return m_known ? pinnedAddressOf(*m_known, mac, m_settings.link.accessPointAddress)
                   : QByteArray();
}

void Bridge::noteOtherClaimant(Published &published, const QByteArray &address)
{
    // Once per claimNoteEvery and controller at most, however many replies
    // claim it.
    ++published.otherClaims;
    const qint64 now = nowMs();
    if (published.otherClaimNotedMs &&
        now - *published.otherClaimNotedMs < m_timing.claimNoteEvery.count())
        return;
    published.otherClaimNotedMs = now;
    // The count includes the reply that brings the note: after 49 silent ones it says 50, and
    // std::exchange starts it again at zero. Each arg call fills the lowest marks still open, so
    // the count has to come before the address.
    qCWarning(lcBridge).noquote()
        << QStringLiteral("%1 (%2) also answers from %3, but its credentials went to %5: only "
                          "%5 speaks for it, and it is unavailable while %5 is silent (replies "
                          "ignored since the last note: %4).")
               .arg(published.name, macText(published.mac), QString::fromLatin1(address))
               .arg(std::exchange(published.otherClaims, 0))
               .arg(QString::fromLatin1(published.address));
}

// Has the gate decide whether the credentials may go to this address and adds to the answer what
// the reader of the log can do about it. Only the wording changes here; whether they are released
// has been settled before the switch.
ControllerPoller::Release Bridge::credentialsFor(const QByteArray &mac, const QByteArray &address)
{
    PollerRelease released = releaseForPoller(
        CredentialGate(m_dataFolder, m_settings.link.accessPointAddress, *m_known, m_keys),
        m_registry, mac, address, m_keys->state() == CredentialsKeyStore::State::Pending);
    ControllerPoller::Release &release = released.release;
    const IdentityDoubt &doubt = released.doubt;
    // The log is where the bridge's reader learns what to run.
    switch (released.fact) {
    case CredentialGate::Fact::ReleaseBesideClaimant:
        qCWarning(lcBridge).noquote()
            << identityDoubtText(doubt)
            << QStringLiteral("Its credentials go only to %1, where they went before.")
                   .arg(QString::fromLatin1(doubt.pinnedAddress));
        break;
    case CredentialGate::Fact::TwoClaimants:
        release.refusal +=
            QStringLiteral(" Its credentials go to neither until \"roostwick-cli known accept %1 "
                           "ADDRESS\" names the right one.")
                .arg(macText(mac));
        break;
    case CredentialGate::Fact::PinnedElsewhere:
        release.refusal =
            QStringLiteral("its credentials went to %1 before, and it now answers at %2; it is "
                           "not signed in to there until \"roostwick-cli known accept %3 %2\" "
                           "confirms the new address.")
                .arg(doubt.pinnedAddress.isEmpty() ? QStringLiteral("another address")
                                                   : QString::fromLatin1(doubt.pinnedAddress),
                     QString::fromLatin1(address), macText(mac));
        break;
    default:
        break;
    }
    // release refers to a part of released, so returning it without the move would copy it.
    return std::move(release);
}

void Bridge::noteIgnored(const QString &line)
{
    // A host that may publish to the command topics sends as many as it
    // likes: the log must not bury everything else under them.
    std::uint64_t held = 0;
    if (!m_ignoredLog.allow(&held))
        return;
    if (held > 0)
        qCInfo(lcBridge).noquote()
            << line << QStringLiteral("(%1 more ignored MQTT messages were not logged)").arg(held);
    else
        qCInfo(lcBridge).noquote() << line;
}

void Bridge::subscribeCommands(const Published &published)
{
    // All conditions are tested here, so callers need not. A subscription skipped for want of a
    // connection is made by setCommandSubscriptions at the next one.
    if (!published.polled || !m_settings.bridge.allowCommands || !m_mqtt || !m_mqtt->isConnected())
        return;
    for (const CommandTarget target :
         {CommandTarget::Door, CommandTarget::Relay1, CommandTarget::Relay2, CommandTarget::Led})
        m_mqtt->subscribe(m_topics.command(published.mac, target));
}

// m_settings must already hold the new permission when this is called with true, since
// subscribeCommands tests it again.
void Bridge::setCommandSubscriptions(bool subscribed)
{
    if (!m_mqtt || !m_mqtt->isConnected())
        return;
    for (const std::shared_ptr<Published> &published : std::as_const(m_published)) {
        if (!published->polled)
            continue;
        if (subscribed) {
            subscribeCommands(*published);
            continue;
        }
        for (const CommandTarget target : {CommandTarget::Door, CommandTarget::Relay1,
                                           CommandTarget::Relay2, CommandTarget::Led})
            m_mqtt->unsubscribe(m_topics.command(published->mac, target));
    }
}

// Calendar time, because the published set is kept on disk across runs and a clock that starts
// with the process could not be compared with the entries of an earlier one.
qint64 Bridge::wallSeconds() const
{
    return (m_timing.calendar ? m_timing.calendar() : QDateTime::currentMSecsSinceEpoch()) / 1000;
}

void Bridge::heard(const QByteArray &mac)
{
    if (m_publishedSet)
        m_publishedSet->heard(mac, wallSeconds());
}

void Bridge::removeFromBroker(const QByteArray &mac, const QStringList &extraTopics)
{
    DeviceDescription device;
    device.mac = mac;
    QStringList topics;
    // Only the topics of these messages are used, so the description needs no more than the MAC.
    for (const MqttMessage &message : discoveryConfigs(m_topics, device))
        topics.append(message.topic);
    for (std::size_t which = 0; which < ControllerValueCount; ++which)
        topics.append(m_topics.value(mac, ControllerValue(which)));
    // Topics found by the scan may come from a run with other settings and be missing from the
    // list made above; those already in it are not sent twice.
    for (const QString &topic : extraTopics)
        if (!topics.contains(topic))
            topics.append(topic);
    // An empty retained message takes the kept one away.
    for (const QString &topic : std::as_const(topics))
        m_mqtt->publish(topic, QByteArray(), true);
}

// Takes controllers that nobody vouches for off the broker, either because they were not heard for
// too long or because there are more than the bound allows. The vouched-for are left alone,
// however long they have been silent.
void Bridge::forgetUnheard()
{
    if (!m_publishedSet || !m_mqtt || !m_mqtt->isConnected())
        return;
    m_forgetCheckedMs = nowMs();
    m_vouched.refresh(m_dataFolder, m_known.get(), m_settings.bridge.controllers);
    const qint64 now = wallSeconds();
    // 30 days give 2592000 seconds; the cast makes the product a 64-bit one.
    const qint64 forgetAfter = qint64(m_settings.bridge.forgetDays) * 24 * 3600;
    // Nobody's, most recently heard first: those past the bound go, the
    // least recently heard first.
    QList<std::pair<qint64, QByteArray>> unvouched;
    // Gathered first and removed after the loop, since removing an entry would change the table
    // being walked.
    QList<QByteArray> gone;
    const QHash<QByteArray, qint64> &entries = m_publishedSet->entries();
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        if (m_vouched.contains(entry.key()))
            continue;
        if (now - entry.value() >= forgetAfter)
            gone.append(entry.key());
        else
            unvouched.append({entry.value(), entry.key()});
    }
    // The pairs begin with the time, so this puts the most recently heard first, and equal times
    // are ordered by MAC.
    std::sort(unvouched.begin(), unvouched.end(), std::greater<>());
    // With a bound of 100 and 130 entries, places 100 to 129 are the 30 heard longest ago. Those
    // published in this run stay even then, so the set may remain above the bound.
    for (qsizetype i = m_settings.bridge.maxControllers; i < unvouched.size(); ++i)
        if (!m_published.contains(unvouched.at(i).second))
            gone.append(unvouched.at(i).second);
    if (gone.isEmpty())
        return;
    for (const QByteArray &mac : std::as_const(gone)) {
        removeFromBroker(mac);
        m_publishedSet->remove(mac);
        if (m_published.remove(mac) && m_poller)
            m_poller->forget(mac);
    }
    qCInfo(lcBridge).noquote()
        << QStringLiteral("took %1 controllers nobody vouched for off the broker: not heard for "
                          "%2 days, or beyond bridge/maxControllers (%3).")
               .arg(gone.size())
               .arg(m_settings.bridge.forgetDays)
               .arg(m_settings.bridge.maxControllers);
}

// Collects, per MAC, the config topics that earlier runs left on the broker. Nothing is decided
// here; endScan does that once the reading is over.
void Bridge::scanArrived(const QString &topic, const QByteArray &payload, bool retained)
{
    // Only the retained configs of earlier runs, while they are read; the
    // bridge's own configs come back live.
    if (!isScanning() || !retained || payload.isEmpty())
        return;
    // Counted before the topic is looked at, because the pattern also matches configs of other
    // programs. The message that reaches the limit ends the scan and is not read itself.
    if (++m_scanSeen >= m_timing.scanMessages) {
        endScan();
        return;
    }
    // <discoveryPrefix>/<component>/roostwick_<12 hex digits>/<object>/config
    const QStringList levels = topic.mid(m_topics.discoveryPrefix.size() + 1).split(u'/');
    if (levels.size() != 4)
        return;
    const QString &node = levels.at(1);
    static const QLatin1String nodePrefix("roostwick_");
    if (!node.startsWith(nodePrefix) || node.size() != nodePrefix.size() + 12)
        return;
    QByteArray mac;
    // Puts a dash before each pair except the first: a1b2c3d4e5f6 becomes a1-b2-c3-d4-e5-f6. The
    // length was checked above, so the pairs are complete.
    for (qsizetype i = nodePrefix.size(); i < node.size(); i += 2) {
        if (!mac.isEmpty())
            mac += '-';
        mac += node.mid(i, 2).toLatin1();
    }
    mac = VouchedControllers::normalized(mac);
    if (mac.isEmpty() || isAccessPointMac(mac))
        return;
    // The first topic found for a MAC creates its list; a repeated one adds nothing.
    QStringList &topics = m_scanFound[mac];
    if (!topics.contains(topic))
        topics.append(topic);
}

// Decides on the controllers the scan has found: those within the bound join the published set,
// the others are taken off the broker. The time limit in agingStep or the message limit in
// scanArrived brings it here, and a second call finds no scan running.
void Bridge::endScan()
{
    if (!isScanning())
        return;
    m_scanStartMs.reset();
    // Keeps later connections from reading the configs again.
    m_scanWanted = false;
    if (m_mqtt && m_mqtt->isConnected())
        m_mqtt->unsubscribe(m_topics.discoveryPrefix + QStringLiteral("/+/+/+/config"));
    m_vouched.refresh(m_dataFolder, m_known.get(), m_settings.bridge.controllers);
    qsizetype kept = 0;
    qsizetype removed = 0;
    const qint64 now = wallSeconds();
    qsizetype unvouched = 0;
    // Counts how much of the bound is already used before controllers found by the scan are added
    // to it.
    for (auto entry = m_publishedSet->entries().cbegin(); entry != m_publishedSet->entries().cend();
         ++entry)
        unvouched += m_vouched.contains(entry.key()) ? 0 : 1;
    for (auto found = m_scanFound.cbegin(); found != m_scanFound.cend(); ++found) {
        const QByteArray &mac = found.key();
        if (m_publishedSet->contains(mac))
            continue;
        // Kept within the bound, and then forgotten as any other when not
        // heard; what is beyond it goes now.
        const bool vouched = m_vouched.contains(mac);
        // With a bound of 100 and 98 unvouched entries, two more unvouched controllers are kept
        // and the rest go. Vouched-for ones are kept in any case and use no room.
        if (vouched || unvouched < qsizetype(m_settings.bridge.maxControllers)) {
            // When it was really heard last is not known, so its days until forgetting are counted
            // from now.
            m_publishedSet->heard(mac, now);
            unvouched += vouched ? 0 : 1;
            ++kept;
            continue;
        }
        if (m_mqtt && m_mqtt->isConnected()) {
            removeFromBroker(mac, found.value());
            ++removed;
        }
    }
    m_scanFound.clear();
    // Written even when empty: the configs are read only once.
    m_publishedSet->markChanged();
    if (!m_publishedSet->save())
        qCWarning(lcBridge).noquote() << m_publishedSet->problem();
    qCInfo(lcBridge).noquote()
        << QStringLiteral("read the retained configs of earlier runs: %1 controllers kept, %2 "
                          "taken off the broker (beyond bridge/maxControllers).")
               .arg(kept)
               .arg(removed);
}
