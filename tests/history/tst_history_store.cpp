/*
 * Checks the history database through its public store, on real files in a temporary home for each
 * test. A test appends rows, which get their ids written back into the caller's list, and compares
 * what later reads return with that same list. A second, plain SQLite connection plays the other
 * programs: it builds files of earlier and newer formats, holds locks and counts what the store
 * does not show. The same executable also serves as the child process that writes in competition
 * with another copy of itself, which is why it has its own main. Tests that look at the raw file
 * close the store first, since recent rows may still be in the write-ahead log.
 */
#include "core/history/history_store.h"
#include "tests/support/file_situations.h"
#include "tests/support/temporary_home.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <sys/stat.h>

// Lets these types be columns of the data tables: addColumn and QFETCH work on registered
// metatypes.
Q_DECLARE_METATYPE(HistoryKind)
Q_DECLARE_METATYPE(HistoryLookup::By)
Q_DECLARE_METATYPE(HistoryQuery)
Q_DECLARE_METATYPE(HistoryStore::Status)

// What a failed comparison shows of a row.
char *toString(const HistoryEvent &event)
{
    // QCOMPARE finds this overload through the argument's type, so it stands at global scope
    // beside HistoryEvent and not in the unnamed namespace below. The array returned is released
    // by QtTest.
    return QTest::toString(QStringLiteral("#%1 at %2 (%3) mac '%4' name '%5' address '%6' kind %7 "
                                          "value %8 detail '%9' program '%10'")
                               .arg(event.id)
                               .arg(event.atMs)
                               .arg(event.utcOffsetSeconds)
                               .arg(event.mac, event.name, event.address)
                               .arg(int(event.kind))
                               .arg(event.value)
                               .arg(event.detail, event.program));
}

namespace {

// Tells whether a name still stands for the same file. lstat does not follow a link, and -1 stands
// for a path that cannot be examined.
qint64 inodeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? qint64(info.st_ino) : -1;
}

