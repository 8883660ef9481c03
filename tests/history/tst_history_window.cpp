// The History window as a keeper meets it: a day of two coops written into a
// real database, read back by the window on its own thread, and compared as
// data: the timeline's lanes, the per-day summary, the event table and its
// filter, the CSV export, and rows that arrive while the window is open. Then
// the window as the program gets it, from the module built beside it.
#include "app/history_timeline_view.h"
#include "app/history_window.h"
#include "app/history_window_module.h"
#include "core/history/history_store.h"
#include "tests/support/temporary_home.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>

#include <memory>

namespace {

// A Monday long gone: no part of it is "today", whatever the clock says.
const QDate Day(2024, 6, 3);
// The last character of a MAC matters here: row() builds the loopback address from it, so a
// further coop needs a last digit of its own.
const QString Coop1 = QStringLiteral("aa:bb:cc:00:00:01");
const QString Coop2 = QStringLiteral("aa:bb:cc:00:00:02");
const QString Coop3 = QStringLiteral("aa:bb:cc:00:00:03");
// A name a spreadsheet would run as a formula.
const QString Coop2Name = QStringLiteral("=HYPERLINK(\"http://x.invalid\")");
// Milliseconds, and an upper bound: the waits that take it poll and return as soon as their
// condition holds, so a passing run does not spend this time.
constexpr int Patience = 20000;

// Local time, as the window shows it.
qint64 at(QDate day, int hour, int minute, int second = 0)
{
    return QDateTime(day, QTime(hour, minute, second)).toMSecsSinceEpoch();
}

// A clock time on Day. "00:00:00" gives the midnight that starts Day, so a band that ends at the
// following midnight has to be handled by the caller, as lanesFollowTheDoors does.
qint64 at(const QString &clock)
{
    return QDateTime(Day, QTime::fromString(clock, u"HH:mm:ss")).toMSecsSinceEpoch();
}

// Builds a history row as the program would write it. What `value` says depends on the kind: for
// Door rows 0 is closed, 1 is open and 2 is moving, and an Appeared row carries the door's state
// in the same way.
HistoryEvent row(const QString &mac, qint64 atMs, HistoryKind kind, std::int64_t value = 0,
                 const QString &detail = QString())
{
    HistoryEvent event;
    event.atMs = atMs;
    // The offset is taken from the instant itself, not from the current clock, so a row in June
    // gets June's offset even when the tests run in winter.
    event.utcOffsetSeconds = QDateTime::fromMSecsSinceEpoch(atMs).offsetFromUtc();
    event.mac = mac;
    // The name follows from the MAC, and a MAC that is neither of the first two falls through to
    // "Coop 3". A test that invents other senders has to set the name afterwards.
    event.name = mac == Coop1   ? QStringLiteral("Coop 1")
                 : mac == Coop2 ? Coop2Name
                                : QStringLiteral("Coop 3");
    event.address = QStringLiteral("127.0.0.%1").arg(mac.back());
    event.kind = kind;
    event.value = value;
    event.detail = detail;
    event.program = QStringLiteral("roostwick");
    return event;
}

// The rows of Day in the event table, the newest first.
QList<HistoryEvent> dayRows()
{
    // Listed coop by coop and oldest first within a coop, so the list itself is not in the table's
    // order; busyDayKeepsTheNewestRows sorts it before comparing. Tests also count on its size of
    // nine, seven rows for Coop 1 and two for Coop 2.
    return {
        // Coop 1 opens on time, drops out of the list for half an hour, and
        // closes 40 minutes after its closing time.
        row(Coop1, at(Day, 7, 0), HistoryKind::Door, 1),
        row(Coop1, at(Day, 10, 0), HistoryKind::Left),
        row(Coop1, at(Day, 10, 30), HistoryKind::Appeared, 1),
        row(Coop1, at(Day, 13, 0, 5), HistoryKind::Appeared, 1),
        row(Coop1, at(Day, 20, 39), HistoryKind::Command, 0, QStringLiteral("door close")),
        row(Coop1, at(Day, 20, 39, 30), HistoryKind::Door, 2),
        row(Coop1, at(Day, 20, 40), HistoryKind::Door, 0),
        // Coop 2 opens and stays open.
        row(Coop2, at(Day, 7, 30), HistoryKind::Door, 1),
        row(Coop2, at(Day, 13, 0, 5), HistoryKind::Appeared, 1),
    };
}

// Day and the evening before it in the database at `path`: two runs of the
// program with an hour between them, both coops known with their door times.
void writeDay(const QString &path)
{
    // The store lives for this function alone, so the object is gone before a test builds its
    // window on the same file.
    HistoryStore store;
    QCOMPARE(store.open(path), HistoryStore::Status::Ok);
    // Filled in by startRun and handed to stopRun; the second start overwrites it, so the first
    // run must be stopped before that.
    qint64 run = 0;
    // This run starts before Day does, so the program counts as running from Day's first minute.
    // It ends at 12:00 and the next starts at 13:00, which makes the hour between them a
    // NotRunning band on both lanes.
    QCOMPARE(store.startRun(QStringLiteral("roostwick"), at(Day.addDays(-1), 23, 0), &run),
             HistoryStore::Status::Ok);
    QCOMPARE(store.stopRun(run, at(Day, 12, 0)), HistoryStore::Status::Ok);
    QCOMPARE(store.startRun(QStringLiteral("roostwick"), at(Day, 13, 0), &run),
             HistoryStore::Status::Ok);
    // The second run ends well past midnight. Were it stopped during the evening, the last bands
    // could not reach the end of Day.
    QCOMPARE(store.stopRun(run, at(Day.addDays(1), 13, 0)), HistoryStore::Status::Ok);

    // These rows lie before the period shown, yet Day depends on them: Appeared with 0 tells that
    // the doors were closed as midnight passed, and DoorTimes gives the opening and closing times
    // Day is judged by.
    const qint64 evening = at(Day.addDays(-1), 23, 5);
    QList<HistoryEvent> rows{
        row(Coop1, evening, HistoryKind::Appeared, 0),
        row(Coop1, evening, HistoryKind::DoorTimes, 0, QStringLiteral("07:00 20:00")),
        row(Coop2, evening, HistoryKind::Appeared, 0),
        row(Coop2, evening, HistoryKind::DoorTimes, 0, QStringLiteral("07:30 20:30")),
    };
    // The batch is not in time order: Coop 2's 07:30 comes after Coop 1's 20:40. What the tests
    // expect therefore rests on the times of the rows, not on the order they were written in.
    rows << dayRows();
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
}

// Adds rows through a store of its own, also while a window is open on the same file. A failed
// check returns from this helper and not from the test that called it, which goes on with the
// failure recorded.
void append(const QString &path, QList<HistoryEvent> rows)
{
    HistoryStore store;
    QCOMPARE(store.open(path), HistoryStore::Status::Ok);
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
}

// Gives nullptr when the timeline has no lane for the MAC. The result points into the view's list,
// so look it up again after a new reading instead of keeping it across one.
const HistoryLane *laneOf(const HistoryWindow &window, const QString &mac)
{
    for (const HistoryLane &lane :
         window.findChild<HistoryTimelineView *>(QStringLiteral("TimelineView"))->lanes())
        if (lane.mac == mac)
            return &lane;
    return nullptr;
}

// A band includes its start and excludes its end, so at 10:00:00 sharp Coop 1 is in the NotHeard
// band that begins there and not in the Open band that ends there. An instant that no band covers
// gives nullopt.
std::optional<TimelineBand> bandAt(const HistoryLane &lane, qint64 atMs)
{
    for (const TimelineBand &band : lane.timeline.bands)
        if (band.fromMs <= atMs && atMs < band.toMs)
            return band;
    return std::nullopt;
}

// The cells in column order: name, day, time opened, time closed, scheduled closing time, verdict.
// A blank cell must still have an item in the table, since the text is read without a null check.
QStringList summaryRow(const HistoryWindow &window, int row)
{
    const auto *table = window.findChild<QTableWidget *>(QStringLiteral("SummaryTable"));
    QStringList cells;
    for (int column = 0; column < table->columnCount(); ++column)
        cells << table->item(row, column)->text();
    return cells;
}

// Reads through the view's model, so the result holds the rows left by the filters in the order
// shown. The tests use column 0 for the time and column 3 for the value in words.
QStringList eventColumn(const HistoryWindow &window, int column)
{
    const QAbstractItemModel *model =
        window.findChild<QTableView *>(QStringLiteral("EventsTable"))->model();
    QStringList cells;
    for (int row = 0; row < model->rowCount(); ++row)
        cells << model->index(row, column).data().toString();
    return cells;
}

} // namespace

