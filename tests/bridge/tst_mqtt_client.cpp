/*
 * Exercises MqttClient over loopback connections: publishing, subscribing, size limits, the step
 * down to MQTT 3.1.1, wills, reconnecting, TLS and passwords. Most tests start a broker, build a
 * client from optionsFor, attach signal spies before start() so that no signal is missed, and then
 * wait on the spies with a timeout. An MqttProbe on the same broker gives the second view,
 * publishing what the client should receive or recording what it sent. The executable is also its
 * own helper: with ROOSTWICK_TEST_CHILD set to "will", main runs a lone client instead of the
 * tests, and the will test kills that process.
 */
#include "bridge/mqtt_client.h"
#include "tests/support/mosquitto_broker.h"
#include "tests/support/mqtt_probe.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

// Generous: a loaded machine.
constexpr int Limit = 20000;

const QString Status = QStringLiteral("roostwick/test/status");
// The trailing # matches every topic below roostwick/test, Status included, so one subscription
// shows a probe all the messages of a test. It is a filter and not a topic: publishing to it is
// expected to fail.
const QString Everything = QStringLiteral("roostwick/test/#");

// Options for a plain connection without a will, which tests then adjust. The client id must
// differ between clients on one broker, since a broker ends the older connection when a second one
// comes with the same id. Some tests also look for the id in the broker's log.
MqttOptions optionsFor(quint16 port, const QString &clientId)
{
    MqttOptions options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    options.clientId = clientId;
    options.keepAliveSeconds = 10;
    // Short waits between attempts, so that a test sees several.
    options.reconnectLeast = 100ms;
    options.reconnectMost = 200ms;
    return options;
}

// Subscribes only once connected. When it is called decides what the probe sees: connected before
// a publish it gets the live message, connected after it only what the broker retained.
bool connectProbe(MqttProbe &probe, const MosquittoBroker &broker)
{
    return probe.connectTo(broker.port()) && probe.subscribe(Everything);
}

// A bridge that connects with a will and is then killed: no DISCONNECT
// reaches the broker.
int willChild()
{
    // An unset or unreadable variable gives port 0, so the parent has to set it.
    MqttOptions options = optionsFor(quint16(qEnvironmentVariableIntValue("ROOSTWICK_TEST_PORT")),
                                     QStringLiteral("will-child"));
    options.willTopic = Status;
    options.willPayload = "died";
    // Not deleted here: the destructor disconnects cleanly, and the broker would then drop the
    // will this process exists to leave behind.
    auto *client = new MqttClient(options);
    QObject::connect(client, &MqttClient::connected, [] {
        // puts adds the newline that the parent waits for. Standard output is a pipe here and
        // therefore buffered; without the flush the line would stay in this process and the parent
        // would wait until its limit.
        std::puts("connected");
        std::fflush(stdout);
    });
    if (!client->start())
        return 1;
    return QCoreApplication::exec();
}

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data fills a table
// for the slot of the same name, which then runs once for each row.
class TestMqttClient : public QObject
{
    Q_OBJECT

private slots:
    void unusableOptionsFailTheStart_data();
    void unusableOptionsFailTheStart();
    void publishesRetainedAndLiveMessages();
    void receivesWhatItSubscribedTo();
    void oversizedMessageStaysWithTheBroker();
    void brokerWithoutMqtt5();
    void willIsPublishedWhenTheClientDies();
    void cleanEndPublishesNoWill_data();
    void cleanEndPublishesNoWill();
    void reconnectsToABrokerThatComesAndGoes();
    void tls_data();
    void tls();
    void password_data();
    void password();
};

// Each row spoils one option and leaves the others usable. The "named" column is the text that
// problem() must contain, so a failure that does not say which option is to blame does not pass.
void TestMqttClient::unusableOptionsFailTheStart_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("caFile");
    QTest::addColumn<QString>("willTopic");
    QTest::addColumn<int>("keepAlive");
    QTest::addColumn<QString>("named");

    const QString localhost = QStringLiteral("localhost");
    QTest::newRow("no host") << QString() << QString() << QString() << 60 << QStringLiteral("host");
    QTest::newRow("CA file missing")
        << localhost << QStringLiteral("/nonexistent/roostwick-ca.crt") << QString() << 60
        << QStringLiteral("/nonexistent/roostwick-ca.crt");
    // A will is published like any other message, and MQTT allows wildcards in subscriptions only.
    QTest::newRow("wildcard will topic")
        << localhost << QString() << QStringLiteral("roostwick/+/status") << 60
        << QStringLiteral("roostwick/+/status");
    QTest::newRow("keep-alive too short")
        << localhost << QString() << QString() << 2 << QStringLiteral("keep-alive");
}

