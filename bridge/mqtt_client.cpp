#include "bridge/mqtt_client.h"

#include "core/settings/secret_wipe.h"

#include <QFileInfo>
#include <QMetaObject>

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <set>
#include <thread>

namespace {

// The lock that shows a checker the order of a hand-over to the owner's
// thread: the event queue orders what that thread reads after what the
// network thread wrote, but behind Qt's own lock, which ThreadSanitizer
// cannot see in an uninstrumented Qt. Taken around the posting, and again,
// alone, before the call runs, so that it cannot close a cycle of locks.
std::mutex &handOverLock()
{
    static std::mutex lock;
    return lock;
}

// Runs `call` on the thread of `owner`, later; dropped with `owner`.
template <typename Call> void handOver(MqttClient *owner, Call call)
{
    const std::lock_guard posting(handOverLock());
    QMetaObject::invokeMethod(
        owner,
        [call = std::move(call)]() mutable {
            {
                const std::lock_guard received(handOverLock());
            }
            call();
        },
        Qt::QueuedConnection);
}

// Bigger messages are dropped: nothing the bridge subscribes to is that
// long, and a broker shared with other programs could carry anything.
constexpr int PayloadLimit = 64 * 1024;
// What MQTT 5 tells the broker: the payload limit with room for the topic
// and the header, so that the broker drops a bigger message for this client
// instead of sending it, and the library never reads it whole.
constexpr std::uint32_t MaximumPacketSize = PayloadLimit + 4096;

// SSL_VERIFY_PEER, without including OpenSSL's headers for one number.
constexpr int VerifyPeer = 1;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString hostAndPort(const QString &host, quint16 port)
{
    // An IPv6 address keeps its colons apart from the port's.
    const QString shown =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shown + QLatin1Char(':') + QString::number(port);
}

// The library's own sentences end in a full stop and start in capitals;
// here they follow a colon inside a sentence.
QString libraryReason(int rc)
{
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

// Why a connection could not be made or did not last, after a colon.
QString lossReason(int rc, int error, const QString &tlsDetail)
{
    if (!tlsDetail.isEmpty())
        return QStringLiteral("the TLS handshake failed (%1)").arg(tlsDetail);
    switch (rc) {
    case MOSQ_ERR_ERRNO:
        return error > 0 ? qt_error_string(error) : QStringLiteral("a system call failed");
    case MOSQ_ERR_EAI:
        // The library leaves getaddrinfo()'s code in errno.
        return error < 0 ? QString::fromLocal8Bit(gai_strerror(error))
                         : QStringLiteral("the host name cannot be looked up");
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        return QStringLiteral("the TLS handshake failed");
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
        return QStringLiteral("the broker closed the connection");
    case MOSQ_ERR_KEEPALIVE:
        return QStringLiteral("the broker stopped answering");
    case MOSQ_ERR_PROTOCOL:
    case MOSQ_ERR_MALFORMED_PACKET:
        return QStringLiteral("the broker did not follow the MQTT protocol");
    default:
        return libraryReason(rc);
    }
}

// The one thing worth showing of an OpenSSL error line the library logs,
// "OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify failed".
QString opensslReason(const char *line)
{
    const QString text = QString::fromUtf8(line);
    if (!text.startsWith(QLatin1String("OpenSSL Error")))
        return {};
    return text.mid(text.lastIndexOf(QLatin1Char(':')) + 1).trimmed();
}

} // namespace

// libmosquitto's threaded loop (mosquitto_loop_start) gives up for good
// when the first attempt fails (the broker not up yet, a host name that does
// not resolve) and after a failed TLS handshake, and it tells nobody about
// an attempt that failed. So the network thread here is our own: it drives
// mosquitto_loop() and decides itself when to try again and what to say.
class MqttClient::Private
{
public:
    Private(MqttClient *owner, MqttOptions givenOptions)
        : q(owner), options(std::move(givenOptions)), where(hostAndPort(options.host, options.port))
    {}

    bool prepare();
    // Speaks MQTT 5 with the largest packet it takes, or MQTT 3.1.1.
    void speak(bool v5);
    void run();
    void stop();

