// roostwick-cli history: the client reading a history database written
// through HistoryStore in a temporary home, and the client's own commands
// reaching that history when it talks to roostwick-sim. Both run in this
// process.
#include "cli/history_command.h"
#include "core/history/history_csv.h"
#include "core/history/history_store.h"
#include "link/coop_info.h"
#include "tests/support/cli_in_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTest>
#include <QTimeZone>

namespace {

// Days are counted in a zone with an offset and clock changes, so that a
// time shown in UTC, or a day cut at UTC midnight, shows.
const QByteArray ZoneId = "Europe/Berlin";

const QString Mac1 = QStringLiteral("02-52-57-00-00-01");
const QString Mac2 = QStringLiteral("02-52-57-00-00-02");
const QString Mac3 = QStringLiteral("02-52-57-00-00-03");
// Kept out of writeFixture(); it serves the test that overfills the history, so that its thousands
// of rows belong to a controller of their own.
const QString Mac4 = QStringLiteral("02-52-57-00-00-04");
// A name a spreadsheet would run as a formula.
const QString FormulaName = QStringLiteral("=HYPERLINK(1)");
// Where the simulator puts its first controller. The tests that start it store credentials for
// Mac1 and read the history back by that MAC, so Mac1 is this controller there.
const QString SimCoop = QStringLiteral("127.35.0.2");

constexpr qint64 HourMs = qint64(3600) * 1000;

// Splits at "|" rather than at spaces, so that an argument can hold a space: "Coop
// 1|--json|--since|24h" gives four arguments, the first being "Coop 1". Text without "|" gives a
// list of one.
QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char('|'));
}

// Output that is not JSON, or has no "events", gives an empty array rather than a failure. A test
// that loops over the result therefore needs a check of its own that something was there.
QJsonArray eventsOf(const CliRun &run)
{
    return run.json().object().value(QStringLiteral("events")).toArray();
}

// The details of the rows of one kind, oldest first.
QStringList detailsOf(const CliRun &run, const QString &kind)
{
    // Keeps the order in which the run printed the events, so comparing the result with a list
    // checks the order as well.
    QStringList details;
    for (const QJsonValue &event : eventsOf(run)) {
        if (event[QStringLiteral("kind")].toString() == kind)
            details.append(event[QStringLiteral("detail")].toString());
    }
    return details;
}

// An owner-only file in the data folder, as the programs write them.
bool writeOwnerOnly(const QString &path, const QByteArray &contents)
{
    // False as soon as one step fails, a short write included. The file is closed, and what is
    // still buffered written out, when it goes out of scope on return.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// Each test gets an empty home, writes rows through HistoryStore or has the simulator and client
// produce them, then runs the client and checks what it prints. QVERIFY and QCOMPARE return just
// from the function they stand in, so after a helper that uses them a test asks
// currentTestFailed() and stops there itself; without that it would go on with half a fixture.
class TestCliHistory : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void findsTheController_data();
    void findsTheController();
    void findsTheControllerAmongLookAlikes_data();
    void findsTheControllerAmongLookAlikes();
    void sinceBoundsThePeriod_data();
    void sinceBoundsThePeriod();
    void jsonCarriesEventsAndDays();
    void textShowsEventsThenDays();
    void lateMarginIsTheSetting_data();
    void lateMarginIsTheSetting();
    void csvHasTheEventsAndNoFormula();
    void judgementRowsInEachOutput_data();
    void judgementRowsInEachOutput();
    void readingIsBounded();
    void nothingRecordedCreatesNothing_data();
    void nothingRecordedCreatesNothing();
    void unreadableDatabaseIsOneLine_data();
    void unreadableDatabaseIsOneLine();
    void commandsSentAreRecorded_data();
    void commandsSentAreRecorded();
    void doorsSeenByCommandsAreRecorded();

private:
    CliRun history(const QStringList &arguments);
    QString databasePath() const { return historyDatabasePath(m_home->dataFolder()); }
    bool makeDataFolder() const;
    // Milliseconds of `time` on the local day `daysAgo` days before today.
    qint64 at(int daysAgo, const char *time) const;
    HistoryEvent row(const QString &mac, const QString &name, const QString &address,
                     HistoryKind kind, qint64 atMs, std::int64_t value = 0,
                     const QString &detail = {}) const;
    // Three controllers and a watching program over the last week (see the
    // definition).
    void writeFixture();
    // Mac1, "Coop 1" at 127.0.0.2 with 36 rows, then a burst of 1,100
    // invented senders named "Coop 1", each at an address of its own.
    void writeLookAlikes();
    // Can be called again on a database that has rows: the judgement test adds its two rows to the
    // fixture this way.
    void append(QList<HistoryEvent> rows);

    // The zone in which the tests work out days and wall-clock times; the client is given the same
    // one through TZ.
    QTimeZone m_zone;
    // Taken once per test in init(), so that fixture rows and expectations are worked out from the
    // same instant even if the test takes a while.
    qint64 m_nowMs = 0;
    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<InProcessCli> m_cli;
    std::unique_ptr<InProcessSim> m_sim;
    // The runs made through history(), and the command runs the tests add themselves. cleanup()
    // searches their output for secrets, so a run left out of this list is not searched.
    QList<CliRun> m_runs;
};

void TestCliHistory::initTestCase()
{
    // The client started below counts its days in this zone too.
    qputenv("TZ", ZoneId);
    // Invalid if the system's time zone data does not have the zone. Stopping here is clearer than
    // dates failing one by one in the tests.
    m_zone = QTimeZone(ZoneId);
    QVERIFY(m_zone.isValid());
}

// The runs are cleared here and not at the end of the previous test, because cleanup() still has
// to read them.
void TestCliHistory::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_cli = std::make_unique<InProcessCli>(*m_home);
    m_runs.clear();
    m_nowMs = QDateTime::currentMSecsSinceEpoch();
}

void TestCliHistory::cleanup()
{
    // Whatever a run printed, no secret of the simulator's is in it.
    for (const CliRun &done : std::as_const(m_runs)) {
        for (const QByteArray &secret : {QByteArray(SimKey), QByteArray(FactoryPassword)})
            QVERIFY2(!done.out.contains(secret) && !done.err.contains(secret), done.shown());
    }
    m_sim.reset();
    m_cli.reset();
    m_home.reset();
}

// Runs the history command with these arguments and keeps the run for cleanup()'s search. Tests go
// through here instead of calling m_cli directly, so that the search sees their output too.
CliRun TestCliHistory::history(const QStringList &arguments)
{
    m_runs.append(m_cli->run(QStringList{QStringLiteral("history")} + arguments));
    return m_runs.last();
}

// mkpath() also succeeds when the folder is there already. The permissions leave it to its owner
// alone; the execute bit is what lets the owner open files inside it.
bool TestCliHistory::makeDataFolder() const
{
    return QDir().mkpath(m_home->dataFolder()) &&
           QFile::setPermissions(m_home->dataFolder(), QFileDevice::ReadOwner |
                                                           QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner);
}

// Goes back by calendar days and then sets the time, instead of subtracting 24 hours for each day.
// Thus at(3, "20:55") is 20:55 local time even if the clocks changed in between, where 72 hours
// back would show 19:55 or 21:55.
qint64 TestCliHistory::at(int daysAgo, const char *time) const
{
    const QDate today = QDateTime::fromMSecsSinceEpoch(m_nowMs, m_zone).date();
    return QDateTime(today.addDays(-daysAgo), QTime::fromString(QString::fromLatin1(time)), m_zone)
        .toMSecsSinceEpoch();
}

