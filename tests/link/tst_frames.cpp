/*
 * Builds frames through a chain of StartData and AddData calls, closes them with finish() and
 * compares the bytes with frames written out in hex. A data row carries the calls as a function,
 * so one test body serves many frames. The expected bytes are 43 43, a length, a code, the payload
 * and 55 aa, where the length is the total size less three. The other tests reuse one builder,
 * because StartData has to clear both an overflow and the bytes of the frame before.
 */
#include "link/frame_builder.h"

#include <QTest>

#include <functional>

using Build = std::function<void(FrameBuilder &)>;
// Lets a Build travel as a test data column, which Qt stores as a QVariant.
Q_DECLARE_METATYPE(Build)

class TestFrames : public QObject
{
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void overflowIsNeverFinished_data();
    void overflowIsNeverFinished();
    void shorterFrameCarriesNothingOfLongerOne();
};

void TestFrames::frames_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("discovery") << Build([](FrameBuilder &f) { f.StartData(0x01, "h"); })
                               << QByteArray::fromHex("43430301 55aa");
    QTest::newRow("status with token") << Build([](FrameBuilder &f) {
        f.StartData(0x02, "h");
        f.AddData("tok");
    }) << QByteArray::fromHex("43430702746f6b0055aa");
    QTest::newRow("door open with token") << Build([](FrameBuilder &f) {
        f.StartData(0x03, "h");
        f.AddData("tok");
        f.AddData(char(1));
    }) << QByteArray::fromHex("43430803746f6b000155aa");
    QTest::newRow("empty text adds one zero") << Build([](FrameBuilder &f) {
        f.StartData(0x02, "h");
        f.AddData("");
    }) << QByteArray::fromHex("434304020055aa");
    QTest::newRow("16-bit value low byte first") << Build([](FrameBuilder &f) {
        f.StartData(0x10, "h");
        f.AddData(static_cast<unsigned short>(0x1234));
    }) << QByteArray::fromHex("43430510 3412 55aa");
    QTest::newRow("counted bytes as they are") << Build([](FrameBuilder &f) {
        f.StartData(0x08, "h");
        // The count is needed because the data starts with a zero byte; it also means that no
        // closing zero is added.
        f.AddData("\x00\xff\x43", 3ul);
    }) << QByteArray::fromHex("43430608 00ff43 55aa");
    // The largest frame: 4 header bytes, 74 of payload and 2 of trailer make 80, and the length
    // byte is 80 - 3 = 77, or 0x4d.
    QTest::newRow("74-byte payload fills 80 bytes") << Build([](FrameBuilder &f) {
        f.StartData(0x08, "h");
        f.AddData(QByteArray(74, 'x').constData(), 74ul);
    }) << QByteArray("\x43\x43\x4d\x08" + QByteArray(74, 'x') + "\x55\xaa");
}

void TestFrames::frames()
{
    QFETCH(Build, build);
    QFETCH(QByteArray, frame);

    FrameBuilder builder;
    build(builder);
    QVERIFY(builder.finish());
    QCOMPARE(builder.size(), frame.size());
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(builder.data()), builder.size()).toHex(' '),
             frame.toHex(' '));
    QCOMPARE(QByteArray(builder.host()), QByteArray("h"));
}

void TestFrames::overflowIsNeverFinished_data()
{
    QTest::addColumn<Build>("build");
    QTest::newRow("75-byte payload")
        << Build([](FrameBuilder &f) { f.AddData(QByteArray(75, 'x').constData(), 75ul); });
    QTest::newRow("text without room for its zero")
        << Build([](FrameBuilder &f) { f.AddData(QByteArray(74, 'x').constData()); });
    QTest::newRow("one byte too many") << Build([](FrameBuilder &f) {
        // 73 bytes still fit, but the two-byte value makes 75, one above the limit of 74.
        f.AddData(QByteArray(73, 'x').constData(), 73ul);
        f.AddData(static_cast<unsigned short>(1));
    });
    // The single byte would fit by itself, so finish() must remember the earlier overflow and not
    // judge by the last append.
    QTest::newRow("later small append after overflow") << Build([](FrameBuilder &f) {
        f.AddData(QByteArray(80, 'x').constData(), 80ul);
        f.AddData(char(1));
    });
}

void TestFrames::overflowIsNeverFinished()
{
    QFETCH(Build, build);

    FrameBuilder builder;
    builder.StartData(0x08, "h");
    build(builder);
    QVERIFY(!builder.finish());
    // Even a refused frame must report a size that stays inside the buffer.
    QVERIFY(builder.size() <= int(FrameBuilder::Capacity));

    // The next frame is whole again.
    builder.StartData(0x01, "h");
    QVERIFY(builder.finish());
    QCOMPARE(builder.size(), 6);
}

void TestFrames::shorterFrameCarriesNothingOfLongerOne()
{
    FrameBuilder builder;
    builder.StartData(0x03, "h");
    // 60 letters, their zero and one state byte give a 68-byte frame. The next one has 9 bytes, so
    // offsets 9 to 67 would show leftovers.
    builder.AddData(QByteArray(60, 'L').constData());
    builder.AddData(char(1));
    QVERIFY(builder.finish());

    builder.StartData(0x02, "h");
    builder.AddData("ab");
    QVERIFY(builder.finish());
    // Reads the buffer to its full capacity, past size(), to see what lies behind the short frame.
    const QByteArray whole(reinterpret_cast<const char *>(builder.data()),
                           int(FrameBuilder::Capacity));
    QCOMPARE(whole.left(builder.size()).toHex(' '),
             QByteArray::fromHex("4343060261620055aa").toHex(' '));
    QCOMPARE(whole.mid(builder.size()),
             QByteArray(int(FrameBuilder::Capacity) - builder.size(), '\0'));
}

QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