// Lets the band kind travel through addColumn and QFETCH, which store their values as QVariant. It
// has to stand at file scope, ahead of the first use of the type as a test column.
Q_DECLARE_METATYPE(TimelineBand::Kind)

class TestHistoryWindow : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init() before and cleanup() after each data row of a test, so two rows of one
    // test do not share a database or a window.
    void init();
    void cleanup();
    void lanesFollowTheDoors_data();
    void lanesFollowTheDoors();
    void summaryAnswersDidItClose_data();
    void summaryAnswersDidItClose();
    void lateMarginIsTheSetting_data();
    void lateMarginIsTheSetting();
    void periodChoices();
    void filtersNarrowTheTable_data();
    void filtersNarrowTheTable();
    void judgementsDrawnAndSaid();
    void exportWritesTheTable_data();
    void exportWritesTheTable();
    void rowsWrittenWhileOpenAppear();
    void busyDayKeepsTheNewestRows();
    void vouchedForOutlastsLookAlikes_data();
    void vouchedForOutlastsLookAlikes();
    void nothingToShow_data();
    void nothingToShow();
    void moduleLoadsFromTheBuild();

private:
    // A window on the database, showing `day`, read.
    void openWindow(QDate day = Day);
    // Returns at once when no reading is under way, so call it after the action that starts one.
    void waitForReading();
    template <typename T> T *child(const char *name) const
    {
        // Widgets are found by object name, which makes those names a contract with the window. A
        // missing one ends the whole program through qFatal, with the name in the message, instead
        // of going on with a null pointer.
        T *found = m_window->findChild<T *>(QString::fromLatin1(name));
        if (found == nullptr)
            qFatal("no %s in the window", name);
        return found;
    }

    std::unique_ptr<TemporaryHome> m_home;
    QString m_path;
    std::unique_ptr<HistoryWindow> m_window;
};

void TestHistoryWindow::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_path = historyDatabasePath(m_home->path());
    // The name of the test function without its data tag, so both rows of nothingToShow start
    // without a database. Renaming that test means changing this string too, or it would find a
    // day already written.
    const QString test = QString::fromLatin1(QTest::currentTestFunction());
    if (test != QLatin1String("nothingToShow"))
        writeDay(m_path);
}

void TestHistoryWindow::cleanup()
{
    // The window goes first because it reads the database on another thread; the folder that holds
    // the file may be removed after that.
    m_window.reset();
    m_home.reset();
}

// The date is set before the window is shown and the wait comes last, so on return the widgets
// hold the reading of `day`.
void TestHistoryWindow::openWindow(QDate day)
{
    m_window = std::make_unique<HistoryWindow>(m_path);
    child<QDateEdit>("EndDateEdit")->setDate(day);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    waitForReading();
}

void TestHistoryWindow::waitForReading()
{
    // The macro keeps the event loop turning between its checks, which the window needs to take in
    // what its reading thread has found.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isReading(), Patience);
}