HistoryEvent TestCliHistory::row(const QString &mac, const QString &name, const QString &address,
                                 HistoryKind kind, qint64 atMs, std::int64_t value,
                                 const QString &detail) const
{
    HistoryEvent event;
    event.atMs = atMs;
    // The offset in force at the time of the event, not today's: a row from before a clock change
    // has to carry the offset it would have been recorded with, +3600 in winter and +7200 in
    // summer.
    event.utcOffsetSeconds = m_zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(atMs, m_zone));
    event.mac = mac;
    event.name = name;
    event.address = address;
    event.kind = kind;
    event.value = value;
    event.detail = detail;
    // Rows written by the tests name this program, while rows the client records itself name
    // roostwick-cli, which the tests with the simulator check.
    event.program = QStringLiteral("roostwick");
    return event;
}

// Opens the database for this one batch; the store goes away on return, before a client run reads
// the file. A failure returns from here alone, so callers look at currentTestFailed().
void TestCliHistory::append(QList<HistoryEvent> rows)
{
    HistoryStore store;
    QCOMPARE(store.open(databasePath()), HistoryStore::Status::Ok);
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
}

// Mac1 is "Coop 1" at 127.0.0.2, its door closing 40 minutes late three days
// ago, on time two days ago and 1 h 45 min late yesterday, and is renamed
// "Hen House"; Mac2 was "Coop 2" at 127.0.0.3 and is "Coop 1" at 127.0.0.4
// since yesterday; Mac3, named like a formula, was at 127.0.0.3 after Mac2 and
// at 127.0.0.2 long ago, and is at 127.0.0.5. Firmware rows of Mac1 mark
// points in time for --since.
void TestCliHistory::writeFixture()
{
    // The folder has to exist before the store opens its database in it. A failure here leaves the
    // fixture unwritten, which callers notice through currentTestFailed().
    QVERIFY(makeDataFolder());
    const QString coop1 = QStringLiteral("Coop 1");
    const QString hens = QStringLiteral("Hen House");
    const QString a2 = QStringLiteral("127.0.0.2");
    {
        // In a block of its own, so that this store is gone before append() opens another on the
        // same file.
        HistoryStore store;
        QCOMPARE(store.open(databasePath()), HistoryStore::Status::Ok);
        qint64 runId = 0;
        // A run of the watching program from midnight six days ago, marked alive up to now. It is
        // what lets a day count as watched: the day before it has nothing known, and the JSON test
        // expects noData there.
        QCOMPARE(store.startRun(QStringLiteral("roostwick"), at(6, "00:00"), &runId),
                 HistoryStore::Status::Ok);
        QCOMPARE(store.markAlive(runId, m_nowMs), HistoryStore::Status::Ok);
    }
    // Not in time order: Mac1's 30-hour marker comes after the row for 22:00 yesterday, although
    // 30 hours ago was yesterday evening at the latest. Events printed oldest first must therefore
    // be sorted by time, not by the order they were added. The schedule "06:00 20:15" is what
    // makes 20:55 40 minutes late, 20:10 on time and 22:00 1 h 45 min late.
    append({
        row(Mac3, FormulaName, a2, HistoryKind::Appeared, m_nowMs - 12 * 24 * HourMs, 0),
        row(Mac1, coop1, a2, HistoryKind::Firmware, m_nowMs - 10 * 24 * HourMs, 0,
            QStringLiteral("fw-10-days")),
        row(Mac1, coop1, a2, HistoryKind::Appeared, at(6, "00:30"), 0),
        row(Mac1, coop1, a2, HistoryKind::DoorTimes, at(6, "00:31"), 0,
            QStringLiteral("06:00 20:15")),
        row(Mac2, QStringLiteral("Coop 2"), QStringLiteral("127.0.0.3"), HistoryKind::Appeared,
            at(5, "01:00"), 0),
        row(Mac3, FormulaName, QStringLiteral("127.0.0.3"), HistoryKind::Firmware, at(4, "12:00"),
            0, QStringLiteral("1.0")),
        row(Mac1, coop1, a2, HistoryKind::Door, at(3, "06:00"), 1),
        row(Mac1, coop1, a2, HistoryKind::Door, at(3, "20:55"), 0),
        row(Mac1, hens, a2, HistoryKind::Door, at(2, "06:00"), 1),
        row(Mac1, hens, a2, HistoryKind::Door, at(2, "20:10"), 0),
        row(Mac2, coop1, QStringLiteral("127.0.0.4"), HistoryKind::Door, at(1, "07:00"), 1),
        row(Mac1, hens, a2, HistoryKind::Door, at(1, "06:00"), 1),
        row(Mac1, hens, a2, HistoryKind::Door, at(1, "22:00"), 0),
        row(Mac1, hens, a2, HistoryKind::Firmware, m_nowMs - 30 * HourMs, 0,
            QStringLiteral("fw-30-hours")),
        row(Mac1, hens, a2, HistoryKind::Firmware, m_nowMs - 2 * HourMs, 0,
            QStringLiteral("fw-2-hours")),
        row(Mac3, FormulaName, QStringLiteral("127.0.0.5"), HistoryKind::Door, m_nowMs - HourMs, 1),
    });
}

// Covers the ways to name a controller. An address goes to the one that has it now, however many
// had it earlier; a name that two have had is refused even if just one has it now.
void TestCliHistory::findsTheController_data()
{
    QTest::addColumn<QString>("controller");
    // Empty: refused with exit 4 and these words on standard error.
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QStringList>("refusal");

    QTest::newRow("MAC as the list spells it") << Mac1 << Mac1 << QStringList();
    // The history holds MACs in upper case with dashes, so this spelling has to be brought into
    // that form before it is looked up.
    QTest::newRow("MAC in lower case with colons")
        << QStringLiteral("02:52:57:00:00:02") << Mac2 << QStringList();
    QTest::newRow("its address now") << QStringLiteral("127.0.0.4") << Mac2 << QStringList();
    QTest::newRow("an address another had long before")
        << QStringLiteral("127.0.0.2") << Mac1 << QStringList();
    QTest::newRow("an old name only it had") << QStringLiteral("Coop 2") << Mac2 << QStringList();
    QTest::newRow("its latest name") << QStringLiteral("Hen House") << Mac1 << QStringList();
    // Mac2 has this name now and Mac1 had it before its renaming. The refusal shows each one's
    // latest name and address, so that the user can tell them apart.
    QTest::newRow("a name two have had")
        << QStringLiteral("Coop 1") << QString()
        << QStringList{QStringLiteral("2 controllers have had the name \"Coop 1\": "),
                       QStringLiteral("02-52-57-00-00-01 (Hen House, 127.0.0.2)"),
                       QStringLiteral("02-52-57-00-00-02 (Coop 1, 127.0.0.4)"),
                       QStringLiteral("name one by its MAC")};
    // Mac2 and Mac3 were both here and both have moved on, so there is no present holder to settle
    // it and the command asks rather than picks.
    QTest::newRow("an address two had, neither has now")
        << QStringLiteral("127.0.0.3") << QString()
        << QStringList{QStringLiteral("2 controllers have had the address 127.0.0.3: "),
                       QStringLiteral("02-52-57-00-00-02 (Coop 1, 127.0.0.4)"),
                       QStringLiteral("02-52-57-00-00-03 (=HYPERLINK(1), 127.0.0.5)")};
    // A MAC that is well formed but unknown: the refusal also names controllers the history does
    // have, Mac1 among them.
    QTest::newRow("unknown MAC")
        << QStringLiteral("02-52-57-00-00-09") << QString()
        << QStringList{QStringLiteral("nothing of a controller with the MAC 02-52-57-00-00-09"),
                       QStringLiteral("02-52-57-00-00-01 (Hen House, 127.0.0.2)")};
    QTest::newRow("unknown name") << QStringLiteral("Barn") << QString()
                                  << QStringList{QStringLiteral(
                                         "No controller in the history has had the name \"Barn\"")};
    QTest::newRow("unknown address")
        << QStringLiteral("127.0.0.99") << QString()
        << QStringList{QStringLiteral("has had the address 127.0.0.99")};
}

