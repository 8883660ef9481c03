#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>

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
    // most; back to the least after a connection stood. Longer than zero.
    std::chrono::milliseconds reconnectLeast{1000};
    std::chrono::milliseconds reconnectMost{60000};
    // How long a stop waits for a connection that is still being made (a
    // host that does not answer) before the socket is simply closed.
    std::chrono::milliseconds stopGrace{2000};
};

// What the bridge needs of a connection to an MQTT broker, and all it
// knows of one: the program's is MqttClient (libmosquitto); tests give the
// bridge one in memory, so that its logic runs without a broker. Every
// signal is delivered on the thread that owns the object, never from inside
// a call the bridge makes to it.
class MqttConnection : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts connecting in the background. False, with problem(), when the
    // connection's options cannot be used at all; a broker that cannot be
    // reached yet is not such a problem: connecting goes on. Once only.
    virtual bool start() = 0;
    virtual bool isConnected() const = 0;

    // Queues a message; false when it could not be queued (no connection,
    // a topic with wildcards or invalid UTF-8). QoS 0, 1 or 2.
    virtual bool publish(const QString &topic, const QByteArray &payload, bool retain,
                         int qos = 1) = 0;
    // Subscribes to `pattern` (wildcards allowed). Subscriptions do not
    // survive a reconnection by themselves: make them again on connected().
    virtual bool subscribe(const QString &pattern, int qos = 1) = 0;
    // Ends a subscription made on this connection.
    virtual bool unsubscribe(const QString &pattern) = 0;

    // Publishes `payload` on `topic` (retained, QoS 1), waits at most `wait`
    // for it to reach the broker, then disconnects cleanly, so that the
    // broker does not publish the will. For an orderly stop.
    virtual void finish(const QString &topic, const QByteArray &payload,
                        std::chrono::milliseconds wait) = 0;

    // Why start() failed, or the last connection problem, in one sentence.
    virtual QString problem() const = 0;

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
    // Something about the connection the log should say once, in one
    // sentence: the broker turned MQTT 5 down and 3.1.1 is spoken instead.
    void notice(const QString &sentence);
};
