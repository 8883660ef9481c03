/*
 * Plays a broker and the client connection to it in one object, in memory. Calls from the bridge's
 * side record what was published and keep the subscriptions and retained messages, while a test's
 * calls make, drop or refuse the connection and send messages in. Incoming messages go through
 * inject(), which queues them for the event loop, whereas the connection signals go out within the
 * call that causes them. Publishing and subscribing fail until connectNow() has run, which start()
 * queues by default.
 */
#include "tests/bridge/fake_mqtt.h"

#include <QMetaObject>

#include <algorithm>

FakeMqtt::FakeMqtt(MqttOptions options, QObject *parent)
    : MqttConnection(parent), m_options(std::move(options))
{}

bool FakeMqtt::start()
{
    if (!startProblem.isEmpty()) {
        m_problem = startProblem;
        return false;
    }
    // Queued, so that connected() comes after start() has returned and the caller has had time to
    // connect its slots.
    m_started = true;
    if (connectAtStart)
        QMetaObject::invokeMethod(this, &FakeMqtt::connectNow, Qt::QueuedConnection);
    return true;
}

bool FakeMqtt::publish(const QString &topic, const QByteArray &payload, bool retain, int qos)
{
    // MQTT allows wildcards in subscriptions, not in the topic of a message.
    if (!m_connected || topic.contains(QLatin1Char('+')) || topic.contains(QLatin1Char('#')))
        return false;
    m_published.append({topic, payload, retain, qos});
    if (retain && payload.isEmpty())
        kept.remove(topic);
    else if (retain)
        kept.insert(topic, payload);
    emit publishedMessage(topic, payload);
    return true;
}

bool FakeMqtt::subscribe(const QString &pattern, int qos)
{
    Q_UNUSED(qos)
    if (!m_connected)
        return false;
    if (!m_subscriptions.contains(pattern))
        m_subscriptions.append(pattern);
    // A repeated subscription gets the kept messages again, though the pattern is listed once.
    for (auto message = kept.cbegin(); message != kept.cend(); ++message)
        if (matches(pattern, message.key()))
            inject(message.key(), message.value(), true);
    return true;
}

bool FakeMqtt::unsubscribe(const QString &pattern)
{
    if (!m_connected)
        return false;
    m_subscriptions.removeAll(pattern);
    return true;
}

void FakeMqtt::finish(const QString &topic, const QByteArray &payload,
                      std::chrono::milliseconds wait)
{
    Q_UNUSED(wait)
    if (m_connected)
        publish(topic, payload, true);
    // Cleared after the publish above, which would be turned down otherwise.
    m_connected = false;
    m_finished = true;
    m_subscriptions.clear();
}

void FakeMqtt::connectNow()
{
    // The call queued by start() may arrive after finish() or after a test connected by hand;
    // connected() must not follow then.
    if (m_finished || m_connected)
        return;
    m_connected = true;
    emit connected();
}

void FakeMqtt::loseConnection(const QString &why, bool forget)
{
    if (forget)
        kept.clear();
    // The state changes before the signal, so a slot that asks isConnected() or problem() sees the
    // loss.
    m_connected = false;
    m_subscriptions.clear();
    m_problem = why;
    emit connectionLost(why);
}

void FakeMqtt::refuse(const QString &why)
{
    m_connected = false;
    m_subscriptions.clear();
    m_problem = why;
    emit refused(why);
}

bool FakeMqtt::deliver(const QString &topic, const QByteArray &payload, bool retained)
{
    const bool subscribed =
        std::any_of(m_subscriptions.cbegin(), m_subscriptions.cend(),
                    [&](const QString &pattern) { return matches(pattern, topic); });
    if (!m_connected || !subscribed)
        return false;
    // True means queued: the message arrives once the event loop turns.
    inject(topic, payload, retained);
    return true;
}

void FakeMqtt::inject(const QString &topic, const QByteArray &payload, bool retained)
{
    QMetaObject::invokeMethod(
        this, [this, topic, payload, retained] { emit messageReceived(topic, payload, retained); },
        Qt::QueuedConnection);
}

QList<FakeMessage> FakeMqtt::published(const QString &topic) const
{
    QList<FakeMessage> found;
    for (const FakeMessage &message : m_published)
        if (message.topic == topic)
            found.append(message);
    return found;
}

QByteArrayList FakeMqtt::payloads(const QString &topic) const
{
    QByteArrayList found;
    for (const FakeMessage &message : m_published)
        if (message.topic == topic)
            found.append(message.payload);
    return found;
}

std::optional<QByteArray> FakeMqtt::lastPayload(const QString &topic) const
{
    // An empty payload counts as the last one; nullopt means nothing was published there.
    for (auto message = m_published.crbegin(); message != m_published.crend(); ++message)
        if (message->topic == topic)
            return message->payload;
    return std::nullopt;
}

bool FakeMqtt::matches(const QString &pattern, const QString &topic)
{
    const QStringList wanted = pattern.split(QLatin1Char('/'));
    const QStringList levels = topic.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        // Tested before the length, so "a/#" matches "a" itself as well as "a/b/c".
        if (wanted.at(i) == QLatin1String("#"))
            return true;
        if (i >= levels.size())
            return false;
        if (wanted.at(i) != QLatin1String("+") && wanted.at(i) != levels.at(i))
            return false;
    }
    // Without "#" the depths must agree: "a/+" matches "a/b" but not "a/b/c".
    return wanted.size() == levels.size();
}