void TestMqttClient::unusableOptionsFailTheStart()
{
    QFETCH(QString, host);
    QFETCH(QString, caFile);
    QFETCH(QString, willTopic);
    QFETCH(int, keepAlive);
    QFETCH(QString, named);

    MqttOptions options;
    options.host = host;
    // TLS is on only where a CA file is given, so the missing file is the one row that gets as far
    // as reading certificates.
    options.tls = !caFile.isEmpty();
    options.caFile = caFile;
    options.willTopic = willTopic;
    options.willPayload = "offline";
    options.keepAliveSeconds = keepAlive;
    MqttClient client(options);
    // No broker runs and no events are processed: bad options have to show in the return value at
    // once, not in a later signal.
    QVERIFY(!client.start());
    QVERIFY2(client.problem().contains(named), qPrintable(client.problem()));
    QVERIFY(!client.isConnected());
}

// Retained messages reach a subscriber that comes later, flagged retained;
// a live subscriber sees them unflagged, and a message that is not retained
// reaches only the live one.
void TestMqttClient::publishesRetainedAndLiveMessages()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttProbe live;
    QVERIFY2(connectProbe(live, broker), qPrintable(live.problem()));

    MqttClient client(optionsFor(broker.port(), QStringLiteral("publisher")));
    // Without a connection publish() returns false; the caller must not count on the message being
    // sent later.
    QVERIFY(!client.publish(Status, "early", true));
    QSignalSpy connected(&client, &MqttClient::connected);
    QVERIFY2(client.start(), qPrintable(client.problem()));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Limit);
    QVERIFY(client.isConnected());

    // Refused although connected: the topic itself is unusable.
    QVERIFY(!client.publish(Everything, "wildcard", true));
    QVERIFY(client.publish(Status, "online", true));
    QVERIFY(client.publish(QStringLiteral("roostwick/test/event"), "passing", false, 0));

    const auto seen = live.waitFor(Status, "online");
    // QVERIFY leaves the test when nothing was found, so the dereference after it is reached only
    // with a message in hand.
    QVERIFY(seen);
    QVERIFY(!seen->retained);
    QVERIFY(live.waitFor(QStringLiteral("roostwick/test/event"), "passing"));

    // Created only after the live probe has seen both messages. The broker has dealt with them by
    // then, so "passing" cannot reach this probe as a live message.
    MqttProbe late;
    QVERIFY2(connectProbe(late, broker), qPrintable(late.problem()));
    const auto kept = late.waitFor(Status, "online");
    QVERIFY(kept);
    QVERIFY(kept->retained);
    // The broker sends what it kept before anything published later.
    QVERIFY(live.publish(QStringLiteral("roostwick/test/marker"), "after"));
    QVERIFY(late.waitFor(QStringLiteral("roostwick/test/marker"), "after"));
    // An absence cannot be waited for. Once the marker has arrived, an event message kept by the
    // broker would have arrived too, so the empty list means something.
    QVERIFY(late.messages(QStringLiteral("roostwick/test/event")).isEmpty());
}

