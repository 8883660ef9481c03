#pragma once

#include "bridge/bridge_topics.h"
#include "bridge/mqtt_connection.h"
#include "bridge/published_set.h"
#include "core/history/history_recorder.h"
#include "core/session/controller_poller.h"
#include "core/session/link_session.h"
#include "core/settings/settings.h"
#include "core/settings/settings_file_watch.h"
#include "core/trust/coop_registry.h"
#include "core/trust/vouched_controllers.h"
#include "core/watch/farm_watch.h"
#include "link/link_config.h"
#include "link/link_log.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <array>
#include <bitset>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class CredentialsKeyStore;
class HistoryKeeper;
class KnownControllers;
class RecordedCommands;

// How a bridge run ends.
enum class BridgeExit
{
    Stopped = 0,  // asked to stop (SIGTERM, SIGINT)
    Failed = 1,   // the network, the broker or the listen port
    Settings = 3, // settings missing or invalid
};

// The controllers on an MQTT broker. Watches them as the window does (the
// same link, registry and aging), signs in to those with stored credentials
// and polls them, and publishes each published controller's door,
// availability and, once signed in, its relays, LED, firmware, door times
// and last start, with Home Assistant's discovery configs. Commands from MQTT
// are carried out only when the settings allow them.
//
// Its night watch judges every published controller somebody vouched for:
// each gets a problem sensor with the reasons as attributes, and the
// bridge's own device the farm's summary. The watch's state goes to a file
// in the runtime folder as well, for `roostwick-cli check` on this machine.
//
// Which controllers are published: those with stored credentials, those the
// settings list, and with bridge/publishAll every other one up to
// bridge/maxControllers, counting those earlier runs published (kept in the
// data folder); never the access point. A published controller stays
// published for the run: when it falls silent it becomes unavailable. One
// nobody vouched for that was not heard for bridge/forgetDays has its
// retained configs and values taken off the broker. The first run that
// keeps that list reads the retained configs of earlier runs once, so that
// what they left beyond the bound goes too.
//
// It follows its settings file as the window does: what it can take while
// it runs (commands, which controllers to publish, the history) it takes at
// once; for the rest, the log names what waits for a restart.
class Bridge : public QObject, private LinkSession::Receiver, private FocusReplies
{
    Q_OBJECT
public:
    // `done` hears the exit once, with one line for the user when it fails.
    using Done = std::function<void(BridgeExit exit, const QString &why)>;

    // Every wait of the bridge, none of them a setting: the program runs on
    // these defaults, tests pass shorter ones.
    struct Timing
    {
        // The link worker's pause between cycles: a discovery round, an
        // aging step (two rounds come before a first pin) and what the
        // budget held back.
        std::chrono::milliseconds cycle = LinkConfig().cyclePause;
        // How long a published controller may give no reply at all, to
        // discovery or to a poll, while it is asked, before it is
        // unavailable; unset: bridge/offlineSeconds.
        std::optional<std::chrono::milliseconds> offlineAfter;
        // How often each signed-in controller is asked for its status;
        // unset: bridge/pollSeconds.
        std::optional<std::chrono::milliseconds> pollInterval;
        // The poller's: the least time between two requests to one
        // controller (also before the gate is asked again after a refusal
        // that ends by itself), a sign-in unanswered this long is sent
        // again, one refused waits this long.
        std::chrono::milliseconds courtesy = ControllerPoller::Options().courtesy;
        std::chrono::milliseconds signInWait = ControllerPoller::Options().signInWait;
        std::chrono::milliseconds retryAfterRefusal = ControllerPoller::Options().retryAfterRefusal;
        // The poller's settling with another program over a controller that
        // keeps one token: the first wait before signing in again, the
        // most, and how long a token must last to start the waits over.
        std::chrono::milliseconds staleWait = ControllerPoller::Options().staleWait;
        std::chrono::milliseconds staleWaitMax = ControllerPoller::Options().staleWaitMax;
        std::chrono::milliseconds tokenLasts = ControllerPoller::Options().tokenLasts;
        // How often the night watch judges the farm.
        std::chrono::milliseconds judgeEvery = FarmWatch::Options().judgeEvery;
        // The farm's local days, which the door times are read in; invalid:
        // the system's time zone.
        QTimeZone farmZone;
        // The watch state file is written when the farm's verdict changes,
        // and again after this long while it stands, so that a reader sees
        // when it was last judged.
        std::chrono::milliseconds watchStateEvery{60000};
        // Home Assistant saying "online" has every config published again,
        // at most once per this however often it says so; one said sooner
        // is answered once the wait is over.
        std::chrono::milliseconds announcedRepublishEvery{30000};
        // A controller found not to be published is looked at again after
        // this long, and published controllers are looked at this often for
        // credentials stored meanwhile.
        std::chrono::milliseconds recheckPublishing{60000};
        // An identical command for the same controller and target this soon
        // after the last one is taken for the same command delivered again.
        std::chrono::milliseconds sameCommand{5000};
        // Messages a controller's values may cause: a burst, then one every
        // publishEvery.
        int publishBurst = 40;
        std::chrono::milliseconds publishEvery{500};
        // Another address claiming a pinned controller is logged at most
        // this often per controller.
        std::chrono::milliseconds claimNoteEvery{60000};
        // Waits between attempts to reach the broker, doubling from the
        // least to the most.
        std::chrono::milliseconds reconnectLeast = MqttOptions().reconnectLeast;
        std::chrono::milliseconds reconnectMost = MqttOptions().reconnectMost;
        // How long an orderly stop waits for the broker to take the last
        // message, and for a connection still being made.
        std::chrono::milliseconds finishWait{3000};
        std::chrono::milliseconds stopGrace = MqttOptions().stopGrace;
        // A change of the settings file is read this long after the file
        // was last seen changing (it is looked at once a cycle).
        std::chrono::milliseconds settingsReread = SettingsFileWatch::Options().quiet;
        // The first run that keeps the list of published controllers reads
        // the retained configs under the discovery prefix for this long, or
        // until this many messages came, whichever is first.
        std::chrono::milliseconds scanFor{10000};
        qsizetype scanMessages = 20000;
        // MQTT messages ignored (commands refused, retained commands) are
        // logged at most this many times per window; a line then says how
        // many were not.
        int ignoredNotesPerWindow = 20;
        std::chrono::milliseconds ignoredNoteWindow{10000};
        // The clock the bridge's own waits above are measured on, in
        // milliseconds from any start; unset: the monotonic clock.
        std::function<qint64()> clock;
        // The time of day a controller's last start is worked out from, and
        // the night watch's time, in milliseconds since the epoch (UTC);
        // unset: the system's.
        std::function<qint64()> wallClock;
        // The time controllers are heard at, for bridge/forgetDays, in
        // milliseconds since the epoch (UTC); unset: the system's.
        std::function<qint64()> calendar;
    };

