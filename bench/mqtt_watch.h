#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An MQTT client of the benchmark's own (libmosquitto, its network thread)
// that notes when each message arrives: the steady clock is read in the
// library's message callback, as the message comes off the socket, so that
// it compares with times other processes of the benchmark take from
// CLOCK_MONOTONIC.
class MqttWatch
{
public:
    struct Message
    {
        std::chrono::steady_clock::time_point arrived;
        std::string topic;
        std::string payload;
    };

    MqttWatch();
    // Disconnects cleanly.
    ~MqttWatch();
    MqttWatch(const MqttWatch &) = delete;
    MqttWatch &operator=(const MqttWatch &) = delete;

    // Connects to the broker on 127.0.0.1 and waits for its answer; false,
    // with `error` set, when refused or unreachable.
    bool connectTo(int port, std::string *error);
    void disconnect();
    // Waits until the broker has acknowledged.
    bool subscribe(const std::string &pattern, int qos);
    // Queues a message; does not wait.
    bool publish(const std::string &topic, const std::string &payload, int qos);
    // Publishes at QoS 1 and waits until the broker has acknowledged it, so
    // that a retained message is there for whoever subscribes next.
    bool deliver(const std::string &topic, const std::string &payload, bool retained);

    // Everything that arrived since the last call, in order.
    std::vector<Message> take();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
