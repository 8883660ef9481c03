#pragma once

#include "sim/sim_config.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>

// The state of one simulated controller and what its commands do to it.
// Network-free: the simulator decides who is asking and what to answer.
// "closed", "open", "moving" or "unknown": how the simulator names a door
// state in its log and on its status page.
QString doorText(std::uint8_t door);

class SimulatedController : public QObject
{
    Q_OBJECT
public:
    SimulatedController(ControllerConfig config, std::chrono::milliseconds doorTravel,
                        std::chrono::milliseconds rebootTime, QObject *parent = nullptr);

    const ControllerConfig &config() const { return m_config; }
    // The name, for people: the 8-bit text as the locale reads it.
    QString displayName() const;

    std::uint8_t doorState() const { return m_door; }
    bool led() const { return m_led; }
    bool relay1() const { return m_relay1; }
    bool relay2() const { return m_relay2; }
    std::uint32_t upTimeSeconds() const;

    bool isRebooting() const { return m_rebooting; }
    bool isSilent() const { return m_silent; }
    // Neither rebooting nor silenced: it hears requests and serves its page.
    bool isAnswering() const { return !m_rebooting && !m_silent; }
    void setSilent(bool silent);

    // A fresh token, valid from now on for every later request. Tokens stay
    // valid across reboot requests; only the oldest are forgotten once
    // MaxTokens are held, and every earlier one with `oneToken`. A restart
    // on its own forgets them all.
    QByteArray issueToken();
    bool knowsToken(QByteArrayView token) const;
    static constexpr int MaxTokens = 32;
    static constexpr int TokenLength = 24;

    // Sets the door moving towards open or closed; it arrives after the
    // travel time. A door already there, or already on its way there, is
    // left alone; a door on its way the other way turns round. A door that
    // sticks stays moving until the next door command.
    void moveDoor(bool open);
    bool isDoorStuck() const { return m_doorStuck; }
    void setLed(bool on);
    void setRelay(int relay, bool on);
    // Silent for the reboot time; then the up time starts again from zero.
    // Outputs keep their state and a moving door completes its travel.
    void reboot();
    // What a power cut or a crash does: as a reboot, with the tokens lost.
    void restartOnItsOwn();

signals:
    // Door, outputs, reboot or silence changed.
    void stateChanged();
    // What happened, in a few words for the log.
    void activity(const QString &what);

private:
    void finishReboot();
    void setOutput(bool &output, bool on, const QString &name);

    ControllerConfig m_config;
    std::uint8_t m_door;
    std::uint8_t m_doorTarget;
    bool m_led;
    bool m_relay1;
    bool m_relay2;
    bool m_rebooting = false;
    bool m_silent = false;
    bool m_doorStuck = false;
    QList<QByteArray> m_tokens;
    QElapsedTimer m_sinceBoot;
    std::uint32_t m_upTimeAtBoot;
    QTimer m_doorTimer;
    QTimer m_rebootTimer;
    QTimer m_restartTimer;
};
