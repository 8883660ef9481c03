// What the History window and `roostwick-cli history` make of the rows: the
// bands of the timeline, the scheduled times beside them, the summary of each
// day ("did the door close last night, and when"), and the CSV export.
#include "core/history/history_csv.h"
#include "core/history/history_timeline.h"
#include "core/settings/settings.h"

#include <QTest>

namespace {

// at() and shortTime() both go through this zone, so rows are written and expectations read in
// Berlin time whatever zone the machine is set to. It depends on the system's time zone data,
// which initTestCase() checks before any other test runs.
const QTimeZone Berlin(QByteArrayLiteral("Europe/Berlin"));

// "2026-06-01 07:00" or "2026-06-01 07:00:10", Berlin time.
qint64 at(const char *local)
{
    // The first 10 characters are the date and the time starts at index 11, past the separator.
    // "2026-06-01 07:00" is 16 characters long, so anything longer must carry seconds. Berlin is
    // two hours ahead of UTC in June, so that example becomes 05:00 UTC.
    const QString text = QString::fromLatin1(local);
    const QDate date = QDate::fromString(text.left(10), Qt::ISODate);
    const QTime time = QTime::fromString(text.mid(11), text.size() > 16 ? QStringLiteral("HH:mm:ss")
                                                                        : QStringLiteral("HH:mm"));
    // A mistyped moment in a test row should stop the run here and not turn into a strange
    // expectation. Q_ASSERT is compiled out of builds without debug checks.
    Q_ASSERT(date.isValid() && time.isValid());
    return QDateTime(date, time, Berlin).toMSecsSinceEpoch();
}

// Every row made here belongs to one controller, with the same mac, name and program, so a test
// never mixes two doors. The address and the UTC offset stay at their defaults; csvFile() fills
// them in for itself.
HistoryEvent row(HistoryKind kind, const char *when, std::int64_t value = 0,
                 const char *detail = "")
{
    HistoryEvent event;
    event.atMs = at(when);
    event.mac = QStringLiteral("02:52:57:00:00:01");
    event.name = QStringLiteral("North coop");
    event.kind = kind;
    event.value = value;
    event.detail = QString::fromLatin1(detail);
    event.program = QStringLiteral("roostwick");
    return event;
}

// The states as the expectations below read them: 0 closed, 1 open, 2 moving; 3 and anything
// outside that range count as unknown.
HistoryEvent door(const char *when, int state)
{
    return row(HistoryKind::Door, when, state);
}
// A controller that appears also reports its door, so the value is a door state as in door(). This
// is how a state becomes known again after silence or a restart.
HistoryEvent appeared(const char *when, int state)
{
    return row(HistoryKind::Appeared, when, state);
}
HistoryEvent left(const char *when)
{
    return row(HistoryKind::Left, when);
}
// The times travel in the detail as "opening closing", for example "07:00 21:00"; the value is not
// used and stays 0.
HistoryEvent times(const char *when, const char *detail)
{
    return row(HistoryKind::DoorTimes, when, 0, detail);
}

// A judgement of the night watch starting or ending (0 open late, 4
// restarted, 6 silent, as the watch numbers them).
HistoryEvent problem(const char *when, int kind, const char *sentence)
{
    return row(HistoryKind::Problem, when, kind, sentence);
}
// The kind has to be the one the start was given, because an end closes only a span of its own
// kind.
HistoryEvent problemEnded(const char *when, int kind, const char *sentence)
{
    return row(HistoryKind::ProblemEnded, when, kind, sentence);
}

// A run that ended in an orderly way: its last sign of life and its stop are the same moment. All
// runs made here share the first field, 1, even when a scenario has two of them.
HistoryRun stopped(const char *from, const char *to)
{
    return HistoryRun{1, QStringLiteral("roostwick"), at(from), at(to), at(to)};
}
// The closing 0 means that no stop was recorded. Such a run is either still going or was killed,
// and only the distance between its last sign of life and "now" tells which.
HistoryRun unstopped(qint64 fromMs, qint64 aliveMs)
{
    return HistoryRun{2, QStringLiteral("roostwick"), fromMs, aliveMs, 0};
}

QString kindName(TimelineBand::Kind kind)
{
    // There is no default label, so a compiler that warns about unhandled enum values points here
    // when a kind is added. A value outside the enum falls through to "?", which matches no
    // expectation.
    switch (kind) {
    case TimelineBand::Kind::Open:
        return QStringLiteral("open");
    case TimelineBand::Kind::Closed:
        return QStringLiteral("closed");
    case TimelineBand::Kind::Moving:
        return QStringLiteral("moving");
    case TimelineBand::Kind::Unknown:
        return QStringLiteral("unknown");
    case TimelineBand::Kind::NotHeard:
        return QStringLiteral("not-heard");
    case TimelineBand::Kind::NotRunning:
        return QStringLiteral("not-running");
    }
    return QStringLiteral("?");
}

// "06-01 07:00", with seconds only when there are some.
QString shortTime(const QDateTime &moment, bool withDate)
{
    QString text =
        moment.toString(withDate ? QStringLiteral("MM-dd HH:mm") : QStringLiteral("HH:mm"));
    // Milliseconds count too, although they are not printed: 07:00:00.500 reads "07:00:00" and so
    // differs from an expected "07:00". A moment slightly off therefore still fails the
    // comparison.
    if (moment.time().second() != 0 || moment.time().msec() != 0)
        text += moment.toString(QStringLiteral(":ss"));
    return text;
}

QString shortTime(qint64 ms)
{
    return shortTime(QDateTime::fromMSecsSinceEpoch(ms, Berlin), true);
}

// Expectations are written as plain text, one line each.
using Lines = QList<QByteArray>;

// Only the starts are listed, which keeps the expectations short. The ends need no text of their
// own, since checkBandsCover() proves that each band ends where the next begins and that the last
// one ends with the drawn period.
Lines bandStarts(const QList<TimelineBand> &bands)
{
    Lines starts;
    for (const TimelineBand &band : bands)
        starts.append((shortTime(band.fromMs) + u' ' + kindName(band.kind)).toUtf8());
    return starts;
}

// "06-01 21:15-06-01 21:40 0 ended: <sentence> / <end sentence>".
Lines problemList(const QList<ProblemSpan> &spans)
{
    Lines list;
    for (const ProblemSpan &span : spans) {
        // Whatever is neither Ended nor Holds prints as "unwatched", the case of a program that
        // stopped while the problem still held.
        const char *end = span.end == ProblemSpan::End::Ended   ? "ended"
                          : span.end == ProblemSpan::End::Holds ? "holds"
                                                                : "unwatched";
        QString line = shortTime(span.fromMs) + u'-' + shortTime(span.toMs) + u' ' +
                       QString::number(span.kind) + u' ' + QString::fromLatin1(end) +
                       (span.startedBefore ? QStringLiteral(" before") : QString()) +
                       QStringLiteral(": ") + span.sentence;
        // The end sentence is printed whatever the kind of end, so a span that still holds but
        // carries one would show a stray " / " and fail.
        if (!span.endSentence.isEmpty())
            line += QStringLiteral(" / ") + span.endSentence;
        list.append(line.toUtf8());
    }
    return list;
}

Lines markList(const QList<ScheduleMark> &marks)
{
    Lines list;
    for (const ScheduleMark &mark : marks)
        list.append((shortTime(mark.atMs) + QString::fromLatin1(mark.closing ? " close" : " open"))
                        .toUtf8());
    return list;
}

// A summary in one line. Its times are shown as their own QDateTime reads
// them, so that a time in the wrong zone shows as the wrong time; the date
// only when it is not the summary's day.
QString describe(const DaySummary &day)
{
    QString text = day.day.toString(Qt::ISODate);
    // A missing time adds nothing, so an expectation without "opened" or "closed" also asserts
    // that the summary has none. With a closing at 00:30 the date is added, as in "closed 06-02
    // 00:30"; one on the day itself reads just "closed 21:10".
    const auto moment = [&](const char *label, const std::optional<QDateTime> &when) {
        if (when)
            text += u' ' + QString::fromLatin1(label) + u' ' +
                    shortTime(*when, when->date() != day.day);
    };
    moment("opened", day.openedAt);
    moment("closed", day.closedAt);
    if (day.scheduledClose)
        text +=
            QStringLiteral(" scheduled ") + day.scheduledClose->toString(QStringLiteral("HH:mm"));
    if (day.lateClose)
        text += QStringLiteral(" late");
    if (day.neverClosed)
        text += QStringLiteral(" never-closed");
    if (day.noData)
        text += QStringLiteral(" no-data");
    return text;
}

Lines describe(const QList<DaySummary> &days)
{
    Lines lines;
    for (const DaySummary &day : days)
        lines.append(describe(day).toUtf8());
    return lines;
}

// What holds for any timeline: the bands lie end to end over the drawn
// period, none of them empty, no two neighbours alike.
void checkBandsCover(const QList<TimelineBand> &bands, qint64 fromMs, qint64 untilMs)
{
    // With "now" at or before the start there is nothing to draw, and the list must then be empty
    // instead of holding a band without length.
    if (untilMs <= fromMs) {
        QVERIFY(bands.isEmpty());
        return;
    }
    // This has to come before first() and last(), which need a list that is not empty. A failing
    // check returns from this helper only; the test is marked as failed, but the caller goes on to
    // its own comparisons.
    QVERIFY(!bands.isEmpty());
    QCOMPARE(bands.first().fromMs, fromMs);
    QCOMPARE(bands.last().toMs, untilMs);
    for (qsizetype i = 0; i < bands.size(); ++i) {
        QVERIFY2(bands[i].fromMs < bands[i].toMs, qPrintable(shortTime(bands[i].fromMs)));
        // Each band must start exactly where the one before it ended, so there is neither gap nor
        // overlap. Two neighbours of one kind should have been merged, or a repeated row would
        // show up as a border in the drawing.
        if (i > 0) {
            QCOMPARE(bands[i].fromMs, bands[i - 1].toMs);
            QVERIFY2(bands[i].kind != bands[i - 1].kind, qPrintable(shortTime(bands[i].fromMs)));
        }
    }
}

// One sequence of rows and what the timeline must make of it.
struct Scenario
{
    // What was recorded before the period, needed for the state and the times in force as it
    // starts. The rows may come in any order; one scenario shuffles them on purpose.
    QList<HistoryEvent> before;
    // The rows from the start of the period on, oldest first. They may reach past its end, which
    // is how a closing after the last midnight gets found.
    QList<HistoryEvent> events;
    QList<HistoryRun> runs;
    qint64 from = 0;
    qint64 to = 0;
    // Bands end here when it comes before the end of the period, and no day after it gets a
    // summary.
    qint64 now = 0;
    // How far the rows are known to reach. Left at 0, nothing is claimed about what happened after
    // the period, so a door open at its end is not called "never closed".
    qint64 rowsUntil = 0;
    // Several rows lean on this default: a closing at 21:10 for 21:00 is on time, a door open at
    // 21:14 is not yet flagged and one open at 21:16 is. Changing the default moves those
    // expectations.
    int lateMinutes = WatchSettings::DefaultLateMinutes;
    Lines bands;
    Lines days;
};

// The controller's times and a door closed the evening before the period.
QList<HistoryEvent> closedEveningBefore()
{
    // Newest first, the reverse of how the events of a scenario are listed. Both door rows fall
    // after the 05:00 start of watchedThroughout(), so the door counts as heard and closed at
    // midnight. The times are older than that run and still apply.
    return {door("2026-05-31 21:01", 0), appeared("2026-05-31 06:00", 1),
            times("2026-05-20 12:00", "07:00 21:00")};
}

QList<HistoryRun> watchedThroughout()
{
    // Starts before the first door row of closedEveningBefore() and ends after the latest "now"
    // used with it, so no band in these scenarios comes from the program being away.
    return {stopped("2026-05-31 05:00", "2026-06-10 00:00")};
}

} // namespace

