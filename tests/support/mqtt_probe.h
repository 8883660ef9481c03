#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct ProbeMessage
{
    QString topic;
    QByteArray payload;
    bool retained = false;
    QDateTime arrived;
};

struct ProbeOptions
{
    // TLS, checking the broker's certificate against caFile; the probe then
    // connects to "localhost", the name the test certificate is made for.
    bool tls = false;
    QString caFile;
    QString user;
    QByteArray password;
    // Empty: one made up for this probe.
    QString clientId;
};

// The test's own MQTT client (libmosquitto with its threaded loop), to see
// what a program publishes and to publish to it. Every wait here lets the
// test thread's event loop run, so that the code under test goes on
// meanwhile.
class MqttProbe
{
public:
    MqttProbe();
    // Disconnects cleanly.
    ~MqttProbe();
    MqttProbe(const MqttProbe &) = delete;
    MqttProbe &operator=(const MqttProbe &) = delete;

    // Connects to the broker on 127.0.0.1 and waits for its answer. False,
    // with problem(), when refused or unreachable.
    bool connectTo(quint16 port, const ProbeOptions &options = {});
    void disconnect();
    // Each waits until the broker has acknowledged.
    bool subscribe(const QString &pattern, int qos = 1);
    bool publish(const QString &topic, const QByteArray &payload, bool retain = false, int qos = 1);

    // The first message on `topic` (received so far or within `timeoutMs`)
    // that `wanted` accepts.
    std::optional<ProbeMessage> waitFor(const QString &topic,
                                        const std::function<bool(const ProbeMessage &)> &wanted,
                                        int timeoutMs = 15000);
    std::optional<ProbeMessage> waitFor(const QString &topic, const QByteArray &payload,
                                        int timeoutMs = 15000);
    // Everything received on `topic` (on every topic when empty), in order.
    QList<ProbeMessage> messages(const QString &topic = {}) const;
    // The payload of the last message on `topic`.
    std::optional<QByteArray> lastValue(const QString &topic) const;
    void clear();
    QString problem() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
