// The night watch's judgements: sequences of what was seen of a door and the
// time now, on the farm's local days, the clock changes among them.
#include "core/watch/farm_summary.h"
#include "core/watch/watch_judgements.h"

#include "link/coop_info.h"

#include <QTest>

namespace {

// The zone all times in this test are read in and judged by, whatever zone the machine is set to.
// Its clock changes in 2024 fall on 31 March (02:00 becomes 03:00) and 27 October (03:00 becomes
// 02:00), the nights several rows use.
const QTimeZone Berlin("Europe/Berlin");

// Reads a time as a Berlin wall clock shows it. Text of 16 characters, such as 2024-06-03 20:14,
// has no seconds; anything longer must carry them, as 2024-06-03 21:00:59 does. The parsed date
// and time are then put into Berlin's zone.
QDateTime at(const QString &text)
{
    QDateTime local =
        QDateTime::fromString(text, text.size() > 16 ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                                     : QStringLiteral("yyyy-MM-dd HH:mm"));
    return QDateTime(local.date(), local.time(), Berlin);
}

QTime time(const QString &text)
{
    return text.isEmpty() ? QTime() : QTime::fromString(text, QStringLiteral("HH:mm"));
}

// "2024-06-03 21:00 open": a door report; "... relay1 1": a relay's.
QList<StateReport> reports(const QStringList &lines)
{
    QList<StateReport> states;
    for (const QString &line : lines) {
        // A line needs a date, a time and a word, with single spaces between them, and a relay's
        // line a number as fourth part.
        const QStringList parts = line.split(QLatin1Char(' '));
        StateReport report{at(parts[0] + QLatin1Char(' ') + parts[1])};
        const QString &word = parts[2];
        if (word == QLatin1String("relay1")) {
            report.target = CommandTarget::Relay1;
            report.state = parts[3].toInt();
        } else {
            // The target stays at StateReport's default for a door. A word that matches none of
            // the three becomes DoorUnknown without a complaint, so a misspelt row shows up only
            // as an odd judgement.
            report.state = word == QLatin1String("open")     ? DoorOpen
                           : word == QLatin1String("closed") ? DoorClosed
                           : word == QLatin1String("moving") ? DoorMoving
                                                             : DoorUnknown;
        }
        states.append(report);
    }
    return states;
}

// The name is fixed because the expected sentences spell it out. Without the two times the
// controller has no known schedule; fields such as lastHeard, commands and upTimes are left for
// the test that needs them.
ControllerObservations coop(const QStringList &lines, const QString &opening = {},
                            const QString &closing = {})
{
    ControllerObservations seen;
    seen.name = QStringLiteral("Coop 1");
    seen.states = reports(lines);
    seen.openingTime = time(opening);
    seen.closingTime = time(closing);
    return seen;
}

// Whether `judgement` is the one expected: none for an empty sentence.
void compare(const std::optional<Judgement> &judgement, bool holds, const QString &since,
             const QString &sentence)
{
    // With no sentence expected, `holds` and `since` are not looked at, so those rows may pass any
    // value there.
    if (sentence.isEmpty()) {
        QVERIFY2(!judgement, qPrintable(judgement ? judgement->sentence : QString()));
        return;
    }
    // Returns from this helper on failure, which keeps the lines below from reading an empty
    // optional; the calling test itself runs on.
    QVERIFY(judgement);
    QCOMPARE(judgement->sentence, sentence);
    QCOMPARE(judgement->holds, holds);
    QCOMPARE(judgement->since, at(since));
}

// To be called after a test's own columns: rows fill columns in the order they were added, so each
// row ends with now, holds, since and sentence.
void addJudgementColumns()
{
    QTest::addColumn<QString>("now");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("sentence");
}

} // namespace

