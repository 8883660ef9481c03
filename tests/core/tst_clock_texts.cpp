/*
 * Checks the texts made for times of day, dates with times and durations against fixed expected
 * strings. Tables of rows feed all but the date test: a function ending in _data fills named
 * columns, and the test of the same name runs once for each row. The functions under test are free
 * functions called with plain values, so no state passes between rows and the tests do not depend
 * on their order. Input that is invalid or out of range has its own rows, because it has to give
 * an empty text, no text or a zero rather than a made-up time.
 */
#include "core/texts/clock_texts.h"

#include <QTest>
#include <QTimeZone>

#include <chrono>

// Lets the type travel through QVariant as a test column. It has to stand outside any namespace
// and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(ShortDuration)

using namespace std::chrono_literals;

class TestClockTexts : public QObject
{
    Q_OBJECT
private slots:
    void timesOfDay_data();
    void timesOfDay();
    void reportedTimes_data();
    void reportedTimes();
    void datesWithTimes();
    void durations_data();
    void durations();
};

void TestClockTexts::timesOfDay_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("clock");
    QTest::addColumn<QString>("withSeconds");

    QTest::newRow("midnight") << QTime(0, 0) << QStringLiteral("00:00")
                              << QStringLiteral("00:00:00");
    // Single digits are padded, and without seconds the rest of the minute is cut off, not
    // rounded: 23:59:59 below stays 23:59.
    QTest::newRow("morning") << QTime(9, 4, 7) << QStringLiteral("09:04")
                             << QStringLiteral("09:04:07");
    QTest::newRow("noon") << QTime(12, 0) << QStringLiteral("12:00") << QStringLiteral("12:00:00");
    QTest::newRow("evening, not 09:04 PM")
        << QTime(21, 4, 59) << QStringLiteral("21:04") << QStringLiteral("21:04:59");
    QTest::newRow("last minute") << QTime(23, 59, 59) << QStringLiteral("23:59")
                                 << QStringLiteral("23:59:59");
    // A default QTime is invalid, unlike QTime(0, 0), which is midnight; the invalid one must give
    // an empty text and not 00:00.
    QTest::newRow("none") << QTime() << QString() << QString();
}

void TestClockTexts::timesOfDay()
{
    QFETCH(QTime, time);
    QTEST(clockText(time), "clock");
    QTEST(clockTextWithSeconds(time), "withSeconds");
}

void TestClockTexts::reportedTimes_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<QString>("clock"); // empty: nothing

    QTest::newRow("00:05") << 0 << 5 << QStringLiteral("00:05");
    QTest::newRow("12:00") << 12 << 0 << QStringLiteral("12:00");
    QTest::newRow("19:05") << 19 << 5 << QStringLiteral("19:05");
    QTest::newRow("23:59") << 23 << 59 << QStringLiteral("23:59");
    // Hour 24 is neither wrapped to 00:00 nor clamped to 23; like the other values out of range
    // below, it gives no text at all.
    QTest::newRow("hour 24") << 24 << 0 << QString();
    QTest::newRow("negative hour") << -3 << 10 << QString();
    QTest::newRow("minute 60") << 6 << 60 << QString();
    QTest::newRow("negative minute") << 6 << -1 << QString();
}

void TestClockTexts::reportedTimes()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(QString, clock);
    const std::optional<QString> text = clockText(hour, minute);
    // Tells a missing text from an empty one: an optional that holds an empty string would fail
    // here for the rows out of range.
    QCOMPARE(text.has_value(), !clock.isEmpty());
    if (text)
        QCOMPARE(*text, clock);
}

void TestClockTexts::datesWithTimes()
{
    // In the zone the time was given in, not this machine's.
    const QDateTime evening(QDate(2024, 6, 3), QTime(21, 4, 5), QTimeZone(7200));
    // The offset of 7200 s is two hours ahead of UTC, so a conversion to UTC would show 19:04
    // here.
    QCOMPARE(dateClockText(evening), QStringLiteral("2024-06-03 21:04"));
    QCOMPARE(dateClockTextWithSeconds(evening), QStringLiteral("2024-06-03 21:04:05"));
    QCOMPARE(dateClockText(QDateTime()), QString());
}

void TestClockTexts::durations_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<ShortDuration>("unit");
    QTest::addColumn<QString>("text");

    // The column holds a plain qint64, so each chrono value is brought to milliseconds first:
    // 59min + 59s becomes 3599000.
    const auto ms = [](std::chrono::milliseconds d) { return qint64(d.count()); };
    using U = ShortDuration;
    QTest::newRow("0 s") << ms(0s) << U::Seconds << QStringLiteral("0 s");
    QTest::newRow("half a second") << ms(500ms) << U::Seconds << QStringLiteral("0.5 s");
    QTest::newRow("40 s") << ms(40s) << U::Seconds << QStringLiteral("40 s");
    QTest::newRow("218 s") << ms(218s) << U::Seconds << QStringLiteral("218 s");
    QTest::newRow("a second short of an hour")
        << ms(59min + 59s) << U::Seconds << QStringLiteral("3599 s");
    // The unit gives way at exactly 3600 s: 3599 s is still said in seconds, while 3600 s and 3601
    // s are both "1 h", since minutes of zero and leftover seconds are left out.
    QTest::newRow("an hour, in seconds") << ms(1h) << U::Seconds << QStringLiteral("1 h");
    QTest::newRow("an hour and a second") << ms(1h + 1s) << U::Seconds << QStringLiteral("1 h");
    QTest::newRow("1 second") << ms(1s) << U::SecondsInWords << QStringLiteral("1 second");
    QTest::newRow("12 seconds") << ms(12s) << U::SecondsInWords << QStringLiteral("12 seconds");
    // 3930 s is 65 whole minutes, so 1 h 5 min; past the hour the units in words use the short
    // form too.
    QTest::newRow("seconds in words past an hour")
        << ms(1h + 5min + 30s) << U::SecondsInWords << QStringLiteral("1 h 5 min");
    // Cut down to whole minutes; rounding would turn 59 min 59 s into an hour.
    QTest::newRow("59 min") << ms(59min + 59s) << U::Minutes << QStringLiteral("59 min");
    QTest::newRow("1 h") << ms(1h) << U::Minutes << QStringLiteral("1 h");
    QTest::newRow("1 h 1 min") << ms(61min) << U::Minutes << QStringLiteral("1 h 1 min");
    QTest::newRow("2 h 5 min") << ms(2h + 5min) << U::Minutes << QStringLiteral("2 h 5 min");
    QTest::newRow("1 minute") << ms(1min) << U::MinutesInWords << QStringLiteral("1 minute");
    QTest::newRow("59 minutes") << ms(59min) << U::MinutesInWords << QStringLiteral("59 minutes");
    QTest::newRow("125 minutes") << ms(125min) << U::MinutesInWords << QStringLiteral("2 h 5 min");
    // Hours are not gathered into days, so 50 h further down stays 50 h.
    QTest::newRow("a day") << ms(24h) << U::Minutes << QStringLiteral("24 h");
    QTest::newRow("two days and a bit")
        << ms(50h + 3min + 20s) << U::Seconds << QStringLiteral("50 h 3 min");
    QTest::newRow("negative") << ms(-5s) << U::Seconds << QStringLiteral("0 s");
}

void TestClockTexts::durations()
{
    QFETCH(qint64, ms);
    QFETCH(ShortDuration, unit);
    QTEST(durationText(std::chrono::milliseconds(ms), unit), "text");
}

QTEST_APPLESS_MAIN(TestClockTexts)
#include "tst_clock_texts.moc"