void TestCliHistory::findsTheController()
{
    QFETCH(QString, controller);
    QFETCH(QString, mac);
    QFETCH(QStringList, refusal);
    writeFixture();
    if (QTest::currentTestFailed())
        return;

    const CliRun found = history({controller, QStringLiteral("--json")});
    // An empty mac marks a row that expects a refusal: exit 4, nothing on standard output, and one
    // line on standard error holding each of the given parts.
    if (mac.isEmpty()) {
        QCOMPARE(found.exitCode, 4);
        QVERIFY2(found.out.isEmpty(), found.shown());
        QVERIFY2(found.err.startsWith("roostwick-cli: ") && found.err.count('\n') == 1,
                 found.shown());
        for (const QString &part : refusal)
            QVERIFY2(found.err.contains(part.toUtf8()), found.shown());
        return;
    }
    QVERIFY2(found.exitCode == 0, found.shown());
    const QJsonObject coop = found.json().object().value(QStringLiteral("controller")).toObject();
    QCOMPARE(coop.value(QStringLiteral("mac")).toString(), mac);
    // Only that controller's rows: Mac1's name never was "Coop 2", Mac2's
    // never "Hen House".
    const QString foreign = mac == Mac1 ? QStringLiteral("Coop 2") : QStringLiteral("Hen House");
    for (const QJsonValue &event : eventsOf(found))
        QVERIFY2(event[QStringLiteral("name")].toString() != foreign, found.shown());
    // The loop above passes when there are no events at all, so that case is ruled out here.
    QVERIFY(!eventsOf(found).isEmpty());
}

// Builds a history in which one real controller is outnumbered by senders using its name. The
// 1,100 come later than Mac1's last row, so a list ordered by latest sighting puts them ahead of
// it.
void TestCliHistory::writeLookAlikes()
{
    QVERIFY(makeDataFolder());
    const QString coop1 = QStringLiteral("Coop 1");
    QList<HistoryEvent> rows;
    // One row a minute from two hours ago, so the last, 35 minutes on, lies 85 minutes back and
    // before the burst. The door value alternates between 0 and 1.
    for (int i = 0; i < 36; ++i)
        rows << row(Mac1, coop1, QStringLiteral("127.0.0.2"), HistoryKind::Door,
                    m_nowMs - 2 * HourMs + i * 60000, i % 2);
    const qint64 burstMs = m_nowMs - HourMs;
    for (int i = 0; i < 1100; ++i)
        rows << row(QStringLiteral("02-00-00-00-%1-%2")
                        .arg(i / 256, 2, 16, QLatin1Char('0'))
                        .arg(i % 256, 2, 16, QLatin1Char('0'))
                        .toUpper(),
                    coop1, QStringLiteral("127.1.%1.%2").arg(i / 256).arg(i % 256),
                    HistoryKind::Appeared, burstMs + i * 2000 / 1100, 1);
    append(rows);
}

void TestCliHistory::findsTheControllerAmongLookAlikes_data()
{
    QTest::addColumn<QString>("controller");
    // How Mac1 is vouched for: "", "credentials", "pin" or "bridge".
    QTest::addColumn<QString>("vouchedBy");
    // Found (exit 0), or refused with exit 4 and these words.
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("refusal");

    // 1101 is Mac1 and the 1,100 senders. Vouching for Mac1 moves it to the front of the list, but
    // the name is still refused: it helps the user choose and does not choose for them.
    const QStringList vouchedFirst{
        QStringLiteral("1101 controllers have had the name \"Coop 1\": 02-52-57-00-00-01 (Coop 1, "
                       "127.0.0.2), 02-00-00-00-04-4B (Coop 1, 127.1.4.75), "),
        QStringLiteral(", ...; the first is vouched for (stored credentials, a pin or "
                       "bridge/controllers); name one by its MAC.")};
    // A MAC or an address is enough without vouching, since the senders share just the name.
    QTest::newRow("its MAC") << Mac1 << QString() << true << QStringList();
    QTest::newRow("its address") << QStringLiteral("127.0.0.2") << QString() << true
                                 << QStringList();
    QTest::newRow("the name, credentials stored")
        << QStringLiteral("Coop 1") << QStringLiteral("credentials") << false << vouchedFirst;
    QTest::newRow("the name, pinned")
        << QStringLiteral("Coop 1") << QStringLiteral("pin") << false << vouchedFirst;
    QTest::newRow("the name, in bridge/controllers")
        << QStringLiteral("Coop 1") << QStringLiteral("bridge") << false << vouchedFirst;
    // With nothing to lift it, Mac1 is older than the whole burst and does not make the shortened
    // list. The latest sender comes first.
    QTest::newRow("the name, nobody vouched for")
        << QStringLiteral("Coop 1") << QString() << false
        << QStringList{QStringLiteral("1101 controllers have had the name \"Coop 1\": "
                                      "02-00-00-00-04-4B (Coop 1, 127.1.4.75), "),
                       QStringLiteral(", ...; name one by its MAC.")};
}

void TestCliHistory::findsTheControllerAmongLookAlikes()
{
    QFETCH(QString, controller);
    QFETCH(QString, vouchedBy);
    QFETCH(bool, found);
    QFETCH(QStringList, refusal);
    writeLookAlikes();
    if (QTest::currentTestFailed())
        return;

    QStringList arguments{controller, QStringLiteral("--json")};
    const QString owned = m_home->dataFolder() + QLatin1Char('/');
    // Three different places can vouch for Mac1: a credentials file named after its MAC in the
    // data folder, an entry in known-controllers there, or the bridge section of a settings file.
    // Each row sets up one of them or none, so each is shown to be enough alone.
    if (vouchedBy == QLatin1String("credentials")) {
        QVERIFY(writeOwnerOnly(owned + Mac1 + QStringLiteral(".dat"), "USERNAME=admin\n"));
    } else if (vouchedBy == QLatin1String("pin")) {
        QVERIFY(writeOwnerOnly(owned + QStringLiteral("known-controllers"),
                               "roostwick-known-controllers 1\n02-52-57-00-00-01 127.0.0.2 "
                               "2026-01-01T00:00:00Z 2026-01-01T00:00:00Z\n"));
    } else if (vouchedBy == QLatin1String("bridge")) {
        // Unlike the other two this one is in the settings, so the run must also be pointed at the
        // file with --config.
        const QString settings =
            m_home->writeSettings(QStringLiteral("bridge.conf"), 4444, SimKey, "file",
                                  "[bridge]\ncontrollers=" + Mac1.toLatin1() + '\n');
        QVERIFY(!settings.isEmpty());
        arguments << QStringLiteral("--config") << settings;
    }

    const CliRun run = history(arguments);
    if (found) {
        QVERIFY2(run.exitCode == 0, run.shown());
        const QJsonObject coop = run.json().object().value(QStringLiteral("controller")).toObject();
        QCOMPARE(coop.value(QStringLiteral("mac")).toString(), Mac1);
        // Mac1's 36 rows and no others: a single row of a sender with the same name would change
        // the count.
        QCOMPARE(eventsOf(run).size(), 36);
        return;
    }
    QCOMPARE(run.exitCode, 4);
    QVERIFY2(run.out.isEmpty(), run.shown());
    // One line, however many had the name.
    QVERIFY2(run.err.count('\n') == 1 && run.err.size() < 1000, run.shown());
    for (const QString &part : refusal)
        QVERIFY2(run.err.contains(part.toUtf8()), run.shown());
    // Works both ways: Mac1 has to be named when something vouches for it, and must not be when
    // nothing does, where it is one of the many behind the "...".
    QCOMPARE(run.err.contains(Mac1.toUtf8()), !vouchedBy.isEmpty());
}