    // Makes the broker connection from the options the settings give; by
    // default an MqttClient.
    using MqttFactory = std::function<std::unique_ptr<MqttConnection>(MqttOptions options)>;

    Bridge(AppSettings settings, Done done, QObject *parent = nullptr);
    Bridge(AppSettings settings, Done done, Timing timing, MqttFactory mqtt = {},
           QObject *parent = nullptr);
    ~Bridge() override;

    // Starts from the running event loop.
    void start();
    // An orderly stop: the bridge's availability goes offline, pending
    // history rows are written, then `done` hears Stopped.
    void stop();

    const BridgeTopics &topics() const { return m_topics; }

private:
    struct Published;

    // Start-up, in order, each step once the one before is done.
    bool checkSettings();
    void startKeyStore();
    void keysAnswered();
    bool startLink();
    bool startBroker();

    // LinkSession::Receiver.
    void discoveryReported(const Reply &reply, QByteArrayView sender) override;
    FocusReplies &focusReplies() override { return *this; }
    std::optional<DropReason> unfocusedReply(const Reply &reply, QByteArrayView sender) override;
    // The worker never holds a controller in focus: nothing comes here.
    void doorStateReported(char) override {}
    void ledStateReported(char) override {}
    void relay1StateReported(char) override {}
    void relay2StateReported(char) override {}
    void versionReported(const char *) override {}
    void eventRecordReported(const char *) override {}
    void upTimeReported(const std::uint8_t *) override {}

    void agingStep();
    // A reply of its own from `published`, to discovery or to a poll.
    void answered(Published &published);
    // Published controllers that gave no reply for offlineAfter (or
    // bridge/offlineSeconds) of being asked become unavailable.
    void countSilence();
    std::chrono::milliseconds offlineAfter() const;

    // Whether the controller `coop` is to be published, deciding it for a
    // controller seen for the first time (or again after a while).
    Published *publishedFor(const SCoopInfo &coop);
    bool hasStoredCredentials(const QByteArray &mac) const;
    // Published controllers whose credentials were stored since: signed in
    // to from now on. Looked at once a minute.
    void pollNewlyStored();
    void setAvailable(Published &published, bool available);
    void setDoor(Published &published, std::uint8_t state);
    void statusChanged(const QByteArray &mac);

    // Publishes `payload` on the value's topic, when it differs from what
    // was published there last (or always, with `force`).
    void publishValue(Published &published, ControllerValue which, const QByteArray &payload);
    void publishConfigs(Published &published);
    // What the budget held back, as far as it allows now; once a second.
    void publishHeldValues();
    void republishAll();

    // The night watch.
    void startWatch();
    void judgementsChanged(const QList<JudgementChange> &changes);
    void verdictChanged();
    // The problem sensor of a watched controller as the watch last judged it.
    void publishProblem(Published &published);
    // Who is watched follows who is vouched for.
    void watchVouched();
    // The farm's summary values, as the budget allows.
    void publishSummary(std::size_t which, const QByteArray &payload);
    void writeWatchState();
    void removeWatchState();
    // Home Assistant said "online": every config again, as the bound allows.
    void homeAssistantAnnounced();