    void setProblem(const QString &sentence);
    bool isStopping();
    std::chrono::milliseconds nextWait(int failures) const;

    // Callbacks, on the network thread.
    static void onConnect(mosquitto *, void *self, int code);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onLog(mosquitto *, void *self, int level, const char *line);

    MqttClient *const q;
    MqttOptions options;
    const QString where;
    QByteArray host;
    mosquitto *mosq = nullptr;
    std::thread network;
    std::atomic<bool> connected{false};

    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex.
    bool stopping = false;
    std::chrono::steady_clock::time_point stopAsked;
    bool refusedForGood = false;
    QString problem;
    bool collectingAcks = false;
    std::set<int> acknowledged;
    QString tlsDetail;

    // The current attempt; the network thread's alone.
    int connack = -1;
    bool lossSeen = false;
    int lossRc = MOSQ_ERR_SUCCESS;
    int lossErrno = 0;
    // The network thread's alone: MQTT 5 until the broker turns it down,
    // which it is then told once.
    bool v5 = true;
    bool v5TurnedDown = false;
};

void MqttClient::Private::speak(bool useV5)
{
    v5 = useV5;
    mosquitto_property *properties = nullptr;
    if (useV5)
        mosquitto_property_add_int32(&properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, MaximumPacketSize);
    // The library has no asynchronous connect that takes CONNECT
    // properties, but it keeps those given to mosquitto_connect_bind_v5()
    // for every later connection, mosquitto_connect_async() included (and
    // frees them on the next such call). Without a host that call stops
    // before anything is tried.
    mosquitto_connect_bind_v5(mosq, nullptr, options.port, options.keepAliveSeconds, nullptr,
                              properties);
    mosquitto_property_free_all(&properties);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION,
                         useV5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
}

void MqttClient::Private::setProblem(const QString &sentence)
{
    const std::lock_guard lock(mutex);
    problem = sentence;
}

bool MqttClient::Private::isStopping()
{
    const std::lock_guard lock(mutex);
    return stopping;
}

std::chrono::milliseconds MqttClient::Private::nextWait(int failures) const
{
    std::chrono::milliseconds wait = options.reconnectLeast;
    for (int i = 0; i < failures && wait < options.reconnectMost; ++i)
        wait *= 2;
    return std::min(wait, options.reconnectMost);
}

bool MqttClient::Private::prepare()
{
    if (options.host.isEmpty()) {
        setProblem(QStringLiteral("No broker host is given."));
        return false;
    }
    if (options.port == 0) {
        setProblem(QStringLiteral("The broker port 0 cannot be used."));
        return false;
    }
    if (options.keepAliveSeconds != 0 &&
        (options.keepAliveSeconds < 5 || options.keepAliveSeconds > 65535)) {
        setProblem(QStringLiteral("A keep-alive time of %1 seconds cannot be used: it must be 0 "
                                  "or from 5 to 65535 seconds.")
                       .arg(options.keepAliveSeconds));
        return false;
    }
    if (options.reconnectLeast <= std::chrono::milliseconds::zero() ||
        options.reconnectMost < options.reconnectLeast) {
        setProblem(QStringLiteral("The waits between reconnection attempts must be longer than "
                                  "zero, the longest no shorter than the shortest."));
        return false;
    }
    host = options.host.toUtf8();

    initLibrary();
    const QByteArray id = options.clientId.toUtf8();
    errno = 0;
    // Without a client id (an empty one) the broker makes one up.
    mosq = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), true, this);
    if (!mosq) {
        setProblem(
            errno == EINVAL
                ? QStringLiteral("The client id \"%1\" cannot be used.").arg(options.clientId)
                : QStringLiteral("The MQTT library could not make a client: %1.")
                      .arg(qt_error_string(errno)));
        return false;
    }
    // publish() and subscribe() come from the owning thread: the library is
    // to queue what they send and wake the network thread.
    mosquitto_threaded_set(mosq, true);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(mosq, onConnect);
    mosquitto_disconnect_callback_set(mosq, onDisconnect);
    mosquitto_publish_callback_set(mosq, onPublish);
    mosquitto_message_callback_set(mosq, onMessage);
    mosquitto_log_callback_set(mosq, onLog);

    if (!options.user.isEmpty()) {
        const QByteArray user = options.user.toUtf8();
        const int rc = mosquitto_username_pw_set(
            mosq, user.constData(),
            options.password.isEmpty() ? nullptr : options.password.constData());
        // The library keeps its own copy for every reconnection.
        wipe(options.password);
        if (rc != MOSQ_ERR_SUCCESS) {
            setProblem(QStringLiteral("The user name \"%1\" cannot be used: %2.")
                           .arg(options.user, libraryReason(rc)));
            return false;
        }
    }
    wipe(options.password);

    if (options.tls) {
        const QByteArray caFile = QFileInfo(options.caFile).absoluteFilePath().toLocal8Bit();
        if (options.caFile.isEmpty() ||
            mosquitto_tls_set(mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr) !=
                MOSQ_ERR_SUCCESS) {
            setProblem(QStringLiteral("The CA file \"%1\" for the broker's certificate cannot be "
                                      "read.")
                           .arg(options.caFile));
            return false;
        }
        // The certificate must be signed by that CA and name the host.
        if (mosquitto_tls_opts_set(mosq, VerifyPeer, nullptr, nullptr) != MOSQ_ERR_SUCCESS ||
            mosquitto_tls_insecure_set(mosq, false) != MOSQ_ERR_SUCCESS) {
            setProblem(QStringLiteral("The MQTT library cannot check the broker's certificate."));
            return false;
        }
    }

    if (!options.willTopic.isEmpty()) {
        const QByteArray topic = options.willTopic.toUtf8();
        const int rc = mosquitto_will_set(mosq, topic.constData(), int(options.willPayload.size()),
                                          options.willPayload.constData(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS) {
            setProblem(QStringLiteral("The topic \"%1\" cannot be used for the will: %2.")
                           .arg(options.willTopic, libraryReason(rc)));
            return false;
        }
    }
    return true;
}