// Messages on a subscription arrive with their retained flag; a payload
// over 64 KiB is dropped, one of exactly 64 KiB is not.
void TestMqttClient::receivesWhatItSubscribedTo()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port()), qPrintable(probe.problem()));
    QVERIFY(probe.publish(QStringLiteral("roostwick/test/kept"), "before", true));

    MqttClient client(optionsFor(broker.port(), QStringLiteral("subscriber")));
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy received(&client, &MqttClient::messageReceived);
    QVERIFY(!client.subscribe(Everything));
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Limit);
    QVERIFY(client.subscribe(Everything));
    // Waiting here, before the probe publishes more, pins the retained message to index 0.
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Limit);
    QCOMPARE(received.at(0),
             (QVariantList{QStringLiteral("roostwick/test/kept"), QByteArray("before"), true}));

    // 65536 bytes, the largest payload let through; the next one has 65537 and is dropped.
    const QByteArray edge(64 * 1024, 'e');
    QVERIFY(probe.publish(QStringLiteral("roostwick/test/edge"), edge));
    QVERIFY(probe.publish(QStringLiteral("roostwick/test/big"), QByteArray(64 * 1024 + 1, 'b')));
    // Shows that the subscription goes on after a dropped message. "kept", "edge" and this one
    // make three; had the big one been let through, it would stand at index 2 and the last
    // comparison would fail.
    QVERIFY(probe.publish(QStringLiteral("roostwick/test/door/set"), "OPEN"));
    // One publisher's messages arrive in order: the big one came before.
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 3, Limit);
    QCOMPARE(received.at(1), (QVariantList{QStringLiteral("roostwick/test/edge"), edge, false}));
    QCOMPARE(received.at(2),
             (QVariantList{QStringLiteral("roostwick/test/door/set"), QByteArray("OPEN"), false}));
}

// A retained message far over the limit on a subscribed topic: the client
// told the broker the largest packet it takes, and the broker keeps the
// message to itself instead of sending it whole.
void TestMqttClient::oversizedMessageStaysWithTheBroker()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttProbe probe;
    QVERIFY2(probe.connectTo(broker.port()), qPrintable(probe.problem()));
    // 2 MiB is 32 times the 64 KiB limit. Retained, so that the broker has it ready when the
    // client subscribes later.
    QVERIFY(probe.publish(QStringLiteral("roostwick/test/huge"), QByteArray(2 * 1024 * 1024, 'h'),
                          true));
    QVERIFY(probe.publish(QStringLiteral("roostwick/test/kept"), "small", true));

    MqttClient client(optionsFor(broker.port(), QStringLiteral("small-packets")));
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy received(&client, &MqttClient::messageReceived);
    QSignalSpy notices(&client, &MqttClient::notice);
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Limit);
    QVERIFY(client.subscribe(QStringLiteral("roostwick/test/huge")));
    QVERIFY(client.subscribe(QStringLiteral("roostwick/test/kept")));
    // Subscribed in that order: the small one comes after the big one
    // would have.
    QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, Limit);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("roostwick/test/kept"));
    // The received messages alone would look the same if the client had taken the big one and
    // dropped it itself. The broker's log tells the two apart, and names the client by its id.
    QTRY_VERIFY_WITH_TIMEOUT(
        broker.log().contains("Dropping too large outgoing PUBLISH for small-packets"), Limit);
    // Counted again after the wait for the log, in case the big message came late.
    QCOMPARE(received.count(), 1);
    QCOMPARE(notices.count(), 0);
}