// A connection of its own beside the store's, as another program's would be.
class OtherConnection
{
public:
    // Creates the file when there is none, which is how writeEarlierFile and newerSchemaLeftAlone
    // build theirs from nothing.
    explicit OtherConnection(const QString &path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails, and it has to be closed
            // all the same. Closing a null one does nothing, so the destructor needs no check
            // either.
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~OtherConnection() { sqlite3_close(m_db); }
    // The object owns the raw handle; a copy would close it a second time.
    OtherConnection(const OtherConnection &) = delete;
    OtherConnection &operator=(const OtherConnection &) = delete;

    bool isOpen() const { return m_db != nullptr; }
    // Runs several statements separated by semicolons and stops at the first that fails, so true
    // means that all of them went through.
    bool execute(const char *sql)
    {
        return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // The first column of the first row, or -1 when the statement fails or yields no row. A check
    // that expects 0 can therefore not pass because of a broken query.
    qint64 integer(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        qint64 value = -1;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        // Needed on both paths: sqlite3_close refuses a connection that still has an open
        // statement. Finalizing null is harmless.
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3 *m_db = nullptr;
};

QByteArray randomBytes(qsizetype size)
{
    // One word more than the division gives, so the buffer is long enough for a size that is no
    // multiple of four: 10 bytes take 3 words, and the last 2 bytes are left out.
    QList<quint32> words(size / 4 + 1);
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.constData()), size);
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads the same as an empty one, so a test that relies on the
    // contents checks their size as well.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Name and address follow from the MAC: MacA gives "Coop 01" at 127.0.0.1. An empty MAC leaves
// both empty, as for a row about the program itself. Look-alike MACs with the same last two digits
// share a name, which controllersGoWithTheirRows counts on.
HistoryEvent row(const QString &mac, HistoryKind kind, qint64 atMs, std::int64_t value = 0,
                 const QString &detail = QString())
{
    HistoryEvent event;
    event.atMs = atMs;
    event.utcOffsetSeconds = 7200;
    event.mac = mac;
    event.name = mac.isEmpty() ? QString() : QStringLiteral("Coop ") + mac.right(2);
    event.address = mac.isEmpty() ? QString() : QStringLiteral("127.0.0.") + mac.right(1);
    event.kind = kind;
    event.value = value;
    event.detail = detail;
    event.program = QStringLiteral("roostwick");
    return event;
}

// Raises the limit far above what the tests that call it append, so that no row is cut off
// silently. A failed read comes back as an empty list.
QList<HistoryEvent> everything(HistoryStore &store)
{
    QList<HistoryEvent> rows;
    HistoryQuery all;
    all.limit = 1000000;
    if (store.events(all, &rows) != HistoryStore::Status::Ok)
        return {};
    return rows;
}

// Rows as reading returns them: by time, then by id.
QList<HistoryEvent> byTime(QList<HistoryEvent> rows)
{
    // The ids decide between rows of the same moment, so the list must have been through append
    // first; before that they do not tell rows apart.
    std::stable_sort(rows.begin(), rows.end(), [](const HistoryEvent &a, const HistoryEvent &b) {
        return a.atMs != b.atMs ? a.atMs < b.atMs : a.id < b.id;
    });
    return rows;
}

// Lower case here, while the tests that pass a vouched-for set to append use MacA.toUpper(). They
// depend on the store matching MACs whatever their case.
const QString MacA = QStringLiteral("aa:bb:cc:dd:ee:01");
const QString MacB = QStringLiteral("aa:bb:cc:dd:ee:02");
constexpr qint64 T = 1714557600000; // 2024-05-01 10:00 UTC

// The rows the reading cases look for, in the order they are appended (ids
// 1 to 8); the last one happened before most of the others.
QList<HistoryEvent> fixtureRows()
{
    // The data tables name these rows by index, and the id is the index plus one, so new rows
    // belong at the end. Indexes 4 and 5 share the moment T + 3000, which leaves their order to
    // the id; index 7 has the highest id and the earliest time.
    return {
        row(MacA, HistoryKind::Door, T, 1),
        row(MacA, HistoryKind::Door, T + 1000, 0),
        row(MacB, HistoryKind::Appeared, T + 1500),
        row(QString(), HistoryKind::ProgramStarted, T + 2000, 1, QStringLiteral("roostwick")),
        row(MacA, HistoryKind::Command, T + 3000, 0, QStringLiteral("door open")),
        row(MacB, HistoryKind::Door, T + 3000, 2),
        row(MacA, HistoryKind::Left, T + 5000),
        row(MacA, HistoryKind::Door, T - 500, 3),
    };
}

// The coop a burst of look-alikes must not hide: 36 rows as "Coop 1" at
// 127.0.0.2, before any of them was heard.
const QString RealMac = QStringLiteral("02-52-57-00-00-01");
const QString RealAddress = QStringLiteral("127.0.0.2");
const QString CoopName = QStringLiteral("Coop 1");
// Must not be less than HistoryStore::MaxControllers: listKeepsTheVouchedFor expects the real coop
// to be pushed off a list filled with controllers heard after it.
constexpr int LookAlikes = 1100;
// One row a second, so the real coop was last heard at T + 35000, the value the tests compute as
// (RealRows - 1) * 1000.
constexpr int RealRows = 36;

// Splits the number into two bytes: 1099 is 4 * 256 + 75 and gives 02-00-00-00-04-4B. The
// upper-case digits are part of the text that tests compare.
QString lookAlikeMac(int i)
{
    return QStringLiteral("02-00-00-00-%1-%2")
        .arg(i / 256, 2, 16, QLatin1Char('0'))
        .arg(i % 256, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// The real coop's rows, then a two-second burst from invented senders named
// like it, each from an address of its own; the first of them had the real
// coop's address before it, and has moved on.
QList<HistoryEvent> lookAlikeRows()
{
    QList<HistoryEvent> rows;
    // Had the real address a minute before the real coop's first row. Looking up that address must
    // find both, but just the real coop as the one that has it now.
    HistoryEvent earlier = row(lookAlikeMac(0), HistoryKind::Appeared, T - 60000, 1);
    earlier.name = CoopName;
    earlier.address = RealAddress;
    rows << earlier;
    for (int i = 0; i < RealRows; ++i) {
        HistoryEvent event = row(RealMac, HistoryKind::Door, T + i * 1000, i % 2);
        event.name = CoopName;
        event.address = RealAddress;
        rows << event;
    }
    for (int i = 0; i < LookAlikes; ++i) {
        // Spreads the senders over two seconds: the last, 1099, lands 1998 ms into the burst. As
        // 2000 / 1100 is more than one, no two share a millisecond, so "newest first" is a
        // definite order with 1099 in front.
        HistoryEvent event = row(lookAlikeMac(i), HistoryKind::Appeared,
                                 T + RealRows * 1000 + i * 2000 / LookAlikes, 1);
        event.name = CoopName;
        event.address = QStringLiteral("127.1.%1.%2").arg(i / 256).arg(i % 256);
        rows << event;
    }
    return rows;
}

QStringList macsOf(const QList<HistoryController> &controllers)
{
    QStringList macs;
    for (const HistoryController &controller : controllers)
        macs << controller.mac;
    return macs;
}

// A child process of this test that appends rows as another program would.
int appendingChild()
{
    const QString path = qEnvironmentVariable("ROOSTWICK_TEST_DATABASE");
    const QString tag = qEnvironmentVariable("ROOSTWICK_TEST_TAG");
    const int count = qEnvironmentVariableIntValue("ROOSTWICK_TEST_ROWS");
    // The two writers take the file in turns thousands of times, and SQLite's
    // busy handler does not queue them: on a loaded machine one can wait
    // longer than the program's few seconds while the other keeps winning.
    // What is checked here is that every row of both lands, so each waits
    // as long as the test may take.
    HistoryStore store(60000);
    if (store.open(path) != HistoryStore::Status::Ok) {
        // The parent reads this stream: it prints it when the exit code is not 0 and demands that
        // it be empty otherwise.
        std::fprintf(stderr, "open: %s\n", qPrintable(store.problem()));
        return 1;
    }
    int written = 0;
    // Batches of 1, 2, 3, 1, 2, 3 and so on, so that transactions of different lengths meet. The
    // inner loop cuts the last one short: with 2000 rows, 1998 are written after 333 rounds, then
    // one, then one of the two that were due.
    for (int batchSize = 1; written < count; batchSize = batchSize % 3 + 1) {
        QList<HistoryEvent> batch;
        for (int i = 0; i < batchSize && written + i < count; ++i)
            batch.append(row(QString(), HistoryKind::Command, T + written + i, written + i, tag));
        if (store.append(batch) != HistoryStore::Status::Ok) {
            std::fprintf(stderr, "append: %s\n", qPrintable(store.problem()));
            return 2;
        }
        // Advanced after a successful append, so the values run from 0 to count - 1 without a gap;
        // the parent checks exactly that.
        written += int(batch.size());
    }
    return 0;
}

// A file as a program of an earlier history format left it: `version` 1
// (before the vouched-for rows were told apart) or 2 (with the two covering
// indexes its lookups ran on), holding `rows` with ids from 1.
bool writeEarlierFile(const QString &path, int version, QList<HistoryEvent> *rows)
{
    OtherConnection earlier(path);
    // auto_vacuum comes first because SQLite takes it up just while the database has no tables.
    // The format number is set last, when the tables are there.
    if (!earlier.execute("PRAGMA auto_vacuum=INCREMENTAL; PRAGMA journal_mode=WAL;"
                         "CREATE TABLE events(id INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL,"
                         " utc_offset INTEGER NOT NULL, mac TEXT NOT NULL, name TEXT NOT NULL,"
                         " address TEXT NOT NULL, kind INTEGER NOT NULL, value INTEGER NOT NULL,"
                         " detail TEXT NOT NULL, program TEXT NOT NULL);"
                         "CREATE INDEX events_by_mac ON events(mac, at_ms);"
                         "CREATE INDEX events_by_time ON events(at_ms);"
                         "CREATE TABLE runs(id INTEGER PRIMARY KEY, program TEXT NOT NULL,"
                         " started_ms INTEGER NOT NULL, alive_ms INTEGER NOT NULL,"
                         " stopped_ms INTEGER NOT NULL DEFAULT 0);"
                         "PRAGMA user_version=1"))
        return false;
    // Built on top of version 1, so the file has what both formats had and ends with format number
    // 2.
    if (version >= 2 &&
        !earlier.execute("ALTER TABLE events ADD COLUMN vouched INTEGER NOT NULL DEFAULT 0;"
                         "UPDATE events SET vouched = 1 WHERE mac = '';"
                         "CREATE INDEX events_unvouched ON events(at_ms) WHERE vouched = 0;"
                         "CREATE INDEX events_by_name ON events(name, mac, at_ms);"
                         "CREATE INDEX events_by_address ON events(address, mac, at_ms);"
                         "PRAGMA user_version=2"))
        return false;
    QByteArray inserts = "BEGIN;";
    for (qsizetype i = 0; i < rows->size(); ++i) {
        // Writes the ids into the caller's list, as append would, so that the rows can be compared
        // with what the store reads later.
        HistoryEvent &e = (*rows)[i];
        e.id = i + 1;
        // The texts are pasted into the statement as they are, so the rows given must not contain
        // a quote.
        inserts += QStringLiteral("INSERT INTO events(id, at_ms, utc_offset, mac, name, address,"
                                  " kind, value, detail, program) VALUES(%1, %2, 7200, '%3',"
                                  " '%4', '%5', %6, %7, '%8', 'roostwick');")
                       .arg(e.id)
                       .arg(e.atMs)
                       .arg(e.mac, e.name, e.address)
                       .arg(int(e.kind))
                       .arg(e.value)
                       .arg(e.detail)
                       .toUtf8();
    }
    // One transaction for all the rows, as a commit for each of more than a thousand would be
    // slow. The connection closes on return, and as the last one on the file it moves the log into
    // it.
    return earlier.execute(inserts + "COMMIT;");
}

// The pages the b-trees `names` take, with dbstat.
qint64 pagesOf(OtherConnection &file, const QStringList &names)
{
    // dbstat is an optional part of SQLite. Without it the count is -1, which
    // controllersTakeLittleRoom catches by asking for more than 0.
    const QByteArray sql = "SELECT count(*) FROM dbstat WHERE name IN ('" +
                           names.join(QStringLiteral("', '")).toUtf8() + "')";
    return file.integer(sql.constData());
}
} // namespace

// The store under test is a local of each test, so its destructor closes the file before cleanup
// removes the home, also when a check ends the test early.
class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readsBackWhatWasAsked_data();
    void readsBackWhatWasAsked();
    void lastBefore_data();
    void lastBefore();
    void stateBeforeHoldsTheJudgements();
    void keepsTextsBounded_data();
    void keepsTextsBounded();
    void runsAndControllers();
    void lookUpAfterLookAlikes_data();
    void lookUpAfterLookAlikes();
    void listKeepsTheVouchedFor();
    void earlierFilesGainTheControllers_data();
    void earlierFilesGainTheControllers();
    void controllersGoWithTheirRows_data();
    void controllersGoWithTheirRows();
    void controllersTakeLittleRoom();

    void newFilesAreOwnerOnly();
    void placesAtThePath_data();
    void placesAtThePath();
    void staleLogOfARemovedFileIsNotRead();
    void newerSchemaLeftAlone_data();
    void newerSchemaLeftAlone();

    void retentionRemovesOldRowsInSteps_data();
    void retentionRemovesOldRowsInSteps();
    void sizeBoundRemovesTheOldestAndSaysSo();
    void sizeBoundTakesNobodysRowsFirst_data();
    void sizeBoundTakesNobodysRowsFirst();

    void corruptFileMovedAside_data();
    void corruptFileMovedAside();
    void busyFileIsNotMoved();
    void followsAFileMovedAsideByAnother();
    void twoProcessesWriteAtOnce();

private:
    std::unique_ptr<TemporaryHome> m_home;
    QString m_path;
};

void TestHistoryStore::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    // Just a name at this point: the tests decide whether a file, a link or nothing at all is
    // there when the store opens it.
    m_path = historyDatabasePath(m_home->path());
}

// QtTest calls this after a failed test too, so no folder outlives its test.
void TestHistoryStore::cleanup()
{
    m_home.reset();
}

void TestHistoryStore::readsBackWhatWasAsked_data()
{
    QTest::addColumn<HistoryQuery>("query");
    QTest::addColumn<QList<int>>("expected"); // indexes into fixtureRows()

    // 0 as `from` or `to` leaves that end open, and 0 as `afterId` takes every id. The default
    // limit is far above the eight rows, so it plays no part unless a case sets it.
    const auto query = [](const QString &mac, QList<HistoryKind> kinds, qint64 from, qint64 to,
                          qint64 afterId = 0, int limit = 100000) {
        HistoryQuery q;
        q.mac = mac;
        q.kinds = kinds;
        q.fromMs = from;
        q.toMs = to;
        q.afterId = afterId;
        q.limit = limit;
        return q;
    };
    // Oldest first by time; rows at the same moment by id.
    QTest::newRow("everything") << query({}, {}, 0, 0) << QList<int>{7, 0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("one controller") << query(MacA, {}, 0, 0) << QList<int>{7, 0, 1, 4, 6};
    QTest::newRow("one kind") << query({}, {HistoryKind::Door}, 0, 0) << QList<int>{7, 0, 1, 5};
    QTest::newRow("controller and kinds")
        << query(MacA, {HistoryKind::Door, HistoryKind::Left}, 0, 0) << QList<int>{7, 0, 1, 6};
    // The row at T + 1000 is in and the two at T + 3000 are out, so periods that follow one
    // another share no row.
    QTest::newRow("period, end excluded")
        << query({}, {}, T + 1000, T + 3000) << QList<int>{1, 2, 3};
    QTest::newRow("period without end") << query({}, {}, T + 3000, 0) << QList<int>{4, 5, 6};
    // Ids 6, 7 and 8 are new, and id 8 comes first because it happened at T - 500. A reader that
    // follows by id has to expect rows older than those it already has.
    QTest::newRow("new since id 5") << query({}, {}, 0, 0, 5) << QList<int>{7, 5, 6};
    // The limit is applied after ordering by time; by id the three would have been 0, 1 and 2.
    QTest::newRow("limit keeps the oldest") << query({}, {}, 0, 0, 0, 3) << QList<int>{7, 0, 1};
    // Index 7 is before the period, index 0 has id 1 and is not after it, and index 6 is too late
    // and of another kind. That leaves the door at T + 1000 and the command at T + 3000.
    QTest::newRow("everything together")
        << query(MacA, {HistoryKind::Door, HistoryKind::Command}, T, T + 4000, 1, 2)
        << QList<int>{1, 4};
    QTest::newRow("unknown controller")
        << query(QStringLiteral("00:00:00:00:00:00"), {}, 0, 0) << QList<int>{};
    QTest::newRow("a kind nobody recorded")
        << query({}, {HistoryKind::Firmware}, 0, 0) << QList<int>{};
}

void TestHistoryStore::readsBackWhatWasAsked()
{
    QFETCH(HistoryQuery, query);
    QFETCH(QList<int>, expected);

    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    QList<HistoryEvent> rows = fixtureRows();
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
    // The ids come back into the caller's list; the comparison below includes them.
    for (int i = 0; i < rows.size(); ++i)
        QCOMPARE(rows.at(i).id, qint64(i + 1));

    QList<HistoryEvent> found;
    QCOMPARE(store.events(query, &found), HistoryStore::Status::Ok);
    QList<HistoryEvent> wanted;
    for (int index : expected)
        wanted.append(rows.at(index));
    QCOMPARE(found, wanted);
}

void TestHistoryStore::lastBefore_data()
{
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QList<HistoryKind>>("kinds");
    QTest::addColumn<qint64>("beforeMs");
    QTest::addColumn<int>("expected"); // index into fixtureRows(), -1: none

    QTest::newRow("door state at a moment")
        << MacA << QList<HistoryKind>{HistoryKind::Door} << T + 3000 << 1;
    // The row at T + 1000 itself does not count, so the one at T is the answer.
    QTest::newRow("before is strict")
        << MacA << QList<HistoryKind>{HistoryKind::Door} << T + 1000 << 0;
    // Index 7 was added last, but it is the one door row before T: the time decides and not the
    // id.
    QTest::newRow("added later, happened earlier")
        << MacA << QList<HistoryKind>{HistoryKind::Door} << T << 7;
    QTest::newRow("nothing before")
        << MacA << QList<HistoryKind>{HistoryKind::Door} << T - 500 << -1;
    QTest::newRow("any kind") << MacA << QList<HistoryKind>{} << T + 10000 << 6;
    // MacB's door row comes later, at T + 3000. What lies before the moment is its appearance, of
    // another kind, and door rows of MacA.
    QTest::newRow("other controller not taken")
        << MacB << QList<HistoryKind>{HistoryKind::Door} << T + 2000 << -1;
}

void TestHistoryStore::lastBefore()
{
    QFETCH(QString, mac);
    QFETCH(QList<HistoryKind>, kinds);
    QFETCH(qint64, beforeMs);
    QFETCH(int, expected);

    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    QList<HistoryEvent> rows = fixtureRows();
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);

    // Starts out filled, so the cases without an answer show that the call clears it and does not
    // just leave it alone.
    std::optional<HistoryEvent> found = HistoryEvent();
    QCOMPARE(store.lastBefore(mac, kinds, beforeMs, &found), HistoryStore::Status::Ok);
    if (expected < 0)
        QVERIFY(!found.has_value());
    else
        QCOMPARE(found, std::optional<HistoryEvent>(rows.at(expected)));
}

// The judgements of the night watch that held as a period began are part
// of its state: of each kind the last start without its end, however long
// ago, and those of that controller only.
void TestHistoryStore::stateBeforeHoldsTheJudgements()
{
    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    // The value says which judgement a start and an end belong to. Number 6 began a day earlier
    // and has no end, 0 ended before the moment asked for, and 4 ended after it, at T + 6000. At T
    // + 5000, then, 4 and 6 hold.
    QList<HistoryEvent> rows = {
        row(MacA, HistoryKind::Problem, T - 86400000, 6, QStringLiteral("not heard")),
        row(MacA, HistoryKind::Problem, T, 0, QStringLiteral("open late")),
        row(MacA, HistoryKind::ProblemEnded, T + 1000, 0, QStringLiteral("closed")),
        row(MacA, HistoryKind::Door, T + 1500, 0),
        row(MacB, HistoryKind::Problem, T + 2000, 3, QStringLiteral("stuck")),
        row(MacA, HistoryKind::Problem, T + 3000, 4, QStringLiteral("restarted")),
        row(MacA, HistoryKind::ProblemEnded, T + 6000, 4, QStringLiteral("said")),
    };
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);