void MqttClient::Private::run()
{
    const int port = options.port;
    const int keepAlive = options.keepAliveSeconds;
    // publish() wakes the wait at once; the keep-alive shortens it itself.
    const int idleWait = keepAlive > 0 ? keepAlive * 1000 : 3600 * 1000;
    int failures = 0;
    speak(true);
    for (;;) {
        if (isStopping())
            return;
        connack = -1;
        lossSeen = false;
        lossRc = MOSQ_ERR_SUCCESS;
        lossErrno = 0;
        {
            const std::lock_guard lock(mutex);
            tlsDetail.clear();
        }

        errno = 0;
        int rc = mosquitto_connect_async(mosq, host.constData(), port, keepAlive);
        int error = errno;
        if (rc == MOSQ_ERR_SUCCESS) {
            // A stop asked for while the socket was being made found no
            // socket to close cleanly.
            if (isStopping())
                mosquitto_disconnect(mosq);
            for (;;) {
                bool hurry = false;
                {
                    const std::lock_guard lock(mutex);
                    if (stopping &&
                        std::chrono::steady_clock::now() - stopAsked > options.stopGrace)
                        break;
                    hurry = stopping;
                }
                errno = 0;
                rc = mosquitto_loop(mosq, hurry ? 100 : idleWait, 1);
                error = errno;
                if (rc != MOSQ_ERR_SUCCESS)
                    break;
            }
            if (lossSeen && lossRc != MOSQ_ERR_SUCCESS) {
                rc = lossRc;
                error = lossErrno;
            }
        }
        QString detail;
        {
            const std::lock_guard lock(mutex);
            connected = false;
            detail = tlsDetail;
        }
        // finish() waits for an acknowledgement that will not come now.
        wake.notify_all();
        if (isStopping())
            return;
        if (v5TurnedDown && v5) {
            // Once: the next attempt, at once, in MQTT 3.1.1.
            speak(false);
            const QString sentence =
                QStringLiteral("The broker at %1 does not speak MQTT 5: the bridge speaks MQTT "
                               "3.1.1 with it, in which it cannot ask the broker to keep "
                               "messages larger than %2 KiB to itself.")
                    .arg(where)
                    .arg(PayloadLimit / 1024);
            handOver(q, [owner = q, sentence] { emit owner->notice(sentence); });
            continue;
        }

        QString why;
        bool refused = false;
        {
            const std::lock_guard lock(mutex);
            refused = refusedForGood;
        }
        if (refused) {
            // Trying again would be refused again: wait for the end.
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping; });
            return;
        }
        if (connack == 0) {
            failures = 0;
            why = QStringLiteral("The connection to the broker at %1 was lost: %2.")
                      .arg(where, lossReason(rc, error, detail));
        } else if (connack == 3) {
            why = QStringLiteral("The broker at %1 is unavailable for now.").arg(where);
        } else {
            why = QStringLiteral("The broker at %1 cannot be reached: %2.")
                      .arg(where, lossReason(rc, error, detail));
        }
        setProblem(why);
        handOver(q, [owner = q, why] { emit owner->connectionLost(why); });

        const std::chrono::milliseconds wait = nextWait(failures++);
        std::unique_lock lock(mutex);
        if (wake.wait_for(lock, wait, [this] { return stopping; }))
            return;
    }
}