// Needed for Scenario to be a column type for addColumn() and QFETCH. The macro has to stand at
// global scope, which is why it follows the end of the unnamed namespace.
Q_DECLARE_METATYPE(Scenario)

class TestHistoryTimeline : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs this slot first and gives up on the others if it fails. A slot named like a test
    // with "_data" added fills that test's table and is not run as a test itself.
    void initTestCase();
    void scenario_data();
    void scenario();
    void scheduleMarks_data();
    void scheduleMarks();
    void problemSpans_data();
    void problemSpans();
    void aYearOfDaysFindsTheOneNight();
    void csvCell_data();
    void csvCell();
    void csvFile();
};

void TestHistoryTimeline::initTestCase()
{
    // Without the zone every moment in the tables would be wrong, and one clear failure here is
    // easier to read than dozens of shifted times.
    QVERIFY(Berlin.isValid());
}

void TestHistoryTimeline::scenario_data()
{
    QTest::addColumn<Scenario>("scenario");

    // The opening counts from the moment the door is open, 07:00:10, not from when it began to
    // move at 06:59:50. The closing likewise counts at 21:00:10, ten seconds after its time and
    // well within the margin.
    QTest::newRow("opened and closed on time, moving between") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 06:59:50", 2), door("2026-06-01 07:00:10", 1),
                   door("2026-06-01 20:59:50", 2), door("2026-06-01 21:00:10", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 06:59:50 moving", "06-01 07:00:10 open",
                  "06-01 20:59:50 moving", "06-01 21:00:10 closed"},
        .days = {"2026-06-01 opened 07:00:10 closed 21:00:10 scheduled 21:00"},
    };

    // 00:30 is three and a half hours after 21:00. The closing goes to the summary of 06-01, and
    // 06-02 keeps its own at 21:10, so a late night does not spoil the day after it.
    QTest::newRow("closed after midnight: late, for the evening before") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), door("2026-06-02 00:30", 0),
                   door("2026-06-02 07:00", 1), door("2026-06-02 21:10", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-03 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open", "06-02 00:30 closed",
                  "06-02 07:00 open", "06-02 21:10 closed"},
        .days = {"2026-06-01 opened 07:00 closed 06-02 00:30 scheduled 21:00 late",
                 "2026-06-02 opened 07:00 closed 21:10 scheduled 21:00"},
    };

    QTest::newRow("a margin of 5 minutes: a close 10 minutes after the time is late") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), door("2026-06-01 21:10", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .lateMinutes = 5,
        .bands = {"06-01 00:00 closed", "06-01 07:00 open", "06-01 21:10 closed"},
        .days = {"2026-06-01 opened 07:00 closed 21:10 scheduled 21:00 late"},
    };

    // 21:00 and 240 minutes reach to 01:00, so 00:30 is still on time. The closing lies past the
    // end of the period: it reaches the summary, but the bands stop at midnight and show no closed
    // band.
    QTest::newRow("a margin of 4 hours: a close after midnight is on time") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), door("2026-06-02 00:30", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .rowsUntil = at("2026-06-02 12:00"),
        .lateMinutes = 240,
        .bands = {"06-01 00:00 closed", "06-01 07:00 open"},
        .days = {"2026-06-01 opened 07:00 closed 06-02 00:30 scheduled 21:00"},
    };

    // The same rows as with the margin of four hours, now under the default margin: only the word
    // "late" differs.
    QTest::newRow("last day's closing after midnight, from rows past the period") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), door("2026-06-02 00:30", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .rowsUntil = at("2026-06-02 12:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open"},
        .days = {"2026-06-01 opened 07:00 closed 06-02 00:30 scheduled 21:00 late"},
    };

    // The rows end with the period and rowsUntil is not given, so the door may well have closed at
    // 00:10. The summary then has neither a closing nor "never-closed", although "now" is days
    // later.
    QTest::newRow("nothing known past the period: no claim about the last night") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open"},
        .days = {"2026-06-01 opened 07:00 scheduled 21:00"},
    };

    // The period runs to 06-04, yet there is no summary for 06-03 because "now" is still on 06-02.
    // That day shows no opening, as the door was open when it began, and at 14 minutes past the
    // closing time it is not flagged yet.
    QTest::newRow("never closed; today not yet past its closing time") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-04 00:00"),
        .now = at("2026-06-02 21:14"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open"},
        .days = {"2026-06-01 opened 07:00 scheduled 21:00 never-closed",
                 "2026-06-02 scheduled 21:00"},
    };

    // One day, with "now" 16 minutes after the closing time: the flag does not wait for midnight
    // once the margin has passed.
    QTest::newRow("today open past its closing time and the margin") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-01 21:16"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open"},
        .days = {"2026-06-01 opened 07:00 scheduled 21:00 never-closed"},
    };

    // Without a schedule nothing can be late, but a door open over midnight and still open at
    // 08:00 did not close that night. The second day is left bare: no opening, no closing and no
    // verdict.
    QTest::newRow("no times known: open at midnight and still in the morning") << Scenario{
        .before = {door("2026-05-31 21:00", 0)},
        .events = {door("2026-06-01 07:00", 1)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-03 00:00"),
        .now = at("2026-06-02 08:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open"},
        .days = {"2026-06-01 opened 07:00 never-closed", "2026-06-02"},
    };

    // A closing at 15:00 is too far into the day to belong to the night before, unlike those at
    // 00:30 and 06:00 elsewhere in this table. The second report of an open door at 07:00 starts
    // no new band and is no new opening.
    QTest::newRow("open, then closed in the afternoon of the next day") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), door("2026-06-02 07:00", 1),
                   door("2026-06-02 15:00", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-03 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open", "06-02 15:00 closed"},
        .days = {"2026-06-01 opened 07:00 scheduled 21:00 never-closed",
                 "2026-06-02 closed 15:00 scheduled 21:00"},
    };

    // Nobody heard the door close, so the first report of it closed, at 06:00, stands in as the
    // closing of 06-01, and it is late by the same rule as a closing that was heard.
    QTest::newRow("silent overnight, seen closed in the morning") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), left("2026-06-01 23:00"),
                   appeared("2026-06-02 06:00", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 12:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open", "06-01 23:00 not-heard",
                  "06-02 06:00 closed"},
        .days = {"2026-06-01 opened 07:00 closed 06-02 06:00 scheduled 21:00 late",
                 "2026-06-02 scheduled 21:00"},
    };

    // Nothing was heard from 23:00 to 13:00, so the door may have closed and opened again in
    // between; 06-01 gets no verdict. The report at 13:00 is no opening either, because the last
    // state known before the silence was open too.
    QTest::newRow("silent at midnight and until past noon: unknown, not never closed") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), left("2026-06-01 23:00"),
                   appeared("2026-06-02 13:00", 1)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-03 00:00"),
        .now = at("2026-06-05 00:00"),
        .rowsUntil = at("2026-06-03 12:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open", "06-01 23:00 not-heard",
                  "06-02 13:00 open"},
        .days = {"2026-06-01 opened 07:00 scheduled 21:00",
                 "2026-06-02 scheduled 21:00 never-closed"},
    };

    // The second run knows nothing until the controller reports, which gives five seconds of
    // "not-heard" after the hour of "not-running". Being seen open again does not move the opening
    // from 07:00.
    QTest::newRow("program stopped between two runs; seen again still open") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), appeared("2026-06-01 13:00:05", 1),
                   door("2026-06-01 21:00", 0)},
        .runs = {stopped("2026-05-31 05:00", "2026-06-01 12:00"),
                 stopped("2026-06-01 13:00", "2026-06-03 00:00")},
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open", "06-01 12:00 not-running",
                  "06-01 13:00 not-heard", "06-01 13:00:05 open", "06-01 21:00 closed"},
        .days = {"2026-06-01 opened 07:00 closed 21:00 scheduled 21:00"},
    };

    // With no time between the runs there is no "not-running" band. The state still does not carry
    // over from one run to the next, so the open door has to be reported afresh.
    QTest::newRow("a run starting as another stops: not heard until it reports") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), appeared("2026-06-01 12:00:05", 1),
                   door("2026-06-01 21:00", 0)},
        .runs = {stopped("2026-05-31 05:00", "2026-06-01 12:00"),
                 stopped("2026-06-01 12:00", "2026-06-03 00:00")},
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open", "06-01 12:00 not-heard",
                  "06-01 12:00:05 open", "06-01 21:00 closed"},
        .days = {"2026-06-01 opened 07:00 closed 21:00 scheduled 21:00"},
    };

    // No stop was recorded, so the first run ends at 10:00, where it last showed life. The report
    // at 11:00 coincides with the next start and leaves no "not-heard" band. Nobody watched the
    // evening, hence no "never-closed".
    QTest::newRow("killed run ends at its last sign of life; heard as the next starts") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), appeared("2026-06-01 11:00", 1)},
        .runs = {unstopped(at("2026-05-31 05:00"), at("2026-06-01 10:00")),
                 stopped("2026-06-01 11:00", "2026-06-01 12:00")},
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open", "06-01 10:00 not-running",
                  "06-01 11:00 open", "06-01 12:00 not-running"},
        .days = {"2026-06-01 opened 07:00 scheduled 21:00"},
    };

    // The last sign of life is 90 seconds old, so the run counts as still going and the open band
    // reaches 12:00. The evening's closed state is from before this run, which is why 06:00 to
    // 07:00 is "not-heard".
    QTest::newRow("the running program reaches now") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1)},
        .runs = {unstopped(at("2026-06-01 06:00"), at("2026-06-01 11:58:30"))},
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-01 12:00"),
        .bands = {"06-01 00:00 not-running", "06-01 06:00 not-heard", "06-01 07:00 open"},
        .days = {"2026-06-01 opened 07:00 scheduled 21:00"},
    };

    // Here the last sign of life is three minutes old. The run is taken as ended at 11:57 and the
    // last three minutes are drawn as "not-running", not as an open door.
    QTest::newRow("a run silent for more than two minutes was killed") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1)},
        .runs = {unstopped(at("2026-06-01 06:00"), at("2026-06-01 11:57"))},
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-01 12:00"),
        .bands = {"06-01 00:00 not-running", "06-01 06:00 not-heard", "06-01 07:00 open",
                  "06-01 11:57 not-running"},
        .days = {"2026-06-01 opened 07:00 scheduled 21:00"},
    };

    // The states 3, 9 and -1 merge into one unknown band from 07:01 to 07:04. The opening is
    // counted at 07:04, when the door is first reported open.
    QTest::newRow("state 3 and values outside the states are unknown") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 2), door("2026-06-01 07:01", 3),
                   door("2026-06-01 07:02", 9), door("2026-06-01 07:03", -1),
                   door("2026-06-01 07:04", 1), door("2026-06-01 21:00", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 moving", "06-01 07:01 unknown",
                  "06-01 07:04 open", "06-01 21:00 closed"},
        .days = {"2026-06-01 opened 07:04 closed 21:00 scheduled 21:00"},
    };

    // A door that starts to close and goes back up was not opened again.
    QTest::newRow("an aborted closing is no new opening") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 1), door("2026-06-01 21:00", 2),
                   door("2026-06-01 21:00:20", 1), door("2026-06-01 21:05", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open", "06-01 21:00 moving",
                  "06-01 21:00:20 open", "06-01 21:05 closed"},
        .days = {"2026-06-01 opened 07:00 closed 21:05 scheduled 21:00"},
    };

    // Drawing each row in turn would give bands without length at 07:00, 12:00 and 22:00. Only the
    // last row of a moment counts, so the silence at 12:00 vanishes and the opening and closing at
    // 22:00 leave the closing at 21:00.
    QTest::newRow("rows of one moment count as what holds after them") << Scenario{
        .before = closedEveningBefore(),
        .events = {door("2026-06-01 07:00", 2), door("2026-06-01 07:00", 1),
                   left("2026-06-01 12:00"), appeared("2026-06-01 12:00", 1),
                   door("2026-06-01 21:00", 0), door("2026-06-01 22:00", 1),
                   door("2026-06-01 22:00", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 07:00 open", "06-01 21:00 closed"},
        .days = {"2026-06-01 opened 07:00 closed 21:00 scheduled 21:00"},
    };

    // The last row in the list says closed, but the one from 21:00 is newer and says open, so time
    // decides and not position. A door already open at midnight has no opening that day.
    QTest::newRow("state from before, in any order; open already as the day began") << Scenario{
        .before = {times("2026-05-20 12:00", "07:00 21:00"), door("2026-05-31 21:00", 1),
                   appeared("2026-05-31 06:00", 0)},
        .events = {door("2026-06-01 21:02", 0)},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 open", "06-01 21:02 closed"},
        .days = {"2026-06-01 closed 21:02 scheduled 21:00"},
    };

    // The door was reported on 05-30, before this run began, so its state no longer counts at
    // midnight. The schedule from 05-20 is older still and does apply: times outlive a restart, a
    // door state does not.
    QTest::newRow("rows older than the running program's start are not heard") << Scenario{
        .before = {times("2026-05-20 12:00", "07:00 21:00"), appeared("2026-05-30 08:00", 1)},
        .events = {appeared("2026-06-01 06:00", 1), door("2026-06-01 21:00", 0)},
        .runs = {stopped("2026-05-31 20:00", "2026-06-03 00:00")},
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-02 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 not-heard", "06-01 06:00 open", "06-01 21:00 closed"},
        .days = {"2026-06-01 closed 21:00 scheduled 21:00"},
    };

    // On 06-02 the bands are only "not-heard" and "not-running", which makes it "no-data". The
    // report on 06-03 does count as an opening, since the last known state was closed. On 06-01
    // the door was closed all along, so there is no closing to show.
    QTest::newRow("a day not heard or not watched at all") << Scenario{
        .before = closedEveningBefore(),
        .events = {left("2026-06-01 22:00"), appeared("2026-06-03 08:00", 1)},
        .runs = {stopped("2026-05-31 05:00", "2026-06-02 10:00"),
                 stopped("2026-06-02 23:00", "2026-06-05 00:00")},
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-04 00:00"),
        .now = at("2026-06-05 00:00"),
        .bands = {"06-01 00:00 closed", "06-01 22:00 not-heard", "06-02 10:00 not-running",
                  "06-02 23:00 not-heard", "06-03 08:00 open"},
        .days = {"2026-06-01 scheduled 21:00", "2026-06-02 scheduled 21:00 no-data",
                 "2026-06-03 opened 08:00 scheduled 21:00"},
    };

    // One second after midnight there is a band of one second and one summary, although the period
    // runs for a week.
    QTest::newRow("nothing drawn past now, no day after it") << Scenario{
        .before = closedEveningBefore(),
        .events = {},
        .runs = watchedThroughout(),
        .from = at("2026-06-01 00:00"),
        .to = at("2026-06-08 00:00"),
        .now = at("2026-06-01 00:00:01"),
        .bands = {"06-01 00:00 closed"},
        .days = {"2026-06-01 scheduled 21:00"},
    };

    // 2026-03-29: 23 hours in Berlin, clocks from 02:00 to 03:00.
    QTest::newRow("the short day of daylight saving") << Scenario{
        .before = {door("2026-03-27 20:00", 0), times("2026-03-20 12:00", "07:00 20:00")},
        .events = {door("2026-03-28 07:00", 1), door("2026-03-28 20:00", 0),
                   door("2026-03-29 07:00", 1), door("2026-03-30 00:30", 0),
                   door("2026-03-30 07:00", 1), door("2026-03-30 20:00", 0)},
        .runs = {stopped("2026-03-27 00:00", "2026-04-02 00:00")},
        .from = at("2026-03-28 00:00"),
        .to = at("2026-03-31 00:00"),
        .now = at("2026-04-05 00:00"),
        .bands = {"03-28 00:00 closed", "03-28 07:00 open", "03-28 20:00 closed",
                  "03-29 07:00 open", "03-30 00:30 closed", "03-30 07:00 open",
                  "03-30 20:00 closed"},
        .days = {"2026-03-28 opened 07:00 closed 20:00 scheduled 20:00",
                 "2026-03-29 opened 07:00 closed 03-30 00:30 scheduled 20:00 late",
                 "2026-03-30 opened 07:00 closed 20:00 scheduled 20:00"},
    };

    // 2026-10-25: 25 hours in Berlin, clocks from 03:00 back to 02:00.
    QTest::newRow("the long day of daylight saving") << Scenario{
        .before = {door("2026-10-23 20:00", 0), times("2026-10-20 12:00", "07:00 20:00")},
        .events = {door("2026-10-24 07:00", 1), door("2026-10-24 20:00", 0),
                   door("2026-10-25 07:00", 1), door("2026-10-25 23:30", 0),
                   door("2026-10-26 07:00", 1), door("2026-10-26 20:00", 0)},
        .runs = {stopped("2026-10-23 00:00", "2026-10-28 00:00")},
        .from = at("2026-10-24 00:00"),
        .to = at("2026-10-27 00:00"),
        .now = at("2026-11-01 00:00"),
        .bands = {"10-24 00:00 closed", "10-24 07:00 open", "10-24 20:00 closed",
                  "10-25 07:00 open", "10-25 23:30 closed", "10-26 07:00 open",
                  "10-26 20:00 closed"},
        .days = {"2026-10-24 opened 07:00 closed 20:00 scheduled 20:00",
                 "2026-10-25 opened 07:00 closed 23:30 scheduled 20:00 late",
                 "2026-10-26 opened 07:00 closed 20:00 scheduled 20:00"},
    };
}

void TestHistoryTimeline::scenario()
{
    QFETCH(Scenario, scenario);
    const Timeline timeline =
        buildTimeline(scenario.before, scenario.events, scenario.runs, scenario.from, scenario.to,
                      scenario.now, Berlin, scenario.lateMinutes, scenario.rowsUntil);
    // The general rules are checked before the listed starts, which alone would not show a gap
    // before the next band or a last band of the wrong length. The drawn period ends at "now" if
    // that comes first.
    checkBandsCover(timeline.bands, scenario.from, std::min(scenario.to, scenario.now));
    QCOMPARE(bandStarts(timeline.bands), scenario.bands);
    QCOMPARE(describe(timeline.days), scenario.days);
}

void TestHistoryTimeline::scheduleMarks_data()
{
    QTest::addColumn<QList<HistoryEvent>>("before");
    QTest::addColumn<QList<HistoryEvent>>("events");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<Lines>("marks");
    QTest::addColumn<Lines>("scheduledCloses");

    // One entry for each of the three days, for the row whose bad reports must change nothing.
    const Lines closingAt21 = {"21:00", "21:00", "21:00"};

    // At 15:00 on 06-02 that day's opening is past and keeps its 07:00, while the closing is still
    // ahead and moves to 20:30. The new opening at 07:30 applies from 06-03.
    QTest::newRow("times reported in the afternoon move that evening's closing only")
        << QList<HistoryEvent>{times("2026-05-20 12:00", "07:00 21:00")}
        << QList<HistoryEvent>{times("2026-06-02 15:00", "07:30 20:30")} << at("2026-06-01 00:00")
        << at("2026-06-04 00:00")
        << Lines{"06-01 07:00 open",  "06-01 21:00 close", "06-02 07:00 open",
                 "06-02 20:30 close", "06-03 07:30 open",  "06-03 20:30 close"}
        << Lines{"21:00", "20:30", "20:30"};

    // The report at 15:00 does not reach back: 06-01 has no marks at all, and 06-02 has a closing
    // but no opening, since 07:00 was already past.
    QTest::newRow("marks from the day the times were first known")
        << QList<HistoryEvent>{} << QList<HistoryEvent>{times("2026-06-02 15:00", "07:00 21:00")}
        << at("2026-06-01 00:00") << at("2026-06-04 00:00")
        << Lines{"06-02 21:00 close", "06-03 07:00 open", "06-03 21:00 close"}
        << Lines{"", "21:00", "21:00"};

    // At 22:00 both the old closing at 21:00 and the new one at 20:00 are past, so 06-01 keeps its
    // marks and the new times start on 06-02.
    QTest::newRow("times reported after the closing count from the next day")
        << QList<HistoryEvent>{times("2026-05-20 12:00", "07:00 21:00")}
        << QList<HistoryEvent>{times("2026-06-01 22:00", "06:00 20:00")} << at("2026-06-01 00:00")
        << at("2026-06-03 00:00")
        << Lines{"06-01 07:00 open", "06-01 21:00 close", "06-02 06:00 open", "06-02 20:00 close"}
        << Lines{"21:00", "20:00"};

    // In the rows from before, the malformed report is newer than the valid one, so it must be
    // skipped and the older times found behind it. The malformed rows within the period must leave
    // those times in force as well.
    QTest::newRow("malformed times are ignored")
        << QList<HistoryEvent>{times("2026-05-20 12:00", "07:00 21:00"),
                               times("2026-05-31 12:00", "7:00 21:00")}
        << QList<HistoryEvent>{times("2026-06-01 01:00", "07:00 24:00"),
                               times("2026-06-01 02:00", "07:00-20:00"),
                               times("2026-06-01 03:00", "07:00 20:00 "),
                               times("2026-06-01 04:00", "07:0a 20:00"),
                               times("2026-06-01 05:00", "")}
        << at("2026-06-01 00:00") << at("2026-06-04 00:00")
        << Lines{"06-01 07:00 open",  "06-01 21:00 close", "06-02 07:00 open",
                 "06-02 21:00 close", "06-03 07:00 open",  "06-03 21:00 close"}
        << closingAt21;

    // The period runs from noon to noon, so the opening on 06-01 and the closing on 06-02 get no
    // mark. Both days still have a scheduled closing in their summary, even where its time lies
    // past the period.
    QTest::newRow("only marks within the period")
        << QList<HistoryEvent>{times("2026-05-20 12:00", "07:00 21:00")} << QList<HistoryEvent>{}
        << at("2026-06-01 12:00") << at("2026-06-02 12:00")
        << Lines{"06-01 21:00 close", "06-02 07:00 open"} << Lines{"21:00", "21:00"};

    // On 2026-03-29 only six hours pass between midnight and 07:00. Marks counted as hours from
    // midnight would land on 08:00 and 22:00, so they have to be set by the local clock.
    QTest::newRow("local times on both daylight saving days")
        << QList<HistoryEvent>{times("2026-03-20 12:00", "07:00 21:00")} << QList<HistoryEvent>{}
        << at("2026-03-29 00:00") << at("2026-03-30 00:00")
        << Lines{"03-29 07:00 open", "03-29 21:00 close"} << Lines{"21:00"};
}

void TestHistoryTimeline::scheduleMarks()
{
    QFETCH(QList<HistoryEvent>, before);
    QFETCH(QList<HistoryEvent>, events);
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(Lines, marks);
    QFETCH(Lines, scheduledCloses);

    // One run and a "now" at the end of the year cover every row of the table, so neither can cut
    // a mark. What remains is the effect of the reported times.
    const Timeline timeline =
        buildTimeline(before, events, {stopped("2026-01-01 00:00", "2026-12-31 00:00")}, from, to,
                      at("2026-12-31 00:00"), Berlin, WatchSettings::DefaultLateMinutes);
    QCOMPARE(markList(timeline.schedule), marks);
    Lines closes;
    // A day without a closing time still adds an entry, so the list stays in step with the days
    // and also checks how many there are.
    for (const DaySummary &day : timeline.days)
        closes.append(day.scheduledClose
                          ? day.scheduledClose->toString(QStringLiteral("HH:mm")).toLatin1()
                          : QByteArray());
    QCOMPARE(closes, scheduledCloses);
}

void TestHistoryTimeline::problemSpans_data()
{
    QTest::addColumn<QList<HistoryEvent>>("before");
    QTest::addColumn<QList<HistoryEvent>>("events");
    QTest::addColumn<QList<HistoryRun>>("runs");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<Lines>("spans");

    // The period is 2026-06-01; "now" is past it unless a row says otherwise.
    const qint64 later = at("2026-06-05 00:00");
    const QList<HistoryRun> watched = watchedThroughout();

    QTest::newRow("started and ended")
        << QList<HistoryEvent>{}
        << QList<HistoryEvent>{problem("2026-06-01 21:15", 0, "late"), door("2026-06-01 21:40", 0),
                               problemEnded("2026-06-01 21:40", 0, "closed 40 min late")}
        << watched << later << Lines{"06-01 21:15-06-01 21:40 0 ended: late / closed 40 min late"};

    // The last sign of life is one minute before "now", so the run is still going. The span ends
    // at 23:00 and not at the end of the period.
    QTest::newRow("still holding: drawn to now")
        << QList<HistoryEvent>{} << QList<HistoryEvent>{problem("2026-06-01 21:15", 0, "late")}
        << QList<HistoryRun>{unstopped(at("2026-05-31 05:00"), at("2026-06-01 22:59"))}
        << at("2026-06-01 23:00") << Lines{"06-01 21:15-06-01 23:00 0 holds: late"};

    // The span is cut to start at midnight, and "before" records that the real start was earlier.
    // Its sentence comes from a row of the earlier list.
    QTest::newRow("started before the period, ended in it")
        << QList<HistoryEvent>{problem("2026-05-31 23:50", 6, "not heard")}
        << QList<HistoryEvent>{problemEnded("2026-06-01 00:20", 6, "heard again")} << watched
        << later << Lines{"06-01 00:00-06-01 00:20 6 ended before: not heard / heard again"};

    QTest::newRow("started before the period, holding through it")
        << QList<HistoryEvent>{problem("2026-05-31 23:50", 6, "not heard")} << QList<HistoryEvent>{}
        << watched << later << Lines{"06-01 00:00-06-02 00:00 6 holds before: not heard"};

    // The end at 01:00 is known only because the rows are read past the period, to noon of the
    // next day. The drawing stops at midnight, but the span reads as ended and keeps the sentence
    // of its end.
    QTest::newRow("ended after the period: clipped to it, still ended")
        << QList<HistoryEvent>{}
        << QList<HistoryEvent>{problem("2026-06-01 23:00", 0, "late"),
                               problemEnded("2026-06-02 01:00", 0, "closed")}
        << watched << later << Lines{"06-01 23:00-06-02 00:00 0 ended: late / closed"};

    // While a problem of this kind holds, a second start adds nothing and the first sentence
    // stays. The end at 21:41 then finds nothing open and must not make a span of its own.
    QTest::newRow("two programs say it: one span, the first end ends it")
        << QList<HistoryEvent>{}
        << QList<HistoryEvent>{problem("2026-06-01 21:15", 0, "late"),
                               problem("2026-06-01 21:16", 0, "late, says the bridge"),
                               problemEnded("2026-06-01 21:40", 0, "closed"),
                               problemEnded("2026-06-01 21:41", 0, "closed, says the bridge")}
        << watched << later << Lines{"06-01 21:15-06-01 21:40 0 ended: late / closed"};

    // The end of kind 4 at 10:30 must not close kind 6, which goes on to 11:00. The span of kind 4
    // has no length and is kept all the same, unlike a band; spans are listed by their start.
    QTest::newRow("kinds apart, a moment's restart kept")
        << QList<HistoryEvent>{}
        << QList<HistoryEvent>{problem("2026-06-01 10:00", 6, "not heard"),
                               problem("2026-06-01 10:30", 4, "restarted"),
                               problemEnded("2026-06-01 10:30", 4, "said"),
                               problemEnded("2026-06-01 11:00", 6, "heard")}
        << watched << later
        << Lines{"06-01 10:00-06-01 11:00 6 ended: not heard / heard",
                 "06-01 10:30-06-01 10:30 4 ended: restarted / said"};

    // The first run stopped at 12:00 without an end, and the second run does not take the problem
    // up again. The start is in the list of earlier rows but dated within the period, so the span
    // starts at 09:00 and is not marked "before".
    QTest::newRow("the program stopped while it held: drawn to its stop only")
        << QList<HistoryEvent>{problem("2026-06-01 09:00", 3, "stuck")} << QList<HistoryEvent>{}
        << QList<HistoryRun>{stopped("2026-06-01 08:00", "2026-06-01 12:00"),
                             stopped("2026-06-01 14:00", "2026-06-01 18:00")}
        << later << Lines{"06-01 09:00-06-01 12:00 3 unwatched: stuck"};

    // No run covers the start or reaches into the period from it, so nothing says the problem
    // still held at midnight. The run from 14:00 on does not revive it.
    QTest::newRow("started before a period nobody watched into: not drawn")
        << QList<HistoryEvent>{problem("2026-05-31 09:00", 3, "stuck")} << QList<HistoryEvent>{}
        << QList<HistoryRun>{stopped("2026-06-01 14:00", "2026-06-01 18:00")} << later << Lines{};

    QTest::newRow("an end without a start is no span")
        << QList<HistoryEvent>{}
        << QList<HistoryEvent>{problemEnded("2026-06-01 10:00", 0, "closed")} << watched << later
        << Lines{};
}

void TestHistoryTimeline::problemSpans()
{
    QFETCH(QList<HistoryEvent>, before);
    QFETCH(QList<HistoryEvent>, events);
    QFETCH(QList<HistoryRun>, runs);
    QFETCH(qint64, now);
    QFETCH(Lines, spans);

    // The rows are declared known until noon after the period for every case, which lets an end
    // after midnight be used.
    const Timeline timeline =
        buildTimeline(before, events, runs, at("2026-06-01 00:00"), at("2026-06-02 00:00"), now,
                      Berlin, WatchSettings::DefaultLateMinutes, at("2026-06-02 12:00"));
    QCOMPARE(problemList(timeline.problems), spans);
}

// A year of ordinary days, both daylight saving changes among them, and one
// night the door stayed open: one summary for every date, and only that one
// night flagged.
void TestHistoryTimeline::aYearOfDaysFindsTheOneNight()
{
    const QDate first(2026, 1, 1);
    const QDate openNight(2026, 7, 14);
    QList<HistoryEvent> events;
    for (QDate day = first; day.year() == 2026; day = day.addDays(1)) {
        const QByteArray date = day.toString(Qt::ISODate).toLatin1();
        // The joined text is a temporary that lives until the call returns; door() turns it into a
        // moment at once and keeps no pointer to it.
        events.append(door((date + " 07:00").constData(), 1));
        // A closing at 21:05 is five minutes after its time, so no ordinary day is late. Leaving
        // out one closing keeps the door open until 21:05 on 07-15.
        if (day != openNight)
            events.append(door((date + " 21:05").constData(), 0));
    }
    // The closing on New Year's Eve makes the opening on 01-01 a real one, so the first day needs
    // no exception in the loop below.
    const QList<HistoryEvent> before = {door("2025-12-31 21:00", 0),
                                        times("2025-12-01 12:00", "07:00 21:00")};
    // The run begins before the year and lasts, like "now", a day beyond it, so the first and last
    // days are watched in full.
    const Timeline timeline = buildTimeline(
        before, events, {stopped("2025-12-31 00:00", "2027-01-02 00:00")}, at("2026-01-01 00:00"),
        at("2027-01-01 00:00"), at("2027-01-02 00:00"), Berlin, WatchSettings::DefaultLateMinutes);

    QCOMPARE(timeline.days.size(), qsizetype(365));
    // One opening and one closing for each date. The changes of the clock fall between 02:00 and
    // 03:00 and must neither drop nor double a mark.
    QCOMPARE(timeline.schedule.size(), qsizetype(2 * 365));
    QDate expected = first;
    for (const DaySummary &day : timeline.days) {
        QCOMPARE(day.day, expected);
        expected = expected.addDays(1);
        // Compared for every day, so this fails both when the open night is missed and when
        // another day is flagged.
        QCOMPARE(day.neverClosed, day.day == openNight);
        QVERIFY(!day.lateClose);
        QVERIFY(!day.noData);
        // The morning after the open night starts open: no opening that day.
        if (day.day != openNight.addDays(1))
            QCOMPARE(day.openedAt.value_or(QDateTime()), QDateTime(day.day, QTime(7, 0), Berlin));
        // A missing closing becomes an invalid QDateTime and fails the comparison, instead of the
        // optional being read while empty. The open night has no closing on its own date and is
        // left out.
        if (day.day != openNight)
            QCOMPARE(day.closedAt.value_or(QDateTime()), QDateTime(day.day, QTime(21, 5), Berlin));
    }
    // dayOfYear() counts from 1 and the list from 0: 07-15 is day 196, so its summary is at index
    // 195. The loop skips the opening of this day, and here it is checked to be absent.
    QVERIFY(!timeline.days[openNight.addDays(1).dayOfYear() - 1].openedAt);
}

void TestHistoryTimeline::csvCell_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("cell");

    QTest::newRow("plain") << QStringLiteral("door open") << QByteArray("door open");
    QTest::newRow("empty") << QString() << QByteArray();
    // The expected bytes are the UTF-8 form, without quotes. The literal is split before "d"
    // because a hex escape takes in every hex digit that follows, and "\xbcd" would be read as one
    // number.
    QTest::newRow("not UTF-8 by accident") << QStringLiteral("Hühnerstall Süd")
                                           << QByteArray("H\xc3\xbchnerstall S\xc3\xbc"
                                                         "d");
    QTest::newRow("comma") << QStringLiteral("Coop, north") << QByteArray("\"Coop, north\"");
    // A quote inside a cell is doubled and the whole cell is put in quotes, the usual CSV form.
    QTest::newRow("quotes") << QStringLiteral("the \"big\" one")
                            << QByteArray("\"the \"\"big\"\" one\"");
    QTest::newRow("line feed") << QStringLiteral("two\nlines") << QByteArray("\"two\nlines\"");
    QTest::newRow("carriage return inside")
        << QStringLiteral("two\r\nlines") << QByteArray("\"two\r\nlines\"");
    // Only a sign at the start of a cell, or of a part a spreadsheet might split off, is guarded;
    // "a=1+1" stays bare, without quotes.
    QTest::newRow("sign inside is no formula") << QStringLiteral("a=1+1") << QByteArray("a=1+1");
    // The apostrophe makes a spreadsheet show the text instead of working it out. A guarded cell
    // is quoted too, even though it holds no comma.
    QTest::newRow("formula =") << QStringLiteral("=1+1") << QByteArray("\"'=1+1\"");
    QTest::newRow("formula +") << QStringLiteral("+1") << QByteArray("\"'+1\"");
    // The rule looks at the first character only, so a text that is just a negative number is
    // guarded as well.
    QTest::newRow("formula -") << QStringLiteral("-1") << QByteArray("\"'-1\"");
    QTest::newRow("formula @") << QStringLiteral("@SUM(A1:A9)") << QByteArray("\"'@SUM(A1:A9)\"");
    QTest::newRow("formula tab") << QStringLiteral("\t=1") << QByteArray("\"'\t=1\"");
    QTest::newRow("formula carriage return") << QStringLiteral("\r=1") << QByteArray("\"'\r=1\"");
    // Some spreadsheets split a line at semicolons, which would put "=1+2" at the start of a cell.
    // The guard therefore goes right after the semicolon and not at the start of the text.
    QTest::newRow("semicolon and a formula after it")
        << QStringLiteral("a;=1+2") << QByteArray("\"a;'=1+2\"");
    // Spaces after the split place do not hide the sign: the apostrophe goes directly before "@",
    // and the spaces stay where they were.
    QTest::newRow("bar and a formula after spaces")
        << QStringLiteral("a|  @SUM(A1)") << QByteArray("\"a|  '@SUM(A1)\"");
    // Three parts, "-1", "+2" and a tab with "3", each begin with a guarded character, so each
    // gets its own apostrophe inside one pair of quotes.
    QTest::newRow("every split place guarded")
        << QStringLiteral("-1;+2|\t3") << QByteArray("\"'-1;'+2|'\t3\"");
    QTest::newRow("semicolon and bar alone: quoted")
        << QStringLiteral("north;south|east") << QByteArray("\"north;south|east\"");
    QTest::newRow("sign after a space at the start")
        << QStringLiteral(" =1") << QByteArray("\" '=1\"");
    // The guard and the quoting work together: one apostrophe before "=", each inner quote
    // doubled, then quotes around the whole.
    QTest::newRow("formula with quotes and commas")
        << QStringLiteral("=HYPERLINK(\"http://x\",\"y\")")
        << QByteArray("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
}

void TestHistoryTimeline::csvCell()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, cell);
    // The leading "::" is needed because, inside this class, the plain name finds the test slot
    // csvCell() and not the function under test.
    QCOMPARE(::csvCell(text), cell);
}