// Each judgement function is given hand-made observations and a fixed `now`, so no case waits or
// reads the clock. Apart from the place in scheduleOff() the parameters are defaults, and the rows
// expect a margin of 15 minutes for door times, 60 seconds for travel and commands and 10 minutes
// for silence.
class TestWatchJudgements : public QObject
{
    Q_OBJECT
private slots:
    void openLate_data();
    void openLate();
    void notOpened_data();
    void notOpened();
    void commandNotCarriedOut_data();
    void commandNotCarriedOut();
    void stuck_data();
    void stuck();
    void restarted_data();
    void restarted();
    void scheduleOff_data();
    void scheduleOff();
    void silent();
    void seenOnlyByDiscovery();
    void farmJudgesOnlyTheVouchedFor();
};

void TestWatchJudgements::openLate_data()
{
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QString>("closing");
    QTest::addColumn<QStringList>("lines");
    addJudgementColumns();
    const QString none;
    QTest::newRow("within the margin") << "07:00"
                                       << "20:00" << QStringList{"2024-06-03 19:00 open"}
                                       << "2024-06-03 20:14" << false << none << none;
    // Two starting points: `since` is when the margin ran out, 20:15, while the sentence counts
    // from the closing time itself, 20:00 to 20:30.
    QTest::newRow("still open")
        << "07:00"
        << "20:00" << QStringList{"2024-06-03 19:00 open"} << "2024-06-03 20:30" << true
        << "2024-06-03 20:15"
        << "The door of Coop 1 is still open 30 minutes after its closing time of 20:00.";
    // Closing ends the lateness but not the report: the judgement is still returned, with `holds`
    // false and the delay frozen at 20:40.
    QTest::newRow("closed late: how late")
        << "07:00"
        << "20:00" << QStringList{"2024-06-03 19:00 open", "2024-06-03 20:40 closed"}
        << "2024-06-03 21:00" << false << "2024-06-03 20:15"
        << "The door of Coop 1 closed at 20:40, 40 minutes after its closing time of 20:00.";
    QTest::newRow("closed in time")
        << "07:00"
        << "20:00" << QStringList{"2024-06-03 19:00 open", "2024-06-03 20:10 closed"}
        << "2024-06-03 23:00" << false << none << none;
    // The door was shut at 16:25, inside the margin, so the night's opening is a new event. Its
    // margin runs from the opening, 03:17 to 03:32, not from the closing time of the day before.
    QTest::newRow("opened by a person in the night")
        << "07:00"
        << "16:21"
        << QStringList{"2024-06-03 16:00 open", "2024-06-03 16:25 closed", "2024-06-04 03:17 open"}
        << "2024-06-04 03:40" << true << "2024-06-04 03:32"
        << "Coop 1 was opened at 03:17, after its closing time of 16:21.";
    QTest::newRow("opened by a person, closed again")
        << "07:00"
        << "16:21"
        << QStringList{"2024-06-03 16:25 closed", "2024-06-04 03:17 open",
                       "2024-06-04 03:50 closed"}
        << "2024-06-04 04:00" << false << "2024-06-04 03:32"
        << "Coop 1 was opened at 03:17, after its closing time of 16:21, and closed at 03:50.";
    // A program started in the evening finds the door open: it is late at
    // once, not a margin after it was first heard.
    QTest::newRow("first heard open after the closing time")
        << "07:00"
        << "20:00" << QStringList{"2024-06-03 22:00 open"} << "2024-06-03 22:00" << true
        << "2024-06-03 20:15"
        << "Coop 1 was open when first heard at 22:00, after its closing time of 20:00.";
    // An opening at 07:00 ends the night that began with the closing time, so a door open at noon
    // is neither late nor opened by hand.
    QTest::newRow("the morning's opening is the schedule")
        << "07:00"
        << "20:00" << QStringList{"2024-06-04 07:00 open"} << "2024-06-04 12:00" << false << none
        << none;
    // A closing time after midnight is the evening before's.
    QTest::newRow("after midnight: before the closing")
        << "07:00"
        << "00:30" << QStringList{"2024-06-03 22:00 open"} << "2024-06-03 23:50" << false << none
        << none;
    // At 00:50 the closing time in force is 00:30 of the same calendar day; the margin ends at
    // 00:45 and 20 minutes have passed since 00:30.
    QTest::newRow("after midnight: late")
        << "07:00"
        << "00:30" << QStringList{"2024-06-03 22:00 open"} << "2024-06-04 00:50" << true
        << "2024-06-04 00:45"
        << "The door of Coop 1 is still open 20 minutes after its closing time of 00:30.";
    // Lateness is real time: the night into summer time has an hour less,
    // the one into winter time an hour more.
    QTest::newRow("23-hour day")
        << "07:00"
        << "20:00" << QStringList{"2024-03-30 19:00 open", "2024-03-31 04:00 closed"}
        << "2024-03-31 05:00" << false << "2024-03-30 20:15"
        << "The door of Coop 1 closed at 04:00, 7 h after its closing time of 20:00.";
    // From 20:00 to 04:00 the clock shows 8 hours in both rows. In October the hour from 02:00
    // runs twice, giving 9 real hours; in March, in the row above, it is skipped, giving 7.
    QTest::newRow("25-hour day")
        << "07:00"
        << "20:00" << QStringList{"2024-10-26 19:00 open", "2024-10-27 04:00 closed"}
        << "2024-10-27 05:00" << false << "2024-10-26 20:15"
        << "The door of Coop 1 closed at 04:00, 9 h after its closing time of 20:00.";
    // On 31 March there is no 02:30; the closing time is taken as 03:30 summer time. The margin
    // then ends at 03:45, and 03:50 is 20 minutes late.
    QTest::newRow("closing in the hour summer time skips")
        << "07:00"
        << "02:30" << QStringList{"2024-03-30 22:00 open"} << "2024-03-31 03:50" << true
        << "2024-03-31 03:45"
        << "The door of Coop 1 is still open 20 minutes after its closing time of 02:30.";
}