void MqttClient::Private::stop()
{
    if (!network.joinable())
        return;
    {
        const std::lock_guard lock(mutex);
        stopping = true;
        stopAsked = std::chrono::steady_clock::now();
    }
    wake.notify_all();
    // Sends DISCONNECT, so that the broker drops the will, and wakes the
    // network thread from its wait on the socket.
    mosquitto_disconnect(mosq);
    network.join();
    connected = false;
}

void MqttClient::Private::onConnect(mosquitto *, void *self, int code)
{
    auto *d = static_cast<Private *>(self);
    d->connack = code;
    MqttClient *owner = d->q;
    if (code == 0) {
        d->connected = true;
        handOver(owner, [owner] { emit owner->connected(); });
        return;
    }
    // MQTT 5's reason codes, and a broker of MQTT 3.1.1 only turning the
    // protocol down in its own words.
    if (d->v5 && (code == 1 || code == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION)) {
        d->v5TurnedDown = true;
        return;
    }
    switch (code) {
    case MQTT_RC_CLIENTID_NOT_VALID:
        code = 2;
        break;
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
        code = 4;
        break;
    case MQTT_RC_NOT_AUTHORIZED:
    case MQTT_RC_BANNED:
        code = 5;
        break;
    case MQTT_RC_SERVER_UNAVAILABLE:
    case MQTT_RC_SERVER_BUSY:
        code = 3;
        break;
    default:
        break;
    }
    d->connack = code;
    QString why;
    switch (code) {
    case 1:
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        why = QStringLiteral("The broker at %1 does not accept MQTT 3.1.1.").arg(d->where);
        break;
    case 2:
        why = QStringLiteral("The broker at %1 refused the client id \"%2\".")
                  .arg(d->where, d->options.clientId);
        break;
    case 4:
        why = QStringLiteral("The broker at %1 refused the user name or password.").arg(d->where);
        break;
    case 5:
        // Mosquitto answers a wrong password with this code too.
        why = d->options.user.isEmpty()
                  ? QStringLiteral("The broker at %1 refused the connection as not authorised; it "
                                   "may want a user name and password.")
                        .arg(d->where)
                  : QStringLiteral("The broker at %1 refused the user name or password, or the "
                                   "user is not authorised.")
                        .arg(d->where);
        break;
    default:
        // 3, the server unavailable: the loss is reported and the next
        // attempt may be let in.
        return;
    }
    {
        const std::lock_guard lock(d->mutex);
        d->refusedForGood = true;
        d->problem = why;
    }
    handOver(owner, [owner, why] { emit owner->refused(why); });
}

void MqttClient::Private::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *d = static_cast<Private *>(self);
    d->lossErrno = errno;
    d->lossSeen = true;
    d->lossRc = rc;
    {
        const std::lock_guard lock(d->mutex);
        d->connected = false;
    }
    d->wake.notify_all();
}

