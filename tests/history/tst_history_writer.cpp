/*
 * Tests HistoryWriter from the outside: each test feeds it rows, lets its own thread write them,
 * and then reads the database back through a separate HistoryStore. init() gives every test and
 * data row a fresh home and database path, so no state passes between them. The writer's signals
 * reach the test through Heard, which only counts them while the event loop runs, hence the QTRY
 * macros around its fields. flush() is the point after which the file can be compared, and
 * destroying the writer ends the run. The killed-program test starts this same executable again,
 * and main() sends that child to killedChild() instead of the tests.
 */
#include "core/history/history_store.h"
#include "core/history/history_writer.h"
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
#include <QtTest>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

// Another program's connection, holding the file as long as it likes.
class Holder
{
public:
    explicit Holder(const QString &path)
    {
        // Without SQLITE_OPEN_CREATE a missing file is an error, so the database has to exist
        // before a Holder is made for it.
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE,
                            nullptr) != SQLITE_OK) {
            // SQLite usually hands back a handle even when opening fails, and it still has to be
            // closed. The null left behind makes execute() return false.
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~Holder() { sqlite3_close(m_db); }
    // A copy would close the same connection a second time.
    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    // Returns false both when the SQL fails and when the constructor could not open the file, so
    // checking the first call covers both.
    bool execute(const char *sql)
    {
        return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3 *m_db = nullptr;
};

// What the writer says, heard as a front end hears it: queued to this
// thread (a QSignalSpy would hear it on the writer's thread).
class Heard
{
public:
    // m_context belongs to the constructing thread, so a signal emitted on the writer's thread is
    // queued to this one. The fields therefore need no lock, but they change only while this
    // thread runs its event loop, not merely because flush() has returned.
    explicit Heard(HistoryWriter &writer)
    {
        QObject::connect(&writer, &HistoryWriter::problemChanged, &m_context,
                         [this](const QString &problem) { problems.append(problem); });
        QObject::connect(&writer, &HistoryWriter::movedAside, &m_context,
                         [this](const QString &path) { moved.append(path); });
        QObject::connect(&writer, &HistoryWriter::written, &m_context, [this] { ++written; });
        QObject::connect(&writer, &HistoryWriter::attemptFailed, &m_context,
                         [this] { ++failedAttempts; });
    }

    // Heard in the order said: a problem said during an attempt is heard
    // before that attempt's failure.
    QStringList problems;
    QStringList moved;
    int written = 0;
    int failedAttempts = 0;

private:
    // Declared last and so destroyed first: the connections end before the lists and counters
    // their lambdas change.
    QObject m_context;
};

// The rows differ only in value and time, so value is what the tests use to recognise a row. The
// default time is taken anew at each call.
HistoryEvent commandRow(std::int64_t value, qint64 atMs = QDateTime::currentMSecsSinceEpoch())
{
    HistoryEvent event;
    event.atMs = atMs;
    event.mac = QStringLiteral("aa:bb:cc:dd:ee:01");
    event.name = QStringLiteral("Coop");
    event.address = QStringLiteral("127.0.0.1");
    event.kind = HistoryKind::Command;
    event.value = value;
    event.detail = QStringLiteral("door open");
    event.program = QStringLiteral("roostwick");
    return event;
}

// Values run from the first number up to, but not including, from + count: commandRows(20, 20)
// gives 20 to 39. range() builds the matching expected list.
QList<HistoryEvent> commandRows(int from, int count)
{
    QList<HistoryEvent> rows;
    for (int i = from; i < from + count; ++i)
        rows.append(commandRow(i));
    return rows;
}

// Everything the file holds, for looking at it from outside the writer.
struct FileContents
{
    // Starts as a failure, so contents that were not read cannot pass for an empty but readable
    // file.
    HistoryStore::Status status = HistoryStore::Status::Unavailable;
    QList<HistoryEvent> events;
    QList<HistoryRun> runs;

    QList<HistoryEvent> ofKind(HistoryKind kind) const
    {
        QList<HistoryEvent> found;
        std::copy_if(events.begin(), events.end(), std::back_inserter(found),
                     [kind](const HistoryEvent &event) { return event.kind == kind; });
        return found;
    }
    // Sorted because rows recorded from two threads may interleave in any order. Duplicates stay
    // in, so a row written twice breaks the comparison just as a lost one does.
    QList<std::int64_t> commandValues() const
    {
        QList<std::int64_t> values;
        for (const HistoryEvent &event : ofKind(HistoryKind::Command))
            values.append(event.value);
        std::sort(values.begin(), values.end());
        return values;
    }
};

// Opens a connection of its own for each call, so it can look at the file while a writer is still
// at work. The first step that fails decides the status, and the later reads are skipped.
FileContents readFile(const QString &path)
{
    FileContents contents;
    HistoryStore store;
    contents.status = store.open(path);
    HistoryQuery all;
    // Has to exceed what a test stores, or a cut-off list would look like lost rows.
    all.limit = 1000000;
    if (contents.status == HistoryStore::Status::Ok)
        contents.status = store.events(all, &contents.events);
    if (contents.status == HistoryStore::Status::Ok)
        contents.status = store.runs(0, 0, &contents.runs);
    return contents;
}

QList<std::int64_t> range(int from, int count)
{
    QList<std::int64_t> values;
    for (int i = from; i < from + count; ++i)
        values.append(i);
    return values;
}

// Short intervals keep the tests quick: pending rows are written after about 100 ms and a failed
// attempt is repeated after about 200 ms. With watching set, the writer also records the program's
// run.
HistoryWriter::Options quickOptions(const QString &path, bool watching = true)
{
    HistoryWriter::Options options;
    options.path = path;
    options.program = QStringLiteral("roostwick");
    options.watching = watching;
    options.flushIntervalMs = 100;
    options.retryIntervalMs = 200;
    return options;
}

// A watching program that records, has its rows written by the periodic
// flush alone, and is then killed.
int killedChild()
{
    // Not deleted here: destroying the writer would end the run properly, and the parent needs a
    // run that was cut off.
    auto *writer = new HistoryWriter(quickOptions(qEnvironmentVariable("ROOSTWICK_TEST_DATABASE")));
    writer->start();
    writer->record(commandRows(0, 50));
    // A failure ends the child early. The parent then sees it no longer running and stops waiting
    // for its output.
    if (!writer->flush(20000))
        return 1;
    std::puts("flushed");
    for (const HistoryEvent &row : commandRows(50, 50))
        writer->record(row);
    std::puts("recorded");
    // Standard output is a pipe here and so buffered; without this the parent would wait for lines
    // still held in the child.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

} // namespace

class TestHistoryWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordsRowsAndTheRun_data();
    void recordsRowsAndTheRun();
    void keepDaysZeroRecordsNothing();
    void restingBetweenWritesLosesNothing();
    void retriesUntilWritable_data();
    void retriesUntilWritable();
    void memoryBoundCountsTheRest();
    void floodStaysWithinTheSizeBound_data();
    void floodStaysWithinTheSizeBound();
    void corruptFileMovedAsideAndWritingGoesOn();
    void killedProgramKeepsItsRowsAndRun();

private:
    std::unique_ptr<TemporaryHome> m_home;
    QString m_path;
};