void TestCliHistory::sinceBoundsThePeriod_data()
{
    QTest::addColumn<QStringList>("since");
    // The Firmware markers expected; empty with a refusal.
    QTest::addColumn<QStringList>("markers");
    QTest::addColumn<QString>("refusal");

    // The two markers inside the default period. The 10-day marker lies outside it and shows when
    // a longer period is really read.
    const QStringList lastWeek{QStringLiteral("fw-30-hours"), QStringLiteral("fw-2-hours")};
    const QString usage = QStringLiteral("--since takes days (7d), hours (24h) or a local date");
    // Compared with the next row, this shows that leaving --since out is the same as giving 7d.
    QTest::newRow("default: 7 days") << QStringList() << lastWeek << QString();
    QTest::newRow("7d") << words("--since|7d") << lastWeek << QString();
    // Also covers the spelling with "=", where option and value are one argument.
    QTest::newRow("11d takes in the 10-day-old row")
        << words("--since=11d")
        << QStringList{QStringLiteral("fw-10-days"), QStringLiteral("fw-30-hours"),
                       QStringLiteral("fw-2-hours")}
        << QString();
    // The 30-hour marker is on yesterday's or an earlier date, yet must go: hours are counted back
    // from now and not from a midnight.
    QTest::newRow("24h") << words("--since|24h") << QStringList{QStringLiteral("fw-2-hours")}
                         << QString();
    // From the midnight of the day 30 hours ago: all of that day.
    QTest::newRow("a date") << QStringList{QStringLiteral("--since"), QStringLiteral("DAY-30H")}
                            << lastWeek << QString();
    // A number needs its unit; without one the command does not guess between days and hours.
    QTest::newRow("a number alone") << words("--since|7") << QStringList() << usage;
    QTest::newRow("weeks") << words("--since|2w") << QStringList() << usage;
    QTest::newRow("zero days") << words("--since|0d") << QStringList() << usage;
    // Written with "=" so that the leading dash plainly belongs to the value.
    QTest::newRow("negative") << words("--since=-3d") << QStringList() << usage;
    QTest::newRow("a word") << words("--since|yesterday") << QStringList() << usage;
    // It has the form of a date but February has no 30th, so the form alone must not be enough.
    QTest::newRow("a day that does not exist")
        << words("--since|2026-02-30") << QStringList() << usage;
    QTest::newRow("empty") << words("--since=") << QStringList() << usage;
    QTest::newRow("beyond what is kept") << words("--since|40000d") << QStringList() << usage;
    // Two days ahead, so the day is still to come even if midnight passes while the test runs.
    QTest::newRow("a day to come")
        << QStringList{QStringLiteral("--since"), QStringLiteral("DAY+2")} << QStringList()
        << QStringLiteral("has not begun yet");
    // The test body gives --json to each run, so adding --csv here brings the two together.
    QTest::newRow("--json with --csv") << words("--since|7d|--csv") << QStringList()
                                       << QStringLiteral("--json and --csv: give one of them");
}

void TestCliHistory::sinceBoundsThePeriod()
{
    QFETCH(QStringList, since);
    QFETCH(QStringList, markers);
    QFETCH(QString, refusal);
    writeFixture();
    if (QTest::currentTestFailed())
        return;
    // Dates that depend on the present are written as DAY-30H and DAY+2 and filled in here, in the
    // local zone. If it is 10:00 on the 15th, 30 hours ago is 04:00 on the 14th, so DAY-30H
    // becomes the 14th. The loop is by reference because the words are changed in place.
    for (QString &word : since) {
        const QDate today = QDateTime::fromMSecsSinceEpoch(m_nowMs, m_zone).date();
        if (word == QLatin1String("DAY-30H"))
            word = QDateTime::fromMSecsSinceEpoch(m_nowMs - 30 * HourMs, m_zone)
                       .date()
                       .toString(Qt::ISODate);
        else if (word == QLatin1String("DAY+2"))
            word = today.addDays(2).toString(Qt::ISODate);
    }

    const CliRun run = history(QStringList{Mac1, QStringLiteral("--json")} + since);
    if (!refusal.isEmpty()) {
        // Exit 2 is for arguments that cannot be used, apart from 4, which means that nothing was
        // found or the controller is not clear.
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.out.isEmpty() && run.err.contains(refusal.toUtf8()), run.shown());
        // The bad value must not be repeated in the message; the row "a word" is the one that puts
        // this to the test.
        QVERIFY2(!run.err.contains("yesterday"), run.shown());
        return;
    }
    QVERIFY2(run.exitCode == 0, run.shown());
    // The whole list is compared, so a marker too many fails as well, and so does a wrong order.
    QCOMPARE(detailsOf(run, QStringLiteral("firmware")), markers);
}

