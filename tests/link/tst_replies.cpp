/*
 * Feeds hand-written datagrams to parseReply and checks that it either refuses them or returns a
 * code with the fields which that code uses: text, value, MAC or seconds. Event record texts then
 * go to parseEventRecord, which writes into a table and four door times owned by the caller, so
 * results build up over several calls. The number and time formatting helpers are checked on their
 * own, with edge values. Nearly all the cases are table rows, and the test bodies only fetch a
 * row, make the call and compare.
 */
#include "link/event_records.h"
#include "link/reply_parser.h"
#include "tests/support/frames.h"

#include <QTest>

#include <cstring>

using Wire::frame;

class TestReplies : public QObject
{
    Q_OBJECT
private slots:
    void notReplies_data();
    void notReplies();
    void discovery_data();
    void discovery();
    void stateReplies_data();
    void stateReplies();
    void texts_data();
    void texts();
    void upTime_data();
    void upTime();
    void eventRecords_data();
    void eventRecords();
    void eventTableKeepsEarlierRecords();
    void atol_data();
    void atol();
    void twelveHour_data();
    void twelveHour();
};

void TestReplies::notReplies_data()
{
    QTest::addColumn<QByteArray>("datagram");

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one byte") << QByteArray("\x43", 1);
    QTest::newRow("43 44") << QByteArray::fromHex("4344 8301 55aa");
    QTest::newRow("58 43") << QByteArray::fromHex("5843 0483 0155aa");
    // The code sits at offset 3, so three bytes hold no code; the 81 here stands in the length
    // position.
    QTest::newRow("43 43 81") << QByteArray::fromHex("434381");
    QTest::newRow("our own discovery") << Wire::discoveryRequest();
    QTest::newRow("a request code") << frame(QByteArray::fromHex("0201"));
    // These codes lie around and between the accepted ones (81, 83 to 86, 88, 8b to 8d). Each gets
    // a payload byte, so a missing state byte cannot be the reason for the refusal.
    for (const char *code : {"80", "82", "87", "89", "8a", "8e", "ff"})
        QTest::addRow("unknown reply code %s", code) << frame(QByteArray::fromHex(code) + '\x01');
    // The header is complete, but the state byte at offset 4 is missing.
    QTest::newRow("state reply of 4 bytes") << QByteArray::fromHex("43430383");
    QTest::newRow("up time with 3 payload bytes") << QByteArray::fromHex("4343068d 010203");
    QTest::newRow("discovery without NUL") << QByteArray::fromHex("43430581 4142");
    QTest::newRow("discovery ends before door state") << QByteArray::fromHex("43430581 414200");
    // The name ends with its NUL at offset 6 and the door state is at 7, which leaves five bytes
    // from offset 8 where a MAC needs six.
    QTest::newRow("discovery ends inside the MAC")
        << QByteArray::fromHex("43430581 414200 01 0102030405");
    QTest::newRow("token without NUL") << QByteArray::fromHex("43430588 746f6b");
    QTest::newRow("version without NUL") << QByteArray::fromHex("4343058b 31");
    QTest::newRow("event record without NUL") << QByteArray::fromHex("4343058c 6869");
    // 4 + 1021 = 1025 bytes. The start is a valid door reply, so only the size limit can refuse
    // it.
    QTest::newRow("longer than 1024 bytes")
        << QByteArray(QByteArray::fromHex("43430083") + QByteArray(1021, '\x01'));
}

void TestReplies::notReplies()
{
    QFETCH(QByteArray, datagram);
    QVERIFY(!parseReply(datagram));
}

