/*
 * Runs a libmosquitto client whose network thread shares one State object with the calling thread.
 * The callbacks record answers and messages under the mutex; the calls that wait sleep on the
 * condition variable until the connect answer or their own message id turns up. connectTo has to
 * come first, since subscribe, publish and deliver return false while there is no client.
 * disconnect, which connectTo and the destructor also run, ends the thread before it clears the
 * records.
 */
#include "bench/mqtt_watch.h"

#include <mosquitto.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>

namespace {

constexpr auto AnswerLimit = std::chrono::seconds(10);
// A message of some hundred megabytes on a loaded machine.
constexpr auto DeliverLimit = std::chrono::seconds(120);

} // namespace

struct MqttWatch::State
{
    // Null while there is no client. The mutex does not cover it: the callbacks leave it alone.
    mosquitto *mosq = nullptr;
    std::mutex mutex;
    std::condition_variable answered;
    // Guarded by mutex.
    int connack = -1;
    // Message ids stay here until disconnect, so an acknowledgement that comes before its caller
    // has begun to wait is still found.
    std::set<int> subscribed;
    std::set<int> acknowledged;
    std::vector<Message> messages;

    static void onConnect(mosquitto *, void *self, int code)
    {
        auto *state = static_cast<State *>(self);
        {
            const std::lock_guard lock(state->mutex);
            state->connack = code;
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        state->answered.notify_all();
    }
    static void onSubscribe(mosquitto *, void *self, int mid, int, const int *)
    {
        auto *state = static_cast<State *>(self);
        {
            const std::lock_guard lock(state->mutex);
            state->subscribed.insert(mid);
        }
        state->answered.notify_all();
    }
    static void onPublish(mosquitto *, void *self, int mid)
    {
        auto *state = static_cast<State *>(self);
        {
            const std::lock_guard lock(state->mutex);
            state->acknowledged.insert(mid);
        }
        state->answered.notify_all();
    }
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message)
    {
        // Read before the copy and the lock, so that neither a large payload nor a wait for the
        // mutex adds to the arrival time.
        const auto arrived = std::chrono::steady_clock::now();
        auto *state = static_cast<State *>(self);
        Message received{arrived, message->topic ? message->topic : "",
                         std::string(static_cast<const char *>(message->payload),
                                     std::size_t(std::max(message->payloadlen, 0)))};
        const std::lock_guard lock(state->mutex);
        state->messages.push_back(std::move(received));
    }
};

MqttWatch::MqttWatch() : m_state(std::make_unique<State>())
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttWatch::~MqttWatch()
{
    disconnect();
}

void MqttWatch::disconnect()
{
    if (!m_state->mosq)
        return;
    // The order matters. Once disconnected, the network loop ends by itself and loop_stop, told
    // not to force it, joins the thread; only then can no callback be using the client that is
    // destroyed.
    mosquitto_disconnect(m_state->mosq);
    mosquitto_loop_stop(m_state->mosq, false);
    mosquitto_destroy(m_state->mosq);
    m_state->mosq = nullptr;
    const std::lock_guard lock(m_state->mutex);
    // A new client may use the same message ids again, so an old id or connect code left here
    // would answer a new wait at once.
    m_state->connack = -1;
    m_state->subscribed.clear();
    m_state->acknowledged.clear();
    m_state->messages.clear();
}

bool MqttWatch::connectTo(int port, std::string *error)
{
    disconnect();
    State &state = *m_state;
    // A null id has the library make one up, which it allows only with a clean session. The state
    // pointer comes back as self in each callback.
    state.mosq = mosquitto_new(nullptr, true, &state);
    if (!state.mosq) {
        *error = "mosquitto_new failed";
        return false;
    }
    mosquitto_int_option(state.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(state.mosq, State::onConnect);
    mosquitto_subscribe_callback_set(state.mosq, State::onSubscribe);
    mosquitto_message_callback_set(state.mosq, State::onMessage);
    mosquitto_publish_callback_set(state.mosq, State::onPublish);
    const int rc = mosquitto_connect(state.mosq, "127.0.0.1", port, 60);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = std::string("connecting failed: ") + mosquitto_strerror(rc);
        return false;
    }
    mosquitto_loop_start(state.mosq);
    std::unique_lock lock(state.mutex);
    // The condition is tested before sleeping, so an answer that is already there counts. -1 means
    // none yet, 0 accepted, anything above refused.
    if (!state.answered.wait_for(lock, AnswerLimit, [&state] { return state.connack >= 0; })) {
        *error = "no answer from the broker";
        return false;
    }
    if (state.connack != 0) {
        *error = std::string("refused: ") + mosquitto_connack_string(state.connack);
        return false;
    }
    return true;
}

bool MqttWatch::subscribe(const std::string &pattern, int qos)
{
    State &state = *m_state;
    int mid = 0;
    if (!state.mosq ||
        mosquitto_subscribe(state.mosq, &mid, pattern.c_str(), qos) != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock lock(state.mutex);
    return state.answered.wait_for(lock, AnswerLimit,
                                   [&state, mid] { return state.subscribed.count(mid) > 0; });
}

bool MqttWatch::publish(const std::string &topic, const std::string &payload, int qos)
{
    return m_state->mosq &&
           mosquitto_publish(m_state->mosq, nullptr, topic.c_str(), int(payload.size()),
                             payload.data(), qos, false) == MOSQ_ERR_SUCCESS;
}

bool MqttWatch::deliver(const std::string &topic, const std::string &payload, bool retained)
{
    State &state = *m_state;
    int mid = 0;
    // The library takes the whole payload at once and counts it in an int.
    if (!state.mosq || payload.size() > std::size_t(std::numeric_limits<int>::max()) ||
        mosquitto_publish(state.mosq, &mid, topic.c_str(), int(payload.size()), payload.data(), 1,
                          retained) != MOSQ_ERR_SUCCESS)
        return false;
    std::unique_lock lock(state.mutex);
    return state.answered.wait_for(lock, DeliverLimit,
                                   [&state, mid] { return state.acknowledged.count(mid) > 0; });
}

std::vector<MqttWatch::Message> MqttWatch::take()
{
    std::vector<Message> taken;
    const std::lock_guard lock(m_state->mutex);
    // The swap keeps the lock short: the network thread goes on with an empty list while the
    // caller owns the full one.
    taken.swap(m_state->messages);
    return taken;
}