// A broker of MQTT 3.1.1 only turns MQTT 5 down: the client says so once and
// speaks 3.1.1 with it from then on, reconnections included.
void TestMqttClient::brokerWithoutMqtt5()
{
    QTcpServer server;
    // Keeps proxy settings of the application or system away from a server that listens on
    // loopback.
    server.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<int> levels;
    QList<QTcpSocket *> sockets;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, socket, [&levels, socket] {
            // CONNECT: its fixed header (a length of one byte here), then
            // "\0\4MQTT" and the protocol level.
            const QByteArray packet = socket->peek(9);
            // peek() leaves the bytes in the socket, so a CONNECT that comes in pieces is looked
            // at again from its start at the next readyRead. As it is never read off, "answered"
            // is what keeps later data from getting a second reply.
            if (packet.size() < 9 || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            // Two bytes of fixed header, two of string length and the four letters of "MQTT" come
            // to eight, so the level is at index 8: 5 for MQTT 5, 4 for MQTT 3.1.1.
            const int level = packet.at(8);
            // The replies are CONNACK packets whose last byte is the return code: 1 turns the
            // protocol version down, 0 accepts. Their length is passed explicitly because they
            // contain zero bytes, at which a plain literal would end.
            levels.append(level);
            // Turned down in 3.1.1's words, or let in.
            socket->write(level == 5 ? QByteArray("\x20\x02\x00\x01", 4)
                                     : QByteArray("\x20\x02\x00\x00", 4));
            // disconnectFromHost() still sends what is waiting to be written, so the refusal
            // reaches the client before the connection closes; abort() would discard it.
            if (level == 5)
                socket->disconnectFromHost();
        });
    });

    MqttClient client(optionsFor(server.serverPort(), QStringLiteral("old-broker")));
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy notices(&client, &MqttClient::notice);
    QSignalSpy refused(&client, &MqttClient::refused);
    QVERIFY(client.start());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Limit);
    // One attempt with MQTT 5, turned down, then one with 3.1.1, let in.
    QCOMPARE(levels, (QList<int>{5, 4}));
    QCOMPARE(notices.count(), 1);
    QVERIFY2(notices.first().at(0).toString().contains(QStringLiteral("does not speak MQTT 5")),
             qPrintable(notices.first().at(0).toString()));

    // The connection lost: the next one is 3.1.1 at once, and nothing is
    // said again.
    sockets.last()->abort();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, Limit);
    // A client that forgot what it learned would try MQTT 5 afresh and give 5, 4, 5, 4.
    QCOMPARE(levels, (QList<int>{5, 4, 4}));
    QCOMPARE(notices.count(), 1);
    // Being turned down for the version is told as a notice and not as a refusal.
    QCOMPARE(refused.count(), 0);
}

// A client killed without a word: the broker publishes its will, retained.
void TestMqttClient::willIsPublishedWhenTheClientDies()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttProbe probe;
    QVERIFY2(connectProbe(probe, broker), qPrintable(probe.problem()));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the environment: the child keeps what it needs to run, and this process
    // does not itself become a will child.
    environment.insert(QStringLiteral("ROOSTWICK_TEST_CHILD"), QStringLiteral("will"));
    environment.insert(QStringLiteral("ROOSTWICK_TEST_PORT"), QString::number(broker.port()));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted(Limit));
    QByteArray output;
    // The expression is evaluated at each poll, and each read returns only what is new. Appending
    // to output finds the line even when it comes in two pieces, such as "conn" and "ected\n".
    QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("connected\n"),
                             Limit);
    // The will must not be out while the client lives; checked before the kill, or it would prove
    // nothing.
    QVERIFY(probe.messages(Status).isEmpty());
    // kill() gives the process no chance to run its destructors or send DISCONNECT. The system
    // closes its socket, which the broker takes for a lost connection.
    child.kill();
    QVERIFY(child.waitForFinished(Limit));

    const auto will = probe.waitFor(Status, "died");
    QVERIFY(will);
    MqttProbe late;
    QVERIFY2(connectProbe(late, broker), qPrintable(late.problem()));
    const auto kept = late.waitFor(Status, "died");
    QVERIFY(kept);
    // The child sets no option for retaining, so a retained will is what the client asks for by
    // default.
    QVERIFY(kept->retained);
}

// finish() and the destructor both disconnect cleanly: the broker drops the
// will. finish() publishes its last message, retained, before.
void TestMqttClient::cleanEndPublishesNoWill_data()
{
    QTest::addColumn<bool>("finish");
    QTest::newRow("finish") << true;
    QTest::newRow("destroyed") << false;
}