void TestReplies::discovery_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("door");
    QTest::addColumn<QByteArray>("mac");

    QTest::newRow("named") << frame(QByteArray::fromHex("81 4261726e00 01 246f280ab102"))
                           << QByteArray("Barn") << 1 << QByteArray::fromHex("246f280ab102");
    // NUL right at offset 4: door state at 5, MAC at 6 to 11.
    QTest::newRow("empty name") << QByteArray::fromHex("43430a81 00 00 aabbccddeeff")
                                << QByteArray() << 0 << QByteArray::fromHex("aabbccddeeff");
    // 0xfe must come back as 254: the state is neither reduced to 0 or 1 nor read as a negative
    // number.
    QTest::newRow("door state kept as sent")
        << frame(QByteArray::fromHex("81 4100 fe 010203040506")) << QByteArray("A") << 0xfe
        << QByteArray::fromHex("010203040506");
    // 4 header bytes, 1012 of name, the NUL, the door state and 6 MAC bytes make 1024, the largest
    // size accepted. The length byte is 00 here, so the parser must go by the size of the datagram
    // and not by that byte.
    QTest::newRow("exactly 1024 bytes")
        << QByteArray(QByteArray("\x43\x43\x00\x81", 4) + QByteArray(1012, 'n') + '\0' + "\x02" +
                      QByteArray::fromHex("010203040506"))
        << QByteArray(1012, 'n') << 2 << QByteArray::fromHex("010203040506");
}

void TestReplies::discovery()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QByteArray, name);
    QFETCH(int, door);
    QFETCH(QByteArray, mac);

    const auto reply = parseReply(datagram);
    QVERIFY(reply);
    QCOMPARE(reply->code, ReplyCode::Discovery);
    QCOMPARE(reply->text, name);
    QCOMPARE(int(reply->value), door);
    // Compared as six raw bytes with a fixed size, since a MAC is not text and may contain zeros.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(reply->mac), 6), mac);
}

void TestReplies::stateReplies_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<ReplyCode>("code");
    QTest::addColumn<int>("value");

    QTest::newRow("door") << frame("\x83\x02") << ReplyCode::DoorState << 2;
    QTest::newRow("LED") << frame("\x84\x01") << ReplyCode::LedState << 1;
    QTest::newRow("relay 1") << frame("\x85\x07") << ReplyCode::Relay1State << 7;
    // The explicit size keeps the zero state byte; a plain literal would be cut at it and leave a
    // reply with no state.
    QTest::newRow("relay 2") << frame(QByteArray("\x86\x00", 2)) << ReplyCode::Relay2State << 0;
    QTest::newRow("byte taken unsigned") << frame("\x83\xff") << ReplyCode::DoorState << 255;
    // Five bytes are enough for a state reply: the closing 55 aa is not required.
    QTest::newRow("no trailer needed")
        << QByteArray("\x43\x43\x04\x83\x01") << ReplyCode::DoorState << 1;
}

void TestReplies::stateReplies()
{
    QFETCH(QByteArray, datagram);
    QFETCH(ReplyCode, code);
    QFETCH(int, value);

    const auto reply = parseReply(datagram);
    QVERIFY(reply);
    QCOMPARE(reply->code, code);
    QCOMPARE(int(reply->value), value);
}

void TestReplies::texts_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<ReplyCode>("code");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("token") << frame(QByteArray("\x88tok\0", 5)) << ReplyCode::Token
                           << QByteArray("tok");
    QTest::newRow("empty token") << frame(QByteArray("\x88\0", 2)) << ReplyCode::Token
                                 << QByteArray();
    // The text ends at the first NUL, so "junk" is dropped. The literal is split after \x8b
    // because a hex escape would take the following 2 as one more digit.
    QTest::newRow("version") << frame(QByteArray("\x8b"
                                                 "2.1.7\0junk",
                                                 11))
                             << ReplyCode::Version << QByteArray("2.1.7");
    QTest::newRow("event record") << frame(QByteArray("\x8crelayevent1,hour=6\0", 21))
                                  << ReplyCode::EventRecord << QByteArray("relayevent1,hour=6");
}

void TestReplies::texts()
{
    QFETCH(QByteArray, datagram);
    QFETCH(ReplyCode, code);
    QFETCH(QByteArray, text);

    const auto reply = parseReply(datagram);
    QVERIFY(reply);
    QCOMPARE(reply->code, code);
    QCOMPARE(reply->text, text);
    // The text must hold no NUL inside and must be terminated right at its end, so that C string
    // functions see the same length as size().
    QCOMPARE(std::strlen(reply->text.constData()), std::size_t(text.size()));
}