void TestCliHistory::jsonCarriesEventsAndDays()
{
    writeFixture();
    if (QTest::currentTestFailed())
        return;
    const CliRun run = history({Mac1, QStringLiteral("--json")});
    QVERIFY2(run.exitCode == 0, run.shown());
    const QJsonObject object = run.json().object();

    const QJsonObject coop = object.value(QStringLiteral("controller")).toObject();
    QCOMPARE(coop.value(QStringLiteral("name")).toString(), QStringLiteral("Hen House"));
    QCOMPARE(coop.value(QStringLiteral("address")).toString(), QStringLiteral("127.0.0.2"));
    // The default of true makes a missing field fail instead of passing as false.
    QCOMPARE(object.value(QStringLiteral("truncated")).toBool(true), false);

    // The late door's rows, with the wall-clock time and offset they were
    // recorded with.
    QJsonObject opened;
    QJsonObject closed;
    // Events are picked by their instant, parsed from the printed time, so a wrong offset in the
    // output would find neither of them and fail just below.
    for (const QJsonValue &value : eventsOf(run)) {
        const QJsonObject event = value.toObject();
        const qint64 atMs =
            QDateTime::fromString(event.value(QStringLiteral("time")).toString(), Qt::ISODate)
                .toMSecsSinceEpoch();
        if (atMs == at(3, "06:00"))
            opened = event;
        if (atMs == at(3, "20:55"))
            closed = event;
    }
    QVERIFY2(!opened.isEmpty() && !closed.isEmpty(), run.shown());
    // Berlin is at +01:00 or +02:00, so "+0" fits in winter and summer. The same instant in UTC
    // would read 05:00 or 04:00 and fail.
    QVERIFY2(
        opened.value(QStringLiteral("time")).toString().contains(QStringLiteral("T06:00:00+0")),
        run.shown());
    QCOMPARE(opened.value(QStringLiteral("kind")).toString(), QStringLiteral("door"));
    // For a door row 1 stands for open and 0 for closed.
    QCOMPARE(opened.value(QStringLiteral("value")).toInt(), 1);
    QCOMPARE(closed.value(QStringLiteral("value")).toInt(), 0);
    QCOMPARE(closed.value(QStringLiteral("program")).toString(), QStringLiteral("roostwick"));
    // The name it had when the door closed, although the controller section above gives its latest
    // name, Hen House.
    QCOMPARE(closed.value(QStringLiteral("name")).toString(), QStringLiteral("Coop 1"));
    QCOMPARE(closed.value(QStringLiteral("address")).toString(), QStringLiteral("127.0.0.2"));
    // The key has to be there even for a door row, whose detail is empty in the fixture.
    QVERIFY(closed.contains(QStringLiteral("detail")));
    // Oldest first.
    qint64 previousMs = 0;
    for (const QJsonValue &value : eventsOf(run)) {
        const qint64 atMs =
            QDateTime::fromString(value[QStringLiteral("time")].toString(), Qt::ISODate)
                .toMSecsSinceEpoch();
        // Equal times are allowed; just a step back fails. This means something because the
        // fixture adds Mac1's rows out of order.
        QVERIFY2(atMs >= previousMs, run.shown());
        previousMs = atMs;
    }

    // Keyed by date, so that the checks below can pick a day without relying on the order of the
    // array.
    QHash<QString, QJsonObject> days;
    for (const QJsonValue &value : object.value(QStringLiteral("days")).toArray())
        days.insert(value[QStringLiteral("day")].toString(), value.toObject());
    const QDate today = QDateTime::fromMSecsSinceEpoch(m_nowMs, m_zone).date();
    // Today has to be listed although the fixture gives Mac1 no door event today.
    QVERIFY2(days.contains(today.toString(Qt::ISODate)), run.shown());

    const QJsonObject late = days.value(today.addDays(-3).toString(Qt::ISODate));
    QVERIFY2(
        late.value(QStringLiteral("openedAt")).toString().contains(QStringLiteral("T06:00:00")),
        run.shown());
    // Compared as an instant, so the offset in the printed time counts too, not just the clock
    // time.
    QCOMPARE(QDateTime::fromString(late.value(QStringLiteral("closedAt")).toString(), Qt::ISODate)
                 .toMSecsSinceEpoch(),
             at(3, "20:55"));
    QCOMPARE(late.value(QStringLiteral("scheduledClose")).toString(), QStringLiteral("20:15"));
    // 20:55 is 40 minutes after the scheduled 20:15, which is beyond the margin used when none is
    // set.
    QCOMPARE(late.value(QStringLiteral("lateClose")).toBool(), true);
    QCOMPARE(late.value(QStringLiteral("neverClosed")).toBool(), false);
    QCOMPARE(late.value(QStringLiteral("noData")).toBool(), false);

    const QJsonObject onTime = days.value(today.addDays(-2).toString(Qt::ISODate));
    // Read with a default of true, so that a field left out fails here.
    QCOMPARE(onTime.value(QStringLiteral("lateClose")).toBool(true), false);
    QCOMPARE(onTime.value(QStringLiteral("noData")).toBool(true), false);
    // Before the watching program first ran nothing was known.
    const QString unwatched = today.addDays(-7).toString(Qt::ISODate);
    // Seven days back from now begins partway through that day. Whether it is listed is left open;
    // if it is, it has to be marked as unknown, because the fixture's watching run starts at the
    // following midnight.
    if (days.contains(unwatched))
        QCOMPARE(days.value(unwatched).value(QStringLiteral("noData")).toBool(), true);
}

void TestCliHistory::textShowsEventsThenDays()
{
    writeFixture();
    if (QTest::currentTestFailed())
        return;
    const CliRun run = history({QStringLiteral("Hen House")});
    QVERIFY2(run.exitCode == 0, run.shown());
    const QStringList lines = QString::fromUtf8(run.out).split(QLatin1Char('\n'));
    const QString wall = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // Index of the first line that starts with the text, or -1. Events come before days, so a full
    // date and time finds the event and not the day's summary.
    const auto indexStarting = [&](const QString &start) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(start))
                return i;
        }
        return qsizetype(-1);
    };
    // value() gives an empty string for the index -1, so a missing line fails the comparison and
    // does not read outside the list. simplified() turns the padding between columns into single
    // spaces.
    const auto lineStarting = [&](const QString &start) {
        return lines.value(indexStarting(start)).simplified();
    };

    // The heading shows the latest name, while the rows below keep the name of their time.
    QVERIFY2(lines.front().startsWith(QStringLiteral("Hen House (127.0.0.2), MAC ") + Mac1),
             run.shown());
    const QString closing =
        lineStarting(QDateTime::fromMSecsSinceEpoch(at(3, "20:55"), m_zone).toString(wall));
    // The whole line is compared: time, event in words, and the controller as "Coop 1", which it
    // was before its renaming.
    QCOMPARE(closing, QDateTime::fromMSecsSinceEpoch(at(3, "20:55"), m_zone).toString(wall) +
                          QStringLiteral(" door closed Coop 1 (127.0.0.2)"));
    const QString times =
        lineStarting(QDateTime::fromMSecsSinceEpoch(at(6, "00:31"), m_zone).toString(wall));
    // The stored detail is "06:00 20:15"; the text output has to put it into words.
    QVERIFY2(times.endsWith(QStringLiteral("door times opens 06:00, closes 20:15 Coop 1 "
                                           "(127.0.0.2)")),
             run.shown());

    const qsizetype daysAt = lines.indexOf(QStringLiteral("Days:"));
    // The first 19 characters of the closing line are its date and time, "yyyy-MM-dd HH:mm:ss". If
    // "Days:" is missing its index is -1 and this fails, which also keeps the mid() calls below
    // from starting at a wrong place.
    QVERIFY2(daysAt > indexStarting(closing.left(19)), run.shown());
    const QDate today = QDateTime::fromMSecsSinceEpoch(m_nowMs, m_zone).date();
    // contains() on a list wants a whole line equal to the text, so anything added to or missing
    // from the line fails. 20:55 less 20:15 is the 40 minutes.
    QVERIFY2(lines.mid(daysAt).contains(today.addDays(-3).toString(Qt::ISODate) +
                                        QStringLiteral("  opened 06:00, closed 20:55, scheduled "
                                                       "close 20:15, closed 40 min late")),
             run.shown());
    // 20:10 is before the scheduled 20:15, so the line must end there; the exact comparison is
    // what shows that nothing about lateness follows.
    QVERIFY2(lines.mid(daysAt).contains(today.addDays(-2).toString(Qt::ISODate) +
                                        QStringLiteral("  opened 06:00, closed 20:10, scheduled "
                                                       "close 20:15")),
             run.shown());
    // 22:00 less 20:15 is 105 minutes, which from an hour on is written in hours and minutes.
    QVERIFY2(lines.mid(daysAt).contains(today.addDays(-1).toString(Qt::ISODate) +
                                        QStringLiteral("  opened 06:00, closed 22:00, scheduled "
                                                       "close 20:15, closed 1 h 45 min late")),
             run.shown());
}

void TestCliHistory::lateMarginIsTheSetting_data()
{
    QTest::addColumn<int>("minutes");           // 0: not set
    QTest::addColumn<bool>("lateThreeDaysAgo"); // closed 40 minutes after its time
    QTest::addColumn<bool>("lateYesterday");    // 1 h 45 min after

    // The door that was 40 minutes late counts as late here, so the margin used without a setting
    // is below 40 minutes.
    QTest::newRow("not set") << 0 << true << true;
    // Lies between the two delays, 40 and 105 minutes, so one day changes its verdict and the
    // other keeps it.
    QTest::newRow("45 minutes") << 45 << false << true;
    // Above both delays, so neither day is called late any more.
    QTest::newRow("2 hours") << 120 << false << false;
}

