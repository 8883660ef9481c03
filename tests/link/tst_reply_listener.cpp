// The reply socket on loopback: what reaches the handler, how a burst is
// read in passes, and a port that another socket holds; and the sender's
// address as text.
#include "link/link_config.h"
#include "link/reply_listener.h"
#include "tests/support/free_port.h"

#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

namespace {

struct Received
{
    QByteArray datagram;
    QByteArray sender;
};

} // namespace

class TestReplyListener : public QObject
{
    Q_OBJECT
private slots:
    void dottedText_data();
    void dottedText();
    void datagramsArriveWholeWithTheirSender();
    void burstIsReadInPassesInOrder();
    void portHeldByAnotherSocket();

private:
    static void send(QUdpSocket &from, const QByteArray &datagram, quint16 port)
    {
        QCOMPARE(from.writeDatagram(datagram, QHostAddress::LocalHost, port),
                 qint64(datagram.size()));
    }
};

void TestReplyListener::dottedText_data()
{
    QTest::addColumn<QString>("text");
    for (const char *text :
         {"0.0.0.0", "255.255.255.255", "10.0.0.9", "100.99.9.0", "192.168.5.255", "1.20.199.200"})
        QTest::newRow(text) << QString::fromLatin1(text);
}

void TestReplyListener::dottedText()
{
    // Sender texts are compared byte for byte with addresses from the
    // settings: they must read exactly as those are written.
    QFETCH(QString, text);
    const std::optional<quint32> address = parseDottedIPv4(text);
    QVERIFY(address);
    QCOMPARE(*address, QHostAddress(text).toIPv4Address());
    QCOMPARE(dottedIPv4(*address), text.toLatin1());
}

void TestReplyListener::datagramsArriveWholeWithTheirSender()
{
    QList<Received> received;
    ReplyListener listener([&](QByteArrayView datagram, QByteArrayView sender) {
        received.append({datagram.toByteArray(), sender.toByteArray()});
    });
    const quint16 port = freeUdpPort();
    QVERIFY2(listener.listen(port), qPrintable(listener.listenError()));

    QUdpSocket low;
    QUdpSocket high;
    QVERIFY(low.bind(QHostAddress("127.0.0.1"), 0));
    QVERIFY(high.bind(QHostAddress("127.100.200.255"), 0));
    const QByteArray exact(ReplyListener::LargestReply, 'x');
    const QByteArray longer(ReplyListener::LargestReply + 1, 'y');
    const QByteArray muchLonger(3000, 'z');
    send(low, "first", port);
    send(high, "second", port);
    send(low, QByteArray(), port);
    send(high, exact, port);
    send(low, longer, port);
    send(high, muchLonger, port);

    QTRY_COMPARE(received.size(), 6);
    QCOMPARE(received[0].datagram, QByteArray("first"));
    QCOMPARE(received[0].sender, QByteArray("127.0.0.1"));
    QCOMPARE(received[1].datagram, QByteArray("second"));
    QCOMPARE(received[1].sender, QByteArray("127.100.200.255"));
    QCOMPARE(received[2].datagram, QByteArray());
    QCOMPARE(received[3].datagram, exact);
    // Anything longer than a reply still shows as too long.
    QCOMPARE(received[4].datagram, longer);
    QCOMPARE(received[5].datagram, QByteArray(ReplyListener::LargestReply + 1, 'z'));
}

void TestReplyListener::burstIsReadInPassesInOrder()
{
    QList<int> numbers;
    QList<int> perPass{0};
    ReplyListener listener([&](QByteArrayView datagram, QByteArrayView) {
        numbers.append(datagram.toByteArray().toInt());
        ++perPass.last();
    });
    connect(&listener, &ReplyListener::passEnded, this, [&] { perPass.append(0); });
    // No time at all: every pass ends after one read of the system call.
    listener.setPassBudget(std::chrono::microseconds(0));
    const quint16 port = freeUdpPort();
    QVERIFY(listener.listen(port));

    constexpr int Burst = 500;
    QUdpSocket controller;
    QVERIFY(controller.bind(QHostAddress::LocalHost, 0));
    for (int i = 0; i < Burst; ++i)
        send(controller, QByteArray::number(i), port);
    // A timer due at once fires between two passes: the burst does not hold
    // the event loop until it is read to the end.
    int numbersWhenTimerFired = -1;
    QTimer::singleShot(0, this, [&] { numbersWhenTimerFired = int(numbers.size()); });

    QTRY_COMPARE(numbers.size(), Burst);
    for (int i = 0; i < Burst; ++i)
        QCOMPARE(numbers[i], i);
    QVERIFY2(numbersWhenTimerFired >= 0 && numbersWhenTimerFired < Burst,
             qPrintable(QString::number(numbersWhenTimerFired)));
    perPass.removeAll(0);
    QVERIFY(perPass.size() > 1);
    QVERIFY(*std::max_element(perPass.cbegin(), perPass.cend()) <= 32);
}

void TestReplyListener::portHeldByAnotherSocket()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, freeUdpPort(), QAbstractSocket::DontShareAddress));
    const quint16 port = holder.localPort();

    int handled = 0;
    ReplyListener listener([&](QByteArrayView, QByteArrayView) { ++handled; });
    QVERIFY(!listener.listen(port));
    QVERIFY(listener.portInUse());
    QVERIFY(!listener.isListening());
    QVERIFY(!listener.listenError().isEmpty());

    holder.close();
    QVERIFY(listener.listen(port));
    QVERIFY(!listener.portInUse());
    QVERIFY(listener.listenError().isEmpty());
    QUdpSocket controller;
    QVERIFY(controller.bind(QHostAddress::LocalHost, 0));
    send(controller, "late", port);
    QTRY_COMPARE(handled, 1);
}

QTEST_GUILESS_MAIN(TestReplyListener)
#include "tst_reply_listener.moc"