void TestReplies::upTime_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("text");

    // The payload is a 32-bit count of seconds, low byte first. All four parts are printed even
    // when they are zero, with at least two digits.
    QTest::newRow("zero") << QByteArray(4, '\0') << QByteArray("00 Days 00 Hours 00 Mins 00 Secs");
    // cd 5f 01 00 is 0x00015fcd = 90061 seconds, which is 86400 + 3600 + 60 + 1.
    QTest::newRow("a day, an hour, a minute, a second")
        << QByteArray::fromHex("cd5f0100") << QByteArray("01 Days 01 Hours 01 Mins 01 Secs");
    // The count is unsigned: 4294967295 seconds are 49710 days with 23295 left over, and those are
    // 6 hours, 28 minutes and 15 seconds.
    QTest::newRow("largest: day count widens")
        << QByteArray::fromHex("ffffffff") << QByteArray("49710 Days 06 Hours 28 Mins 15 Secs");
}

void TestReplies::upTime()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, text);

    const auto reply = parseReply(frame("\x8d" + payload));
    QVERIFY(reply);
    QCOMPARE(reply->code, ReplyCode::UpTime);
    QCOMPARE(upTimeText(reply->seconds), text);
}

// Event records: the text, then the door times it leaves (open h:m, close
// h:m) and the fields of one event as "index:hour,min,duration,relaynum,
// sunrise,sunset,onHour,onMin,offWhenShut".
void TestReplies::eventRecords_data()
{
    QTest::addColumn<QByteArrayList>("records");
    QTest::addColumn<QList<int>>("door");
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<int>>("event");

    // relaynum 6 sends the actual times to the closing pair, relaynum 5 to the opening pair.
    // relayevent2 is stored at index 1, as the numbers in the text start at one.
    QTest::newRow("door closing")
        << QByteArrayList{"relayevent2,relaynum=6,actual_on_hour=19,actual_on_min=5"}
        << QList<int>{0, 0, 19, 5} << 1 << QList<int>{0, 0, 0, 6, 0, 0, 19, 5, 0};
    QTest::newRow("door opening")
        << QByteArrayList{"relayevent1,relaynum=5,actual_on_hour=6,actual_on_min=42"}
        << QList<int>{6, 42, 0, 0} << 0 << QList<int>{0, 0, 0, 5, 0, 0, 6, 42, 0};
    // Tokens take effect in order. When the hour is read the event's relaynum is still 0, so 19
    // goes into the event but not into a door time.
    QTest::newRow("relaynum after the time: not routed")
        << QByteArrayList{"relayevent2,actual_on_hour=19,relaynum=6"} << QList<int>{0, 0, 0, 0} << 1
        << QList<int>{0, 0, 0, 6, 0, 0, 19, 0, 0};
    // The second record names no relay. The 6 stored in the table by the first one still decides,
    // so the table must be kept between calls.
    QTest::newRow("relaynum from an earlier record routes")
        << QByteArrayList{"relayevent2,relaynum=6", "relayevent2,actual_on_hour=20"}
        << QList<int>{0, 0, 20, 0} << 1 << QList<int>{0, 0, 0, 6, 0, 0, 20, 0, 0};
    QTest::newRow("other relay: not routed")
        << QByteArrayList{"relayevent3,relaynum=2,actual_on_hour=7,actual_on_min=1"}
        << QList<int>{0, 0, 0, 0} << 2 << QList<int>{0, 0, 0, 2, 0, 0, 7, 1, 0};
    // Keys are compared whole: 30 goes to actual_on_min while min stays 0. A minute also sets its
    // door time without an hour beside it.
    QTest::newRow("actual_on_min is not min")
        << QByteArrayList{"relayevent1,relaynum=5,actual_on_min=30"} << QList<int>{0, 30, 0, 0} << 0
        << QList<int>{0, 0, 0, 5, 0, 0, 0, 30, 0};
    QTest::newRow("every key")
        << QByteArrayList{"relayevent4,hour=7,min=15,duration=90,relaynum=1,"
                          "offset_from_sunrise=-30,offset_from_sunset=45,actual_on_hour=8,"
                          "actual_on_min=2,off_when_door_shut=1"}
        << QList<int>{0, 0, 0, 0} << 3 << QList<int>{7, 15, 90, 1, -30, 45, 8, 2, 1};
    // White space is removed around a token but not around its equals sign, so "min = 4" has the
    // key "min " and matches nothing. Hour and MIN fail on case.
    QTest::newRow("trimmed tokens, case-sensitive keys")
        << QByteArrayList{" relayevent5 ,\t hour=7 \r\n,Hour=9,MIN=3,min = 4"}
        << QList<int>{0, 0, 0, 0} << 4 << QList<int>{7, 0, 0, 0, 0, 0, 0, 0, 0};
    QTest::newRow("tokens before any relayevent ignored")
        << QByteArrayList{"hour=3,relayevent6,min=9"} << QList<int>{0, 0, 0, 0} << 5
        << QList<int>{0, 9, 0, 0, 0, 0, 0, 0, 0};
    // A number out of range clears the selection instead of leaving the old one: hour=2 must not
    // overwrite the 1 stored in the first event.
    QTest::newRow("relayevent0 selects nothing")
        << QByteArrayList{"relayevent1,hour=1,relayevent0,hour=2"} << QList<int>{0, 0, 0, 0} << 0
        << QList<int>{1, 0, 0, 0, 0, 0, 0, 0, 0};
    // Ten is the last valid number. Reading relayevent10 as relayevent1 would fail too, because
    // the hour is expected at index 9.
    QTest::newRow("relayevent11 selects nothing")
        << QByteArrayList{"relayevent10,hour=1,relayevent11,hour=2"} << QList<int>{0, 0, 0, 0} << 9
        << QList<int>{1, 0, 0, 0, 0, 0, 0, 0, 0};
    // An empty value and one that starts with a letter both give 0, and +12abc gives 12, as the
    // number ends at the first character that is not a digit.
    QTest::newRow("empty tokens and values")
        << QByteArrayList{",,relayevent7,,hour=,min=x5,duration=+12abc,,"} << QList<int>{0, 0, 0, 0}
        << 6 << QList<int>{0, 0, 12, 0, 0, 0, 0, 0, 0};
    // Each call starts with no event selected, so hour=5 in the second record is dropped even
    // though the first one chose relayevent8.
    QTest::newRow("selection ends with the record")
        << QByteArrayList{"relayevent8", "hour=5"} << QList<int>{0, 0, 0, 0} << 7
        << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0};
}

