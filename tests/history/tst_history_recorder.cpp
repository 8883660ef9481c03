// What a watching program records of what it observes: changes only, within
// the per-minute bound, through the real writer into a real database; and the
// keeper's word on the message bar when the database is damaged.
#include "core/alerts/message_board.h"
#include "core/history/history_recorder.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"
#include "core/session/history_feed.h"
#include "core/session/history_keeper.h"
#include "core/trust/coop_registry.h"
#include "core/trust/known_controllers.h"
#include "core/trust/vouched_controllers.h"
#include "tests/support/temporary_home.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

namespace {

// The same six bytes as the hex string in feedFollowsTheListAndItsPins, written with dashes.
// rowsOf queries by this exact text, so the two spellings have to stay in step or that test finds
// no rows.
constexpr char Mac[] = "02-52-57-00-00-01";
constexpr qint64 Start = 1796000000000; // 2026-12-01, a moment like any other

// One observation of a script: "door 1", "appear 3", "left", "signin 0",
// "times 06:30 20:00", "firmware 1.2", "command door open", "tick", "flips N";
// "+N" in front sets the clock to N seconds after the start (it stays there
// for the steps after), "ap" in front names the access point's all-zero MAC.
void play(HistoryRecorder &recorder, const QString &script)
{
    qint64 now = Start;
    // Empty parts are dropped, so a trailing semicolon in a script is harmless, while a step made
    // of blanks alone ends in qFatal as an unknown verb.
    for (QString step : script.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        step = step.trimmed();
        // Set anew for each step: "ap" holds for its own step, unlike the clock, which carries
        // over to the steps behind it.
        QString mac = QString::fromLatin1(Mac);
        // Peels the prefixes off in whatever order they come. "ap +1 door 0" loses "ap " in the
        // first pass and "+1 " in the second, which leaves "door 0" for the verbs below.
        while (step.startsWith(QLatin1Char('+')) || step.startsWith(QLatin1String("ap "))) {
            if (step.startsWith(QLatin1String("ap "))) {
                mac = QStringLiteral("00-00-00-00-00-00");
                step = step.mid(3);
                continue;
            }
            // The cut is made at the first space, so a "+N" needs a space and a verb behind it.
            // For "+41 door 1" the space is at 3, mid(1, 2) gives "41", the clock becomes Start +
            // 41000 and "door 1" remains.
            const qsizetype space = step.indexOf(QLatin1Char(' '));
            now = Start + step.mid(1, space - 1).toLongLong() * 1000;
            step = step.mid(space + 1);
        }
        // Name and address are the same for each step, so two controllers in a script differ by
        // their MAC alone.
        const HistoryRecorder::Controller coop{mac, QStringLiteral("Coop 1"),
                                               QStringLiteral("127.0.0.2")};
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        // Everything behind the first word, spaces included: "command relay 1 on" hands "relay 1
        // on" to the recorder.
        const QString rest = step.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("door"))
            recorder.doorSeen(coop, std::int8_t(rest.toInt()), now);
        else if (verb == QLatin1String("appear"))
            recorder.appeared(coop, std::int8_t(rest.toInt()), now);
        else if (verb == QLatin1String("left"))
            recorder.left(coop, now);
        else if (verb == QLatin1String("signin"))
            recorder.signInResult(coop, rest == QLatin1String("1"), now);
        else if (verb == QLatin1String("times"))
            recorder.doorTimes(coop, QTime::fromString(rest.section(QLatin1Char(' '), 0, 0)),
                               QTime::fromString(rest.section(QLatin1Char(' '), 1, 1)), now);
        else if (verb == QLatin1String("firmware"))
            recorder.firmware(coop, rest, now);
        else if (verb == QLatin1String("command"))
            recorder.commandSent(coop, rest, now);
        else if (verb == QLatin1String("tick"))
            recorder.tick(now);
        else if (verb == QLatin1String("flips")) {
            // A host flipping its door state rest times within a second.
            for (int i = 0; i < rest.toInt(); ++i)
                recorder.doorSeen(coop, std::int8_t(i % 2), now + i);
        } else
            qFatal("unknown step %s", qPrintable(step));
    }
}

// A writer of the window's rows into `path`, with no run of its own.
HistoryWriter::Options writerOptions(const QString &path)
{
    HistoryWriter::Options options;
    options.path = path;
    options.program = QStringLiteral("roostwick");
    options.watching = false;
    return options;
}