void TestMqttClient::cleanEndPublishesNoWill()
{
    QFETCH(bool, finish);
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttProbe probe;
    QVERIFY2(connectProbe(probe, broker), qPrintable(probe.problem()));

    MqttOptions options = optionsFor(broker.port(), QStringLiteral("finisher"));
    options.willTopic = Status;
    options.willPayload = "died";
    // Held by pointer so that the test can choose the moment of destruction and then look at what
    // the broker made of it.
    auto client = std::make_unique<MqttClient>(options);
    QSignalSpy connected(client.get(), &MqttClient::connected);
    QVERIFY(client->start());
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Limit);
    QVERIFY(client->publish(Status, "online", true));
    QVERIFY(probe.waitFor(Status, "online"));

    if (finish) {
        client->finish(Status, "stopped", 10s);
        // These two checks do not wait: the connection has to be over by the time finish()
        // returns.
        QVERIFY(!client->isConnected());
        QVERIFY(!client->publish(Status, "too late", true));
    }
    // In the "destroyed" row this is what ends the connection; in the other the client has already
    // finished, and destroying it must add no further message.
    client.reset();
    // Mosquitto words a connection that merely broke off differently, so this line also shows that
    // a DISCONNECT came.
    QTRY_VERIFY_WITH_TIMEOUT(broker.log().contains("Client finisher disconnected."), Limit);
    // A will would have been published before the broker logged the end.
    QVERIFY(probe.publish(QStringLiteral("roostwick/test/marker"), "after"));
    QVERIFY(probe.waitFor(QStringLiteral("roostwick/test/marker"), "after"));
    QByteArrayList payloads;
    for (const ProbeMessage &message : probe.messages(Status))
        payloads.append(message.payload);
    // A published will would show up as an extra "died" in either row.
    QCOMPARE(payloads, finish ? QByteArrayList({"online", "stopped"}) : QByteArrayList({"online"}));

    MqttProbe late;
    QVERIFY2(connectProbe(late, broker), qPrintable(late.problem()));
    // Accepts any payload, so that a wrong one appears in the comparison below instead of as a
    // wait that ran out.
    const auto kept = late.waitFor(Status, [](const ProbeMessage &) { return true; });
    QVERIFY(kept);
    QCOMPARE(kept->payload, finish ? QByteArray("stopped") : QByteArray("online"));
}

// Not there at the start (no failure of start()), there later, restarted:
// the client says each time and connects again by itself.
void TestMqttClient::reconnectsToABrokerThatComesAndGoes()
{
    MosquittoBroker broker;
    // Started once for its port, then stopped: nobody listens there.
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.stop();

    // The client keeps the port it is given here, so the broker has to come back on the same one
    // for the rest of the test.
    MqttClient client(optionsFor(broker.port(), QStringLiteral("comeback")));
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy lost(&client, &MqttClient::connectionLost);
    QVERIFY2(client.start(), qPrintable(client.problem()));
    // At least one, not exactly one: with waits of 100 to 200 ms further attempts may fail before
    // the count is looked at.
    QTRY_VERIFY_WITH_TIMEOUT(lost.count() >= 1, Limit);
    const QString unreachable = lost.first().at(0).toString();
    QCOMPARE(unreachable,
             QStringLiteral("The broker at 127.0.0.1:%1 cannot be reached: Connection refused.")
                 .arg(broker.port()));
    // problem() keeps the text the signal carried, also after further failures of the same kind.
    QCOMPARE(client.problem(), unreachable);
    QVERIFY(!client.isConnected());
    QCOMPARE(connected.count(), 0);

    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Limit);
    QVERIFY(client.isConnected());

    // Forgets the failures from before the broker was up, so that first() below is about the
    // restart.
    lost.clear();
    QVERIFY2(broker.restart(), qPrintable(broker.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, Limit);
    // Attempts made while the broker is down may add entries of their own. The first must be the
    // loss of the standing connection, which is worded differently from a broker that cannot be
    // reached.
    QVERIFY(lost.count() >= 1);
    const QString why = lost.first().at(0).toString();
    QVERIFY2(why.startsWith(QStringLiteral("The connection to the broker at 127.0.0.1:%1 was lost")
                                .arg(broker.port())),
             qPrintable(why));

    MqttProbe probe;
    QVERIFY2(connectProbe(probe, broker), qPrintable(probe.problem()));
    // Shows that the new connection carries messages, beyond being reported as there.
    QVERIFY(client.publish(Status, "back", true));
    QVERIFY(probe.waitFor(Status, "back"));
}

// The two failing rows each change one thing from the first: the CA the client trusts, or the
// match between certificate and host.
void TestMqttClient::tls_data()
{
    QTest::addColumn<QString>("certificateNames");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("otherCa");
    QTest::addColumn<bool>("connects");

    const QString both = QStringLiteral("DNS:localhost,IP:127.0.0.1");
    const QString localhost = QStringLiteral("localhost");
    QTest::newRow("the broker's CA") << both << localhost << false << true;
    QTest::newRow("another CA") << both << localhost << true << false;
    // The CA is the right one here. The address leads to the same machine, but a certificate for
    // the DNS name localhost does not cover 127.0.0.1.
    QTest::newRow("a host the certificate does not name")
        << QStringLiteral("DNS:localhost") << QStringLiteral("127.0.0.1") << false << false;
}