    QList<HistoryEvent> state;
    QCOMPARE(store.stateBefore(MacA, T + 5000, &state), HistoryStore::Status::Ok);
    QList<HistoryEvent> holding;
    // The state holds more than judgements, so the door row is set aside here and looked for on
    // its own at the end.
    for (const HistoryEvent &event : std::as_const(state)) {
        if (event.kind != HistoryKind::Door)
            holding.append(event);
    }
    // Sorted by value, which puts 4 before 6, so the comparison does not depend on the order the
    // store returns them in.
    std::sort(holding.begin(), holding.end(),
              [](const HistoryEvent &a, const HistoryEvent &b) { return a.value < b.value; });
    QCOMPARE(holding, (QList<HistoryEvent>{rows[5], rows[0]}));
    QVERIFY(state.contains(rows[3]));
}

void TestHistoryStore::keepsTextsBounded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("storedDetail");

    // Has to come back letter for letter. If the text were made part of the statement, the quote
    // would end the value and the rest would run as SQL.
    const QString quoteAndCommand = QStringLiteral("x'); DROP TABLE events; --");
    QTest::newRow("text that looks like a command")
        << quoteAndCommand << quoteAndCommand << quoteAndCommand << quoteAndCommand;
    QTest::newRow("80 bytes of two-byte characters")
        << QString(40, QChar(0xe9)) << QString() << QString(40, QChar(0xe9)) << QString();
    // U+00E9 takes two bytes in UTF-8, so 40 of the 100 characters fill the 80 bytes.
    QTest::newRow("longer name: cut at 80 bytes")
        << QString(100, QChar(0xe9)) << QString() << QString(40, QChar(0xe9)) << QString();
    // U+20AC takes three bytes: the "a" and 26 of them make 79, and a 27th would end at byte 82.
    // The cut goes back to 79 instead of keeping one stray byte.
    QTest::newRow("never half a character")
        << QStringLiteral("a") + QString(40, QChar(0x20ac)) << QString()
        << QStringLiteral("a") + QString(26, QChar(0x20ac)) << QString();
    QTest::newRow("detail cut at 200 characters") << QString() << QString(300, QLatin1Char('d'))
                                                  << QString() << QString(200, QLatin1Char('d'));
    const QString hen = QString::fromUtf8("\xf0\x9f\x90\x94"); // outside the BMP: two units
    // Here the bound counts UTF-16 units. 199 letters and the pair make 201, and cutting at 200
    // would leave half a pair, so the whole character goes and 199 remain.
    QTest::newRow("detail never cuts a pair") << QString() << QString(199, QLatin1Char('d')) + hen
                                              << QString() << QString(199, QLatin1Char('d'));
}

void TestHistoryStore::keepsTextsBounded()
{
    QFETCH(QString, name);
    QFETCH(QString, detail);
    QFETCH(QString, storedName);
    QFETCH(QString, storedDetail);

    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    HistoryEvent event = row(MacA, HistoryKind::Firmware, T, 0, detail);
    event.name = name;
    // The same text as the address: it is held to the same 80 bytes as the name.
    event.address = name;
    QList<HistoryEvent> rows{event};
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);

    const QList<HistoryEvent> stored = everything(store);
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().name, storedName);
    QCOMPARE(stored.first().address, storedName);
    QCOMPARE(stored.first().detail, storedDetail);
    QCOMPARE(stored.first().mac, MacA);
}

void TestHistoryStore::runsAndControllers()
{
    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);

    // A stopped run, a killed one (never stopped, last known alive), one
    // still going.
    qint64 stopped = 0, killed = 0, running = 0;
    QCOMPARE(store.startRun(QStringLiteral("roostwick"), T, &stopped), HistoryStore::Status::Ok);
    QCOMPARE(store.markAlive(stopped, T + 60000), HistoryStore::Status::Ok);
    // Stopping also moves the last moment alive: it was marked at T + 60000, and the run is
    // expected back with T + 90000 for both.
    QCOMPARE(store.stopRun(stopped, T + 90000), HistoryStore::Status::Ok);
    QCOMPARE(store.startRun(QStringLiteral("roostwick-bridge"), T + 100000, &killed),
             HistoryStore::Status::Ok);
    QCOMPARE(store.markAlive(killed, T + 160000), HistoryStore::Status::Ok);
    // An older moment never moves it back.
    QCOMPARE(store.markAlive(killed, T + 120000), HistoryStore::Status::Ok);
    QCOMPARE(store.startRun(QStringLiteral("roostwick"), T + 500000, &running),
             HistoryStore::Status::Ok);

    const HistoryRun first{stopped, QStringLiteral("roostwick"), T, T + 90000, T + 90000};
    const HistoryRun second{killed, QStringLiteral("roostwick-bridge"), T + 100000, T + 160000, 0};
    // A run counts as alive from the moment it starts, before the first markAlive.
    const HistoryRun third{running, QStringLiteral("roostwick"), T + 500000, T + 500000, 0};
    QList<HistoryRun> runs;
    QCOMPARE(store.runs(0, 0, &runs), HistoryStore::Status::Ok);
    QCOMPARE(runs, (QList<HistoryRun>{first, second, third}));
    // The first run ended at T + 90000 and the third starts at T + 500000. The killed one, T +
    // 100000 to T + 160000, reaches past the end of the period and still counts.
    QCOMPARE(store.runs(T + 95000, T + 150000, &runs), HistoryStore::Status::Ok);
    QCOMPARE(runs, QList<HistoryRun>{second});
    // The killed run was never stopped, but its last moment alive, T + 160000, ends it; otherwise
    // it would seem to go on through this period.
    QCOMPARE(store.runs(T + 170000, T + 400000, &runs), HistoryStore::Status::Ok);
    QCOMPARE(runs, QList<HistoryRun>{});

    // A controller renamed and moved: its names and addresses the latest
    // first; the program's own rows name no controller.
    QList<HistoryEvent> rows = fixtureRows();
    HistoryEvent renamed = row(MacA, HistoryKind::Door, T + 9000, 1);
    renamed.name = QStringLiteral("Henhouse");
    renamed.address = QStringLiteral("127.0.0.9");
    rows.append(renamed);
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
    QList<HistoryController> controllers;
    QCOMPARE(store.controllers(&controllers), HistoryStore::Status::Ok);
    // Two, although the rows also include one without a MAC. The list is ordered by when each was
    // last heard, so MacA at T + 9000 stands before MacB at T + 3000.
    QCOMPARE(controllers.size(), 2);
    QCOMPARE(controllers.at(0).mac, MacA);
    QCOMPARE(controllers.at(0).lastSeenMs, T + 9000);
    QCOMPARE(controllers.at(0).names,
             (QStringList{QStringLiteral("Henhouse"), QStringLiteral("Coop 01")}));
    QCOMPARE(controllers.at(0).addresses,
             (QStringList{QStringLiteral("127.0.0.9"), QStringLiteral("127.0.0.1")}));
    QCOMPARE(controllers.at(1).mac, MacB);
    QCOMPARE(controllers.at(1).lastSeenMs, T + 3000);
    QCOMPARE(controllers.at(1).names, QStringList{QStringLiteral("Coop 02")});
}