void TestCliHistory::lateMarginIsTheSetting()
{
    QFETCH(int, minutes);
    writeFixture();
    if (QTest::currentTestFailed())
        return;
    QStringList arguments{QStringLiteral("Hen House")};
    // Without a margin no settings file is written and no --config given, so that row runs on what
    // the client uses by itself.
    if (minutes > 0) {
        const QString settings =
            m_home->writeSettings(QStringLiteral("late.conf"), 4444, SimKey, "file",
                                  "[watch]\nlateMinutes=" + QByteArray::number(minutes) + '\n');
        QVERIFY(!settings.isEmpty());
        arguments << QStringLiteral("--config") << settings;
    }
    const CliRun run = history(arguments);
    QVERIFY2(run.exitCode == 0, run.shown());
    const QStringList lines = QString::fromUtf8(run.out).split(QLatin1Char('\n'));
    const QDate today = QDateTime::fromMSecsSinceEpoch(m_nowMs, m_zone).date();
    // Finds the summary line of one day and tells whether it ends in " late". The space added to
    // the date makes sure the whole date has matched.
    const auto saysLate = [&](int daysAgo) {
        const QString day = today.addDays(-daysAgo).toString(Qt::ISODate) + QLatin1Char(' ');
        // The days come after the events, whose lines begin with a date too.
        for (const QString &line : lines.mid(lines.indexOf(QStringLiteral("Days:")))) {
            if (line.startsWith(day))
                return line.endsWith(QLatin1String(" late"));
        }
        return false;
    };
    // QTEST compares with the named column of the current row, which is why these two columns are
    // not fetched above.
    QTEST(saysLate(3), "lateThreeDaysAgo");
    QTEST(saysLate(1), "lateYesterday");
}

void TestCliHistory::judgementRowsInEachOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // In standard output (exit 0) or standard error; and never there.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Both sentences start with the judgement in words, "open late", as the text output shows it;
    // the rows themselves store it as a value.
    const QString started = QStringLiteral("open late: Hen House is still open");
    const QString ended = QStringLiteral("open late: Hen House closed at 22:00");
    QTest::newRow("text, every kind")
        << QStringList{} << 0
        << QStringList{QStringLiteral("needs a look open late: Hen House is still open"),
                       QStringLiteral("look ended open late: Hen House closed at 22:00"),
                       QStringLiteral("fw-2-hours")}
        << QStringList{QStringLiteral("\x1b")};
    // --kind narrows the events but not the rest: the days still follow them.
    QTest::newRow("text, starts only")
        << words("--kind|problem") << 0 << QStringList{started, QStringLiteral("Days:")}
        << QStringList{ended, QStringLiteral("fw-2-hours"), QStringLiteral("look ended")};
    // The closing quote in "problem" matters: without it the text would also be found in
    // "problem-ended", which has to be there.
    QTest::newRow("json, ends only")
        << words("--kind=problem-ended|--json") << 0
        << QStringList{QStringLiteral("\"kind\":\"problem-ended\""),
                       QStringLiteral("\"judgement\":\"open-late\""),
                       QStringLiteral("\"detail\":\"Hen House closed at 22:00")}
        << QStringList{QStringLiteral("\"kind\":\"problem\""), QStringLiteral("\"kind\":\"door\"")};
    // The sentences contain commas, so the CSV has to put them in quotes; the expected text
    // includes the opening one.
    QTest::newRow("csv, both")
        << words("--kind|problem,problem-ended|--csv") << 0
        << QStringList{QStringLiteral(",problem,open-late,\"Hen House is still open"),
                       QStringLiteral(",problem-ended,open-late,\"Hen House closed at 22:00")}
        << QStringList{QStringLiteral(",door,"), QStringLiteral(",firmware,")};
    // The message lists the kinds that can be given and leaves out the word it did not know.
    QTest::newRow("an unknown kind, not repeated")
        << words("--kind|problem,hunch") << 2
        << QStringList{QStringLiteral("--kind takes kinds of event separated by commas: door, "),
                       QStringLiteral("problem, problem-ended")}
        << QStringList{QStringLiteral("hunch")};
}

// The night watch's rows as each output shows them: the judgement in words
// (or by name), the sentence printable, and --kind taking only those.
void TestCliHistory::judgementRowsInEachOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    writeFixture();
    if (QTest::currentTestFailed())
        return;
    const QString hens = QStringLiteral("Hen House");
    const QString a2 = QStringLiteral("127.0.0.2");
    // 20:30 is 15 minutes after the closing time and 22:00 is 1 h 45 min after it, in step with
    // the fixture's door rows of yesterday. The second sentence ends in an escape sequence that
    // clears a terminal, to see that such text is not printed raw.
    append({row(Mac1, hens, a2, HistoryKind::Problem, at(1, "20:30"), 0,
                QStringLiteral("Hen House is still open, 15 minutes after its closing time of "
                               "20:15")),
            row(Mac1, hens, a2, HistoryKind::ProblemEnded, at(1, "22:00"), 0,
                QStringLiteral("Hen House closed at 22:00, 1 h 45 min late\x1b[2J"))});
    if (QTest::currentTestFailed())
        return;

    const CliRun run = history(QStringList{Mac1} + arguments);
    QCOMPARE(run.exitCode, exitCode);
    // Columns are aligned with runs of spaces; the words are compared apart
    // from them.
    const QString shown =
        QString::fromUtf8(exitCode == 0 ? run.out : run.err).simplified().replace(u'\x1b', u'#');
    for (const QString &part : present)
        QVERIFY2(shown.contains(part), run.shown());
    for (const QString &part : absent)
        QVERIFY2(!shown.contains(part), run.shown());
    // Looks at the raw bytes, because in the text compared above an escape character has already
    // been replaced by "#". It covers both streams and each of the outputs.
    QVERIFY2(!run.out.contains('\x1b') && !run.err.contains('\x1b'), run.shown());
}

void TestCliHistory::csvHasTheEventsAndNoFormula()
{
    writeFixture();
    if (QTest::currentTestFailed())
        return;
    const CliRun run = history({QStringLiteral("127.0.0.5"), QStringLiteral("--csv")});
    QVERIFY2(run.exitCode == 0 && run.err.isEmpty(), run.shown());
    // Taken from the program's own writer with no events, so the column names are not repeated in
    // this test.
    const QByteArray header = historyCsv({}).split('\n').front();
    QVERIFY(!header.isEmpty());
    const QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.front(), header);
    // The header, the two rows of the last week and the end of the last line.
    QCOMPARE(lines.size(), 4);
    // The name has to come with an apostrophe in front, inside quotes, so that a spreadsheet takes
    // it as text.
    QVERIFY2(run.out.contains("\"'" + FormulaName.toUtf8() + '"'), run.shown());
    // The same name straight after a comma would be a cell starting with "=", which a spreadsheet
    // would calculate.
    QVERIFY2(!run.out.contains(',' + FormulaName.toUtf8()), run.shown());
}