void TestHistoryTimeline::csvFile()
{
    HistoryEvent closed;
    // 19:15:03.999 UTC with an offset of 3600 seconds is written as 20:15:03+01:00. The
    // milliseconds are cut off and not rounded up.
    closed.atMs =
        QDateTime(QDate(2026, 12, 1), QTime(19, 15, 3, 999), QTimeZone::utc()).toMSecsSinceEpoch();
    closed.utcOffsetSeconds = 3600;
    closed.mac = QStringLiteral("02:52:57:00:00:01");
    // The escape character, the line feed and the mark that reverses text direction each come out
    // as "?", which gives "Coop?[2J?North?". csvCell() itself keeps line feeds, so this
    // replacement is a separate step of the export.
    closed.name = QStringLiteral("Coop\x1b[2J\nNorth\u202e");
    closed.address = QStringLiteral("192.168.1.20");
    closed.kind = HistoryKind::Door;
    closed.value = 0;
    closed.program = QStringLiteral("roostwick");

    // A copy, so only the fields set below differ; the mac and the address come from the first
    // row.
    HistoryEvent command = closed;
    command.atMs =
        QDateTime(QDate(2026, 6, 30), QTime(23, 59, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    // Minus five and a half hours: 23:59 UTC becomes 18:29:00-05:30. It checks an offset with
    // minutes and a negative sign, and that the row's own offset is used.
    command.utcOffsetSeconds = -(5 * 3600 + 30 * 60);
    command.name = QStringLiteral("Stall, \"Süd\"");
    // The value copied over is still 0, which a door row writes as "closed". For a command it must
    // stay the number 0.
    command.kind = HistoryKind::Command;
    command.detail = QStringLiteral("=HYPERLINK(\"x\")");
    command.program = QStringLiteral("roostwick-cli");

    HistoryEvent strange = closed;
    strange.atMs =
        QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc()).toMSecsSinceEpoch();
    // A zero offset is written out as +00:00, in the same form as the other rows, and not as "Z".
    strange.utcOffsetSeconds = 0;
    strange.name = QStringLiteral("-North");
    strange.kind = HistoryKind::Appeared;
    // No door state has this number, so the cell shows 7 itself and the value is not lost.
    strange.value = 7;

    HistoryEvent opened = closed;
    opened.value = 1;
    opened.name = QStringLiteral("North");

    // An export without rows still has its heading line, ended with a carriage return and a line
    // feed like every other line.
    QCOMPARE(historyCsv({}),
             QByteArray("time,controller,mac,address,kind,value,detail,program\r\n"));
    // The moments are out of order on purpose (December, June, January, December): the rows are
    // expected in the order given, not sorted by time.
    QCOMPARE(historyCsv({closed, command, strange, opened}),
             QByteArray("time,controller,mac,address,kind,value,detail,program\r\n"
                        "2026-12-01T20:15:03+01:00,Coop?[2J?North?,02:52:57:00:00:01,"
                        "192.168.1.20,door,closed,,roostwick\r\n"
                        "2026-06-30T18:29:00-05:30,\"Stall, \"\"S\xc3\xbc"
                        "d\"\"\",02:52:57:00:00:01,"
                        "192.168.1.20,command,0,\"'=HYPERLINK(\"\"x\"\")\",roostwick-cli\r\n"
                        "2026-01-02T03:04:05+00:00,\"'-North\",02:52:57:00:00:01,192.168.1.20,"
                        "appeared,7,,roostwick\r\n"
                        "2026-12-01T20:15:03+01:00,North,02:52:57:00:00:01,192.168.1.20,door,open,,"
                        "roostwick\r\n"));
}

// Makes a main() with a QCoreApplication only, so the test runs without a display. The include
// after it brings in the moc output, which a Q_OBJECT class defined in a .cpp file needs in order
// to link.
QTEST_GUILESS_MAIN(TestHistoryTimeline)
#include "tst_history_timeline.moc"