void TestWatchJudgements::openLate()
{
    QFETCH(QString, opening);
    QFETCH(QString, closing);
    QFETCH(QStringList, lines);
    QFETCH(QString, now);
    QFETCH(bool, holds);
    QFETCH(QString, since);
    QFETCH(QString, sentence);
    compare(judgeOpenLate(coop(lines, opening, closing), at(now), Berlin, {}), holds, since,
            sentence);
}

void TestWatchJudgements::notOpened_data()
{
    // The door times are not columns here: the test gives every row an opening time of 07:00 and a
    // closing time of 20:00.
    QTest::addColumn<QStringList>("lines");
    addJudgementColumns();
    const QString none;
    QTest::newRow("within the margin")
        << QStringList{"2024-06-02 20:05 closed"} << "2024-06-03 07:14" << false << none << none;
    QTest::newRow("still closed")
        << QStringList{"2024-06-02 20:05 closed"} << "2024-06-03 07:20" << true
        << "2024-06-03 07:15"
        << "The door of Coop 1 is still closed 20 minutes after its opening time of 07:00.";
    // `since` lies before the first report: a closed door first heard at 09:00 is counted as late
    // from 07:15. Found open, as in the next row, nothing shows that it opened late, and there is
    // no judgement.
    QTest::newRow("first heard closed after the opening time")
        << QStringList{"2024-06-03 09:00 closed"} << "2024-06-03 09:00" << true
        << "2024-06-03 07:15"
        << "The door of Coop 1 is still closed 2 h after its opening time of 07:00.";
    QTest::newRow("first heard open after the opening time")
        << QStringList{"2024-06-03 09:00 open"} << "2024-06-03 09:00" << false << none << none;
    QTest::newRow("opened late")
        << QStringList{"2024-06-02 20:05 closed", "2024-06-03 07:40 open"} << "2024-06-03 08:00"
        << false << "2024-06-03 07:15"
        << "The door of Coop 1 opened at 07:40, 40 minutes after its opening time of 07:00.";
    QTest::newRow("opened in time")
        << QStringList{"2024-06-02 20:05 closed", "2024-06-03 07:05 open"} << "2024-06-03 09:00"
        << false << none << none;
    // The opening at 07:01 settles the morning; being closed later in the day does not bring the
    // judgement back.
    QTest::newRow("shut by somebody at noon")
        << QStringList{"2024-06-03 07:01 open", "2024-06-03 12:00 closed"} << "2024-06-03 13:00"
        << false << none << none;
    // Once the closing time has passed a closed door is right again, so `holds` turns false and
    // the sentence speaks of the whole day instead of counting minutes.
    QTest::newRow("not open all day")
        << QStringList{"2024-06-02 20:05 closed"} << "2024-06-03 20:30" << false
        << "2024-06-03 07:15"
        << "The door of Coop 1 did not open between its opening time of 07:00 and its closing "
           "time of 20:00.";
    QTest::newRow("23-hour day")
        << QStringList{"2024-03-30 20:05 closed"} << "2024-03-31 07:20" << true
        << "2024-03-31 07:15"
        << "The door of Coop 1 is still closed 20 minutes after its opening time of 07:00.";
    QTest::newRow("25-hour day")
        << QStringList{"2024-10-26 20:05 closed", "2024-10-27 07:30 open"} << "2024-10-27 08:00"
        << false << "2024-10-27 07:15"
        << "The door of Coop 1 opened at 07:30, 30 minutes after its opening time of 07:00.";
}