void TestHistoryStore::lookUpAfterLookAlikes_data()
{
    QTest::addColumn<HistoryLookup::By>("by");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("vouched");
    // The MACs listed (the first few of the others when there are many),
    // how many answer in all, and by address whose latest address it is.
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<int>("total");
    QTest::addColumn<QStringList>("holders");

    const QStringList none;
    const QStringList real{RealMac};
    // The last eight of the burst, 1099 down to 1092: as many as the limit that
    // lookUpAfterLookAlikes sets, so the two have to change together.
    QStringList newestOthers;
    for (int i = LookAlikes - 1; newestOthers.size() < 8; --i)
        newestOthers << lookAlikeMac(i);

    QTest::newRow("MAC") << HistoryLookup::By::Mac << RealMac << none << real << 1 << none;
    QTest::newRow("a look-alike's MAC") << HistoryLookup::By::Mac << lookAlikeMac(7) << none
                                        << QStringList{lookAlikeMac(7)} << 1 << none;
    QTest::newRow("unknown MAC") << HistoryLookup::By::Mac << QStringLiteral("02-52-57-00-00-09")
                                 << none << none << 0 << none;
    // Both had the address, but lookAlikeMac(0) was last heard elsewhere, so the real coop is the
    // one holder. It also leads the list although the other was heard later: under this address
    // that one was last heard at T - 60000.
    QTest::newRow("address: the one that has it now")
        << HistoryLookup::By::Address << RealAddress << none
        << QStringList{RealMac, lookAlikeMac(0)} << 2 << real;
    // 4 * 256 + 75 is 1099, the last of the burst, and it has not moved since, so it is also the
    // holder.
    QTest::newRow("address only a look-alike had")
        << HistoryLookup::By::Address << QStringLiteral("127.1.4.75") << none
        << QStringList{lookAlikeMac(4 * 256 + 75)} << 1 << QStringList{lookAlikeMac(1099)};
    // The limit of 8 bounds the others alone, so nine are listed. The total still counts everyone
    // who had the name: 1100 look-alikes and the real coop.
    QTest::newRow("name shared by the burst, vouched for first")
        << HistoryLookup::By::Name << CoopName << real << real + newestOthers << LookAlikes + 1
        << none;
    QTest::newRow("name shared by the burst, nobody vouched for")
        << HistoryLookup::By::Name << CoopName << none << newestOthers << LookAlikes + 1 << none;
    // Being vouched for adds nobody to an answer: the MAC is neither listed nor counted, because
    // no row links it to the name.
    QTest::newRow("vouched for but never had the name")
        << HistoryLookup::By::Name << CoopName << QStringList{QStringLiteral("02-52-57-00-00-09")}
        << newestOthers << LookAlikes + 1 << none;
    QTest::newRow("unknown name") << HistoryLookup::By::Name << QStringLiteral("Barn") << real
                                  << none << 0 << none;
}

void TestHistoryStore::lookUpAfterLookAlikes()
{
    QFETCH(HistoryLookup::By, by);
    QFETCH(QString, text);
    QFETCH(QStringList, vouched);
    QFETCH(QStringList, listed);
    QFETCH(int, total);
    QFETCH(QStringList, holders);

    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    QList<HistoryEvent> rows = lookAlikeRows();
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);

    HistoryLookup lookup;
    lookup.by = by;
    lookup.text = text;
    lookup.first = vouched;
    lookup.limit = 8;
    HistoryMatches matches;
    QCOMPARE(store.lookUp(lookup, &matches), HistoryStore::Status::Ok);
    QCOMPARE(macsOf(matches.controllers), listed);
    QCOMPARE(matches.total, qint64(total));
    QCOMPARE(macsOf(matches.holders), holders);
    // value(0) gives an empty text for an empty list, so the cases without a match pass by here.
    if (listed.value(0) == RealMac) {
        const HistoryController &found = matches.controllers.constFirst();
        QCOMPARE(found.lastSeenMs, T + (RealRows - 1) * 1000);
        QCOMPARE(found.names, QStringList{CoopName});
        QCOMPARE(found.addresses, QStringList{RealAddress});
    }
}

void TestHistoryStore::listKeepsTheVouchedFor()
{
    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    QList<HistoryEvent> rows = lookAlikeRows();
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);

    // More were heard after it than the list holds.
    QList<HistoryController> controllers;
    QCOMPARE(store.controllers(&controllers), HistoryStore::Status::Ok);
    // 1101 controllers are in the rows. The list stops at its bound, and the real coop, last heard
    // before the whole burst, falls outside it.
    QCOMPARE(controllers.size(), HistoryStore::MaxControllers);
    QVERIFY(!macsOf(controllers).contains(RealMac));

    // Vouched for, it heads the list, the others bounded as before; a MAC
    // vouched for that the history never heard is not listed.
    QCOMPARE(store.controllers(&controllers, {QStringLiteral("02-52-57-00-00-09"), RealMac}),
             HistoryStore::Status::Ok);
    // One more than the bound, not two: of the two MACs vouched for, one has no rows.
    QCOMPARE(controllers.size(), HistoryStore::MaxControllers + 1);
    QCOMPARE(controllers.constFirst().mac, RealMac);
    QCOMPARE(controllers.constFirst().lastSeenMs, T + (RealRows - 1) * 1000);
    QCOMPARE(controllers.constFirst().names, QStringList{CoopName});
    QCOMPARE(controllers.at(1).mac, lookAlikeMac(LookAlikes - 1));

    // The number bounds those nobody vouched for, so 3 gives four entries.
    QCOMPARE(store.controllers(&controllers, {RealMac}, 3), HistoryStore::Status::Ok);
    QCOMPARE(macsOf(controllers),
             (QStringList{RealMac, lookAlikeMac(LookAlikes - 1), lookAlikeMac(LookAlikes - 2),
                          lookAlikeMac(LookAlikes - 3)}));
}

void TestHistoryStore::earlierFilesGainTheControllers_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("before the vouched-for rows") << 1;
    QTest::newRow("with the covering indexes") << 2;
}

void TestHistoryStore::earlierFilesGainTheControllers()
{
    QFETCH(int, version);
    QList<HistoryEvent> rows = lookAlikeRows();
    // Also sets the ids in `rows`. The file has events but no table of controllers, so the answers
    // below depend on what opening it fills in.
    QVERIFY(writeEarlierFile(m_path, version, &rows));

    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    HistoryLookup lookup;
    lookup.by = HistoryLookup::By::Address;
    lookup.text = RealAddress;
    HistoryMatches matches;
    QCOMPARE(store.lookUp(lookup, &matches), HistoryStore::Status::Ok);
    QCOMPARE(macsOf(matches.controllers), (QStringList{RealMac, lookAlikeMac(0)}));
    QCOMPARE(macsOf(matches.holders), QStringList{RealMac});
    // The same lookup object is used again, so each field that differs has to be set; `first`
    // stays filled until it is cleared further down.
    lookup.by = HistoryLookup::By::Name;
    lookup.text = CoopName;
    lookup.first = {RealMac};
    QCOMPARE(store.lookUp(lookup, &matches), HistoryStore::Status::Ok);
    QCOMPARE(matches.total, qint64(LookAlikes + 1));
    QCOMPARE(matches.controllers.constFirst().mac, RealMac);
    QCOMPARE(matches.controllers.constFirst().lastSeenMs, T + (RealRows - 1) * 1000);
    QList<HistoryController> controllers;
    QCOMPARE(store.controllers(&controllers, {RealMac}, 1), HistoryStore::Status::Ok);
    QCOMPARE(macsOf(controllers), (QStringList{RealMac, lookAlikeMac(LookAlikes - 1)}));
    QCOMPARE(controllers.constFirst().addresses, QStringList{RealAddress});

    // Rows written after the migration join the table as well.
    HistoryEvent moved = row(RealMac, HistoryKind::Door, T + 90000, 1);
    // The real coop moves to 127.0.0.3. It still answers for its old address, now with both
    // addresses and the new one first, but nobody holds the old one any more, so the list of
    // holders is empty.
    moved.name = CoopName;
    moved.address = QStringLiteral("127.0.0.3");
    QList<HistoryEvent> later{moved};
    QCOMPARE(store.append(later), HistoryStore::Status::Ok);
    lookup.by = HistoryLookup::By::Address;
    lookup.text = RealAddress;
    lookup.first.clear();
    QCOMPARE(store.lookUp(lookup, &matches), HistoryStore::Status::Ok);
    QCOMPARE(macsOf(matches.controllers), (QStringList{RealMac, lookAlikeMac(0)}));
    QCOMPARE(matches.controllers.constFirst().addresses,
             (QStringList{QStringLiteral("127.0.0.3"), RealAddress}));
    QCOMPARE(macsOf(matches.holders), QStringList{});
    store.close();

    // The events stay as they were; the indexes the table replaces are gone.
    OtherConnection check(m_path);
    QCOMPARE(check.integer("PRAGMA user_version"), qint64(HistoryStore::SchemaVersion));
    QCOMPARE(check.integer("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN"
                           " ('events_by_name', 'events_by_address')"),
             0);
    QCOMPARE(check.integer("SELECT count(*) FROM events"), qint64(rows.size() + 1));
    // One row for each combination of MAC, name and address: 1100 look-alikes at their own
    // addresses, lookAlikeMac(0) at the real one as well, and the real coop at two.
    QCOMPARE(check.integer("SELECT count(*) FROM controllers"), qint64(LookAlikes + 3));
}

