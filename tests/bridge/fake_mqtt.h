#pragma once

// A broker connection in memory for the bridge's tests: it records what the
// bridge publishes and subscribes to, and delivers the messages and
// connection events a test injects, as a broker would, on the next turn of
// the event loop. Like a broker it keeps the last retained message of each
// topic and hands those to a new subscription, flagged retained.

#include "bridge/mqtt_connection.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct FakeMessage
{
    QString topic;
    QByteArray payload;
    bool retained = false;
    int qos = 1;
};

class FakeMqtt : public MqttConnection
{
    Q_OBJECT
public:
    explicit FakeMqtt(MqttOptions options, QObject *parent = nullptr);

    // What the bridge asked for; the password is there as given.
    const MqttOptions &options() const { return m_options; }

    // With `connectAtStart` (the default) start() is followed by
    // connected(); otherwise the test calls connectNow().
    bool connectAtStart = true;
    // Set: start() fails with it as problem().
    QString startProblem;
    // The retained messages the broker keeps, by topic; an empty payload
    // takes one away, as MQTT says.
    QHash<QString, QByteArray> kept;

    bool start() override;
    bool isConnected() const override { return m_connected; }
    bool publish(const QString &topic, const QByteArray &payload, bool retain,
                 int qos = 1) override;
    bool subscribe(const QString &pattern, int qos = 1) override;
    bool unsubscribe(const QString &pattern) override;
    void finish(const QString &topic, const QByteArray &payload,
                std::chrono::milliseconds wait) override;
    QString problem() const override { return m_problem; }

    // The broker's side.
    void connectNow();
    // The connection goes: connectionLost(why); subscriptions go with it.
    // With `forget`, the broker restarted without what it kept.
    void loseConnection(const QString &why, bool forget = false);
    void refuse(const QString &why);
    // A message on a topic the bridge subscribed to; false when no
    // subscription of the bridge matches it (nothing is delivered then).
    bool deliver(const QString &topic, const QByteArray &payload, bool retained = false);
    // The same whether subscribed or not: a broker or a misconfigured
    // access list that sends what was not asked for.
    void inject(const QString &topic, const QByteArray &payload, bool retained = false);

    bool started() const { return m_started; }
    bool finished() const { return m_finished; }
    // Everything published, in order; the orderly stop's last message too.
    const QList<FakeMessage> &published() const { return m_published; }
    QList<FakeMessage> published(const QString &topic) const;
    QByteArrayList payloads(const QString &topic) const;
    std::optional<QByteArray> lastPayload(const QString &topic) const;
    void clearPublished() { m_published.clear(); }
    // The subscriptions of the connection that stands.
    const QStringList &subscriptions() const { return m_subscriptions; }

    // Whether `topic` matches the MQTT subscription `pattern` (+ and #).
    static bool matches(const QString &pattern, const QString &topic);

signals:
    // Each message as the bridge published it.
    void publishedMessage(const QString &topic, const QByteArray &payload);

private:
    MqttOptions m_options;
    bool m_started = false;
    bool m_connected = false;
    bool m_finished = false;
    QString m_problem;
    QList<FakeMessage> m_published;
    QStringList m_subscriptions;
};