void TestWatchJudgements::notOpened()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, now);
    QFETCH(bool, holds);
    QFETCH(QString, since);
    QFETCH(QString, sentence);
    compare(judgeNotOpened(coop(lines, QStringLiteral("07:00"), QStringLiteral("20:00")), at(now),
                           Berlin, {}),
            holds, since, sentence);
}

void TestWatchJudgements::commandNotCarriedOut_data()
{
    // The target travels as an int and is cast back in the test. `requested` is a door state for
    // the door and 1, for on, with a relay. The command that counts is the one sent at 21:00.
    QTest::addColumn<int>("target");
    QTest::addColumn<int>("requested");
    QTest::addColumn<QStringList>("lines");
    addJudgementColumns();
    const QString none;
    const int door = int(CommandTarget::Door);
    QTest::newRow("within the travel time") << door << int(DoorClosed) << QStringList{}
                                            << "2024-06-03 21:00:59" << false << none << none;
    // The limit belongs to the late side: 21:01:00 is exactly 60 seconds after the command and
    // already holds, while 21:00:59 above does not. An open report after a command to close
    // fulfils nothing.
    QTest::newRow("not carried out")
        << door << int(DoorClosed) << QStringList{"2024-06-03 21:00:30 open"}
        << "2024-06-03 21:01:00" << true << "2024-06-03 21:01"
        << "Coop 1 did not close its door within 60 seconds of the command at 21:00.";
    QTest::newRow("a report from before the command")
        << door << int(DoorClosed) << QStringList{"2024-06-03 20:59 closed"} << "2024-06-03 21:02"
        << true << "2024-06-03 21:01"
        << "Coop 1 did not close its door within 60 seconds of the command at 21:00.";
    QTest::newRow("carried out") << door << int(DoorClosed)
                                 << QStringList{"2024-06-03 21:00:40 closed"} << "2024-06-03 21:05"
                                 << false << none << none;
    QTest::newRow("carried out late")
        << door << int(DoorClosed) << QStringList{"2024-06-03 21:03 closed"} << "2024-06-03 21:05"
        << false << "2024-06-03 21:01"
        << "Coop 1 was told at 21:00 to close its door and did so only at 21:03.";
    // The closed report is the door's, not the relay's, so it does not answer a command to relay 1
    // even though it comes in time.
    QTest::newRow("a relay") << int(CommandTarget::Relay1) << 1
                             << QStringList{"2024-06-03 21:00:30 closed"} << "2024-06-03 21:02"
                             << true << "2024-06-03 21:01"
                             << "Coop 1 did not switch relay 1 on within 60 seconds of the "
                                "command at 21:00.";
    QTest::newRow("a relay, carried out")
        << int(CommandTarget::Relay1) << 1 << QStringList{"2024-06-03 21:00:30 relay1 1"}
        << "2024-06-03 21:02" << false << none << none;
}