void TestHistoryStore::controllersGoWithTheirRows_data()
{
    // Which bound removes the old rows: their age, or the file's size.
    QTest::addColumn<bool>("bySize");
    QTest::newRow("rows older than keepDays") << false;
    QTest::newRow("the size bound") << true;
}

void TestHistoryStore::controllersGoWithTheirRows()
{
    QFETCH(bool, bySize);
    constexpr qint64 Day = 24 * 60 * 60 * 1000;
    const qint64 now = T + 100 * Day;
    const qint64 old = now - 40 * Day;

    // Invented senders heard long ago, and MacA, renamed and moved since:
    // under its old name and address it is only in the old rows.
    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    QList<HistoryEvent> rows;
    // 40 days old and with long details, so that either bound, 30 days or one megabyte, has
    // something to remove.
    for (int i = 0; i < 3000; ++i)
        rows.append(row(lookAlikeMac(i), HistoryKind::Door, old + i, i % 2,
                        QString(200, QLatin1Char('x'))));
    // The oldest row of all, and the one that links MacA to its old name and address.
    rows.append(row(MacA, HistoryKind::Door, old - 1, 1));
    for (int i = 0; i < 3; ++i) {
        HistoryEvent renamed = row(MacA, HistoryKind::Door, now - Day + i * 1000, i % 2);
        renamed.name = QStringLiteral("Henhouse");
        renamed.address = QStringLiteral("127.0.0.9");
        rows.append(renamed);
    }
    QCOMPARE(store.append(rows, VouchedMacs{MacA.toUpper()}), HistoryStore::Status::Ok);
    {
        OtherConnection check(m_path);
        // 3000 senders with one name and address each, and MacA with two.
        QCOMPARE(check.integer("SELECT count(*) FROM controllers"), 3000 + 2);
    }

    // Starts at -1 just to enter the loop; a step that removes nothing ends it. The check on the
    // steps turns a trim that makes no headway into a failure instead of a hang.
    for (int removed = -1, steps = 0; removed != 0; ++steps) {
        QVERIFY2(steps < 100, "the steps never end");
        // 0 switches a bound off, so each case tests one of them: 30 days and no size, or one
        // megabyte and no age.
        QCOMPARE(store.trim(now, bySize ? 0 : 30, bySize ? 1 : 0, 500, &removed),
                 HistoryStore::Status::Ok);
    }
    QList<HistoryController> controllers;
    QCOMPARE(store.controllers(&controllers, {MacA}), HistoryStore::Status::Ok);
    QCOMPARE(controllers.constFirst().mac, MacA);
    QCOMPARE(controllers.constFirst().lastSeenMs, now - Day + 2000);
    HistoryLookup lookup;
    lookup.by = HistoryLookup::By::Name;
    lookup.text = QStringLiteral("Coop 01");
    HistoryMatches matches;
    if (bySize) {
        // MacA's rows are kept while nobody's remain: the table lost only
        // the senders whose rows all went.
        OtherConnection check(m_path);
        // Rows without a MAC belong to no controller and are left out of the count.
        const qint64 heard =
            check.integer("SELECT count(DISTINCT mac) FROM events WHERE mac != ''");
        QVERIFY(heard > 1 && heard < 3000);
        // MacA is one of the MACs heard but has two rows in the table, hence one more.
        QCOMPARE(check.integer("SELECT count(*) FROM controllers"), heard + 1);
        lookup.first = {MacA};
        QCOMPARE(store.lookUp(lookup, &matches), HistoryStore::Status::Ok);
        QCOMPARE(matches.controllers.constFirst().mac, MacA);
        QCOMPARE(matches.total, check.integer("SELECT count(DISTINCT mac) FROM events"
                                              " WHERE name = 'Coop 01'"));
        // The checks below are for the age bound, which takes MacA's old row too; under the size
        // bound that row is still there.
        return;
    }
    QCOMPARE(macsOf(controllers), QStringList{MacA});
    QCOMPARE(controllers.constFirst().names, QStringList{QStringLiteral("Henhouse")});
    QCOMPARE(controllers.constFirst().addresses, QStringList{QStringLiteral("127.0.0.9")});
    // The name "Coop 01" went with the last row that carried it, both for MacA and for the senders
    // whose MACs end in 01.
    QCOMPARE(store.lookUp(lookup, &matches), HistoryStore::Status::Ok);
    QCOMPARE(matches.total, 0);
    lookup.by = HistoryLookup::By::Mac;
    lookup.text = lookAlikeMac(5);
    QCOMPARE(store.lookUp(lookup, &matches), HistoryStore::Status::Ok);
    QCOMPARE(matches.total, 0);
    OtherConnection check(m_path);
    // What is left is MacA under its new name and address.
    QCOMPARE(check.integer("SELECT count(*) FROM controllers"), 1);
}

void TestHistoryStore::controllersTakeLittleRoom()
{
    // A flood of 4,000 MACs, each heard ten times under its name and
    // address, as discovery replies come.
    constexpr int Macs = 4000;
    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    QList<HistoryEvent> rows;
    // 40,000 events but 4,000 combinations of MAC, name and address: the table should grow with
    // the second number and not with the first.
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < Macs; ++i) {
            HistoryEvent event =
                row(lookAlikeMac(i), HistoryKind::Door, T + round * 60000 + i, (i + round) % 2);
            event.name = CoopName;
            event.address = QStringLiteral("127.1.%1.%2").arg(i / 256).arg(i % 256);
            rows.append(event);
        }
    }
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
    store.close();

    OtherConnection file(m_path);
    const qint64 events =
        pagesOf(file, {QStringLiteral("events"), QStringLiteral("events_by_mac"),
                       QStringLiteral("events_by_time"), QStringLiteral("events_unvouched")});
    const qint64 table =
        pagesOf(file, {QStringLiteral("controllers"), QStringLiteral("controllers_by_name"),
                       QStringLiteral("controllers_by_address")});
    qInfo("%d MACs, %lld rows: the controllers take %lld pages beside the events' %lld (%.1f%%)",
          Macs, qint64(rows.size()), table, events, 100.0 * double(table) / double(events));
    // Also fails when the pages could not be counted at all, as pagesOf then gives -1.
    QVERIFY(events > 0);
    // The table and its indexes must take less than a fifth of what the events and theirs take;
    // multiplying avoids rounding down a quotient.
    QVERIFY2(table * 5 < events, qPrintable(QString::number(table)));
}

void TestHistoryStore::newFilesAreOwnerOnly()
{
    // Whatever the umask would let through.
    const mode_t oldMask = ::umask(0);
    HistoryStore store;
    const HistoryStore::Status opened = store.open(m_path);
    QList<HistoryEvent> rows = fixtureRows();
    const HistoryStore::Status appended = store.append(rows);
    ::umask(oldMask);
    QCOMPARE(opened, HistoryStore::Status::Ok);
    QCOMPARE(appended, HistoryStore::Status::Ok);

    QCOMPARE(permissionsOf(m_path), 0600);
    // Checked while the store is open, since SQLite deletes the log and its index when the last
    // connection closes.
    QCOMPARE(permissionsOf(m_path + QStringLiteral("-wal")), 0600);
    QCOMPARE(permissionsOf(m_path + QStringLiteral("-shm")), 0600);
    QVERIFY(store.sizeBytes() >= QFileInfo(m_path).size());
}