void TestReplies::eventRecords()
{
    QFETCH(QByteArrayList, records);
    QFETCH(QList<int>, door);
    QFETCH(int, index);
    QFETCH(QList<int>, event);

    SRelayEvent events[RelayEventCount] = {};
    std::int32_t openHour = 0, openMinute = 0, closeHour = 0, closeMinute = 0;
    // The table and the four times are set up once, before the loop, so later records work on what
    // earlier ones left.
    for (const QByteArray &record : records)
        parseEventRecord(record, events, {openHour, openMinute, closeHour, closeMinute});

    QCOMPARE((QList<int>{openHour, openMinute, closeHour, closeMinute}), door);
    const SRelayEvent &e = events[index];
    QCOMPARE(
        (QList<int>{e.hour, e.min, e.duration, e.relaynum, e.offset_from_sunrise,
                    e.offset_from_sunset, e.actual_on_hour, e.actual_on_min, e.off_when_door_shut}),
        event);
    // No other event was touched.
    for (int i = 0; i < RelayEventCount; ++i) {
        if (i == index)
            continue;
        // Comparing the raw bytes with a zeroed record catches a stray write to any field of
        // another event.
        const SRelayEvent zero{};
        QVERIFY2(std::memcmp(&events[i], &zero, sizeof zero) == 0, qPrintable(QString::number(i)));
    }
}