void TestWatchJudgements::commandNotCarriedOut()
{
    QFETCH(int, target);
    QFETCH(int, requested);
    QFETCH(QStringList, lines);
    QFETCH(QString, now);
    QFETCH(bool, holds);
    QFETCH(QString, since);
    QFETCH(QString, sentence);
    ControllerObservations seen = coop(lines);
    // An earlier command to the same target is replaced by the newer one.
    seen.commands = {{at(QStringLiteral("2024-06-03 18:00")), CommandTarget(target), requested},
                     {at(QStringLiteral("2024-06-03 21:00")), CommandTarget(target), requested}};
    // No row has a report within 60 seconds of the 18:00 command, yet `since` is 21:01 where a
    // judgement is due, and there is none at all where the 21:00 command was carried out in time:
    // the older command is not judged.
    compare(judgeCommandNotCarriedOut(seen, at(now), Berlin, {}), holds, since, sentence);
}

void TestWatchJudgements::stuck_data()
{
    QTest::addColumn<QStringList>("lines");
    addJudgementColumns();
    const QString none;
    QTest::newRow("moving within the travel time")
        << QStringList{"2024-06-03 20:59 open", "2024-06-03 21:00 moving"} << "2024-06-03 21:00:50"
        << false << none << none;
    QTest::newRow("moved and settled in time")
        << QStringList{"2024-06-03 21:00 moving", "2024-06-03 21:00:40 closed"}
        << "2024-06-03 22:00" << false << none << none;
    // The second moving report does not start the count anew: movement began at 21:00, the limit
    // of 60 seconds ran out at 21:01, and at 21:02 the sentence says 2 minutes.
    QTest::newRow("stuck") << QStringList{"2024-06-03 21:00 moving", "2024-06-03 21:01:10 moving"}
                           << "2024-06-03 21:02" << true << "2024-06-03 21:01"
                           << "The door of Coop 1 has been moving for 2 minutes.";
    QTest::newRow("stuck, then closed")
        << QStringList{"2024-06-03 21:00 moving", "2024-06-03 21:03 closed"} << "2024-06-03 21:05"
        << false << "2024-06-03 21:01"
        << "The door of Coop 1 moved for 3 minutes and was closed at 21:03.";
}

void TestWatchJudgements::stuck()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, now);
    QFETCH(bool, holds);
    QFETCH(QString, since);
    QFETCH(QString, sentence);
    compare(judgeStuck(coop(lines), at(now), Berlin, {}), holds, since, sentence);
}

void TestWatchJudgements::restarted_data()
{
    QTest::addColumn<QString>("restartSent");
    addJudgementColumns();
    const QString none;
    const QString cut =
        QStringLiteral("Coop 1 restarted at 10:03 without being told to (a power cut or a crash); "
                       "its clock may be wrong.");
    QTest::newRow("a power cut") << none << "2024-06-03 10:06" << true << "2024-06-03 10:03" << cut;
    QTest::newRow("told to") << "2024-06-03 10:02"
                             << "2024-06-03 10:06" << false << none << none;
    // Now is 24 hours and one minute after the start at 10:03; the judgement is still returned but
    // no longer holds.
    QTest::newRow("said for a day")
        << none << "2024-06-04 10:04" << false << "2024-06-03 10:03" << cut;
    // By 10:04 the controller had restarted, but the report that shows it comes at 10:05; what is
    // dated after `now` must not be used.
    QTest::newRow("not yet seen") << none << "2024-06-03 10:04" << false << none << none;
}

