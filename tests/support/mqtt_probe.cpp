/*
 * Drives a libmosquitto client from the test thread while the library's network thread takes in
 * what the broker sends. The callbacks in State store the connection result, acknowledged ids and
 * messages under one mutex; the test thread polls them through waitUntil(), which keeps its event
 * loop turning. connectTo() has to come before subscribe() and publish(). Received messages stay
 * stored, over reconnects too, until clear() is called.
 */
#include "tests/support/mqtt_probe.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTest>

#include <mosquitto.h>

#include <mutex>
#include <set>

namespace {

// Generous: a loaded machine running tests side by side.
constexpr int AnswerLimitMs = 10000;

// Looks at `done` before the clock, so a condition already met succeeds even with a limit of 0.
// Call it without holding the mutex, or the callbacks could not store what it waits for.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace

struct MqttProbe::State
{
    mosquitto *mosq = nullptr;
    mutable std::mutex mutex;
    // Guarded by mutex.
    int connack = -1;
    // Ids are kept in sets because an acknowledgement may arrive before the test thread starts
    // looking for it.
    std::set<int> subscribed;
    std::set<int> published;
    QList<ProbeMessage> messages;
    QString problem;

    // Runs `test` under the lock. std::mutex is not recursive, so `test` must not call anything
    // that locks it again, such as messages().
    bool holds(const std::function<bool()> &test) const
    {
        const std::lock_guard lock(mutex);
        return test();
    }

    static void onConnect(mosquitto *, void *self, int code)
    {
        auto *state = static_cast<State *>(self);
        const std::lock_guard lock(state->mutex);
        state->connack = code;
    }
    static void onSubscribe(mosquitto *, void *self, int mid, int, const int *)
    {
        auto *state = static_cast<State *>(self);
        const std::lock_guard lock(state->mutex);
        state->subscribed.insert(mid);
    }
    static void onPublish(mosquitto *, void *self, int mid)
    {
        auto *state = static_cast<State *>(self);
        const std::lock_guard lock(state->mutex);
        state->published.insert(mid);
    }
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message)
    {
        auto *state = static_cast<State *>(self);
        // The library frees the message once the callback returns, so topic and payload are
        // copied. The payload goes by its length, as it may hold NUL bytes or be empty.
        ProbeMessage received{
            QString::fromUtf8(message->topic),
            QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
            message->retain, QDateTime::currentDateTimeUtc()};
        const std::lock_guard lock(state->mutex);
        state->messages.append(std::move(received));
    }
};

MqttProbe::MqttProbe() : m_state(std::make_unique<State>())
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttProbe::~MqttProbe()
{
    disconnect();
}

void MqttProbe::disconnect()
{
    if (!m_state->mosq)
        return;
    // In this order: loop_stop without force joins the network thread, which needs the disconnect
    // to end, and only then may the client be destroyed. Do not hold the mutex here: a callback
    // waiting for it would keep the join from returning.
    mosquitto_disconnect(m_state->mosq);
    mosquitto_loop_stop(m_state->mosq, false);
    mosquitto_destroy(m_state->mosq);
    m_state->mosq = nullptr;
}