void TestReplies::eventTableKeepsEarlierRecords()
{
    SRelayEvent events[RelayEventCount] = {};
    std::int32_t openHour = 0, openMinute = 0, closeHour = 0, closeMinute = 0;
    // The struct refers to the four variables, so each call below changes them directly although
    // the struct itself is const.
    const DoorTimes door{openHour, openMinute, closeHour, closeMinute};
    // Each record says which door time it set.
    DoorTimesSet set =
        parseEventRecord("relayevent1,relaynum=5,actual_on_hour=6,actual_on_min=30", events, door);
    QVERIFY(set.opening && !set.closing);
    set =
        parseEventRecord("relayevent2,relaynum=6,actual_on_hour=21,actual_on_min=15", events, door);
    QVERIFY(!set.opening && set.closing);
    // The flags describe this record alone. An hour is not an actual time, so neither flag is set,
    // although relaynum 5 is still stored and both door times are already known.
    set = parseEventRecord("relayevent1,hour=9", events, door);
    QVERIFY(!set.opening && !set.closing);
    // The third record must leave the times from the first two as they were.
    QCOMPARE((QList<int>{openHour, openMinute, closeHour, closeMinute}),
             (QList<int>{6, 30, 21, 15}));
    QCOMPARE(events[0].hour, 9);
    QCOMPARE(events[0].actual_on_hour, 6);
}

void TestReplies::atol_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("digits") << QByteArray("42") << 42;
    QTest::newRow("leading white space") << QByteArray(" \t\n 7") << 7;
    QTest::newRow("sign") << QByteArray("-15") << -15;
    QTest::newRow("plus") << QByteArray("+15") << 15;
    QTest::newRow("stops at other character") << QByteArray("12ab3") << 12;
    QTest::newRow("no digits") << QByteArray("x1") << 0;
    // A null QByteArray still hands out a pointer to an empty C string, so the call of std::atol
    // for this row is valid.
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("sign alone") << QByteArray("-") << 0;
    QTest::newRow("space after sign") << QByteArray("- 3") << 0;
    // 4294967297 is 2^32 + 1, so its low 32 bits are 1. This row and the next two expect a 64-bit
    // long; with a 32-bit one std::atol would give other results.
    QTest::newRow("low 32 bits of a long") << QByteArray("4294967297") << 1;
    // The value stops at the largest long, whose low 32 bits are all ones, and as a signed 32-bit
    // number that is -1.
    QTest::newRow("saturates like strtol") << QByteArray("99999999999999999999999") << -1;
    // The smallest long has only its top bit set, so its low 32 bits are 0.
    QTest::newRow("negative saturates") << QByteArray("-99999999999999999999999") << 0;
}

void TestReplies::atol()
{
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(atolValue(text), value);
    // The C library agrees, as a 32-bit value.
    QCOMPARE(static_cast<std::int32_t>(std::atol(text.constData())), value);
}

void TestReplies::twelveHour_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QByteArray>("text");

    // Midnight keeps hour 00 and does not become 12.
    QTest::newRow("0:05") << 0 << 5 << QByteArray("00:05 AM");
    QTest::newRow("11:59") << 11 << 59 << QByteArray("11:59 AM");
    QTest::newRow("12:00") << 12 << 0 << QByteArray("12:00 PM");
    QTest::newRow("13:07") << 13 << 7 << QByteArray("01:07 PM");
    QTest::newRow("23:45") << 23 << 45 << QByteArray("11:45 PM");
    // Hours above 12 lose 12 and hours from 12 up are PM. There is no wrap at the end of the day,
    // so 24 gives 12 PM.
    QTest::newRow("24:00") << 24 << 0 << QByteArray("12:00 PM");
    // A negative hour is printed as it is and counts as AM; the minus sign takes up one of the two
    // places.
    QTest::newRow("-3:10") << -3 << 10 << QByteArray("-3:10 AM");
}

void TestReplies::twelveHour()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QByteArray, text);
    QCOMPARE(twelveHourTime(hour, minute), text);
}

QTEST_GUILESS_MAIN(TestReplies)
#include "tst_replies.moc"