void TestHistoryStore::placesAtThePath_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("suffix"); // where it is put: the file, or its log
    QTest::addColumn<HistoryStore::Status>("expected");

    const QString none;
    const QString log = QStringLiteral("-wal");
    QTest::newRow("owner-only") << QStringLiteral("owner-only") << none << HistoryStore::Status::Ok;
    QTest::newRow("group-readable: made owner-only")
        << QStringLiteral("group-readable") << none << HistoryStore::Status::Ok;
    QTest::newRow("world-readable: made owner-only")
        << QStringLiteral("world-readable") << none << HistoryStore::Status::Ok;
    QTest::newRow("world-readable log: made owner-only")
        << QStringLiteral("world-readable") << log << HistoryStore::Status::Ok;
    // Each of these is put once in place of the database and once in place of its log; a store
    // that looked at the database alone would accept the second kind.
    for (const char *refused : {"symbolic link", "FIFO", "other owner", "folder"}) {
        QTest::addRow("%s", refused)
            << QString::fromLatin1(refused) << none << HistoryStore::Status::Unavailable;
        QTest::addRow("%s as the log", refused)
            << QString::fromLatin1(refused) << log << HistoryStore::Status::Unavailable;
    }
}

void TestHistoryStore::placesAtThePath()
{
    QFETCH(QString, situation);
    QFETCH(QString, suffix);
    QFETCH(HistoryStore::Status, expected);

    const QString placed = m_path + suffix;
    // Empty: a followed link would have become a database.
    if (const QString why = placeFileSituation(situation, placed, QByteArray()); !why.isEmpty())
        QSKIP(qPrintable(why));
    const int modeBefore = permissionsOf(placed);
    // QDir::System makes the listing include FIFOs, so the comparison afterwards covers these rows
    // too.
    const QStringList before = QDir(m_home->path()).entryList(QDir::AllEntries | QDir::System);

    HistoryStore store;
    QCOMPARE(store.open(m_path), expected);
    if (expected == HistoryStore::Status::Ok) {
        QVERIFY(store.isOpen());
        QList<HistoryEvent> rows = fixtureRows();
        QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
        // For the rows that place a log, `placed` is that log, so both files are checked.
        QCOMPARE(permissionsOf(placed), 0600);
        QCOMPARE(permissionsOf(m_path), 0600);
        return;
    }
    QVERIFY(!store.isOpen());
    // The message names the path that was refused, the log's own where the log is the trouble, so
    // the user knows which one to look at.
    QVERIFY2(store.problem().contains(QDir::toNativeSeparators(placed)),
             qPrintable(store.problem()));
    QCOMPARE(store.movedAsidePath(), QString());
    // Nothing changed: no file made beside it, nothing followed or tightened.
    QCOMPARE(QDir(m_home->path()).entryList(QDir::AllEntries | QDir::System), before);
    QCOMPARE(permissionsOf(placed), modeBefore);
    // The link still points where it did, and its target is as empty as before with its mode
    // unchanged: opening through it would have written a database there.
    if (situation == QLatin1String("symbolic link")) {
        QCOMPARE(QFileInfo(placed).symLinkTarget(), linkTarget(placed));
        QCOMPARE(regularFileContents(linkTarget(placed)), QByteArray(""));
        QCOMPARE(permissionsOf(linkTarget(placed)), 0600);
    }
    // Asked again without a new open, it says the same.
    QList<HistoryEvent> rows = fixtureRows();
    QCOMPARE(store.append(rows), HistoryStore::Status::Unavailable);
}

void TestHistoryStore::staleLogOfARemovedFileIsNotRead()
{
    const QString wal = m_path + QStringLiteral("-wal");
    QByteArray log;
    {
        HistoryStore store;
        QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
        QList<HistoryEvent> rows = fixtureRows();
        QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
        // Everything written so far is still in the log.
        log = contentsOf(wal);
    }
    // More than one page, so the log holds rows that could come back.
    QVERIFY(log.size() > 4096);
    // The file is removed by hand after a crash; its log stays behind, and
    // must not come back to life in the new file.
    QVERIFY(QFile::remove(m_path));
    // Put back by hand, because the store that closed above took its log with it.
    QVERIFY(writeWithMode(wal, log, 0600));
    // Dated an hour back, as a log left by an earlier crash would be, and not like one that
    // another program is writing at this moment.
    const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
    QFile stale(wal);
    QVERIFY(stale.open(QIODevice::ReadWrite));
    QVERIFY(stale.setFileTime(anHourAgo, QFileDevice::FileModificationTime));
    stale.close();

    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    // Read before anything is appended: the old rows equal the new ones in all but when they were
    // written, so they would be hard to tell apart later.
    QCOMPARE(everything(store), QList<HistoryEvent>{});
    QList<HistoryEvent> rows = fixtureRows();
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
    QCOMPARE(everything(store), byTime(rows));
}

void TestHistoryStore::newerSchemaLeftAlone_data()
{
    QTest::addColumn<QByteArray>("journalMode");
    QTest::newRow("rollback journal") << QByteArray("DELETE");
    QTest::newRow("write-ahead log") << QByteArray("WAL");
}

void TestHistoryStore::newerSchemaLeftAlone()
{
    QFETCH(QByteArray, journalMode);
    {
        OtherConnection newer(m_path);
        QVERIFY(newer.isOpen());
        QVERIFY(newer.execute(("PRAGMA journal_mode=" + journalMode).constData()));
        // One above the format this program knows, whatever that is, so the test need not change
        // with the format.
        const QByteArray newerVersion =
            "PRAGMA user_version=" + QByteArray::number(HistoryStore::SchemaVersion + 1);
        // An events table of another shape: reading or altering it as if it were the store's own
        // would fail or spoil it.
        QVERIFY(newer.execute("CREATE TABLE events(what TEXT); INSERT INTO events VALUES('x');"));
        QVERIFY(newer.execute(newerVersion.constData()));
    }
    // Owner-only already, so the store has no mode to tighten and the format is the one reason to
    // refuse.
    QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0600) == 0);
    // Taken after the connection closed, when the log has been merged, so the bytes are the whole
    // database.
    const QByteArray bytes = contentsOf(m_path);
    QVERIFY(!bytes.isEmpty());

    {
        HistoryStore store;
        QCOMPARE(store.open(m_path), HistoryStore::Status::Unavailable);
        QVERIFY(!store.isOpen());
        QVERIFY2(store.problem().contains(QDir::toNativeSeparators(m_path)) &&
                     store.problem().contains(QLatin1String("newer")),
                 qPrintable(store.problem()));
    }
    QCOMPARE(contentsOf(m_path), bytes);
    // Neither a log, an index nor a file moved aside: a newer format must not be mistaken for
    // damage.
    QCOMPARE(QDir(m_home->path()).entryList(QDir::Files),
             QStringList{QFileInfo(m_path).fileName()});
}

void TestHistoryStore::retentionRemovesOldRowsInSteps_data()
{
    QTest::addColumn<int>("maxRows");
    QTest::newRow("500 a step") << 500;
    QTest::newRow("7 a step") << 7;
}

void TestHistoryStore::retentionRemovesOldRowsInSteps()
{
    QFETCH(int, maxRows);
    constexpr qint64 Day = 24 * 60 * 60 * 1000;
    const qint64 now = T + 100 * Day;
    // 1253 rows for steps of 500 and 20 for steps of 7. Neither is a multiple of the step, so one
    // step is only partly used.
    const int oldRows = maxRows * 2 + maxRows / 2 + 3;

    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    QList<HistoryEvent> rows;
    for (int i = 0; i < oldRows; ++i)
        rows.append(row(MacA, HistoryKind::Door, now - 31 * Day - i * 1000, i % 2));
    for (int i = 0; i < 10; ++i)
        rows.append(row(MacB, HistoryKind::Door, now - 29 * Day + i * 1000, i % 2));
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
    const QList<HistoryEvent> recent = rows.mid(oldRows);

    // Ended before the bound: removed. Began before it and ended after, or
    // still going: kept.
    qint64 ended = 0, killed = 0, spanning = 0, going = 0;
    QCOMPARE(store.startRun(QStringLiteral("roostwick"), now - 40 * Day, &ended),
             HistoryStore::Status::Ok);
    QCOMPARE(store.stopRun(ended, now - 35 * Day), HistoryStore::Status::Ok);
    // Never stopped, like a program that was killed. Its last moment alive, 33 days back, serves
    // as its end, so it goes as well.
    QCOMPARE(store.startRun(QStringLiteral("roostwick"), now - 34 * Day, &killed),
             HistoryStore::Status::Ok);
    QCOMPARE(store.markAlive(killed, now - 33 * Day), HistoryStore::Status::Ok);
    QCOMPARE(store.startRun(QStringLiteral("roostwick"), now - 32 * Day, &spanning),
             HistoryStore::Status::Ok);
    QCOMPARE(store.stopRun(spanning, now - Day), HistoryStore::Status::Ok);
    QCOMPARE(store.startRun(QStringLiteral("roostwick"), now - Day, &going),
             HistoryStore::Status::Ok);

    int total = 0;
    int steps = 0;
    for (int removed = -1; removed != 0; ++steps) {
        QVERIFY2(steps < 100, "the steps never end");
        QCOMPARE(store.trim(now, 30, 0, maxRows, &removed), HistoryStore::Status::Ok);
        // The bound on a step is what keeps each transaction short; it has to hold for every step
        // and not just on average.
        QVERIFY(removed >= 0 && removed <= maxRows);
        total += removed;
    }
    // The two runs that ended too long ago are counted along with the rows.
    QCOMPARE(total, oldRows + 2);
    QVERIFY(steps > 2);

    QList<HistoryEvent> kept = everything(store);
    QCOMPARE(kept, recent);
    QList<HistoryRun> runs;
    QCOMPARE(store.runs(0, 0, &runs), HistoryStore::Status::Ok);
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).id, spanning);
    QCOMPARE(runs.at(1).id, going);
}