// The controller's rows as "kind value detail", oldest first.
QStringList rowsOf(const QString &path)
{
    HistoryStore store;
    // A failure comes back as a one-line list, so the caller's QCOMPARE prints the store's own
    // reason instead of just a wrong count.
    if (store.open(path) != HistoryStore::Status::Ok)
        return {QStringLiteral("cannot open: ") + store.problem()};
    HistoryQuery query;
    // Rows under another MAC, or under none, are not part of the answer; othersShareOneBudget
    // therefore reads the store itself.
    query.mac = QString::fromLatin1(Mac);
    QList<HistoryEvent> events;
    if (store.events(query, &events) != HistoryStore::Status::Ok)
        return {QStringLiteral("cannot read: ") + store.problem()};
    QStringList rows;
    for (const HistoryEvent &e : events) {
        // The value is written even when it is 0 and the detail just when there is one: a door row
        // of value 2 reads "door 2", a change of times "door-times 0 06:30 20:00".
        QString row = historyKindName(e.kind) + QLatin1Char(' ') + QString::number(e.value);
        if (!e.detail.isEmpty())
            row += QLatin1Char(' ') + e.detail;
        rows.append(row);
    }
    return rows;
}

} // namespace

// Each test drives a recorder with made-up times and then opens the file with a separate
// HistoryStore, so what is compared went through the writer and the database and not just through
// memory.
class TestHistoryRecorder : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void changesOnly_data();
    void changesOnly();
    void othersShareOneBudget_data();
    void othersShareOneBudget();
    void damagedDatabaseIsSaidOnTheBar();
    void feedFollowsTheListAndItsPins();

private:
    std::unique_ptr<TemporaryHome> m_home;
};

// QtTest calls this before each data row as well as each plain test, so every script starts with a
// folder of its own and sees no rows of the one before.
void TestHistoryRecorder::init()
{
    // The assignment destroys the home of the previous row once the new one exists.
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
}

void TestHistoryRecorder::changesOnly_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("rows");

    // The appearance already carries the door state 0, so the two reports of 0 change nothing. 2
    // and 1 each give one row, at their first report.
    QTest::newRow("a door reported every second")
        << "appear 0; +1 door 0; +2 door 0; +3 door 2; +4 door 2; +5 door 1; +6 door 1"
        << QStringList{"appeared 0", "door 2", "door 1"};
    // The second appearance is recorded although its state 1 is the same as at the first one. It
    // also sets the state again, so "door 1" at 41 seconds is no change and "door 0" is.
    QTest::newRow("leaving and coming back starts afresh")
        << "appear 1; +20 left; +40 appear 1; +41 door 1; +42 door 0"
        << QStringList{"appeared 1", "left 0", "appeared 1", "door 0"};
    // The successes at 0 and 5 seconds give no row. The failure at 6 does, its repeat at 7 does
    // not, and the success at 8 is recorded because it ends a failure.
    QTest::newRow("a first sign-in is no news, a change is")
        << "signin 1; +5 signin 1; +6 signin 0; +7 signin 0; +8 signin 1"
        << QStringList{"sign-in-failed 0", "signed-in 0"};
    QTest::newRow("a first failure is news") << "signin 0" << QStringList{"sign-in-failed 0"};
    QTest::newRow("door times and firmware when they change")
        << "times 06:30 20:00; +1 times 06:30 20:00; +2 firmware 1.2; +3 firmware 1.2; "
           "+86400 times 06:31 19:58"
        << QStringList{"door-times 0 06:30 20:00", "firmware 0 1.2", "door-times 0 06:31 19:58"};
    // A command is an act and not a state, so the second "door open" is kept although it is the
    // same as the first.
    QTest::newRow("every command, repeated or not")
        << "command door open; +1 command door open; +2 command relay 1 on"
        << QStringList{"command 0 door open", "command 0 door open", "command 0 relay 1 on"};
    // The access point of every farm answers with the same all-zero MAC: it
    // tells no controller from another.
    QTest::newRow("the access point's MAC is no controller")
        << "ap appear 1; ap +1 door 0; appear 3" << QStringList{"appeared 3"};
    // The appearance takes one of the 60 rows. Of the 100 flips the first repeats state 0, which
    // leaves 99 changes: 59 fit and 40 are counted. The tick at 30 seconds is still within the
    // minute and writes nothing; the one at 61 writes the count. The last flip left the state at
    // 1, recorded or not, so "door 0" at 62 is a change.
    QTest::newRow("a flood is bounded and counted")
        << "appear 0; +1 flips 100; +30 tick; +61 tick; +62 door 0"
        << (QStringList{"appeared 0"} <<
            [] {
                QStringList flips;
                // Starts at "door 1", since flip 0 matches the state at the appearance, and
                // alternates up to the 59th kept row, which is "door 1" again.
                for (int i = 0; i < HistoryRecorder::MaxRowsPerMinute - 1; ++i)
                    flips << QStringLiteral("door %1").arg((i + 1) % 2);
                return flips;
            }() << QStringLiteral("unrecorded 40 more than 60 rows in a minute")
                                      << QStringLiteral("door 0"));
}