    // MQTT.
    void brokerConnected();
    void messageArrived(const QString &topic, const QByteArray &payload, bool retained);
    void commandArrived(const QString &topic, const QByteArray &payload);
    // A line about an ignored message, as the rate limit allows.
    void noteIgnored(const QString &line);
    // The command topics of one controller the bridge signs in to, or of
    // all of them: exact topics, never a wildcard anyone could fill.
    void subscribeCommands(const Published &published);
    void setCommandSubscriptions(bool subscribed);

    // The list of published controllers across runs.
    qint64 wallSeconds() const;
    void heard(const QByteArray &mac);
    // Takes the retained configs and values of `mac` off the broker, with
    // the retained `extraTopics` found for it.
    void removeFromBroker(const QByteArray &mac, const QStringList &extraTopics = {});
    // Controllers nobody vouched for that were not heard for
    // bridge/forgetDays, or that are beyond bridge/maxControllers, leave
    // the broker and the list.
    void forgetUnheard();
    // Reading the retained configs earlier runs left.
    bool isScanning() const { return m_scanStartMs.has_value(); }
    void scanArrived(const QString &topic, const QByteArray &payload, bool retained);
    void endScan();
    // The credentials of `mac` for a sign-in at `address`, when its identity
    // allows them to go there.
    ControllerPoller::Release credentialsFor(const QByteArray &mac, const QByteArray &address);
    // Where the credentials of `mac` went, as the known-controllers file
    // said at the last aging step; empty when nowhere yet.
    QByteArray pinnedAddress(const QByteArray &mac) const;
    // Another address answers with the MAC of `published`, which is pinned
    // elsewhere: its reply is ignored, and the log says so now and then.
    void noteOtherClaimant(Published &published, const QByteArray &address);

    // The settings file changed: what can be taken now is taken, the rest is
    // named once in the log.
    void rereadSettings();
    void takeSettings(const AppSettings &fresh);

    void finish(BridgeExit exit, const QString &why);
    qint64 nowMs() const;
    qint64 wallClockMs() const;

    // Messages that a run of changes may cause: a burst, then one every
    // publishEvery.
    struct Budget
    {
        double left = 0;
        qint64 atMs = 0;
        bool spend(qint64 nowMs, const Timing &timing);
    };

    // As the bridge runs with them: the settings it started with, with what
    // it took from the file since.
    AppSettings m_settings;
    const Done m_done;
    const Timing m_timing;
    const MqttFactory m_mqttFactory;
    BridgeTopics m_topics;
    QString m_dataFolder;
    bool m_finished = false;
    SettingsFileWatch *m_settingsWatch = nullptr;
    // The settings file as it stood at the start, and as last taken.
    SettingsDigest m_startDigest;
    SettingsDigest m_takenDigest;
    // The changed settings that wait for a restart, as the log last named
    // them.
    QStringList m_waitingForRestart;
    // The settings file's problems as the log last gave them.
    QStringList m_rereadProblems;

    CoopRegistry m_registry;
    QHash<QByteArray, std::shared_ptr<Published>> m_published; // by MAC
    // Controllers found not to be published, with when that was decided:
    // asked again after a while (credentials may have been stored since).
    QHash<QByteArray, qint64> m_notPublished;
    QSet<QByteArray> m_listed;
    qint64 m_storedCheckedMs = 0;
    std::unique_ptr<PublishedSet> m_publishedSet;
    // The last aging step, which comes right before a discovery round: the
    // controllers were asked since.
    std::optional<qint64> m_askedMs;
    std::optional<qint64> m_forgetCheckedMs;
    // The retained configs of earlier runs are still to be read (once), are
    // being read since, and what was found, by MAC.
    bool m_scanWanted = false;
    std::optional<qint64> m_scanStartMs;
    qsizetype m_scanSeen = 0;
    QHash<QByteArray, QStringList> m_scanFound;
    LogRateLimit m_ignoredLog;

    CredentialsKeyStore *m_keys = nullptr;
    std::unique_ptr<KnownControllers> m_known;
    // Who somebody vouched for, as last refreshed: whose rows the history
    // keeps first, whose published configs are never forgotten.
    VouchedControllers m_vouched;
    HistoryKeeper *m_history = nullptr;
    std::unique_ptr<MqttConnection> m_mqtt;
    // Retained availability messages looked at since the last connection.
    qsizetype m_staleChecked = 0;
    // The last command per controller and target, to carry out a command
    // delivered twice only once.
    QHash<QByteArray, std::pair<QByteArray, qint64>> m_lastCommand;
    ControllerPoller *m_poller = nullptr;
    RecordedCommands *m_recordedCommands = nullptr;
    // The vouched-for set's generation the watched controllers were last
    // matched against.
    std::optional<quint64> m_watchedGeneration;
    // The farm's summary as last published (doors needing a look, the
    // sentence), what the budget held back, and the budget.
    std::array<std::optional<QByteArray>, 2> m_summary;
    std::bitset<2> m_summaryHeld;
    Budget m_summaryBudget;
    std::optional<qint64> m_watchStateWrittenMs;
    QString m_watchStateProblem;
    // The last full re-publish, and a Home Assistant start it still owes.
    std::optional<qint64> m_republishedMs;
    bool m_announcePending = false;
    // Last: it goes first, before the registry its hand-offs reach.
    std::unique_ptr<LinkSession> m_link;
};