void TestWatchJudgements::restarted()
{
    QFETCH(QString, restartSent);
    QFETCH(QString, now);
    QFETCH(bool, holds);
    QFETCH(QString, since);
    QFETCH(QString, sentence);
    ControllerObservations seen = coop({});
    // The first two reports agree on one start: 10:00 less 3,600 seconds and 10:01 less 3,660 are
    // both 09:00. The third, 10:05 less 120 seconds, gives 10:03, and that is the restart.
    seen.upTimes = {{at(QStringLiteral("2024-06-03 10:00")), 3600},
                    {at(QStringLiteral("2024-06-03 10:01")), 3660},
                    {at(QStringLiteral("2024-06-03 10:05")), 120}};
    if (!restartSent.isEmpty())
        seen.restartsSent = {at(restartSent)};
    compare(judgeRestarted(seen, at(now), Berlin, {}), holds, since, sentence);
}

void TestWatchJudgements::scheduleOff_data()
{
    QTest::addColumn<bool>("placeSet");
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QString>("closing");
    QTest::addColumn<bool>("off");
    // Berlin on 2024-06-03: sunrise 04:48, sunset 21:22.
    QTest::newRow("following the sun") << true << "05:00"
                                       << "21:30" << false;
    // 08:00 is 3 hours 12 minutes after sunrise, while the 05:00 of the row above is only 12
    // minutes after it and 21:30 only 8 minutes after sunset.
    QTest::newRow("opening hours late") << true << "08:00"
                                        << "21:30" << true;
    QTest::newRow("closing hours early") << true << "05:00"
                                         << "17:00" << true;
    QTest::newRow("closing after midnight") << true << "05:00"
                                            << "00:15" << true;
    // Without a place there is no sunrise to compare with, so the same hours that would be off
    // give no judgement.
    QTest::newRow("no place set") << false << "08:00"
                                  << "17:00" << false;
    QTest::newRow("door times unknown") << true << ""
                                        << "" << false;
}

void TestWatchJudgements::scheduleOff()
{
    QFETCH(bool, placeSet);
    QFETCH(QString, opening);
    QFETCH(QString, closing);
    QFETCH(bool, off);
    WatchParameters parameters;
    if (placeSet) {
        parameters.latitude = 52.52;
        parameters.longitude = 13.405;
    }
    ControllerObservations seen = coop({}, opening, closing);
    seen.doorTimesSince = at(QStringLiteral("2024-06-03 09:00"));
    const std::optional<Judgement> judgement =
        judgeScheduleOff(seen, at(QStringLiteral("2024-06-03 12:00")), Berlin, parameters);
    QCOMPARE(judgement.has_value(), off);
    if (off) {
        QVERIFY(judgement->holds);
        QCOMPARE(judgement->since, seen.doorTimesSince);
        QVERIFY2(judgement->sentence.contains(QStringLiteral("sunrise (04:48) and sunset (21:22)")),
                 qPrintable(judgement->sentence));
    }
}

void TestWatchJudgements::silent()
{
    ControllerObservations seen = coop({});
    // A controller that was never heard has no time to count from and is not called silent.
    QVERIFY(!judgeSilent(seen, at(QStringLiteral("2024-06-03 21:00")), Berlin, {}));
    seen.lastHeard = at(QStringLiteral("2024-06-03 21:00"));
    // The limit is 10 minutes after the last word, and this is one second short of it. Below,
    // `since` is 21:10, when the limit ran out, while the sentence names 21:00.
    QVERIFY(!judgeSilent(seen, at(QStringLiteral("2024-06-03 21:09:59")), Berlin, {}));
    compare(judgeSilent(seen, at(QStringLiteral("2024-06-03 21:12")), Berlin, {}), true,
            QStringLiteral("2024-06-03 21:10"),
            QStringLiteral("Coop 1 has not been heard since 21:00."));
    // Heard again: it ends.
    seen.lastHeard = at(QStringLiteral("2024-06-03 21:11"));
    QVERIFY(!judgeSilent(seen, at(QStringLiteral("2024-06-03 21:12")), Berlin, {}));
}