void TestHistoryRecorder::changesOnly()
{
    QFETCH(QString, script);
    QFETCH(QStringList, rows);
    const QString path = m_home->filePath(QStringLiteral("history.sqlite"));
    {
        HistoryWriter writer(writerOptions(path));
        writer.start();
        // Declared after the writer it points to, so it is destroyed first.
        HistoryRecorder recorder(&writer, writer.options().program);
        play(recorder, script);
        // The rows have to be in the file before rowsOf opens it; a flush that fails is reported
        // here and not as a row that is not there.
        QVERIFY(writer.flush());
    }
    QCOMPARE(rowsOf(path), rows);
}

void TestHistoryRecorder::othersShareOneBudget_data()
{
    QTest::addColumn<int>("senders");
    QTest::addColumn<int>("flipsEach");
    // Rows of the invented senders kept, and the count of the shared
    // Unrecorded row (0: none).
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("unrecorded");
    // A controller's first door report counts as a change too, so 2000 senders with 3 flips make
    // 6000 changes: 50 kept, 5950 counted.
    QTest::newRow("thousands of senders, a few flips each") << 2000 << 3 << 50 << 5950;
    // 55 changes would fit the 60 of a single controller, but this sender draws on the shared 50,
    // so 5 are counted.
    QTest::newRow("one sender under its own bound") << 1 << 55 << 50 << 5;
    QTest::newRow("a few senders within the budget") << 10 << 4 << 40 << 0;
}

// Controllers nobody vouched for share one budget a minute, however many
// MACs they invent; the one somebody vouched for keeps its own allowance.
void TestHistoryRecorder::othersShareOneBudget()
{
    QFETCH(int, senders);
    QFETCH(int, flipsEach);
    QFETCH(int, kept);
    QFETCH(int, unrecorded);
    const QString path = m_home->filePath(QStringLiteral("history.sqlite"));
    const QString vouched = QString::fromLatin1(Mac);
    {
        HistoryWriter writer(writerOptions(path));
        writer.start();
        HistoryRecorder::Options bounds;
        // The two bounds differ, so the count and the text of each Unrecorded row show which of
        // them was applied.
        bounds.rowsPerMinute = 60;
        bounds.othersRowsPerMinute = 50;
        HistoryRecorder recorder(&writer, writer.options().program, bounds);
        recorder.setVouched({vouched});
        const HistoryRecorder::Controller coop{vouched, QStringLiteral("Coop 1"),
                                               QStringLiteral("127.0.0.2")};
        // Flips are the outer loop, so the senders take turns at each moment. The longest case has
        // 55 flips a second apart, the last at 54 seconds, which keeps all of them within one
        // minute.
        for (int flip = 0; flip < flipsEach; ++flip) {
            for (int sender = 0; sender < senders; ++sender) {
                // Sender 300 becomes 02-00-00-00-01-2c: 300 / 256 is 1 and 300 % 256 is 44, hex
                // 2c. Two digits each are enough for 65536 senders.
                const HistoryRecorder::Controller invented{
                    QStringLiteral("02-00-00-00-%1-%2")
                        .arg(sender / 256, 2, 16, QLatin1Char('0'))
                        .arg(sender % 256, 2, 16, QLatin1Char('0')),
                    QStringLiteral("Coop 1"), QStringLiteral("10.0.0.9")};
                recorder.doorSeen(invented, std::int8_t(flip % 2), Start + flip * 1000);
            }
        }
        // The vouched-for door, 70 changes within the same minute.
        for (int i = 0; i < 70; ++i)
            recorder.doorSeen(coop, std::int8_t(i % 2), Start + 30000 + i);
        // The vouched-for changes began at 30 seconds, so at 91 both that minute and the shared
        // one, begun at 0, are over and both counts are due.
        recorder.tick(Start + 91000);
        QVERIFY(writer.flush());
    }

    HistoryStore store;
    QCOMPARE(store.open(path), HistoryStore::Status::Ok);
    HistoryQuery all;
    QList<HistoryEvent> rows;
    QCOMPARE(store.events(all, &rows), HistoryStore::Status::Ok);
    int invented = 0;
    int ofVouched = 0;
    QStringList said;
    for (const HistoryEvent &row : std::as_const(rows)) {
        // The shared row names no controller, so its line begins with the space behind an empty
        // MAC; the expected text below begins with a space for the same reason.
        if (row.kind == HistoryKind::Unrecorded)
            said << row.mac + QLatin1Char(' ') + QString::number(row.value) + QLatin1Char(' ') +
                        row.detail;
        else if (row.mac == vouched)
            ++ofVouched;
        else
            ++invented;
    }
    QCOMPARE(invented, kept);
    // Of the 70 changes 60 are kept and 10 counted, however much the invented senders sent before
    // them.
    QCOMPARE(ofVouched, 60);
    QStringList expected{vouched + QStringLiteral(" 10 more than 60 rows in a minute")};
    if (unrecorded > 0)
        expected.prepend(QStringLiteral(" %1 more than 50 rows in a minute of controllers "
                                        "nobody vouched for")
                             .arg(unrecorded));
    // Both lists are sorted, so the order in which the two counts were written does not matter.
    said.sort();
    expected.sort();
    QCOMPARE(said, expected);
}