// Each row probes one instant of Day and names the whole band expected around it, so a wrong edge
// fails as well as a wrong kind. A bandTo of 00:00:00 stands for the midnight that ends Day.
void TestHistoryWindow::lanesFollowTheDoors_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("time");
    QTest::addColumn<TimelineBand::Kind>("kind");
    QTest::addColumn<QString>("bandFrom");
    QTest::addColumn<QString>("bandTo");

    using Kind = TimelineBand::Kind;
    // The state comes from the Appeared row of 23:05 the evening before, but the band starts at
    // 00:00 because it is cut to the period shown.
    QTest::newRow("closed overnight") << Coop1 << QStringLiteral("03:00:00") << Kind::Closed
                                      << QStringLiteral("00:00:00") << QStringLiteral("07:00:00");
    QTest::newRow("opened on time") << Coop1 << QStringLiteral("08:00:00") << Kind::Open
                                    << QStringLiteral("07:00:00") << QStringLiteral("10:00:00");
    QTest::newRow("out of the list") << Coop1 << QStringLiteral("10:15:00") << Kind::NotHeard
                                     << QStringLiteral("10:00:00") << QStringLiteral("10:30:00");
    // The door does not change at 12:00; the band ends there because the first run stops.
    QTest::newRow("back in the list") << Coop1 << QStringLiteral("11:00:00") << Kind::Open
                                      << QStringLiteral("10:30:00") << QStringLiteral("12:00:00");
    QTest::newRow("no program ran") << Coop1 << QStringLiteral("12:30:00") << Kind::NotRunning
                                    << QStringLiteral("12:00:00") << QStringLiteral("13:00:00");
    // The second run starts at 13:00:00 and the first word from Coop 1 comes at 13:00:05. For
    // those five seconds the program runs but the door's state is unknown, so the earlier Open
    // must not be carried over the gap.
    QTest::newRow("not heard yet after a start")
        << Coop1 << QStringLiteral("13:00:02") << Kind::NotHeard << QStringLiteral("13:00:00")
        << QStringLiteral("13:00:05");
    QTest::newRow("moving") << Coop1 << QStringLiteral("20:39:45") << Kind::Moving
                            << QStringLiteral("20:39:30") << QStringLiteral("20:40:00");
    // The last door row of Day is the closing at 20:40, and its state holds up to the period's
    // end.
    QTest::newRow("closed late") << Coop1 << QStringLiteral("22:00:00") << Kind::Closed
                                 << QStringLiteral("20:40:00") << QStringLiteral("00:00:00");
    QTest::newRow("other coop, no program ran")
        << Coop2 << QStringLiteral("12:30:00") << Kind::NotRunning << QStringLiteral("12:00:00")
        << QStringLiteral("13:00:00");
    // Coop 2 has no Door row after 07:30. Its evening band starts at 13:00:05, from the Appeared
    // row whose value 1 says the door is open.
    QTest::newRow("other coop open all evening")
        << Coop2 << QStringLiteral("22:00:00") << Kind::Open << QStringLiteral("13:00:05")
        << QStringLiteral("00:00:00");
}

void TestHistoryWindow::lanesFollowTheDoors()
{
    QFETCH(QString, mac);
    QFETCH(QString, time);
    QFETCH(TimelineBand::Kind, kind);
    QFETCH(QString, bandFrom);
    QFETCH(QString, bandTo);

    openWindow();
    const auto *view = child<HistoryTimelineView>("TimelineView");
    QCOMPARE(view->lanes().size(), 2);
    QCOMPARE(view->fromMs(), at(Day, 0, 0));
    // The end is the next local midnight, found by adding a day to the date. Adding 24 hours would
    // miss it on a day when the clocks change.
    QCOMPARE(view->toMs(), at(Day.addDays(1), 0, 0));
    const HistoryLane *lane = laneOf(*m_window, mac);
    QVERIFY(lane != nullptr);

    const std::optional<TimelineBand> band = bandAt(*lane, at(time));
    QVERIFY(band.has_value());
    QCOMPARE(band->kind, kind);
    QCOMPARE(band->fromMs, at(bandFrom));
    // at("00:00:00") would give the start of Day, before the band even begins, so midnight as an
    // end is turned into the start of the next day.
    QCOMPARE(band->toMs,
             bandTo == QLatin1String("00:00:00") ? at(Day.addDays(1), 0, 0) : at(bandTo));

    // The scheduled times as each controller reported them the evening before.
    const QList<ScheduleMark> expected =
        mac == Coop1 ? QList<ScheduleMark>{{false, at(Day, 7, 0)}, {true, at(Day, 20, 0)}}
                     : QList<ScheduleMark>{{false, at(Day, 7, 30)}, {true, at(Day, 20, 30)}};
    // The flag is false for an opening time and true for a closing time. "07:00 20:00" reported at
    // 23:05 the evening before thus becomes marks at 07:00 and 20:00 on Day.
    QCOMPARE(lane->timeline.schedule, expected);
}

void TestHistoryWindow::summaryAnswersDidItClose_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("cells");

    const QString day = Day.toString(u"ddd yyyy-MM-dd");
    // The door left open comes first, then the late one.
    QTest::newRow("never closed") << 0
                                  << QStringList{Coop2Name,
                                                 day,
                                                 QStringLiteral("07:30"),
                                                 QString(),
                                                 QStringLiteral("20:30"),
                                                 QStringLiteral("Never closed")};
    // The verdict is the closing time less the scheduled one: 20:40 less 20:00 is 40 minutes.
    QTest::newRow("closed late") << 1 << QStringList{QStringLiteral("Coop 1"),
                                                     day,
                                                     QStringLiteral("07:00"),
                                                     QStringLiteral("20:40"),
                                                     QStringLiteral("20:00"),
                                                     QStringLiteral("Closed 40 min late")};
}

