#pragma once

// The bridge run inside the test program, in a temporary home of its own,
// against the real simulator's controllers on loopback, with short waits:
// by default on a broker connection in memory (FakeMqtt), or on a real
// broker through the program's own client.

#include "bridge/bridge.h"
#include "core/history/history_event.h"
#include "link/request_code.h"
#include "sim/sim_config.h"
#include "tests/bridge/fake_mqtt.h"
#include "tests/support/temporary_home.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Simulator;
class SimulatedController;

inline constexpr char RigKey[] = "k3y-for-t3sts!AZ";
inline constexpr char RigPassword[] = "Fact0ry-Pw";

// Coop N of the simulator: "02-52-57-00-00-0N" at 127.0.0.(N+1).
QString coopMac(int number);
QString coopAddress(int number);

class BridgeRig
{
public:
    BridgeRig();
    ~BridgeRig();
    BridgeRig(const BridgeRig &) = delete;
    BridgeRig &operator=(const BridgeRig &) = delete;

    // Coop 1 .. Coop `count` with the simulator's defaults, their door
    // closed, answering with RigPassword; a reboot takes a few rounds.
    static QList<ControllerConfig> coops(int count);

    // Makes the home (this process's data, settings and runtime folders
    // point into it) and starts the simulator with `controllers`. False,
    // with problem().
    bool open(QList<ControllerConfig> controllers);
    Simulator &simulator() { return *m_simulator; }
    SimulatedController &controller(int number);
    const QString &dataFolder() const { return m_dataFolder; }
    quint16 listenPort() const { return m_listenPort; }

    // The settings file: the link on loopback to the simulator, the key
    // store below, the broker at `brokerHost` and `brokerPort`, and the
    // given lines of [mqtt] and [bridge].
    bool writeSettings(const QByteArray &bridgeLines = {}, const QByteArray &mqttLines = {},
                       quint16 brokerPort = 1883, const QByteArray &brokerHost = "127.0.0.1");
    QString settingsPath() const;
    // Stored as the client stores them: the password sealed with the key
    // file's key.
    bool storeCredentials(const QString &mac, const QByteArray &password = RigPassword);
    // Pins `mac` at `address` in the known-controllers file, as
    // "roostwick-cli known accept" does.
    bool pin(const QString &mac, const QString &address);
    QList<QByteArray> pinnedAddresses(const QString &mac);

    // The share of the simulator's replies lost on purpose, set before
    // open().
    double dropShare = 0.0;
    // What credentials/keyStore names, set before writeSettings(); empty
    // names none (chosen at first use).
    QByteArray keyStore = "file";
    // The waits the bridge gets: short ones, set before startBridge().
    Bridge::Timing timing;
    // The broker connection: FakeMqtt unless set false, then the program's.
    bool fakeBroker = true;
    // What the fake broker keeps from before the bridge started.
    QHash<QString, QByteArray> brokerKeeps;
    // The bridge's own clock (not the poller's nor the link's) stands
    // still but for advanceClock().
    void useManualClock();
    void advanceClock(std::chrono::milliseconds by);
    // The wall clock (the night watch's time, a last start's) stands at
    // `at` but for advanceWallClock().
    void useManualWallClock(const QDateTime &at);
    void advanceWallClock(std::chrono::milliseconds by);

    // Makes the bridge of the settings file and starts it, as the program
    // does.
    void startBridge();
    // The orderly stop, as on SIGTERM; then the bridge is gone.
    void stopBridge();
    Bridge *bridge() const { return m_bridge.get(); }
    // The connection the bridge made, while it lives; null otherwise.
    FakeMqtt *mqtt() const { return m_mqtt; }
    std::optional<BridgeExit> exit() const { return m_exit; }
    QString exitWhy() const { return m_exitWhy; }

    // Every line logged in a roostwick category since open(), as
    // "category: message".
    QByteArray log() const;
    void clearLog();
    qsizetype logCount(const QByteArray &text) const;
    bool waitForLog(const QByteArray &text, int timeoutMs = 10000) const;

    // Requests the simulator handled for the controller at `address` with
    // `code`, since open().
    int requests(const QString &address, RequestCode code) const;
    // Waits until Coop 1 has heard `rounds` more discovery requests, whether
    // it answered them or not.
    bool waitForRounds(int rounds, int timeoutMs = 10000) const;
    // Waits until Coop `number` has answered `polls` more status requests.
    bool waitForPolls(int polls, int number = 1, int timeoutMs = 10000) const;

    // The rows of the door history; the bridge stopped first.
    bool readHistory(const QString &mac, QList<HistoryEvent> *events) const;

    QString problem() const { return m_problem; }

private:
    bool fail(const QString &why);

    std::unique_ptr<TemporaryHome> m_home;
    QString m_dataFolder;
    quint16 m_listenPort = 0;
    std::unique_ptr<Simulator> m_simulator;
    struct Handled
    {
        QHostAddress controller;
        quint8 code;
        bool answered;
    };
    QList<Handled> m_handled;
    std::unique_ptr<Bridge> m_bridge;
    FakeMqtt *m_mqtt = nullptr;
    std::optional<BridgeExit> m_exit;
    QString m_exitWhy;
    qint64 m_clockMs = 0;
    qint64 m_wallClockMs = 0;
    QString m_problem;
};