void TestCliHistory::readingIsBounded()
{
    QVERIFY(makeDataFolder());
    QList<HistoryEvent> rows;
    // Whole seconds, as the output shows them.
    const qint64 firstMs = (m_nowMs - 5 * HourMs) / 1000 * 1000;
    // Five rows more than are read in one go, one second apart. The messages below put that limit
    // at 10000, so the rows cover about 2 h 47 min from five hours ago and still end in the past.
    for (int i = 0; i < HistoryReadLimit + 5; ++i)
        rows.append(row(Mac4, QStringLiteral("Busy"), QStringLiteral("127.0.0.6"),
                        HistoryKind::Door, firstMs + i * 1000, i % 2));
    append(rows);
    if (QTest::currentTestFailed())
        return;

    const CliRun json = history({Mac4, QStringLiteral("--json")});
    // Shows just the error output on failure; the whole run would print thousands of events.
    QVERIFY2(json.exitCode == 0, json.err.constData());
    QCOMPARE(json.json().object().value(QStringLiteral("truncated")).toBool(), true);
    // Exactly the limit, so neither the surplus rows nor one row too few gets through.
    QCOMPARE(eventsOf(json).size(), HistoryReadLimit);
    // The oldest are the ones shown.
    QCOMPARE(QDateTime::fromString(eventsOf(json).first()[QStringLiteral("time")].toString(),
                                   Qt::ISODate)
                 .toMSecsSinceEpoch(),
             firstMs);

    const CliRun text = history({Mac4});
    QVERIFY2(text.exitCode == 0, text.err.constData());
    // In the text output the note stands among the rest on standard output, where a reader sees
    // it.
    QVERIFY2(text.out.contains("\nnote: only the first 10000 rows were read"),
             text.err.constData());
    const CliRun csv = history({Mac4, QStringLiteral("--csv")});
    QCOMPARE(csv.exitCode, 0);
    // With --csv the warning goes to standard error instead, because a line of prose on standard
    // output would become part of the table.
    QVERIFY2(csv.err.startsWith("roostwick-cli: warning: only the first 10000 rows were read"),
             csv.err.constData());
}

void TestCliHistory::nothingRecordedCreatesNothing_data()
{
    QTest::addColumn<bool>("dataFolder");
    QTest::newRow("no data folder") << false;
    QTest::newRow("a data folder without the database") << true;
}

void TestCliHistory::nothingRecordedCreatesNothing()
{
    QFETCH(bool, dataFolder);
    if (dataFolder)
        QVERIFY(makeDataFolder());

    // Once by MAC and once by name with options. Both must end the same way, before the question
    // of which controller is meant comes up.
    for (const QStringList &arguments : {QStringList{Mac1}, words("Coop 1|--json|--since|24h")}) {
        const CliRun run = history(arguments);
        QCOMPARE(run.exitCode, 4);
        QCOMPARE(run.err, QByteArray("roostwick-cli: Nothing has been recorded yet.\n"));
        QVERIFY(run.out.isEmpty());
    }
    // Reading must not make the data folder, and, where there is one, must not leave a database or
    // anything else in it.
    QCOMPARE(QFileInfo::exists(m_home->dataFolder()), dataFolder);
    if (dataFolder)
        QCOMPARE(QDir(m_home->dataFolder()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
}

void TestCliHistory::unreadableDatabaseIsOneLine_data()
{
    QTest::addColumn<QString>("what");
    // A folder cannot be opened as a database, but something does exist there, so the answer must
    // not be that nothing has been recorded.
    QTest::newRow("a folder in its place") << QStringLiteral("folder");
    QTest::newRow("a symbolic link") << QStringLiteral("link");
    // A real database with noise written over it: SQLite finds it is none,
    // or finds it broken when it reads the rows.
    QTest::newRow("damaged from its first byte") << QStringLiteral("header");
    // The first page, with SQLite's header, stays whole, so the file still looks like a database
    // when it is opened and the damage shows later.
    QTest::newRow("damaged after its first page") << QStringLiteral("pages");
}

void TestCliHistory::unreadableDatabaseIsOneLine()
{
    QFETCH(QString, what);
    // A full database comes first, so that each row spoils something that could be read a moment
    // before.
    writeFixture();
    if (QTest::currentTestFailed())
        return;
    const bool damaged = what == QLatin1String("header") || what == QLatin1String("pages");
    QByteArray bytes;
    if (damaged) {
        QFile file(databasePath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        bytes = file.readAll();
        // Where the noise begins: at the first byte, or after 4096 bytes, SQLite's default page
        // size. The check that follows makes sure at least one more page is left to overwrite.
        const qsizetype kept = what == QLatin1String("header") ? 0 : 4096;
        QVERIFY2(bytes.size() > kept + 4096, QByteArray::number(bytes.size()).constData());
        // The same noise every run, so that a failure can be looked into.
        quint32 noise = 0x2545F491;
        // A simple generator with a fixed start; the unsigned arithmetic wraps around by
        // definition. The top byte is taken because the low bits of such a generator repeat after
        // a few steps.
        for (qsizetype i = kept; i < bytes.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            bytes[i] = char(noise >> 24);
        }
        // readAll() left the position at the end, so without seek(0) the noise would be added
        // after the good data instead of replacing it. The file closes at the end of this block,
        // before the client opens it.
        QVERIFY(file.seek(0) && file.write(bytes) == bytes.size());
    } else {
        // The real database moves out of the data folder undamaged. With the link, then, the
        // content behind it could be read, and the refusal is about the link itself.
        const QString elsewhere = m_home->path() + QStringLiteral("/elsewhere.sqlite");
        QVERIFY(QFile::rename(databasePath(), elsewhere));
        if (what == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(databasePath()));
        else
            QVERIFY(QFile::link(elsewhere, databasePath()));
    }
    // Noted after the damage is done and before the client runs, so that a difference later can
    // only come from the run.
    const QStringList names =
        QDir(m_home->dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const CliRun run = history({Mac1});
    // Exit 1, apart from the 4 of a history that does not exist: here there is something, and it
    // cannot be read.
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith("roostwick-cli: ") && run.err.count('\n') == 1, run.shown());
    QVERIFY2(run.err.contains("history.sqlite"), run.shown());
    // The message must neither blame a lock nor show SQLite's internal result names, which would
    // send the user looking in the wrong place.
    QVERIFY2(!run.err.contains("locked") && !run.err.toLower().contains("sqlite_"), run.shown());
    if (damaged)
        QVERIFY2(run.err.contains("is damaged and cannot be read; it is left as it is"),
                 run.shown());
    // Left as it was, and nothing made beside it.
    QCOMPARE(QFileInfo(databasePath()).isSymLink(), what == QLatin1String("link"));
    // Also catches side files that opening a database can leave, such as a journal.
    QCOMPARE(QDir(m_home->dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), names);
    if (damaged) {
        QFile file(databasePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte the same, so the run did not try to repair or replace the damaged file.
        QVERIFY(file.readAll() == bytes);
    }
}

void TestCliHistory::commandsSentAreRecorded_data()
{
    // The command's words before CONTROLLER.
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("historySection");
    // history.sqlite is a folder: nothing can be written.
    QTest::addColumn<bool>("blocked");
    // The Command row's detail; empty: no row.
    QTest::addColumn<QString>("recorded");

    QTest::newRow("door open") << words("door|open") << QByteArray() << false
                               << QStringLiteral("door open");
    QTest::newRow("relay 2 on") << words("relay|2|on") << QByteArray() << false
                                << QStringLiteral("relay 2 on");
    QTest::newRow("led off") << words("led|off") << QByteArray() << false
                             << QStringLiteral("led off");
    QTest::newRow("reboot") << words("reboot") << QByteArray() << false << QStringLiteral("reboot");
    // Keeping zero days turns recording off: the command is still sent, and no database is made.
    QTest::newRow("history/keepDays=0")
        << words("door|open") << QByteArray("\n[history]\nkeepDays=0\n") << false << QString();
    // The command must not depend on its record: it is sent all the same and the failure becomes a
    // warning.
    QTest::newRow("the history cannot be written")
        << words("door|open") << QByteArray() << true << QString();
}

void TestCliHistory::commandsSentAreRecorded()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, historySection);
    QFETCH(bool, blocked);
    QFETCH(QString, recorded);
    m_sim = std::make_unique<InProcessSim>();
    // Short travel and reboot times, 300 ms each, keep the rows quick. The simulator starts first
    // because the settings written next need its port.
    QVERIFY(m_sim->start(m_home->listenPort(),
                         {QStringLiteral("--first-address"), SimCoop,
                          QStringLiteral("--door-travel-ms"), QStringLiteral("300"),
                          QStringLiteral("--reboot-ms"), QStringLiteral("300")}));
    const QString settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_sim->port(),
                                                   SimKey, "file", historySection);
    QVERIFY(!settings.isEmpty());
    QVERIFY(m_cli->storeCredentials(settings, Mac1));
    // Storing credentials records nothing: only commands do.
    QVERIFY(!QFileInfo::exists(databasePath()));
    if (blocked) {
        // mkdir() makes just the last folder, so the data folder has to exist by now; storing the
        // credentials above has seen to that. A folder under the database's name keeps a database
        // from being opened there.
        QVERIFY(QDir().mkdir(databasePath()));
        // The row cannot go: no need to wait for it long.
        m_cli->options.historyFlush = std::chrono::milliseconds(300);
    }

    // The controller is named by its address, while the history is later asked by MAC, so the
    // recorded row has to carry a MAC that the user did not type.
    m_runs.append(m_cli->run(QStringList{QStringLiteral("--config"), settings} + command +
                             QStringList{SimCoop}));
    const CliRun sent = m_runs.last();
    // Whatever becomes of the history, the command went and says so.
    QVERIFY2(sent.exitCode == 0 && sent.out.contains(" sent"), sent.shown());
    if (blocked)
        QVERIFY2(sent.err.startsWith("roostwick-cli: warning: The command was sent but not "
                                     "recorded in the history: ") &&
                     sent.err.count('\n') == 1,
                 sent.shown());
    else
        QVERIFY2(sent.err.isEmpty(), sent.shown());
    // The door command is followed through to the controller, including the two rows where nothing
    // is recorded. The door takes time to move, so the value is asked for again and again for up
    // to 20 seconds.
    if (command == words("door|open"))
        QTRY_COMPARE_WITH_TIMEOUT(m_sim->pageValue(SimCoop, QStringLiteral("door")),
                                  QStringLiteral("open"), 20000);

    const CliRun run = history({QStringLiteral("02:52:57:00:00:01"), QStringLiteral("--json")});
    if (recorded.isEmpty()) {
        // A folder in the database's place cannot be read, exit 1; with keepDays=0 there is no
        // database at all, exit 4.
        QCOMPARE(run.exitCode, blocked ? 1 : 4);
        QCOMPARE(QFileInfo(databasePath()).isDir(), blocked);
        return;
    }
    QVERIFY2(run.exitCode == 0, run.shown());
    // The run may also have recorded what it saw of the controller, so the command rows are picked
    // out before they are counted.
    QList<QJsonObject> commands;
    for (const QJsonValue &event : eventsOf(run)) {
        if (event[QStringLiteral("kind")].toString() == QLatin1String("command"))
            commands.append(event.toObject());
    }
    // One command, one row; the entry read below exists because this has passed.
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands[0].value(QStringLiteral("detail")).toString(), recorded);
    QCOMPARE(commands[0].value(QStringLiteral("program")).toString(),
             QStringLiteral("roostwick-cli"));
    QCOMPARE(commands[0].value(QStringLiteral("name")).toString(), QStringLiteral("Coop 1"));
    QCOMPARE(commands[0].value(QStringLiteral("address")).toString(), SimCoop);
    // Masks out the bits for group and others and expects none of them to be set, whatever the
    // owner may do.
    QCOMPARE(QFile::permissions(databasePath()) &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                  QFileDevice::WriteOther),
             QFileDevice::Permissions());

    // Neither the password nor the shared key reached the database.
    for (const QFileInfo &file :
         QDir(m_home->dataFolder())
             .entryInfoList({QStringLiteral("history*")}, QDir::Files | QDir::Hidden)) {
        QFile contents(file.filePath());
        QVERIFY(contents.open(QIODevice::ReadOnly));
        const QByteArray bytes = contents.readAll();
        // Searches the raw bytes of each file whose name starts with "history", so that text in a
        // side file beside the database is found too.
        for (const QByteArray &secret : {QByteArray(SimKey), QByteArray(FactoryPassword)})
            QVERIFY2(!bytes.contains(secret), qPrintable(file.fileName()));
    }
}

