#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

// Where and how the bridge reaches its broker.
struct MqttOptions
{
    QString host = QStringLiteral("localhost");
    quint16 port = 1883;
    // TLS with the broker's certificate checked against `caFile` (a PEM file
    // of certificate authorities); the host name must match the certificate.
    bool tls = false;
    QString caFile;
    // Empty: no user name and no password are sent.
    QString user;
    QByteArray password;
    QString clientId;
    int keepAliveSeconds = 60;
    // The message the broker publishes when the connection is lost without a
    // clean disconnect (the bridge killed, the machine gone); retained.
    QString willTopic;
    QByteArray willPayload;
    // Waits between attempts to reconnect, doubling from the least to the
    // most; back to the least after a connection stood. At least a second.
    std::chrono::seconds reconnectLeast{1};
    std::chrono::seconds reconnectMost{60};
};

// The connection to one MQTT broker (MQTT 3.1.1) through libmosquitto. The
// network runs on libmosquitto's own thread; every signal is delivered on
// the thread that owns this object. After a connection is lost it
// reconnects by itself, waiting longer after each failure; what the bridge
// publishes while no connection stands is not kept, so it publishes
// everything again on connected().
class MqttClient : public QObject
{
    Q_OBJECT
public:
    explicit MqttClient(MqttOptions options, QObject *parent = nullptr);
    // Disconnects cleanly (the broker does not publish the will) and stops
    // the network thread. The password is wiped.
    ~MqttClient() override;

    // Starts connecting in the background. False, with problem(), when the
    // options cannot be used at all (the CA file cannot be read, an empty
    // host, a client id the library refuses); a broker that cannot be reached
    // yet is not such a problem: connecting goes on. Once only: after
    // finish() a new client is needed.
    bool start();
    bool isConnected() const;

    // Queues a message; false when it could not be queued (no connection,
    // a topic with wildcards or invalid UTF-8). QoS 0, 1 or 2.
    bool publish(const QString &topic, const QByteArray &payload, bool retain, int qos = 1);
    // Subscribes to `pattern` (wildcards allowed). Subscriptions do not
    // survive a reconnection by themselves: make them again on connected().
    bool subscribe(const QString &pattern, int qos = 1);

    // Publishes `payload` on `topic` (retained, QoS 1), waits at most `wait`
    // for it to reach the broker, then disconnects cleanly. For an orderly
    // stop: the will is not published.
    void finish(const QString &topic, const QByteArray &payload, std::chrono::milliseconds wait);

    // Why start() failed, or the last connection problem, in one sentence.
    QString problem() const;

signals:
    // A connection stands (again): subscribe and publish everything now.
    void connected();
    // The connection was lost or an attempt failed; `why` in one sentence.
    // Reconnecting goes on by itself.
    void connectionLost(const QString &why);
    // The broker refused the connection: a wrong user name or password, not
    // authorised, a refused client id or protocol. Trying again will not
    // help: reconnecting has stopped.
    void refused(const QString &why);
    // A message on a subscribed topic. `retained` is set for a message the
    // broker had kept and delivers because of a new subscription.
    void messageReceived(const QString &topic, const QByteArray &payload, bool retained);

private:
    class Private;
    std::unique_ptr<Private> d;
};