void TestWatchJudgements::seenOnlyByDiscovery()
{
    // No door times: a door open at night or shut at dawn is not judged, a
    // door moving for minutes and a controller gone quiet are.
    ControllerObservations seen =
        coop({QStringLiteral("2024-06-04 02:00 open"), QStringLiteral("2024-06-04 02:30 moving")});
    seen.lastHeard = at(QStringLiteral("2024-06-04 02:30"));
    QList<JudgementKind> kinds;
    for (const Judgement &judgement :
         judgeController(seen, at(QStringLiteral("2024-06-04 02:45")), Berlin, {}))
        kinds.append(judgement.kind);
    // The order is compared as well: judgeController() lists Stuck before Silent. Both limits have
    // run out at 02:45, 15 minutes after the last report.
    QCOMPARE(kinds, (QList<JudgementKind>{JudgementKind::Stuck, JudgementKind::Silent}));
}

void TestWatchJudgements::farmJudgesOnlyTheVouchedFor()
{
    // Builds one controller with a single door report. It was last heard at 21:29, one minute
    // before the `now` used below, so silence plays no part in the verdict.
    const auto member = [](const QByteArray &mac, bool vouched, const QString &state,
                           const QString &when) {
        ControllerObservations seen = coop({when + QLatin1Char(' ') + state},
                                           QStringLiteral("07:00"), QStringLiteral("20:00"));
        seen.name = QString::fromLatin1(mac);
        seen.lastHeard = at(QStringLiteral("2024-06-03 21:29"));
        return FarmMember{mac, vouched, seen};
    };
    const QString open = QStringLiteral("open");
    const QString closed = QStringLiteral("closed");
    QList<FarmMember> members{
        member("02-52-57-00-00-01", true, closed, QStringLiteral("2024-06-03 20:05")),
        member("02-52-57-00-00-02", true, closed, QStringLiteral("2024-06-03 21:14")),
        member("02-52-57-00-00-03", true, closed, QStringLiteral("2024-06-03 20:01"))};
    // The access point and invented controllers, open all night.
    members.append(member(AccessPointMacText, true, open, QStringLiteral("2024-06-03 12:00")));
    // Five controllers, 0A-00-00-00-00-00 to 0A-00-00-00-00-04, that nobody vouched for. With the
    // access point, which is left out although it is marked as vouched for, they make the 6 not
    // judged.
    for (int i = 0; i < 5; ++i)
        members.append(member(QByteArray("0A-00-00-00-00-0") + QByteArray::number(i), false, open,
                              QStringLiteral("2024-06-03 12:00")));
    const QDateTime now = at(QStringLiteral("2024-06-03 21:30"));

    FarmVerdict farm = judgeFarm(members, now, Berlin, {});
    QCOMPARE(farm.judged.size(), 3);
    QCOMPARE(farm.notJudged, 6);
    QCOMPARE(farm.needingLook, 0);
    // The sentence names the latest of the three closings, 21:14, which is the second member's, so
    // list order must not decide.
    QCOMPARE(farm.sentence, QStringLiteral("All 3 doors closed by 21:14"));

    members.append(member("02-52-57-00-00-04", true, open, QStringLiteral("2024-06-03 12:00")));
    members.append(member("02-52-57-00-00-05", true, open, QStringLiteral("2024-06-03 12:00")));
    farm = judgeFarm(members, now, Berlin, {});
    QCOMPARE(farm.needingLook, 2);
    QCOMPARE(farm.sentence, QStringLiteral("2 doors need a look"));
    // The last judged entry must be one of the two open doors just added, and OpenLate must come
    // first among its judgements.
    QCOMPARE(farm.judged.last().judgements.first().kind, JudgementKind::OpenLate);
}

QTEST_GUILESS_MAIN(TestWatchJudgements)
#include "tst_watch_judgements.moc"
