#pragma once

#include "bridge/mqtt_connection.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

// The connection to one MQTT broker through libmosquitto, in MQTT 5 (with
// the largest packet it takes from the broker), or in MQTT 3.1.1 with a
// broker that turns MQTT 5 down. The
// network runs on libmosquitto's own thread; every signal is delivered on
// the thread that owns this object. After a connection is lost it
// reconnects by itself, waiting longer after each failure; what the bridge
// publishes while no connection stands is not kept, so it publishes
// everything again on connected().
class MqttClient : public MqttConnection
{
    Q_OBJECT
public:
    explicit MqttClient(MqttOptions options, QObject *parent = nullptr);
    // Disconnects cleanly (the broker does not publish the will) and stops
    // the network thread. The password is wiped.
    ~MqttClient() override;

    // False, with problem(), when the options cannot be used at all (the CA
    // file cannot be read, an empty host, a client id the library refuses).
    // After finish() a new client is needed.
    bool start() override;
    bool isConnected() const override;

    bool publish(const QString &topic, const QByteArray &payload, bool retain,
                 int qos = 1) override;
    bool subscribe(const QString &pattern, int qos = 1) override;
    bool unsubscribe(const QString &pattern) override;
    void finish(const QString &topic, const QByteArray &payload,
                std::chrono::milliseconds wait) override;
    QString problem() const override;

private:
    class Private;
    std::unique_ptr<Private> d;
};