// Qt Test calls this before each data row too, so the obstacle of one row is gone before the next.
void TestHistoryWriter::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_path = historyDatabasePath(m_home->path());
}

void TestHistoryWriter::cleanup()
{
    m_home.reset();
}

// Both kinds of program must store the same commands; only the watching one also leaves a run with
// its start and stop rows.
void TestHistoryWriter::recordsRowsAndTheRun_data()
{
    QTest::addColumn<bool>("watching");
    QTest::newRow("a watching program") << true;
    QTest::newRow("the command-line client") << false;
}

void TestHistoryWriter::recordsRowsAndTheRun()
{
    QFETCH(bool, watching);
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    {
        // The block ends the writer's life before the file is read again below, since its
        // destruction is what records the stop.
        HistoryWriter writer(quickOptions(m_path, watching));
        Heard heard(writer);
        writer.start();
        // From this thread and from another at the same time.
        std::thread other([&writer] {
            for (const HistoryEvent &row : commandRows(100, 100))
                writer.record(row);
        });
        writer.record(commandRows(0, 100));
        // Joined before the first check: a failing QVERIFY returns from the function, and
        // destroying a thread that is still joinable terminates the program.
        other.join();
        QVERIFY(writer.flush(20000));
        // The signal is queued to this thread, so it may not have been handled yet when flush()
        // returns.
        QTRY_VERIFY_WITH_TIMEOUT(heard.written > 0, 20000);

        const FileContents running = readFile(m_path);
        QCOMPARE(running.status, HistoryStore::Status::Ok);
        QCOMPARE(running.commandValues(), range(0, 200));
        QCOMPARE(running.ofKind(HistoryKind::ProgramStopped), QList<HistoryEvent>{});
        if (watching) {
            QCOMPARE(running.runs.size(), 1);
            const HistoryRun run = running.runs.first();
            QVERIFY(run.startedMs >= before && run.startedMs <= running.events.first().atMs);
            QCOMPARE(run.stoppedMs, qint64(0));
            // The run covers the rows written so far.
            QVERIFY(run.aliveMs >= running.events.last().atMs);
            const HistoryEvent started = running.events.first();
            QCOMPARE(started.kind, HistoryKind::ProgramStarted);
            QCOMPARE(started.mac, QString());
            // The start row carries the id of its run, which ties the event list to the run list.
            // The stop row does the same.
            QCOMPARE(started.value, run.id);
            QCOMPARE(started.detail, QStringLiteral("roostwick"));
            QCOMPARE(started.atMs, run.startedMs);
        } else {
            QCOMPARE(running.runs, QList<HistoryRun>{});
            QCOMPARE(running.events.size(), 200);
        }
        QCOMPARE(heard.problems.size(), 0);
    }

    // Ended: the run's stop, in a row and in the run.
    const FileContents ended = readFile(m_path);
    QCOMPARE(ended.status, HistoryStore::Status::Ok);
    QCOMPARE(ended.commandValues(), range(0, 200));
    if (!watching) {
        QCOMPARE(ended.events.size(), 200);
        QCOMPARE(ended.runs, QList<HistoryRun>{});
        return;
    }
    QCOMPARE(ended.runs.size(), 1);
    const HistoryRun run = ended.runs.first();
    QVERIFY(run.stoppedMs >= run.startedMs);
    const QList<HistoryEvent> stopped = ended.ofKind(HistoryKind::ProgramStopped);
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(stopped.first().value, run.id);
    // The stop has to come after every command, so rows still pending at the end are not written
    // behind it.
    QCOMPARE(stopped.first(), ended.events.last());
    QVERIFY(run.stoppedMs >= stopped.first().atMs);
}