void TestHistoryWindow::summaryAnswersDidItClose()
{
    QFETCH(int, row);
    QFETCH(QStringList, cells);

    openWindow();
    // One row per coop and day: two coops over one day.
    QCOMPARE(child<QTableWidget>("SummaryTable")->rowCount(), 2);
    QCOMPARE(summaryRow(*m_window, row), cells);
    const QString attention = child<QLabel>("AttentionLabel")->text();
    // The days counted are days of a coop, not of the calendar: both coops need a look on the same
    // date, and that makes 2.
    QVERIFY2(attention.startsWith(QLatin1String("2 days need a look: ")), qPrintable(attention));
    QVERIFY2(attention.contains(QLatin1String("Coop 1 on ")), qPrintable(attention));
    // A screen reader hears the same answer as the summary gives.
    const QString description = child<HistoryTimelineView>("TimelineView")->accessibleDescription();
    QVERIFY2(description.contains(QLatin1String("Coop 1 on ")) &&
                 description.contains(QLatin1String("opened 07:00, closed 20:40")),
             qPrintable(description));
}

void TestHistoryWindow::lateMarginIsTheSetting_data()
{
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QString>("coop1");

    // Coop 1 closed 40 minutes after its time of 20:00.
    QTest::newRow("5 minutes") << 5 << QStringLiteral("Closed 40 min late");
    // The margin is exceeded by one minute, so the day still counts as late, and the text gives
    // the full 40 minutes rather than the excess over the margin.
    QTest::newRow("39 minutes") << 39 << QStringLiteral("Closed 40 min late");
    // A closing exactly as late as the margin is not late: 40 is not more than 40, and the verdict
    // stays blank.
    QTest::newRow("40 minutes") << 40 << QString();
    QTest::newRow("2 hours") << 120 << QString();
}

void TestHistoryWindow::lateMarginIsTheSetting()
{
    QFETCH(int, minutes);
    openWindow();
    // Taken while the window is shown: the summary is built again.
    m_window->setLateMinutes(minutes);
    waitForReading();
    const auto *table = child<QTableWidget>("SummaryTable");
    QCOMPARE(table->rowCount(), 2);
    // Looked up by name, since the order of the rows depends on the verdicts and the margin
    // changes those.
    const int row = summaryRow(*m_window, 0).first() == QLatin1String("Coop 1") ? 0 : 1;
    // The margin changes the verdict alone; the recorded closing time must stay as it was.
    QCOMPARE(summaryRow(*m_window, row)[3], QStringLiteral("20:40"));
    QTEST(summaryRow(*m_window, row).last(), "coop1");
}

void TestHistoryWindow::periodChoices()
{
    openWindow();

    // A week ending on Day: the days before the program first ran were not
    // heard, and the summary says so after the days that need a look.
    QTest::keyClicks(child<QComboBox>("PeriodCombo"), QStringLiteral("Week"));
    waitForReading();
    const auto *view = child<HistoryTimelineView>("TimelineView");
    // A week is seven days with the end date included, so it starts six days before Day and not
    // seven.
    QCOMPARE(view->fromMs(), at(Day.addDays(-6), 0, 0));
    QCOMPARE(view->toMs(), at(Day.addDays(1), 0, 0));
    const auto *table = child<QTableWidget>("SummaryTable");
    QCOMPARE(table->rowCount(), 2 * 7);
    QCOMPARE(summaryRow(*m_window, 0).last(), QStringLiteral("Never closed"));
    QCOMPARE(summaryRow(*m_window, 1).last(), QStringLiteral("Closed 40 min late"));
    // Days with nothing heard are sorted to the bottom, and the last of them is the oldest day of
    // the week.
    const QStringList unheard = summaryRow(*m_window, table->rowCount() - 1);
    QCOMPARE(unheard[1], Day.addDays(-6).toString(u"ddd yyyy-MM-dd"));
    QCOMPARE(unheard.last(), QStringLiteral("Not heard"));

    // Previous moves the whole period back; nothing was recorded then.
    QTest::mouseClick(child<QPushButton>("PreviousButton"), Qt::LeftButton);
    waitForReading();
    // The step is the length of the period: the end moves back seven days, and the start goes from
    // Day - 6 to Day - 13. That whole week lies before the first run, so the lanes and the table
    // must come out empty.
    QCOMPARE(child<QDateEdit>("EndDateEdit")->date(), Day.addDays(-7));
    QCOMPARE(view->fromMs(), at(Day.addDays(-13), 0, 0));
    QVERIFY(view->lanes().isEmpty());
    QCOMPARE(child<QTableView>("EventsTable")->model()->rowCount(), 0);

    // Going forward again must bring back the same end date and both lanes, which shows that an
    // empty period leaves nothing behind.
    QTest::mouseClick(child<QPushButton>("NextButton"), Qt::LeftButton);
    waitForReading();
    QCOMPARE(child<QDateEdit>("EndDateEdit")->date(), Day);
    QCOMPARE(view->lanes().size(), 2);
}