void TestMqttClient::tls()
{
    QFETCH(QString, certificateNames);
    QFETCH(QString, host);
    QFETCH(bool, otherCa);
    QFETCH(bool, connects);

    BrokerOptions brokerOptions;
    brokerOptions.tls = true;
    brokerOptions.certificateNames = certificateNames;
    MosquittoBroker broker(brokerOptions);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));

    MqttOptions options = optionsFor(broker.port(), QStringLiteral("tls-client"));
    options.host = host;
    options.tls = true;
    options.caFile = otherCa ? broker.otherCaFile() : broker.caFile();
    MqttClient client(options);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy lost(&client, &MqttClient::connectionLost);
    // True in the failing rows as well: the CA file can be read, and that it does not fit shows
    // only in the handshake. Compare the missing CA file, which fails start() itself.
    QVERIFY2(client.start(), qPrintable(client.problem()));

    if (connects) {
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Limit);
        MqttProbe probe;
        ProbeOptions probeOptions;
        probeOptions.tls = true;
        probeOptions.caFile = broker.caFile();
        QVERIFY2(probe.connectTo(broker.port(), probeOptions) && probe.subscribe(Everything),
                 qPrintable(probe.problem()));
        QVERIFY(client.publish(Status, "secret", true));
        QVERIFY(probe.waitFor(Status, "secret"));
        QCOMPARE(lost.count(), 0);
        return;
    }
    // Turned away, and still trying: a second attempt is turned away too.
    QTRY_VERIFY_WITH_TIMEOUT(lost.count() >= 2, Limit);
    QCOMPARE(connected.count(), 0);
    const QString why = lost.first().at(0).toString();
    // Both failing rows must give the cause from certificate checking, so that a failure for some
    // other reason does not pass.
    QVERIFY2(why.contains(QStringLiteral("TLS handshake failed")), qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("certificate verify failed")), qPrintable(why));
}

// An empty refusal marks the row that should connect. The others hold only the end of the message;
// password() puts the broker's address in front, as the port is known only once the broker runs.
void TestMqttClient::password_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("right password")
        << QStringLiteral("hen") << QByteArray("c0rn-Right") << QString();
    QTest::newRow("wrong password")
        << QStringLiteral("hen") << QByteArray("c0rn-Wrong")
        << QStringLiteral("refused the user name or password, or the user is not authorised.");
    QTest::newRow("no user") << QString() << QByteArray()
                             << QStringLiteral("refused the connection as not authorised; it may "
                                               "want a user name and password.");
}

void TestMqttClient::password()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, password);
    QFETCH(QString, refusal);

    BrokerOptions brokerOptions;
    brokerOptions.user = QStringLiteral("hen");
    brokerOptions.password = "c0rn-Right";
    MosquittoBroker broker(brokerOptions);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));

    MqttOptions options = optionsFor(broker.port(), QStringLiteral("password-client"));
    options.user = user;
    options.password = password;
    MqttClient client(options);
    QSignalSpy connected(&client, &MqttClient::connected);
    QSignalSpy refused(&client, &MqttClient::refused);
    QVERIFY2(client.start(), qPrintable(client.problem()));

    if (refusal.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, Limit);
        QCOMPARE(refused.count(), 0);
        return;
    }
    // The broker's answer comes through refused, whereas the TLS failures above come through
    // connectionLost.
    QTRY_COMPARE_WITH_TIMEOUT(refused.count(), 1, Limit);
    const QString why = refused.first().at(0).toString();
    QCOMPARE(why, QStringLiteral("The broker at 127.0.0.1:%1 ").arg(broker.port()) + refusal);
    QCOMPARE(client.problem(), why);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!client.isConnected());
}

// Written out because the usual Qt Test main macros have no place for the child branch. The
// application object comes first, as willChild() needs it for its event loop, and the variable is
// checked before Qt Test starts, so the child runs no tests.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("ROOSTWICK_TEST_CHILD") == QLatin1String("will"))
        return willChild();
    TestMqttClient test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mqtt_client.moc"