void MqttClient::Private::onPublish(mosquitto *, void *self, int mid)
{
    auto *d = static_cast<Private *>(self);
    {
        const std::lock_guard lock(d->mutex);
        if (!d->collectingAcks)
            return;
        d->acknowledged.insert(mid);
    }
    d->wake.notify_all();
}

void MqttClient::Private::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *d = static_cast<Private *>(self);
    if (!message || !message->topic || message->payloadlen < 0 ||
        message->payloadlen > PayloadLimit)
        return;
    // The library frees both when this returns.
    const QString topic = QString::fromUtf8(message->topic);
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    const bool retained = message->retain;
    MqttClient *owner = d->q;
    handOver(owner, [owner, topic, payload, retained] {
        emit owner->messageReceived(topic, payload, retained);
    });
}

void MqttClient::Private::onLog(mosquitto *, void *self, int level, const char *line)
{
    if (!(level & MOSQ_LOG_ERR) || !line)
        return;
    const QString detail = opensslReason(line);
    if (detail.isEmpty())
        return;
    auto *d = static_cast<Private *>(self);
    const std::lock_guard lock(d->mutex);
    // The first line names the cause; the others are OpenSSL's call stack.
    if (d->tlsDetail.isEmpty())
        d->tlsDetail = detail;
}

MqttClient::MqttClient(MqttOptions options, QObject *parent)
    : MqttConnection(parent), d(std::make_unique<Private>(this, std::move(options)))
{}

MqttClient::~MqttClient()
{
    d->stop();
    if (d->mosq)
        mosquitto_destroy(d->mosq);
    wipe(d->options.password);
}

bool MqttClient::start()
{
    if (d->network.joinable())
        return true;
    // Stopped by finish(): a new client starts afresh.
    if (d->mosq)
        return false;
    if (!d->prepare()) {
        if (d->mosq) {
            mosquitto_destroy(d->mosq);
            d->mosq = nullptr;
        }
        return false;
    }
    d->network = std::thread([this] { d->run(); });
    return true;
}

bool MqttClient::isConnected() const
{
    return d->connected;
}

bool MqttClient::publish(const QString &topic, const QByteArray &payload, bool retain, int qos)
{
    if (!d->mosq || !d->connected || payload.size() > INT_MAX)
        return false;
    const QByteArray name = topic.toUtf8();
    return mosquitto_publish(d->mosq, nullptr, name.constData(), int(payload.size()),
                             payload.constData(), qos, retain) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::subscribe(const QString &pattern, int qos)
{
    if (!d->mosq || !d->connected)
        return false;
    const QByteArray name = pattern.toUtf8();
    return mosquitto_subscribe(d->mosq, nullptr, name.constData(), qos) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::unsubscribe(const QString &pattern)
{
    if (!d->mosq || !d->connected)
        return false;
    const QByteArray name = pattern.toUtf8();
    return mosquitto_unsubscribe(d->mosq, nullptr, name.constData()) == MOSQ_ERR_SUCCESS;
}

void MqttClient::finish(const QString &topic, const QByteArray &payload,
                        std::chrono::milliseconds wait)
{
    if (!d->network.joinable())
        return;
    if (d->connected) {
        {
            const std::lock_guard lock(d->mutex);
            d->acknowledged.clear();
            d->collectingAcks = true;
        }
        // The acknowledgement may come before mosquitto_publish() returns
        // the message id: every id is collected from before the call.
        int mid = 0;
        const QByteArray name = topic.toUtf8();
        if (payload.size() <= INT_MAX &&
            mosquitto_publish(d->mosq, &mid, name.constData(), int(payload.size()),
                              payload.constData(), 1, true) == MOSQ_ERR_SUCCESS) {
            std::unique_lock lock(d->mutex);
            d->wake.wait_for(
                lock, wait, [this, mid] { return d->acknowledged.contains(mid) || !d->connected; });
        }
        const std::lock_guard lock(d->mutex);
        d->collectingAcks = false;
    }
    d->stop();
}

QString MqttClient::problem() const
{
    const std::lock_guard lock(d->mutex);
    return d->problem;
}