// The controller and the kind are typed into the combo boxes, so a prefix is enough to select an
// entry. The times are listed newest first; an empty list of values means that they are not
// compared.
void TestHistoryWindow::filtersNarrowTheTable_data()
{
    QTest::addColumn<QString>("controller");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QStringList>("values");

    // 13:00:05 stands here twice because both coops were heard again at that same second, one row
    // for each.
    QTest::newRow("everything")
        << QStringLiteral("All") << QStringLiteral("All")
        << QStringList{QStringLiteral("20:40:00"), QStringLiteral("20:39:30"),
                       QStringLiteral("20:39:00"), QStringLiteral("13:00:05"),
                       QStringLiteral("13:00:05"), QStringLiteral("10:30:00"),
                       QStringLiteral("10:00:00"), QStringLiteral("07:30:00"),
                       QStringLiteral("07:00:00")}
        << QStringList();
    QTest::newRow("commands") << QStringLiteral("All") << QStringLiteral("Command")
                              << QStringList{QStringLiteral("20:39:00")}
                              << QStringList{QStringLiteral("door close")};
    QTest::newRow("door changes") << QStringLiteral("All") << QStringLiteral("Door")
                                  << QStringList{QStringLiteral("20:40:00"),
                                                 QStringLiteral("20:39:30"),
                                                 QStringLiteral("07:30:00"),
                                                 QStringLiteral("07:00:00")}
                                  << QStringList{QStringLiteral("closed"), QStringLiteral("moving"),
                                                 QStringLiteral("open"), QStringLiteral("open")};
    // Coop 2's entry begins with its formula-like name, so typing "=HYP" selects it.
    QTest::newRow("one coop's door")
        << QStringLiteral("=HYP") << QStringLiteral("Door")
        << QStringList{QStringLiteral("07:30:00")} << QStringList{QStringLiteral("open")};
    // "Coop" can match Coop 1 alone, because Coop 2's entry starts with an equals sign. The
    // expected values hold one empty string, so the list is not empty and the blank cell is
    // compared.
    QTest::newRow("one coop leaving the list")
        << QStringLiteral("Coop") << QStringLiteral("Left")
        << QStringList{QStringLiteral("10:00:00")} << QStringList{QString()};
}

void TestHistoryWindow::filtersNarrowTheTable()
{
    QFETCH(QString, controller);
    QFETCH(QString, kind);
    QFETCH(QStringList, times);
    QFETCH(QStringList, values);

    openWindow();
    // Both coops are offered, by name and MAC, the one heard last first.
    auto *controllers = child<QComboBox>("ControllerCombo");
    // Entry 0 is "All", which makes three with the two coops. Coop 1 was last heard at 20:40 and
    // Coop 2 at 13:00:05, hence their order.
    QCOMPARE(controllers->count(), 3);
    QCOMPARE(controllers->itemText(1), QStringLiteral("Coop 1 (%1)").arg(Coop1));
    QCOMPARE(controllers->itemText(2), QStringLiteral("%1 (%2)").arg(Coop2Name, Coop2));

    QTest::keyClicks(controllers, controller);
    QTest::keyClicks(child<QComboBox>("KindCombo"), kind);
    waitForReading();

    QStringList shownTimes;
    for (const QString &time : eventColumn(*m_window, 0)) {
        QVERIFY2(time.startsWith(Day.toString(Qt::ISODate)), qPrintable(time));
        // The date takes ten characters and the space after it one, so cutting at 11 turns
        // "2024-06-03 20:40:00" into "20:40:00".
        shownTimes << time.mid(11);
    }
    QCOMPARE(shownTimes, times);
    if (!values.isEmpty())
        QCOMPARE(eventColumn(*m_window, 3), values);
    if (controller != QLatin1String("All")) {
        // The timeline follows the controller, not the kind.
        const auto *view = child<HistoryTimelineView>("TimelineView");
        QCOMPARE(view->lanes().size(), 1);
        // An entry's data is the controller's MAC, which identifies the lane even where names are
        // alike.
        QCOMPARE(view->lanes().constFirst().mac, controllers->currentData().toString());
        QVERIFY(!view->lanes().constFirst().timeline.bands.isEmpty());
    }
}

