/*
 * Runs one controller as a small state machine driven by commands and three single-shot timers:
 * one ends the door's travel, one ends a reboot and one starts a restart nobody asked for. State
 * is changed first and announced afterwards, activity before stateChanged, so a listener that
 * reads it back sees the new values. Commands are carried out even while the controller is
 * rebooting or silent; the caller has to ask isAnswering first.
 */
#include "sim/simulated_controller.h"

#include "core/texts/control_texts.h"

#include <QRandomGenerator>

#include <algorithm>
#include <limits>

QString doorText(std::uint8_t door)
{
    return doorStateWord(static_cast<std::int8_t>(door));
}

SimulatedController::SimulatedController(ControllerConfig config,
                                         std::chrono::milliseconds doorTravel,
                                         std::chrono::milliseconds rebootTime, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_door(m_config.door),
      m_doorTarget(m_config.door), m_led(m_config.led), m_relay1(m_config.relay1),
      m_relay2(m_config.relay2), m_upTimeAtBoot(m_config.upTimeAtStart)
{
    m_sinceBoot.start();
    m_doorTimer.setSingleShot(true);
    m_doorTimer.setInterval(doorTravel);
    connect(&m_doorTimer, &QTimer::timeout, this, [this] {
        m_door = m_doorTarget;
        emit activity(QStringLiteral("door %1").arg(doorText(m_door)));
        emit stateChanged();
    });
    m_rebootTimer.setSingleShot(true);
    m_rebootTimer.setInterval(rebootTime);
    connect(&m_rebootTimer, &QTimer::timeout, this, &SimulatedController::finishReboot);
    m_restartTimer.setSingleShot(true);
    m_restartTimer.setInterval(m_config.restartAfter);
    connect(&m_restartTimer, &QTimer::timeout, this, &SimulatedController::restartOnItsOwn);
    // Zero means no timed restart. Without this test a zero interval would fire as soon as the
    // event loop runs.
    if (m_config.restartAfter.count() > 0)
        m_restartTimer.start();
}

QString SimulatedController::displayName() const
{
    return QString::fromLocal8Bit(m_config.name);
}

std::uint32_t SimulatedController::upTimeSeconds() const
{
    // Added in 64 bits and held at 4294967295, so a configured start near that limit does not wrap
    // to a small number. Part seconds are dropped: 1999 ms count as 1.
    const qint64 total = qint64(m_upTimeAtBoot) + m_sinceBoot.elapsed() / 1000;
    return std::uint32_t(qMin<qint64>(total, std::numeric_limits<std::uint32_t>::max()));
}

void SimulatedController::setSilent(bool silent)
{
    if (m_silent == silent)
        return;
    m_silent = silent;
    emit activity(silent ? QStringLiteral("stopped answering") : QStringLiteral("answering again"));
    emit stateChanged();
}

QByteArray SimulatedController::issueToken()
{
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray token(TokenLength, Qt::Uninitialized);
    // The minus one leaves out the terminating NUL, so the index runs from 0 to 61.
    for (char &c : token)
        c = Alphabet[QRandomGenerator::system()->bounded(int(sizeof Alphabet - 1))];
    // New tokens are appended, so the first is the oldest: issuing the 33rd drops the 1st.
    if (m_config.oneToken)
        m_tokens.clear();
    else if (m_tokens.size() >= MaxTokens)
        m_tokens.removeFirst();
    m_tokens.append(token);
    return token;
}

bool SimulatedController::knowsToken(QByteArrayView token) const
{
    return std::any_of(m_tokens.begin(), m_tokens.end(),
                       [token](const QByteArray &known) { return known == token; });
}

void SimulatedController::moveDoor(bool open)
{
    const std::uint8_t target = open ? DoorOpen : DoorClosed;
    // Any command frees a stuck door, even one towards where it was going.
    const bool freed = m_doorStuck;
    if (!freed && (m_door == target || (m_door == DoorMoving && m_doorTarget == target)))
        return;
    m_door = DoorMoving;
    m_doorTarget = target;
    // With doorSticks, commands that are not ignored alternate: one leaves the door stuck, the
    // next frees it and completes its travel, the one after sticks again.
    m_doorStuck = m_config.doorSticks && !freed;
    if (m_doorStuck) {
        // The door may have been turned in mid-travel; a timer left running would still bring it
        // to its target.
        m_doorTimer.stop();
        emit activity(QStringLiteral("door stuck moving, meant to be %1").arg(doorText(target)));
    } else {
        // Starting a running timer begins it anew, so a door that turns round takes the full
        // travel time from here.
        m_doorTimer.start();
        emit activity(QStringLiteral("door moving, to be %1").arg(doorText(target)));
    }
    emit stateChanged();
}

void SimulatedController::setOutput(bool &output, bool on, const QString &name)
{
    if (output == on)
        return;
    output = on;
    emit activity(
        QStringLiteral("%1 %2").arg(name, on ? QStringLiteral("on") : QStringLiteral("off")));
    emit stateChanged();
}

void SimulatedController::setLed(bool on)
{
    setOutput(m_led, on, QStringLiteral("LED"));
}

void SimulatedController::setRelay(int relay, bool on)
{
    if (relay == 1)
        setOutput(m_relay1, on, QStringLiteral("relay 1"));
    else
        setOutput(m_relay2, on, QStringLiteral("relay 2"));
}

void SimulatedController::reboot()
{
    if (m_rebooting)
        return;
    m_rebooting = true;
    m_rebootTimer.start();
    emit activity(QStringLiteral("rebooting"));
    emit stateChanged();
}

void SimulatedController::restartOnItsOwn()
{
    // Cleared before the check, so the tokens are lost even when the restart falls within a
    // running reboot, whose end is not put off.
    m_tokens.clear();
    if (m_rebooting)
        return;
    m_rebooting = true;
    m_rebootTimer.start();
    emit activity(QStringLiteral("restarting on its own"));
    emit stateChanged();
}

// The next timed restart is counted from the end of the reboot, not from its start.
void SimulatedController::finishReboot()
{
    // A reboot asked for in between leaves the next restart where it was.
    if (m_config.restartRepeats && m_config.restartAfter.count() > 0 && !m_restartTimer.isActive())
        m_restartTimer.start();
    m_rebooting = false;
    m_upTimeAtBoot = 0;
    m_sinceBoot.restart();
    emit activity(QStringLiteral("back from reboot"));
    emit stateChanged();
}