void TestHistoryWriter::keepDaysZeroRecordsNothing()
{
    HistoryWriter::Options options = quickOptions(m_path);
    options.keepDays = 0;
    {
        HistoryWriter writer(options);
        QVERIFY(!writer.enabled());
        writer.start();
        writer.record(commandRows(0, 10));
        // With recording off nothing is pending, so a flush succeeds although no file is written.
        QVERIFY(writer.flush(1000));
    }
    // Checked after the writer is gone, so neither its start nor its end may have created a
    // database.
    QCOMPARE(QDir(m_home->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{});
}

void TestHistoryWriter::restingBetweenWritesLosesNothing()
{
    HistoryWriter::Options options = quickOptions(m_path);
    // One millisecond makes the writer rest after practically every write, so the second batch and
    // the stop each have to open the file again.
    options.restAfterMs = 1;
    {
        HistoryWriter writer(options);
        writer.start();
        writer.record(commandRows(0, 10));
        QVERIFY(writer.flush(20000));
        // Resting, the connection is closed: the last one to close takes the
        // log into the database and removes it.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(m_path + QStringLiteral("-wal")), 20000);
        writer.record(commandRows(10, 10));
        QVERIFY(writer.flush(20000));
        QCOMPARE(readFile(m_path).commandValues(), range(0, 20));
    }
    const FileContents ended = readFile(m_path);
    QCOMPARE(ended.commandValues(), range(0, 20));
    // Opening the file again after a rest continues the same run and does not begin another.
    QCOMPARE(ended.runs.size(), 1);
    QVERIFY(ended.runs.first().stoppedMs != 0);
    QCOMPARE(ended.ofKind(HistoryKind::ProgramStopped).size(), 1);
}

// "busy" is set up by the test itself with a Holder; the other names are passed on to
// placeFileSituation().
void TestHistoryWriter::retriesUntilWritable_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("another program holds it") << QStringLiteral("busy");
    QTest::newRow("a symbolic link") << QStringLiteral("symbolic link");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void TestHistoryWriter::retriesUntilWritable()
{
    QFETCH(QString, obstacle);

    std::unique_ptr<Holder> holder;
    if (obstacle == QLatin1String("busy")) {
        // Creates the database first, because a Holder opens only an existing file.
        HistoryStore made;
        QCOMPARE(made.open(m_path), HistoryStore::Status::Ok);
        made.close();
        holder = std::make_unique<Holder>(m_path);
        // Takes the lock at once. A plain BEGIN would take none until its first statement, and the
        // writer could get in before it.
        QVERIFY(holder->execute("BEGIN EXCLUSIVE"));
    } else {
        QCOMPARE(placeFileSituation(obstacle, m_path, QByteArray()), QString());
    }

    // A busy file is waited for a little at each attempt.
    HistoryWriter::Options options = quickOptions(m_path);
    options.retryIntervalMs = 20;
    options.busyTimeoutMs = 50;
    HistoryWriter writer(options);
    Heard heard(writer);
    writer.start();
    writer.record(commandRows(0, 20));
    QTRY_COMPARE_WITH_TIMEOUT(heard.problems.size(), 1, 30000);
    const QString problem = heard.problems.first();
    QVERIFY2(problem.contains(QDir::toNativeSeparators(m_path)), qPrintable(problem));
    // SQLite's own text for this case is "database is locked"; the message has to say it in other
    // words.
    QVERIFY2(!problem.contains(QLatin1String("locked"), Qt::CaseInsensitive), qPrintable(problem));
    // While the obstacle stands the rows cannot be written, so a flush has to give up at its
    // timeout and say so.
    QVERIFY(!writer.flush(50));

    // Rows keep coming while it is tried again; the problem is said once.
    writer.record(commandRows(20, 20));
    // Three more failures after this point prove that attempts go on. As a problem is heard before
    // its attempt's failure, a repeated one would already be in the list when the count is
    // checked.
    const int failed = heard.failedAttempts;
    QTRY_VERIFY_WITH_TIMEOUT(heard.failedAttempts >= failed + 3, 30000);
    QCOMPARE(heard.problems.size(), 1);

    if (holder) {
        QVERIFY(holder->execute("COMMIT"));
        holder.reset();
    } else {
        // remove() takes away the link itself, not its target, but fails on a folder. rmdir() then
        // succeeds only if that folder is empty.
        QVERIFY(QDir(m_home->path()).remove(QFileInfo(m_path).fileName()) ||
                QDir(m_home->path()).rmdir(QFileInfo(m_path).fileName()));
    }
    QTRY_COMPARE_WITH_TIMEOUT(heard.problems.size(), 2, 30000);
    // An empty text is how the writer says that the problem is over.
    QCOMPARE(heard.problems.last(), QString());
    QVERIFY(writer.flush(20000));

    const FileContents contents = readFile(m_path);
    QCOMPARE(contents.status, HistoryStore::Status::Ok);
    // Both batches, 0 to 19 from before the problem was heard and 20 to 39 from after it, were
    // kept in memory and written once each.
    QCOMPARE(contents.commandValues(), range(0, 40));
    QCOMPARE(contents.ofKind(HistoryKind::Unrecorded), QList<HistoryEvent>{});
    QCOMPARE(contents.ofKind(HistoryKind::ProgramStarted).size(), 1);
    QCOMPARE(heard.moved.size(), 0);
    QCOMPARE(QDir(m_home->path()).entryList({QStringLiteral("*corrupt*")}), QStringList{});
    // The file the link pointed to is still empty: nothing was written through the link.
    if (obstacle == QLatin1String("symbolic link"))
        QCOMPARE(regularFileContents(linkTarget(m_path)), QByteArray(""));
}

void TestHistoryWriter::memoryBoundCountsTheRest()
{
    QCOMPARE(placeFileSituation(QStringLiteral("symbolic link"), m_path, QByteArray()), QString());
    // Not watching, so no start or stop row joins the counts below.
    HistoryWriter writer(quickOptions(m_path, false));
    Heard heard(writer);
    writer.start();
    QTRY_COMPARE_WITH_TIMEOUT(heard.problems.size(), 1, 30000);

    // Five more than it keeps: the last ones are counted, not kept.
    constexpr int Max = HistoryWriter::MaxPendingRows;
    // The first call leaves room for two rows. Of the next seven, values Max - 2 and Max - 1 fill
    // it, and the remaining five are only counted.
    writer.record(commandRows(0, Max - 2));
    for (const HistoryEvent &row : commandRows(Max - 2, 7))
        writer.record(row);

    // Removes the link, not its target, which clears the way for a real database at the path.
    QVERIFY(QFile::remove(m_path));
    QTRY_COMPARE_WITH_TIMEOUT(heard.problems.size(), 2, 60000);
    QVERIFY(writer.flush(60000));

    const FileContents contents = readFile(m_path);
    QCOMPARE(contents.status, HistoryStore::Status::Ok);
    QCOMPARE(contents.commandValues(), range(0, Max));
    const QList<HistoryEvent> unrecorded = contents.ofKind(HistoryKind::Unrecorded);
    QCOMPARE(unrecorded.size(), 1);
    QCOMPARE(unrecorded.first().value, std::int64_t(5));
    QCOMPARE(unrecorded.first().detail, QStringLiteral("memory"));
    QCOMPARE(unrecorded.first().mac, QString());
    QCOMPARE(unrecorded.first().program, QStringLiteral("roostwick"));
    // The kept commands and the single row that stands for the five others.
    QCOMPARE(contents.events.size(), Max + 1);
}

// In the second case the controller's first 15 rows, from batches 0 to 2, are recorded before it
// is vouched for, and they have to survive as well.
void TestHistoryWriter::floodStaysWithinTheSizeBound_data()
{
    QTest::addColumn<int>("vouchedAfterBatches");
    QTest::newRow("vouched for from the start") << 0;
    QTest::newRow("credentials stored after its first rows") << 3;
}

// Thousands of invented senders flipping their doors, a batch after
// another, and one controller somebody vouched for among them.
void TestHistoryWriter::floodStaysWithinTheSizeBound()
{
    QFETCH(int, vouchedAfterBatches);
    // The same size as the maxMegabytes of 1 set below, in bytes.
    constexpr qint64 Bound = 1024 * 1024;
    constexpr int Batches = 40;
    constexpr int InventedPerBatch = 1000;
    constexpr int Invented = 4000;
    constexpr int FarmPerBatch = 5;
    const QString farmMac = QStringLiteral("02-52-57-00-00-01");

    HistoryWriter::Options options = quickOptions(m_path);
    options.maxMegabytes = 1;
    HistoryWriter writer(options);
    writer.start();
    if (vouchedAfterBatches == 0)
        writer.setVouched({farmMac});
    // Puts the program's start into the file first, so the size taken next is a baseline that the
    // first batch can be measured against.
    QVERIFY(writer.flush());
    HistoryStore look;
    QCOMPARE(look.open(m_path), HistoryStore::Status::Ok);
    qint64 before = 0;
    QCOMPARE(look.usedBytes(&before), HistoryStore::Status::Ok);

    const qint64 start = QDateTime::currentMSecsSinceEpoch() - 3600 * 1000;
    qint64 oneBatch = 0;
    qint64 most = 0;
    for (int batch = 0; batch < Batches; ++batch) {
        if (batch == vouchedAfterBatches && batch > 0)
            writer.setVouched({farmMac});
        QList<HistoryEvent> rows;
        for (int i = 0; i < InventedPerBatch; ++i) {
            // Each batch uses 1000 senders, so the same ones return every fourth batch and each
            // sends ten rows in all.
            const int sender = (batch * InventedPerBatch + i) % Invented;
            HistoryEvent row = commandRow(0, start + batch * 1000 + i % 1000);
            row.kind = HistoryKind::Door;
            row.detail.clear();
            row.mac = QStringLiteral("02-00-00-00-%1-%2")
                          .arg(sender / 256, 2, 16, QLatin1Char('0'))
                          .arg(sender % 256, 2, 16, QLatin1Char('0'));
            // Flips each time a sender returns: sender 0 appears in rows 0, 4000 and 8000 with
            // values 0, 1 and 0. Each row is thus a change of state, not a repeat.
            row.value = (batch * InventedPerBatch + i) / Invented % 2;
            rows.append(row);
            // True for i = 0, 200, 400, 600 and 800, which spreads five controller rows through
            // the batch. Their values continue across batches: batch 2 has 10 to 14.
            if (i % (InventedPerBatch / FarmPerBatch) == 0) {
                HistoryEvent farm =
                    commandRow(batch * FarmPerBatch + i / (InventedPerBatch / FarmPerBatch),
                               start + batch * 1000 + i % 1000);
                farm.mac = farmMac;
                rows.append(farm);
            }
        }
        writer.record(rows);
        QVERIFY(writer.flush());
        qint64 used = 0;
        QCOMPARE(look.usedBytes(&used), HistoryStore::Status::Ok);
        if (batch == 0)
            oneBatch = used - before;
        most = std::max(most, used);
    }
    // Guards the test itself: 40 batches must need more than 4 MiB, or staying within the bound
    // would prove nothing.
    QVERIFY2(oneBatch > 0 && Batches * oneBatch > 4 * Bound, "the flood should exceed the bound");
    // The size is read after each flush, and it may exceed the bound by at most what one batch
    // adds.
    QVERIFY2(most <= Bound + oneBatch,
             qPrintable(QStringLiteral("%1 bytes in use, one batch %2").arg(most).arg(oneBatch)));

    HistoryQuery farm;
    farm.mac = farmMac;
    QList<HistoryEvent> farmRows;
    QCOMPARE(look.events(farm, &farmRows), HistoryStore::Status::Ok);
    // All 200 controller rows remain, although invented rows around them had to go.
    QCOMPARE(farmRows.size(), Batches * FarmPerBatch);
    HistoryQuery bounds;
    bounds.kinds = {HistoryKind::Unrecorded};
    QList<HistoryEvent> said;
    QCOMPARE(look.events(bounds, &said), HistoryStore::Status::Ok);
    QVERIFY(!said.isEmpty());
    // The Unrecorded rows each carry a number of rows removed, and their sum is compared below.
    std::int64_t went = 0;
    for (const HistoryEvent &row : std::as_const(said)) {
        QCOMPARE(row.detail, QStringLiteral("history/maxMegabytes"));
        went += row.value;
    }
    HistoryQuery all;
    all.limit = 1000000;
    QList<HistoryEvent> kept;
    QCOMPARE(look.events(all, &kept), HistoryStore::Status::Ok);
    const qsizetype keptInvented =
        std::count_if(kept.cbegin(), kept.cend(), [](const HistoryEvent &row) {
            return row.mac.startsWith(QLatin1String("02-00-00-00-"));
        });
    // Every invented row is either still there or counted as gone, 40,000 in all. The sum would
    // also be off if a controller row or the start row had been counted among the removed.
    QCOMPARE(went + keptInvented, std::int64_t(Batches) * InventedPerBatch);
}

void TestHistoryWriter::corruptFileMovedAsideAndWritingGoesOn()
{
    // 16,384 numbers of four bytes each make 64 KiB of random content, which is not a database.
    QList<quint32> noise(16 * 1024);
    QRandomGenerator::global()->fillRange(noise.data(), noise.size());
    const QByteArray bytes(reinterpret_cast<const char *>(noise.constData()), noise.size() * 4);
    QVERIFY(writeWithMode(m_path, bytes, 0600));

    HistoryWriter writer(quickOptions(m_path));
    Heard heard(writer);
    writer.start();
    writer.record(commandRows(0, 10));
    QTRY_COMPARE_WITH_TIMEOUT(heard.moved.size(), 1, 30000);
    QVERIFY(writer.flush(20000));

    const QString aside = heard.moved.first();
    static const QRegularExpression name(
        QStringLiteral("^history-corrupt-\\d{4}-\\d\\d-\\d\\dT\\d{6}\\.sqlite$"));
    QVERIFY2(name.match(QFileInfo(aside).fileName()).hasMatch(), qPrintable(aside));
    // The old file is moved as it was, byte for byte, so nothing may be written to it before the
    // move.
    QCOMPARE(regularFileContents(aside), bytes);

    const FileContents contents = readFile(m_path);
    QCOMPARE(contents.status, HistoryStore::Status::Ok);
    QCOMPARE(contents.commandValues(), range(0, 10));
    QCOMPARE(contents.runs.size(), 1);
    QCOMPARE(contents.ofKind(HistoryKind::ProgramStarted).size(), 1);
    QCOMPARE(contents.ofKind(HistoryKind::ProgramStarted).first().value, contents.runs.first().id);
    // Moving a file aside is told through movedAside alone and does not count as a problem.
    QCOMPARE(heard.problems.size(), 0);
}

void TestHistoryWriter::killedProgramKeepsItsRowsAndRun()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ROOSTWICK_TEST_CHILD"), QStringLiteral("killed"));
    environment.insert(QStringLiteral("ROOSTWICK_TEST_DATABASE"), m_path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    QByteArray output;
    // Output can arrive in pieces, so each evaluation appends what is new before searching the
    // whole. The second condition ends the wait early if the child has quit.
    QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("recorded\n") ||
                                 child.state() == QProcess::NotRunning,
                             30000);
    QVERIFY2(output.contains("flushed\nrecorded\n"), output.constData());

    // The last rows reach the file by the periodic flush alone; then the
    // program dies without a word.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(m_path).commandValues(), range(0, 100), 30000);
    // The child gets no chance to run destructors, so neither a stop row nor a stop time can be
    // written.
    child.kill();
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const FileContents contents = readFile(m_path);
    QCOMPARE(contents.status, HistoryStore::Status::Ok);
    QCOMPARE(contents.commandValues(), range(0, 100));
    QCOMPARE(contents.ofKind(HistoryKind::ProgramStopped), QList<HistoryEvent>{});
    QCOMPARE(contents.runs.size(), 1);
    const HistoryRun run = contents.runs.first();
    QCOMPARE(run.stoppedMs, qint64(0));
    QVERIFY(run.startedMs <= contents.events.first().atMs);
    // Known alive at least until its last row: the timeline shows it ran.
    QVERIFY(run.aliveMs >= contents.events.last().atMs);
    // With no stop time, the end of the run falls back to the last time it was known to be alive.
    QCOMPARE(run.endMs(), run.aliveMs);
}

// Written by hand because the child must branch off before any test runs. The application object
// comes first, as the child's event loop and the tests both need it.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariable("ROOSTWICK_TEST_CHILD") == QLatin1String("killed"))
        return killedChild();
    TestHistoryWriter test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_writer.moc"