// What the night watch said, on the lanes and in the table: Coop 1 open late
// until it closed, Coop 2 open late and still so when the day ends, its
// sentence carrying a terminal's escape.
void TestHistoryWindow::judgementsDrawnAndSaid()
{
    const QString lateSaid =
        QStringLiteral("Coop 1 is still open, 15 minutes after its closing time of 20:00");
    const QString closedSaid = QStringLiteral("Coop 1 closed at 20:40, 40 minutes late");
    // The hex escape ends at the bracket, which is no hex digit, so the string holds the single
    // control character 0x1b followed by the plain text "[2J".
    const QString stillSaid = QStringLiteral("Coop 2 is still open\x1b[2J");
    // Coop 1's Problem is closed by its ProblemEnded 25 minutes later. Coop 2's, 15 minutes after
    // its closing time of 20:30, gets no such row and so has to last to the end of the period.
    append(m_path, {row(Coop1, at(Day, 20, 15), HistoryKind::Problem, 0, lateSaid),
                    row(Coop1, at(Day, 20, 40), HistoryKind::ProblemEnded, 0, closedSaid),
                    row(Coop2, at(Day, 20, 45), HistoryKind::Problem, 0, stillSaid)});
    openWindow();

    auto *view = child<HistoryTimelineView>("TimelineView");
    // The size is fixed before the picture is taken and not changed afterwards, so the areas asked
    // for below describe the same layout as the image.
    view->resize(900, view->sizeHint().height());
    QCOMPARE(view->lanes().size(), 2);
    const QImage image = view->grab().toImage();
    for (qsizetype lane = 0; lane < view->lanes().size(); ++lane) {
        const HistoryLane &shown = view->lanes()[lane];
        // Coop 1's two rows must join into one span, not show up as two.
        QCOMPARE(shown.timeline.problems.size(), 1);
        const ProblemSpan &span = shown.timeline.problems.constFirst();
        const bool first = shown.mac == Coop1;
        QCOMPARE(span.fromMs, first ? at(Day, 20, 15) : at(Day, 20, 45));
        QCOMPARE(span.toMs, first ? at(Day, 20, 40) : at(Day.addDays(1), 0, 0));
        // Ended needs a row that says so; a span that merely reaches the period's end is marked
        // Holds.
        QCOMPARE(span.end, first ? ProblemSpan::End::Ended : ProblemSpan::End::Holds);

        // Drawn in a look of its own where the span is, and said there.
        const QRect area = view->problemArea(lane, 0);
        QVERIFY(!area.isEmpty());
        int marked = 0;
        // QRect's right() and bottom() are the last column and row inside the rectangle, so both
        // loops include them.
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                marked += image.pixelColor(x, y) == QColor(0xc2, 0x18, 0x5b);
        // The count takes pixels of exactly this colour, so blended edges do not add to it. It
        // must exceed the width of the area: in an area 100 pixels wide, a line one pixel high
        // would give at most 100 and fail.
        QVERIFY2(marked > area.width(), qPrintable(QString::number(marked)));
        const QString tip = view->toolTipAt(area.center());
        QVERIFY2(tip.startsWith(QStringLiteral("Needs a look (open late) from ")), qPrintable(tip));
        // For Coop 2 just the words before the escape are compared, which leaves open how the view
        // renders the control character.
        QVERIFY2(tip.contains(first ? lateSaid : QStringLiteral("Coop 2 is still open")),
                 qPrintable(tip));
        QVERIFY2(tip.contains(first ? QStringLiteral("Ended: ") + closedSaid
                                    : QStringLiteral("still holding as the period ends")),
                 qPrintable(tip));
    }
    const QString description = view->accessibleDescription();
    QVERIFY2(description.contains(lateSaid) && description.contains(closedSaid) &&
                 description.contains(QStringLiteral("Coop 2 is still open")),
             qPrintable(description));
    QVERIFY(!description.contains(u'\x1b'));

    // The filter lists both kinds; the table says the judgement in words.
    auto *kinds = child<QComboBox>("KindCombo");
    // Greater than 0 rules out both -1, for text not found, and entry 0, which is "All".
    QVERIFY(kinds->findText(QStringLiteral("Look ended")) > 0);
    kinds->setCurrentIndex(kinds->findText(QStringLiteral("Needs a look")));
    waitForReading();
    const QStringList values = eventColumn(*m_window, 3);
    QCOMPARE(values.size(), 2);
    // The newest row comes first, so Coop 1's judgement of 20:15 is last and Coop 2's of 20:45 is
    // first. The ProblemEnded row is a kind of its own and is filtered out, which leaves two.
    QCOMPARE(values.last(), QStringLiteral("open late: ") + lateSaid);
    QVERIFY2(values.first().startsWith(QStringLiteral("open late: Coop 2 is still open")) &&
                 !values.first().contains(u'\x1b'),
             qPrintable(values.first()));
}

void TestHistoryWindow::exportWritesTheTable_data()
{
    QTest::addColumn<bool>("writable");
    QTest::newRow("saved") << true;
    QTest::newRow("folder missing") << false;
}

void TestHistoryWindow::exportWritesTheTable()
{
    QFETCH(bool, writable);

    openWindow();
    QTest::keyClicks(child<QComboBox>("KindCombo"), QStringLiteral("Door"));
    waitForReading();

    // The folder "missing" is not created by anything in this test, so the file cannot be opened
    // for writing there.
    const QString path = m_home->filePath(writable ? QStringLiteral("doors.csv")
                                                   : QStringLiteral("missing/doors.csv"));
    QCOMPARE(m_window->exportCsv(path), writable);
    const QString said = child<QLabel>("ExportStatusLabel")->text();
    if (!writable) {
        QVERIFY2(said.startsWith(QStringLiteral("Could not save %1: ").arg(path)),
                 qPrintable(said));
        QVERIFY(!QFile::exists(path));
        return;
    }
    // The export follows the filter: four door rows out of the nine in the period.
    QCOMPARE(said, QStringLiteral("Saved 4 rows to %1.").arg(path));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // A header, the four door rows in time order, and the last line's end.
    QCOMPARE(lines.size(), 6);
    // Five lines that each end in a newline split into six parts, the last one empty. That also
    // shows that the final line is ended.
    QVERIFY(lines[0].startsWith("time,controller,mac,"));
    QVERIFY(lines[1].contains(",Coop 1,") && lines[1].contains(",door,open,"));
    QVERIFY(lines[4].contains(",Coop 1,") && lines[4].contains(",door,closed,"));
    // The formula-looking name reaches the spreadsheet as text.
    QVERIFY2(lines[2].contains(",\"'=HYPERLINK(\"\"http://x.invalid\"\")\","),
             lines[2].constData());
    // The leading apostrophe makes the cell text. The name contains quotes, so the field is quoted
    // as a whole and its inner quotes are doubled; a bare equals sign must not follow a comma.
    QVERIFY(!lines[2].contains(",=HYPERLINK"));
}