bool MqttProbe::connectTo(quint16 port, const ProbeOptions &options)
{
    disconnect();
    State &state = *m_state;
    {
        const std::lock_guard lock(state.mutex);
        state.connack = -1;
        state.problem.clear();
    }
    const QByteArray id =
        options.clientId.isEmpty()
            ? "probe-" + QByteArray::number(QRandomGenerator::global()->generate())
            : options.clientId.toUtf8();
    // `true` asks for a clean session: the broker keeps no subscriptions for this id between
    // connections. &state comes back as `self` in the callbacks and must outlive the network
    // thread, which is why the destructor disconnects first.
    state.mosq = mosquitto_new(id.constData(), true, &state);
    if (!state.mosq) {
        state.problem = QStringLiteral("mosquitto_new failed");
        return false;
    }
    mosquitto_int_option(state.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(state.mosq, State::onConnect);
    mosquitto_subscribe_callback_set(state.mosq, State::onSubscribe);
    mosquitto_publish_callback_set(state.mosq, State::onPublish);
    mosquitto_message_callback_set(state.mosq, State::onMessage);
    if (!options.user.isEmpty())
        mosquitto_username_pw_set(state.mosq, options.user.toUtf8().constData(),
                                  options.password.constData());
    if (options.tls)
        mosquitto_tls_set(state.mosq, options.caFile.toLocal8Bit().constData(), nullptr, nullptr,
                          nullptr, nullptr);

    const char *host = options.tls ? "localhost" : "127.0.0.1";
    // Success means only that the connection was opened and CONNECT sent. The broker's verdict is
    // the CONNACK, read by the network thread started below; until that thread runs, state.problem
    // can be set without the lock.
    const int rc = mosquitto_connect(state.mosq, host, port, 60);
    if (rc != MOSQ_ERR_SUCCESS) {
        state.problem =
            QStringLiteral("connecting failed: %1").arg(QString::fromUtf8(mosquitto_strerror(rc)));
        return false;
    }
    mosquitto_loop_start(state.mosq);
    const bool answered = waitUntil(
        [&state] { return state.holds([&state] { return state.connack >= 0; }); }, AnswerLimitMs);
    const std::lock_guard lock(state.mutex);
    if (!answered)
        state.problem = QStringLiteral("no CONNACK");
    else if (state.connack != 0)
        state.problem = QStringLiteral("refused: %1")
                            .arg(QString::fromUtf8(mosquitto_connack_string(state.connack)));
    return answered && state.connack == 0;
}

bool MqttProbe::subscribe(const QString &pattern, int qos)
{
    int mid = 0;
    State &state = *m_state;
    if (!state.mosq || mosquitto_subscribe(state.mosq, &mid, pattern.toUtf8().constData(), qos) !=
                           MOSQ_ERR_SUCCESS)
        return false;
    return waitUntil(
        [&state, mid] {
            return state.holds([&state, mid] { return state.subscribed.contains(mid); });
        },
        AnswerLimitMs);
}

bool MqttProbe::publish(const QString &topic, const QByteArray &payload, bool retain, int qos)
{
    // An empty payload with `retain` removes the broker's retained message on the topic.
    int mid = 0;
    State &state = *m_state;
    if (!state.mosq ||
        mosquitto_publish(state.mosq, &mid, topic.toUtf8().constData(), int(payload.size()),
                          payload.constData(), qos, retain) != MOSQ_ERR_SUCCESS)
        return false;
    // Sent, for QoS 0; acknowledged by the broker otherwise.
    return waitUntil(
        [&state, mid] {
            return state.holds([&state, mid] { return state.published.contains(mid); });
        },
        AnswerLimitMs);
}

std::optional<ProbeMessage>
MqttProbe::waitFor(const QString &topic, const std::function<bool(const ProbeMessage &)> &wanted,
                   int timeoutMs)
{
    std::optional<ProbeMessage> found;
    // `wanted` runs without the lock: it may look at messages() itself.
    waitUntil(
        [&] {
            // messages() hands out a copy, so new arrivals cannot disturb the loop. Each round
            // begins again at the oldest message: `wanted` may see one many times, and messages
            // from before the call count unless clear() removed them.
            for (const ProbeMessage &message : messages(topic)) {
                if (wanted(message)) {
                    found = message;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

std::optional<ProbeMessage> MqttProbe::waitFor(const QString &topic, const QByteArray &payload,
                                               int timeoutMs)
{
    return waitFor(
        topic, [payload](const ProbeMessage &message) { return message.payload == payload; },
        timeoutMs);
}

QList<ProbeMessage> MqttProbe::messages(const QString &topic) const
{
    const std::lock_guard lock(m_state->mutex);
    if (topic.isEmpty())
        return m_state->messages;
    QList<ProbeMessage> matching;
    // as_const keeps the loop from detaching the shared list. Topics are compared as plain text: a
    // pattern such as "a/#" does not match "a/b" here.
    for (const ProbeMessage &message : std::as_const(m_state->messages)) {
        if (message.topic == topic)
            matching.append(message);
    }
    return matching;
}

std::optional<QByteArray> MqttProbe::lastValue(const QString &topic) const
{
    const QList<ProbeMessage> matching = messages(topic);
    // nullopt means that nothing arrived; an empty payload is a value of its own.
    if (matching.isEmpty())
        return std::nullopt;
    return matching.last().payload;
}

void MqttProbe::clear()
{
    const std::lock_guard lock(m_state->mutex);
    m_state->messages.clear();
}

QString MqttProbe::problem() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->problem;
}