// What a command run sees of the door goes into the history as the window's
// would: a door the client opened and closed is a day with both.
void TestCliHistory::doorsSeenByCommandsAreRecorded()
{
    m_sim = std::make_unique<InProcessSim>();
    QVERIFY(m_sim->start(m_home->listenPort(),
                         {QStringLiteral("--first-address"), SimCoop,
                          QStringLiteral("--door-travel-ms"), QStringLiteral("300")}));
    const QString settings =
        m_home->writeSettings(QStringLiteral("cli.conf"), m_sim->port(), SimKey, "file");
    QVERIFY(!settings.isEmpty());
    QVERIFY(m_cli->storeCredentials(settings, Mac1));
    // Starts with the way the door is not in already, so that both commands really move it. A door
    // that is open gets close and then open, a closed one the other way round; either way both
    // states occur.
    const QString first = m_sim->pageValue(SimCoop, QStringLiteral("door")) == QLatin1String("open")
                              ? QStringLiteral("close")
                              : QStringLiteral("open");
    const QString then =
        first == QLatin1String("open") ? QStringLiteral("close") : QStringLiteral("open");
    for (const QString &way : {first, then}) {
        // --wait-state keeps each run going until the door has got there, so the run itself sees
        // the new state.
        m_runs.append(m_cli->run({QStringLiteral("--config"), settings, QStringLiteral("door"), way,
                                  SimCoop, QStringLiteral("--wait-state")}));
        QVERIFY2(m_runs.last().exitCode == 0, m_runs.last().shown());
    }

    const CliRun run = history({Mac1, QStringLiteral("--json")});
    QVERIFY2(run.exitCode == 0, run.shown());
    // A set, because a run may see the same state more than once; what counts is that both occur,
    // not how often.
    QSet<qint64> doors;
    for (const QJsonValue &event : eventsOf(run)) {
        if (event[QStringLiteral("kind")].toString() != QLatin1String("door"))
            continue;
        doors.insert(event[QStringLiteral("value")].toInteger());
        QCOMPARE(event[QStringLiteral("program")].toString(), QStringLiteral("roostwick-cli"));
    }
    QVERIFY2(doors.contains(DoorOpen) && doors.contains(DoorClosed), run.shown());
    const QJsonArray days = run.json().object().value(QStringLiteral("days")).toArray();
    QVERIFY(!days.isEmpty());
    // The days are listed oldest first, so the last one is today, where both moves have just been
    // made.
    const QJsonObject today = days.last().toObject();
    QVERIFY2(!today.value(QStringLiteral("openedAt")).isNull() &&
                 !today.value(QStringLiteral("closedAt")).isNull(),
             run.shown());
}

QTEST_GUILESS_MAIN(TestCliHistory)
#include "tst_cli_history.moc"