void TestHistoryWindow::rowsWrittenWhileOpenAppear()
{
    openWindow();
    // The state before the new rows, so that the change checked below can be put down to them.
    QCOMPARE(summaryRow(*m_window, 0).last(), QStringLiteral("Never closed"));

    // Coop 2 closes at last, and a third coop shows up.
    append(m_path, {row(Coop2, at(Day, 22, 0), HistoryKind::Door, 0),
                    row(Coop3, at(Day, 21, 0), HistoryKind::Appeared, 0)});
    m_window->rowsWritten();

    // Waits for the new lane itself, so the test does not depend on whether the reading has
    // already begun when rowsWritten() returns.
    QTRY_VERIFY_WITH_TIMEOUT(laneOf(*m_window, Coop3) != nullptr, Patience);
    waitForReading();
    const HistoryLane *coop2 = laneOf(*m_window, Coop2);
    QVERIFY(coop2 != nullptr);
    QCOMPARE(bandAt(*coop2, at(Day, 23, 0))->kind, TimelineBand::Kind::Closed);
    QCOMPARE(eventColumn(*m_window, 0).first(),
             QDateTime(Day, QTime(22, 0)).toString(u"yyyy-MM-dd HH:mm:ss"));
    // Nine rows of the day and the two just added; a row taken in twice would show here.
    QCOMPARE(eventColumn(*m_window, 0).size(), dayRows().size() + 2);
    // Both late closings are now the days that need a look; the new coop's
    // day is no such day.
    QCOMPARE(summaryRow(*m_window, 0).last(), QStringLiteral("Closed 1 h 30 min late"));
    // Coop 2 closed at 22:00 against 20:30, 90 minutes late, and so stands above Coop 1's 40
    // minutes.
    QCOMPARE(summaryRow(*m_window, 1).last(), QStringLiteral("Closed 40 min late"));
    QCOMPARE(child<QTableWidget>("SummaryTable")->rowCount(), 3);

    // A row that only adds to what is shown, read as new, not afresh.
    append(m_path,
           {row(Coop1, at(Day, 21, 30), HistoryKind::Command, 0, QStringLiteral("door open"))});
    m_window->rowsWritten();
    // At 21:30 the command falls between Coop 2's closing at 22:00 and Coop 3's appearance at
    // 21:00, hence index 1. value() gives an empty string when the list is too short, so polling
    // it cannot go out of range.
    QTRY_COMPARE_WITH_TIMEOUT(eventColumn(*m_window, 3).value(1), QStringLiteral("door open"),
                              Patience);
    // Nine, two and now one more. If the earlier rows were added again instead of just the new
    // one, the count would be higher.
    QCOMPARE(eventColumn(*m_window, 0).size(), dayRows().size() + 3);
}

void TestHistoryWindow::busyDayKeepsTheNewestRows()
{
    // A controller that sends a command every few seconds all day long: more
    // rows than the table holds.
    QList<HistoryEvent> busy;
    // One command every 4000 ms from 06:00 on. These are 50 more than the bound, and the day's own
    // nine rows come on top.
    for (int i = 0; i < HistoryMaxTableRows + 50; ++i)
        busy << row(Coop1, at(Day, 6, 0) + i * 4000, HistoryKind::Command, 0,
                    QStringLiteral("relay 1 on"));
    append(m_path, busy);
    // The expected table is worked out apart from the window: join the rows, sort them newest
    // first and keep the bound, which drops the 59 oldest. Just the times are compared, so the
    // order of rows that share a time does not matter.
    QList<HistoryEvent> expected = dayRows() + busy;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const HistoryEvent &a, const HistoryEvent &b) { return a.atMs > b.atMs; });
    expected.resize(HistoryMaxTableRows);
    QStringList times;
    for (const HistoryEvent &event : std::as_const(expected))
        times << QDateTime::fromMSecsSinceEpoch(event.atMs).toString(u"yyyy-MM-dd HH:mm:ss");

    openWindow();
    QCOMPARE(eventColumn(*m_window, 0), times);
    // The flag goes with the note checked next; a cut table without it would look complete.
    QVERIFY(m_window->reading().tableCut);
    QCOMPARE(child<QLabel>("EventsNoteLabel")->text(),
             QStringLiteral("Showing the newest %1 rows of this period; a shorter period or one "
                            "kind of event shows the older ones.")
                 .arg(HistoryMaxTableRows));
    // The timeline is not cut by the table's bound: the morning is there.
    QCOMPARE(bandAt(*laneOf(*m_window, Coop1), at(Day, 8, 0))->kind, TimelineBand::Kind::Open);
}

void TestHistoryWindow::vouchedForOutlastsLookAlikes_data()
{
    QTest::addColumn<bool>("vouched");
    QTest::newRow("Coop 1 vouched for") << true;
    QTest::newRow("nobody vouched for") << false;
}

void TestHistoryWindow::vouchedForOutlastsLookAlikes()
{
    QFETCH(bool, vouched);
    // After Coop 1's last row, more invented senders named like it than the
    // list holds, each heard once.
    QList<HistoryEvent> lookAlikes;
    // More senders than the list can hold, so that without vouching Coop 1 is pushed out for
    // having been heard earlier.
    const int count = HistoryStore::MaxControllers + 100;
    for (int i = 0; i < count; ++i) {
        // The counter is written as two hex pairs, so each sender gets a MAC of its own: 300 is 1
        // * 256 + 44 and ends in "01-2c". The times are one millisecond apart from 21:00 on, all
        // later than Coop 1's last row at 20:40.
        HistoryEvent event = row(QStringLiteral("02-00-00-00-%1-%2")
                                     .arg(i / 256, 2, 16, QLatin1Char('0'))
                                     .arg(i % 256, 2, 16, QLatin1Char('0')),
                                 at(Day, 21, 0) + i, HistoryKind::Appeared, 1);
        // Replaces the "Coop 3" that row() gives an unfamiliar MAC, so that name alone cannot tell
        // these senders from the real coop.
        event.name = QStringLiteral("Coop 1");
        lookAlikes << event;
    }
    append(m_path, lookAlikes);

    // Repeats the steps of openWindow() because the vouched set has to be in place before the
    // window is shown and its reading awaited.
    m_window = std::make_unique<HistoryWindow>(m_path);
    if (vouched)
        m_window->setVouchedControllers({Coop1});
    child<QDateEdit>("EndDateEdit")->setDate(Day);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    waitForReading();

    // The others stay bounded; the one vouched for comes on top of them.
    auto *controllers = child<QComboBox>("ControllerCombo");
    // The 1 is the "All" entry. The vouched controller does not take a place from the others but
    // adds one.
    QCOMPARE(controllers->count(), 1 + HistoryStore::MaxControllers + (vouched ? 1 : 0));
    // Being vouched for also puts Coop 1 straight after "All", ahead of senders heard more
    // recently.
    QCOMPARE(controllers->findData(Coop1) == 1, vouched);
    QCOMPARE(controllers->findData(Coop1) < 0, !vouched);
    QCOMPARE(laneOf(*m_window, Coop1) != nullptr, vouched);
    // The lanes keep their bound even with a vouched controller, unlike the list above, which
    // grows by one.
    QCOMPARE(m_window->reading().lanes.size(), HistoryMaxLanes);
    QVERIFY(child<QLabel>("StatusLabel")->text().contains(QLatin1String("more are left out")));
    if (vouched)
        QCOMPARE(bandAt(*laneOf(*m_window, Coop1), at(Day, 8, 0))->kind, TimelineBand::Kind::Open);
}