void TestHistoryStore::sizeBoundRemovesTheOldestAndSaysSo()
{
    // Later than every row, so the row that reports the removal sorts last.
    const qint64 now = T + 1000000;
    qint64 sizeBefore = 0;
    {
        HistoryStore store;
        QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
        QList<HistoryEvent> rows;
        for (int i = 0; i < 8000; ++i)
            rows.append(row(MacA, HistoryKind::Command, T + i, i, QString(200, QLatin1Char('x'))));
        QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
        // Closed first, so that the size is that of the whole database and not of a file with part
        // of its rows in the log.
        store.close();
        sizeBefore = QFileInfo(m_path).size();
        QVERIFY2(sizeBefore > 2 * 1024 * 1024, "the rows should take more than the bound");
    }

    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    int total = 0;
    int steps = 0;
    for (int removed = -1; removed != 0; ++steps) {
        QVERIFY2(steps < 100, "the steps never end");
        QCOMPARE(store.trim(now, 0, 1, 500, &removed, QStringLiteral("roostwick")),
                 HistoryStore::Status::Ok);
        QVERIFY(removed >= 0 && removed <= 500);
        total += removed;
    }
    QVERIFY(steps > 2);

    // What remains is the newest rows, and one row that says how many went.
    const QList<HistoryEvent> kept = everything(store);
    QVERIFY(!kept.isEmpty());
    const HistoryEvent said = kept.last();
    QCOMPARE(said.kind, HistoryKind::Unrecorded);
    QCOMPARE(said.mac, QString());
    QCOMPARE(said.detail, QStringLiteral("history/maxMegabytes"));
    // One row for all the steps together: each step adds to its count instead of writing another
    // row.
    QCOMPARE(said.value, std::int64_t(total));
    QCOMPARE(said.atMs, now);
    QCOMPARE(said.program, QStringLiteral("roostwick"));
    QCOMPARE(kept.size() - 1, 8000 - total);
    // Row i was appended with the value i, so what remains must run on from `total` without a gap.
    // This shows that the oldest went and nothing in between.
    for (qsizetype i = 0; i + 1 < kept.size(); ++i)
        QCOMPARE(kept.at(i).value, std::int64_t(total + i));
    {
        OtherConnection look(m_path);
        // Pages in use, not the file's length: pages freed by deleting stay in the file until they
        // are given back.
        const qint64 used =
            (look.integer("PRAGMA page_count") - look.integer("PRAGMA freelist_count")) *
            look.integer("PRAGMA page_size");
        QVERIFY2(used <= 1024 * 1024, qPrintable(QString::number(used)));
    }
    // The space went back to the disk.
    store.close();
    // Shows that the freed pages were given back, since deleting rows alone does not shorten an
    // SQLite file.
    QVERIFY(QFileInfo(m_path).size() < sizeBefore / 2);
}

void TestHistoryStore::sizeBoundTakesNobodysRowsFirst_data()
{
    // A file of the format before the vouched-for rows were told apart, or
    // one of this format.
    QTest::addColumn<bool>("earlierFormat");
    QTest::newRow("a file of the earlier format") << true;
    QTest::newRow("a file of this format") << false;
}

void TestHistoryStore::sizeBoundTakesNobodysRowsFirst()
{
    QFETCH(bool, earlierFormat);
    // MacA's credentials are stored after its first rows were written; MacB
    // is nobody's, and so are the invented senders that come after.
    QList<HistoryEvent> farm{
        row(MacA, HistoryKind::Appeared, T, 0),
        row(MacB, HistoryKind::Appeared, T + 1, 0),
        row(QString(), HistoryKind::ProgramStarted, T + 2, 1, QStringLiteral("roostwick")),
        row(MacA, HistoryKind::Door, T + 3, 1),
    };
    if (earlierFormat)
        QVERIFY(writeEarlierFile(m_path, 1, &farm));

    const qint64 now = T + 1000000;
    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    // Appended without a vouched-for set, so MacA's first rows are stored as nobody's, as they are
    // in the earlier file.
    if (!earlierFormat)
        QCOMPARE(store.append(farm), HistoryStore::Status::Ok);
    // Marks the rows that are already stored. Without it MacA's first two, older than the whole
    // flood, would be among the first to go.
    QCOMPARE(store.markVouched({MacA.toUpper()}, true), HistoryStore::Status::Ok);
    const VouchedMacs vouched{MacA.toUpper()};
    // Invented senders, after the farm's rows and interleaved with MacA's
    // newer ones: more than twice the bound.
    QList<HistoryEvent> later;
    QList<HistoryEvent> flood;
    // The flood is appended before MacA's newer rows, so by id those come after it, while by time
    // they lie in between: one for every thousand, eight in all.
    for (int i = 0; i < 8000; ++i) {
        flood.append(row(QStringLiteral("02-00-00-00-%1").arg(i, 5, 16, QLatin1Char('0')),
                         HistoryKind::Door, T + 10 + i, i % 2, QString(200, QLatin1Char('x'))));
        if (i % 1000 == 0)
            later.append(row(MacA, HistoryKind::Door, T + 10 + i, 2));
    }
    QCOMPARE(store.append(flood, vouched), HistoryStore::Status::Ok);
    QCOMPARE(store.append(later, vouched), HistoryStore::Status::Ok);

    for (int removed = -1, steps = 0; removed != 0; ++steps) {
        // Up to 500 rows go in a step, so 100 steps are far more than these eight thousand rows
        // can need.
        QVERIFY2(steps < 100, "the steps never end");
        QCOMPARE(store.trim(now, 0, 1, 500, &removed, QStringLiteral("roostwick")),
                 HistoryStore::Status::Ok);
    }
    qint64 used = 0;
    QCOMPARE(store.usedBytes(&used), HistoryStore::Status::Ok);
    QVERIFY2(used <= 1024 * 1024, qPrintable(QString::number(used)));

    // Every row of MacA and the program's row are there; MacB's went with
    // the oldest of the flood.
    const QList<HistoryEvent> kept = everything(store);
    QList<HistoryEvent> keptFarm;
    qsizetype keptFlood = 0;
    for (const HistoryEvent &e : kept) {
        if (e.mac == MacA || e.kind == HistoryKind::ProgramStarted)
            keptFarm.append(e);
        else if (e.mac.startsWith(QLatin1String("02-")))
            ++keptFlood;
        // MacB's row at T + 1 is older than the flood and nobody's, so as long as any of the flood
        // had to go, it goes before.
        QVERIFY2(e.mac != MacB, "a row of nobody's older than the flood is kept");
    }
    // Without farm.at(1), which is MacB's. The program's own row has no MAC and is kept like
    // MacA's.
    QCOMPARE(keptFarm, byTime(QList<HistoryEvent>{farm.at(0), farm.at(2), farm.at(3)} + later));
    QVERIFY(keptFlood > 0 && keptFlood < flood.size());
    QCOMPARE(kept.last().kind, HistoryKind::Unrecorded);
    // What went of the flood and one more for MacB's row.
    QCOMPARE(kept.last().value, std::int64_t(flood.size() + 1 - keptFlood));
}

void TestHistoryStore::corruptFileMovedAside_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("random bytes") << QStringLiteral("random");
    QTest::newRow("random bytes with a log") << QStringLiteral("random with log");
    QTest::newRow("a damaged page") << QStringLiteral("page");
    QTest::newRow("the name is taken") << QStringLiteral("name taken");
}