void TestHistoryRecorder::damagedDatabaseIsSaidOnTheBar()
{
    const QString folder = m_home->path();
    const QString path = historyDatabasePath(folder);
    QFile damaged(path);
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    // Two pages' worth of one repeated byte: the file has a size but not the header that SQLite
    // looks for.
    damaged.write(QByteArray(8192, '\x5a'));
    damaged.close();
    QVERIFY(damaged.setPermissions(QFile::ReadOwner | QFile::WriteOwner));

    // Declared before the keeper, which holds a pointer to it, so the board outlives it.
    MessageBoard messages;
    HistoryKeeper keeper(QStringLiteral("roostwick"), true, &messages);
    keeper.start(folder, HistorySettings{});
    QTRY_VERIFY_WITH_TIMEOUT(
        messages.texts()
            .join(QLatin1Char('\n'))
            .contains(QLatin1String("The door history was damaged; it was moved to")),
        10000);
    // Recording goes on in a new file.
    keeper.recorder().appeared(
        {QString::fromLatin1(Mac), QStringLiteral("Coop 1"), QStringLiteral("127.0.0.2")}, 0,
        QDateTime::currentMSecsSinceEpoch());
    // Stopped before the file is read, so that the row just recorded has been written by the time
    // rowsOf opens the database on a connection of its own.
    keeper.stop();
    QCOMPARE(rowsOf(path), QStringList{"appeared 0"});
}

// The list's entries go into the history through the feed, whoever adds to
// the list; an address claiming a MAC pinned elsewhere is not that controller.
void TestHistoryRecorder::feedFollowsTheListAndItsPins()
{
    const QString path = m_home->filePath(QStringLiteral("history.sqlite"));
    KnownControllers known(m_home->path());
    QVERIFY(known.accept(Mac, "127.0.0.2", QDateTime::currentDateTimeUtc()));
    {
        HistoryWriter writer(writerOptions(path));
        writer.start();
        HistoryRecorder recorder(&writer, writer.options().program);
        HistoryFeed feed;
        feed.setRecorder(&recorder);
        feed.honourPins(&known, "192.168.4.1");
        // The pin vouches for it: the recorder hears so from the feed.
        VouchedControllers vouched;
        vouched.refresh(m_home->path(), &known);
        feed.followVouched(&vouched);
        // Checked before anything is observed: the recorder has the vouched-for set as soon as the
        // feed follows it, without waiting for a first controller.
        QCOMPARE(recorder.vouched(), VouchedMacs{QString::fromLatin1(Mac)});
        CoopRegistry list;
        list.setObserver(&feed);
        const QByteArray mac = QByteArray::fromHex("025257000001");
        // Points into the buffer of `mac`, which must stay alive and unchanged while the list is
        // being fed.
        const auto *macBytes = reinterpret_cast<const std::uint8_t *>(mac.constData());
        QByteArray name("Coop 1");
        list.add(name, "127.0.0.2", 0, macBytes);
        list.add(name, "127.0.0.9", 1, macBytes); // claims it from elsewhere
        list.add(name, "127.0.0.9", 0, macBytes);
        list.add(name, "127.0.0.2", 1, macBytes);
        // Ages the list until its entries time out, which gives the closing "left 0".
        for (int i = 0; i < CoopRegistry::FreshTimeout; ++i)
            list.age();
        // Detached before the flush, so that nothing the list does from here on, its own
        // destruction included, can reach the feed.
        list.setObserver(nullptr);
        QVERIFY(writer.flush());
    }
    QCOMPARE(rowsOf(path), (QStringList{"appeared 0", "door 1", "left 0"}));
}

// Runs on a QCoreApplication: the waits need an event loop, but no display.
QTEST_GUILESS_MAIN(TestHistoryRecorder)
#include "tst_history_recorder.moc"