void TestHistoryWindow::nothingToShow_data()
{
    QTest::addColumn<bool>("folderInTheWay");
    QTest::newRow("nothing recorded yet") << false;
    QTest::newRow("not a database file") << true;
}

void TestHistoryWindow::nothingToShow()
{
    QFETCH(bool, folderInTheWay);

    QString expected = QStringLiteral("Nothing has been recorded yet.");
    if (folderInTheWay) {
        // A folder at the database's own path makes opening fail without relying on file
        // permissions.
        QVERIFY(QDir().mkpath(m_path));
        HistoryStore store;
        QCOMPARE(store.open(m_path), HistoryStore::Status::Unavailable);
        // The expected text is the store's own wording, so the window has to pass the reason on
        // unchanged.
        expected = store.problem();
    }
    openWindow();
    QCOMPARE(child<QLabel>("StatusLabel")->text(), expected);
    QVERIFY(child<QLabel>("StatusLabel")->isVisible());
    QVERIFY(child<HistoryTimelineView>("TimelineView")->lanes().isEmpty());
    QCOMPARE(child<QTableWidget>("SummaryTable")->rowCount(), 0);
    // Reading makes no database.
    QCOMPARE(QFileInfo(m_path).isDir(), folderInTheWay);
    // With nothing recorded the path must still not exist after the window has read it; in the
    // other case the folder must still be there.
    QCOMPARE(QFileInfo::exists(m_path), folderInTheWay);
}

void TestHistoryWindow::moduleLoadsFromTheBuild()
{
    QString error;
    const QString notAModule = m_home->filePath(QStringLiteral("not-a-module.so"));
    QFile text(notAModule);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a shared object\n");
    text.close();
    // The module's path comes from the environment, encoded the way file names are on this system.
    // The variable is set again below, so a failed load must not stick: the next call has to try
    // the new path.
    qputenv("ROOSTWICK_HISTORY_MODULE", QFile::encodeName(notAModule));
    QCOMPARE(loadHistoryWindowModule(&error), nullptr);
    QVERIFY(!error.isEmpty());

    qputenv("ROOSTWICK_HISTORY_MODULE", HISTORY_WINDOW_MODULE);
    HistoryWindowModule *module = loadHistoryWindowModule(&error);
    QVERIFY2(module != nullptr, qPrintable(error));
    // Passed as the window's owner; even so, the window must be a top-level one that does not
    // block its owner, as the next checks ask.
    QWidget owner;
    QWidget *window = module->createWindow(m_path, &owner);
    QVERIFY(window->isWindow());
    window->findChild<QDateEdit *>(QStringLiteral("EndDateEdit"))->setDate(Day);
    QCOMPARE(window->windowModality(), Qt::NonModal);
    QCOMPARE(window->windowTitle(), QStringLiteral("Roostwick History"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // After loading, the window is known here as a plain QWidget, so calls that concern it go
    // through the module and take the window as an argument.
    module->rowsWritten(window);
    // The module's own copy of the window's classes: found by name only.
    auto *view = window->findChild<QWidget *>(QStringLiteral("TimelineView"));
    // The accessible description is part of QWidget, so it can be read without the view's own
    // class and shows that the reading has arrived.
    QVERIFY(view != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(view->accessibleDescription().contains(QLatin1String("Coop 1")),
                             Patience);
    // Coop 2, heard before Coop 1, comes first once it is vouched for.
    auto *controllers = window->findChild<QComboBox *>(QStringLiteral("ControllerCombo"));
    // Entry 0 is "All", so index 1 is the first controller: Coop 1 for now, as the one heard last.
    QCOMPARE(controllers->itemData(1).toString(), Coop1);
    module->setVouchedControllers(window, {Coop2});
    QTRY_COMPARE_WITH_TIMEOUT(controllers->itemData(1).toString(), Coop2, Patience);
    QCOMPARE(controllers->itemData(2).toString(), Coop1);
    // The late margin reaches the window through the module too.
    auto *summary = window->findChild<QTableWidget *>(QStringLiteral("SummaryTable"));
    // Searches the table anew on each poll, because a rebuilt summary may have other rows or
    // another order. The verdict is the last column.
    const auto coop1Status = [summary] {
        for (int row = 0; row < summary->rowCount(); ++row) {
            if (summary->item(row, 0)->text() == QLatin1String("Coop 1"))
                return summary->item(row, summary->columnCount() - 1)->text();
        }
        // Returned while the table is still empty, so that the wait goes on, and a timeout reports
        // this text instead of touching a missing item.
        return QStringLiteral("no row");
    };
    QTRY_COMPARE_WITH_TIMEOUT(coop1Status(), QStringLiteral("Closed 40 min late"), Patience);
    // 60 minutes is more than the 40 that Coop 1 was late, so its verdict must turn blank without
    // the window being opened again.
    module->setLateMinutes(window, 60);
    QTRY_COMPARE_WITH_TIMEOUT(coop1Status(), QString(), Patience);
}

// Provides main() with an application object for the widgets. The moc output is included after it
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestHistoryWindow)
#include "tst_history_window.moc"