void TestHistoryStore::corruptFileMovedAside()
{
    QFETCH(QString, damage);
    const QString wal = m_path + QStringLiteral("-wal");

    QByteArray bytes;
    if (damage == QLatin1String("page")) {
        HistoryStore store;
        QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
        QList<HistoryEvent> rows;
        for (int i = 0; i < 3000; ++i)
            rows.append(row(MacA, HistoryKind::Door, T + i, i % 2, QString(50, QLatin1Char('d'))));
        QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
        store.close();
        // The first page (the header and the list of tables) stays; every
        // other one becomes noise.
        bytes = contentsOf(m_path);
        QVERIFY(bytes.size() > 8 * 4096);
        // The header and the list of tables still read well, so the damage can stay unnoticed
        // until a query reaches the other pages.
        bytes = bytes.left(4096) + randomBytes(bytes.size() - 4096);
    } else {
        bytes = randomBytes(64 * 1024);
    }
    QVERIFY(writeWithMode(m_path, bytes, 0600));
    QByteArray logBytes;
    if (damage == QLatin1String("random with log")) {
        logBytes = randomBytes(8 * 1024);
        QVERIFY(writeWithMode(wal, logBytes, 0600));
        QVERIFY(writeWithMode(m_path + QStringLiteral("-shm"), randomBytes(32 * 1024), 0600));
    }
    QDateTime before = QDateTime::currentDateTime();
    // The name of the moved file carries whole seconds, so the start is cut to one as well.
    // Otherwise a file moved at 10:00:05.800 and stamped 10:00:05 would seem older than a start at
    // 10:00:05.700.
    before = before.addMSecs(-before.time().msec());
    QStringList taken;
    if (damage == QLatin1String("name taken")) {
        // Takes the names of the coming 60 seconds, so whichever second the store opens the file
        // in, the plain name is in use and it has to find another.
        for (int second = 0; second < 60; ++second) {
            taken.append(
                m_home->filePath(QStringLiteral("history-corrupt-%1.sqlite")
                                     .arg(QDateTime::currentDateTime().addSecs(second).toString(
                                         QStringLiteral("yyyy-MM-ddTHHmmss")))));
            QVERIFY(writeWithMode(taken.last(), "taken", 0600));
        }
    }

    HistoryStore store;
    HistoryStore::Status status = store.open(m_path);
    // Random bytes already fail on opening. With the first page whole, opening may succeed, and
    // the first read then has to report the move and return no rows.
    if (status == HistoryStore::Status::Ok) {
        // Seen only when the damaged pages are read.
        QList<HistoryEvent> found;
        status = store.events(HistoryQuery(), &found);
        QVERIFY(found.isEmpty());
    }
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(status, HistoryStore::Status::MovedAside);
    QVERIFY(store.isOpen());

    const QString moved = store.movedAsidePath();
    QCOMPARE(QFileInfo(moved).absolutePath(), QFileInfo(m_path).absolutePath());
    // The first group is the time, the second a number that is there when the plain name was
    // taken, as in history-corrupt-2024-05-01T100000-1.sqlite.
    static const QRegularExpression name(
        QStringLiteral("^history-corrupt-(\\d{4}-\\d\\d-\\d\\dT\\d{6})(-\\d+)?\\.sqlite$"));
    const QRegularExpressionMatch match = name.match(QFileInfo(moved).fileName());
    QVERIFY2(match.hasMatch(), qPrintable(moved));
    const QDateTime stamp =
        QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddTHHmmss"));
    QVERIFY2(stamp >= before && stamp <= after, qPrintable(match.captured(1)));
    // A number is expected exactly when the names were taken, so an ordinary move keeps the short
    // name.
    QCOMPARE(match.captured(2).isEmpty(), taken.isEmpty());
    QVERIFY(!taken.contains(moved));
    QVERIFY2(store.problem().contains(QDir::toNativeSeparators(m_path)) &&
                 store.problem().contains(QDir::toNativeSeparators(moved)),
             qPrintable(store.problem()));

    // The new file works at once.
    QList<HistoryEvent> rows = fixtureRows();
    QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
    // Exactly the rows just appended: nothing of the damaged file was carried over.
    QCOMPARE(everything(store).size(), rows.size());
    QCOMPARE(permissionsOf(m_path), 0600);
    store.close();

    // Compared byte for byte: the damaged file is kept as it was found, so what can still be read
    // from it is not lost.
    QCOMPARE(contentsOf(moved), bytes);
    if (!logBytes.isEmpty())
        QCOMPARE(contentsOf(moved + QStringLiteral("-wal")), logBytes);
    // The files that had the names first were not overwritten.
    for (const QString &other : std::as_const(taken))
        QCOMPARE(contentsOf(other), QByteArray("taken"));

    // The file moved aside stays where it is on the next start.
    HistoryStore again;
    QCOMPARE(again.open(m_path), HistoryStore::Status::Ok);
    QCOMPARE(everything(again).size(), rows.size());
    QVERIFY(QFileInfo::exists(moved));
}

void TestHistoryStore::busyFileIsNotMoved()
{
    // It waits a little for the other program before it says Busy.
    HistoryStore store(50);
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    QList<HistoryEvent> first = fixtureRows();
    QCOMPARE(store.append(first), HistoryStore::Status::Ok);
    const qint64 inode = inodeOf(m_path);
    const QStringList names = QDir(m_home->path()).entryList(QDir::Files);

    OtherConnection holder(m_path);
    // With a write-ahead log this shuts out other writers but not readers, so the append and the
    // trim below fail while reading still works.
    QVERIFY(holder.execute("BEGIN EXCLUSIVE"));
    QList<HistoryEvent> second = fixtureRows();
    QCOMPARE(store.append(second), HistoryStore::Status::Busy);
    QVERIFY2(store.problem().contains(QDir::toNativeSeparators(m_path)),
             qPrintable(store.problem()));
    // The message is in the program's words and not SQLite's "database is locked".
    QVERIFY2(!store.problem().contains(QLatin1String("locked"), Qt::CaseInsensitive),
             qPrintable(store.problem()));
    // A failed append leaves the ids at 0, so the same list can be handed over again, as is done
    // after the lock is gone.
    QCOMPARE(second.first().id, qint64(0));
    int removed = -1;
    // A thousand days on with one day to keep, every row is due, so the trim has to try to write.
    // The LL matters: the product does not fit in an int.
    QCOMPARE(store.trim(T + 1000LL * 24 * 3600 * 1000, 1, 0, 500, &removed),
             HistoryStore::Status::Busy);
    // Set to 0 on failure too, so a caller that adds up the counts does not add an old value.
    QCOMPARE(removed, 0);
    // Reading goes on while another program writes.
    QCOMPARE(everything(store).size(), first.size());

    QVERIFY(holder.execute("COMMIT"));
    QCOMPARE(store.append(second), HistoryStore::Status::Ok);
    // A success clears the message of the failure before it.
    QCOMPARE(store.problem(), QString());
    QCOMPARE(everything(store).size(), first.size() + second.size());
    QCOMPARE(QDir(m_home->path()).entryList(QDir::Files), names);
    // The same file under the same name: being busy must not be taken for damage.
    QCOMPARE(inodeOf(m_path), inode);
}

void TestHistoryStore::followsAFileMovedAsideByAnother()
{
    // Two programs have the file open; a third moves it aside, as a store
    // does with a damaged one.
    HistoryStore first;
    HistoryStore second;
    QCOMPARE(first.open(m_path), HistoryStore::Status::Ok);
    QCOMPARE(second.open(m_path), HistoryStore::Status::Ok);
    QList<HistoryEvent> old = fixtureRows();
    QCOMPARE(first.append(old), HistoryStore::Status::Ok);
    const QString moved = m_home->filePath(QStringLiteral("history-corrupt-elsewhere.sqlite"));
    QVERIFY(QFile::rename(m_path, moved));
    // The log moves along, as rows not yet merged are in it; the last check of this test reads
    // them from there.
    QVERIFY(QFile::rename(m_path + QStringLiteral("-wal"), moved + QStringLiteral("-wal")));
    QVERIFY(QFile::remove(m_path + QStringLiteral("-shm")));

    // The next call goes to the file now under the name.
    QList<HistoryEvent> fresh = fixtureRows();
    // `second` was opened on the file that is now elsewhere. It has to notice this before writing,
    // or the rows would go into the old file.
    QCOMPARE(second.append(fresh), HistoryStore::Status::Ok);
    QCOMPARE(everything(second), byTime(fresh));
    // The program still holding the old file, closing last on it, must not
    // delete the new file's log and index by their names.
    first.close();
    QVERIFY(QFileInfo::exists(m_path + QStringLiteral("-wal")));
    HistoryStore third;
    QCOMPARE(third.open(m_path), HistoryStore::Status::Ok);
    QCOMPARE(everything(third), byTime(fresh));
    QList<HistoryEvent> more = fixtureRows();
    QCOMPARE(third.append(more), HistoryStore::Status::Ok);
    // Rows written by `third` show up in `second`, so both work on one file and not on two of the
    // same name in turn.
    QCOMPARE(everything(second).size(), fresh.size() + more.size());

    // The old file kept its rows.
    HistoryStore aside;
    QCOMPARE(aside.open(moved), HistoryStore::Status::Ok);
    QCOMPARE(everything(aside), byTime(old));
}

void TestHistoryStore::twoProcessesWriteAtOnce()
{
    constexpr int Rows = 2000;
    const QStringList tags{QStringLiteral("first"), QStringLiteral("second")};
    std::vector<std::unique_ptr<QProcess>> children;
    // Both start on a missing file: both may try to make it and its tables.
    for (const QString &tag : tags) {
        auto child = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes main() of the child turn to appendingChild instead of the tests.
        environment.insert(QStringLiteral("ROOSTWICK_TEST_CHILD"), QStringLiteral("append"));
        environment.insert(QStringLiteral("ROOSTWICK_TEST_DATABASE"), m_path);
        environment.insert(QStringLiteral("ROOSTWICK_TEST_TAG"), tag);
        environment.insert(QStringLiteral("ROOSTWICK_TEST_ROWS"), QString::number(Rows));
        child->setProcessEnvironment(environment);
        child->start(QCoreApplication::applicationFilePath(), {});
        children.push_back(std::move(child));
    }
    for (const auto &child : children) {
        // Longer than the 60 seconds a child waits for the lock, so a child that gives up can
        // still say why.
        QVERIFY(child->waitForFinished(100000));
        const QByteArray errors = child->readAllStandardError();
        QVERIFY2(child->exitStatus() == QProcess::NormalExit && child->exitCode() == 0,
                 errors.constData());
        QCOMPARE(errors, QByteArray());
    }

    HistoryStore store;
    QCOMPARE(store.open(m_path), HistoryStore::Status::Ok);
    const QList<HistoryEvent> rows = everything(store);
    QCOMPARE(rows.size(), 2 * Rows);
    for (const QString &tag : tags) {
        // A set, so a row written twice does not stand in for one that was lost: 2000 different
        // values from 0 to 1999 means that each landed.
        QSet<std::int64_t> values;
        for (const HistoryEvent &event : rows) {
            if (event.detail == tag)
                values.insert(event.value);
        }
        QCOMPARE(values.size(), Rows);
        QVERIFY(values.contains(0) && values.contains(Rows - 1));
    }
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Decided before any test runs. A child that went on to the tests would reach
    // twoProcessesWriteAtOnce and start children of its own.
    if (qEnvironmentVariable("ROOSTWICK_TEST_CHILD") == QLatin1String("append"))
        return appendingChild();
    TestHistoryStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_store.moc"
