// roostwick-cli check against roostwick-sim in this process: the farm
// judged now, from what the controllers report and what the door history
// recorded, its lines and exit code; and, while another program of ours
// holds the listen port, that program's own judgement from its state file.
#include "core/history/history_store.h"
#include "core/session/watch_state_file.h"
#include "core/system/runtime_file.h"
#include "link/link_config.h"
#include "tests/support/cli_in_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTime>
#include <QUdpSocket>

namespace {

// The first two simulated controllers, the ones startFarm stores credentials for. The third has no
// constant here, because a run has to meet it as a controller it knows nothing about.
const QString Mac1 = QStringLiteral("02-52-57-00-00-01");
const QString Mac2 = QStringLiteral("02-52-57-00-00-02");
// Names the program that plays the holder of the port. The runtime file, the state file's path and
// the contents written to it have to agree on this name, except in the row that breaks the match
// on purpose.
const QString Bridge = QStringLiteral("roostwick-bridge");

// Hours and minutes, the form used both in the simulator's schedule and in the sentences check
// prints. Seconds are cut, not rounded: 20:15:59 gives 20:15.
QString clock(const QDateTime &at)
{
    return at.toString(QStringLiteral("HH:mm"));
}

} // namespace

class TestCliCheck : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void farmJudgedNow_data();
    void farmJudgedNow();
    void historySaysWhenTheDoorWasOpened();
    void jsonLinesForScripts();
    void controllerNotReadIsJudgedOnDiscovery();
    void faultsAreFound_data();
    void faultsAreFound();
    void heldPortReadsTheHoldersJudgement_data();
    void heldPortReadsTheHoldersJudgement();

private:
    CliRun check(const QStringList &extra = {});
    // Three controllers at 127.31.2.2-4, opening 8 hours ago and closing an
    // hour ago, their doors as given; credentials stored for the first two.
    bool startFarm(const QByteArray &firstDoor);

    // Declared before the client, which is built from a reference to it, so the home also outlives
    // the client when the members are destroyed in reverse order.
    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<InProcessCli> m_cli;
    std::unique_ptr<InProcessSim> m_sim;
    // Path handed to each run with --config. startFarm writes the file; the held-port test writes
    // its own, since it starts no simulator.
    QString m_settings;
    // The closing time as the schedule states it, on a whole minute and with its date, so that
    // tests can add to it and still match the printed time.
    QDateTime m_closing;
    // Every run made through check(), kept so that cleanup can search its output for secrets.
    QList<CliRun> m_runs;
};

// Runs once ahead of all the rows, so the zone is in place before a test reads the local time or
// starts a simulator.
void TestCliCheck::initTestCase()
{
    // The simulator's schedule and the watch's days in one zone with no
    // clock change.
    qputenv("TZ", "UTC");
}

// Qt Test calls this before each data row, not just each function. The new home keeps the history,
// credentials and settings of one row out of the next.
void TestCliCheck::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_cli = std::make_unique<InProcessCli>(*m_home);
    m_cli->options.check.courtesy = std::chrono::milliseconds(100);
    m_runs.clear();
}

// Runs after each row, a failed one too, and so adds a check to all the tests: neither the shared
// key nor the factory password may show on either stream of a run.
void TestCliCheck::cleanup()
{
    for (const CliRun &done : std::as_const(m_runs))
        for (const QByteArray &secret : {QByteArray(SimKey), QByteArray(FactoryPassword)})
            QVERIFY2(!done.out.contains(secret) && !done.err.contains(secret), done.shown());
    // The client holds a reference to the home, so the home goes last.
    m_sim.reset();
    m_cli.reset();
    m_home.reset();
}

// Puts the settings before the command word and the extras after it, as in --config FILE check
// --json. A test should run the client through here and not through m_cli, or cleanup will not see
// the output.
CliRun TestCliCheck::check(const QStringList &extra)
{
    m_runs.append(m_cli->run(
        QStringList{QStringLiteral("--config"), m_settings, QStringLiteral("check")} + extra));
    return m_runs.last();
}

// Works in an order that matters: the schedule is written to a file, the simulator starts from it,
// and only then is its port known for the client's settings, which storing credentials needs in
// turn. False at the first step that fails, so callers wrap it in QVERIFY.
bool TestCliCheck::startFarm(const QByteArray &firstDoor)
{
    // Read once, so that both door times are counted from the same moment even if the minute turns
    // meanwhile.
    const QDateTime now = QDateTime::currentDateTime();
    m_closing = now.addSecs(-3600);
    // The schedule has no seconds, so they are dropped here too. At 15:42:30 the closing time
    // becomes 14:42:00 and the opening time is written as 07:42. Shortly after midnight the date
    // moves back as well: at 00:30 the door closed at 23:30 the day before.
    m_closing.setTime(QTime(m_closing.time().hour(), m_closing.time().minute()));
    // The same two events go to all three controllers, so what differs between them is the state
    // of the first door and the stored credentials.
    const QByteArray schedule = "event1=relay=5 at=" + clock(now.addSecs(-8 * 3600)).toLatin1() +
                                "\nevent2=relay=6 at=" + clock(m_closing).toLatin1() + '\n';
    const QString simFile = m_home->path() + QStringLiteral("/sim.ini");
    QFile file(simFile);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("[controller1]\naddress=127.31.2.2\ndoor=" + firstDoor + '\n' + schedule +
               "[controller2]\naddress=127.31.2.3\ndoor=closed\n" + schedule +
               "[controller3]\naddress=127.31.2.4\ndoor=closed\n" + schedule);
    // Closed before the simulator starts, since it reads the file by its path and buffered text
    // might not be on disk yet.
    file.close();
    m_sim = std::make_unique<InProcessSim>();
    if (!m_sim->start(m_home->listenPort(), {QStringLiteral("--sim-config"), simFile}))
        return false;
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_sim->port());
    // Nothing is stored for the third controller. That is what makes it the one that is counted
    // but not judged in the tests below.
    return !m_settings.isEmpty() && m_cli->storeCredentials(m_settings, Mac1) &&
           m_cli->storeCredentials(m_settings, Mac2);
}

void TestCliCheck::farmJudgedNow_data()
{
    QTest::addColumn<QByteArray>("door");
    QTest::addColumn<int>("exitCode");
    // Where %1 and %2 stand for times the test handles itself. Empty when no door has a line of
    // its own and the farm's sentence comes first.
    QTest::addColumn<QString>("firstLine");
    QTest::addColumn<QString>("farm");

    QTest::newRow("a door open after its closing time")
        << QByteArray("open") << 9
        << QStringLiteral("Coop 1 was open when first heard at %1, after its closing time of %2.")
        << QStringLiteral("1 door needs a look");
    // Two doors, not three: the controller without credentials is left out of the count. The
    // sentence goes on with a time that depends on the run, so the text stops before it.
    QTest::newRow("every door closed")
        << QByteArray("closed") << 0 << QString() << QStringLiteral("All 2 doors closed by ");
}

// Checks the output line by line: an optional line for the late door, the farm's sentence, then
// the line about the controller that is not judged.
void TestCliCheck::farmJudgedNow()
{
    QFETCH(QByteArray, door);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    QFETCH(QString, farm);
    QVERIFY(startFarm(door));

    const CliRun done = check();
    QVERIFY2(done.exitCode == exitCode, done.shown());
    // Nothing on standard error: a door that needs a look is what check
    // found, not a failure.
    QVERIFY2(done.err.isEmpty(), done.shown());
    const QStringList lines = QString::fromUtf8(done.out).split(QLatin1Char('\n'));
    // Index of the farm's sentence: 0 when all is well, 1 when a line about a door comes before
    // it.
    qsizetype farmLine = 0;
    // The sentence is cut at %1: the text before it must start the line and the text after it must
    // end it. That second part still holds %2, which arg() fills with the closing time, as it
    // replaces the lowest marker left.
    if (!firstLine.isEmpty()) {
        // When it was first heard is this run's time: only its form counts.
        QVERIFY2(lines.value(0).startsWith(firstLine.section(QStringLiteral("%1"), 0, 0)) &&
                     lines.value(0).endsWith(
                         firstLine.section(QStringLiteral("%1"), 1).arg(clock(m_closing))),
                 done.shown());
        farmLine = 1;
    }
    // value() gives an empty string past the end of the list, so output that is too short fails
    // the check and does not stop the program.
    QVERIFY2(lines.value(farmLine).startsWith(farm), done.shown());
    // The third controller has no credentials and no pin: counted, not judged.
    QCOMPARE(lines.value(farmLine + 1),
             QStringLiteral("1 other controller answered; nobody vouched for it, so it is not "
                            "judged."));
    // The last newline leaves an empty string after the split. With a late door that makes four
    // entries (door, farm, other controller, empty), without one three.
    QCOMPARE(lines.size(), farmLine + 3);
}

// Same farm as in the open row above, but with a door history. The sentence changes from when the
// door was first heard open to when it was opened.
void TestCliCheck::historySaysWhenTheDoorWasOpened()
{
    QVERIFY(startFarm("open"));
    // Another program saw the door closed before its closing time and opened
    // by somebody after it.
    const QDateTime opened = m_closing.addSecs(20 * 60);
    QList<HistoryEvent> rows;
    // The closing time lies 60 to 61 minutes back, so these rows are about three hours and about
    // 40 minutes old, both in the past. Value 0 is a closed door and 1 an open one.
    for (const auto &[at, state] : {std::pair{m_closing.addSecs(-2 * 3600), 0}, {opened, 1}}) {
        HistoryEvent row;
        row.atMs = at.toMSecsSinceEpoch();
        row.mac = Mac1;
        row.name = QStringLiteral("Coop 1");
        row.address = QStringLiteral("127.31.2.2");
        row.kind = HistoryKind::Door;
        row.value = state;
        row.program = QStringLiteral("roostwick");
        rows.append(row);
    }
    {
        // The inner block ends this store before check() runs and reads the same database.
        HistoryStore store;
        QCOMPARE(store.open(historyDatabasePath(m_home->dataFolder())), HistoryStore::Status::Ok);
        QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
    }

    const CliRun done = check();
    QVERIFY2(done.exitCode == 9, done.shown());
    // Compared with its newline as a whole line. Both times are known here, unlike the time a door
    // is first heard.
    QVERIFY2(done.out.startsWith(
                 QStringLiteral("Coop 1 was opened at %1, after its closing time of %2.\n")
                     .arg(clock(opened), clock(m_closing))
                     .toUtf8()),
             done.shown());
}

// With --json there is one object per line. Coop 2 is judged and has no problem, so it gets no
// line: what remains is Coop 1 and the farm.
void TestCliCheck::jsonLinesForScripts()
{
    QVERIFY(startFarm("open"));
    const CliRun done = check({QStringLiteral("--json")});
    QVERIFY2(done.exitCode == 9, done.shown());
    // Trimmed first, as the final newline would otherwise add an empty third entry.
    const QList<QByteArray> lines = done.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject controller = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(controller.value(QStringLiteral("type")).toString(), QStringLiteral("controller"));
    QCOMPARE(controller.value(QStringLiteral("mac")).toString(), Mac1);
    QCOMPARE(controller.value(QStringLiteral("name")).toString(), QStringLiteral("Coop 1"));
    const QJsonArray problems = controller.value(QStringLiteral("problems")).toArray();
    QCOMPARE(problems.size(), 1);
    QCOMPARE(problems[0].toObject().value(QStringLiteral("kind")).toString(),
             QStringLiteral("open-late"));
    // Only the start is compared, because the sentence goes on with the time of this run.
    QVERIFY(problems[0]
                .toObject()
                .value(QStringLiteral("sentence"))
                .toString()
                .startsWith(QStringLiteral("Coop 1 was open when first heard")));
    const QJsonObject farm = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(farm.value(QStringLiteral("type")).toString(), QStringLiteral("farm"));
    QCOMPARE(farm.value(QStringLiteral("sentence")).toString(),
             QStringLiteral("1 door needs a look"));
    QCOMPARE(farm.value(QStringLiteral("needingLook")).toInt(), 1);
    // The third controller again, which in the text output has a sentence of its own.
    QCOMPARE(farm.value(QStringLiteral("notJudged")).toInt(), 1);
    // The client did the judging itself here. When another program holds the port, the judgement
    // is that program's.
    QCOMPARE(farm.value(QStringLiteral("judgedBy")).toString(), QStringLiteral("roostwick-cli"));
}

// Shows the limit of a judgement without a sign-in: the door is as open as in the tests above, yet
// the run ends with 0 and a warning.
void TestCliCheck::controllerNotReadIsJudgedOnDiscovery()
{
    QVERIFY(startFarm("open"));
    // Has to follow startFarm, which stored the right password for the same controller. Coop 2
    // keeps its good one.
    QVERIFY(m_cli->storeCredentials(m_settings, Mac1, "not-its-password"));
    // The simulator says nothing to a wrong password: the run's timeout ends
    // the wait.
    const CliRun done = check({QStringLiteral("--timeout"), QStringLiteral("0.5")});
    // Its door is open after the closing time for discovery too; the door
    // times come from the door history, which has none: nothing is late.
    QVERIFY2(done.exitCode == 0, done.shown());
    // Coop 2 may not have reported all of its status within the short wait.
    QVERIFY2(done.err.contains("roostwick-cli: warning: Coop 1 (02-52-57-00-00-01) is judged on "
                               "what discovery shows: it did not sign in within 0.5 s: the "
                               "stored user name or password is wrong, or link/sharedKey is not "
                               "its key.\n"),
             done.shown());
    QVERIFY2(done.out.startsWith("No door needs a look\n"), done.shown());
}

// What the farm can go wrong with beside a late door, each found by one
// check: a schedule that does not follow the sun here, a controller silent
// since the history last heard it, a command another program recorded that
// the door did not carry out.
void TestCliCheck::faultsAreFound_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("sentence"); // %1: a time of day the row gives

    // Opening and closing 7 hours apart can never both be within 90
    // minutes of sunrise and sunset on the equator.
    QTest::newRow("schedule off") << QStringLiteral("place")
                                  << QStringLiteral("The door times of Coop 1 (opening ");
    // No simulated controller has the number 9, so all the run knows of it is its stored
    // credentials and the history row.
    QTest::newRow("silent") << QStringLiteral("silent")
                            << QStringLiteral("Coop 9 has not been heard since %1.");
    QTest::newRow("command not carried out")
        << QStringLiteral("command")
        << QStringLiteral("Coop 1 did not open its door within 60 seconds of the command at %1.");
}

// The doors are closed, so a late door cannot be the reason for exit code 9: it has to come from
// the one fault the row sets up.
void TestCliCheck::faultsAreFound()
{
    QFETCH(QString, fault);
    QFETCH(QString, sentence);
    QVERIFY(startFarm("closed"));
    // Half an hour back, far beyond the 60 seconds a door command is given. The same moment goes
    // into the history row and into the expected sentence.
    const QDateTime earlier = QDateTime::currentDateTime().addSecs(-30 * 60);
    // The row stays without a MAC when the fault lies in the settings, and the history is then
    // left alone.
    HistoryEvent row;
    row.atMs = earlier.toMSecsSinceEpoch();
    row.program = QStringLiteral("roostwick-cli");
    // The place is added to the settings startFarm wrote. The file object ends with this branch,
    // so the text is on disk before the client reads it.
    if (fault == QLatin1String("place")) {
        QFile settings(m_settings);
        QVERIFY(settings.open(QIODevice::Append));
        settings.write("[watch]\nlatitude=0\nlongitude=0\n");
    } else if (fault == QLatin1String("silent")) {
        const QString mac = QStringLiteral("02-52-57-00-00-09");
        // Without credentials it would count as a controller nobody vouched for and not be judged
        // at all.
        QVERIFY(m_cli->storeCredentials(m_settings, mac));
        row.mac = mac;
        row.name = QStringLiteral("Coop 9");
        row.address = QStringLiteral("127.31.2.9");
        row.kind = HistoryKind::Door;
        row.value = 0;
    } else {
        // A command to open, while the simulated door is closed and no door event follows in the
        // history: the sign that it was not carried out.
        row.mac = Mac1;
        row.name = QStringLiteral("Coop 1");
        row.kind = HistoryKind::Command;
        row.detail = QStringLiteral("door open");
    }
    if (!row.mac.isEmpty()) {
        HistoryStore store;
        QCOMPARE(store.open(historyDatabasePath(m_home->dataFolder())), HistoryStore::Status::Ok);
        QList<HistoryEvent> rows{row};
        QCOMPARE(store.append(rows), HistoryStore::Status::Ok);
    }
    const CliRun done = check();
    QVERIFY2(done.exitCode == 9, done.shown());
    // arg() is called only where there is a marker to fill, as Qt prints a warning for a string
    // without one.
    const QString expected =
        sentence.contains(QLatin1String("%1")) ? sentence.arg(clock(earlier)) : sentence;
    QVERIFY2(done.out.contains(expected.toUtf8()), done.shown());
}

void TestCliCheck::heldPortReadsTheHoldersJudgement_data()
{
    // How the state file is made: "written" the regular way, "foreign" with another program's name
    // in it, "link" as a symbolic link, or empty for no file.
    QTest::addColumn<QString>("file");
    // Seconds between the judgement and now. Negative puts it in the future.
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");

    // This process plays the holder, so its own process number is the one the client has to
    // report.
    const QString pid = QString::number(QCoreApplication::applicationPid());
    // The 40 minutes and 20:15 are fixed text, unrelated to the current time. Finding them in the
    // output shows that the client repeats the holder's sentence and does not work one out.
    QTest::newRow("a fresh judgement")
        << QStringLiteral("written") << 30 << 9
        << QStringLiteral("The door of Coop 1 is still open 40 minutes after its closing time of "
                          "20:15.\n1 door needs a look\nJudged by roostwick-bridge (process %1) ")
               .arg(pid);
    // 600 seconds are 10 minutes, past the limit of 5, so the judgement is refused with exit code
    // 1 although the file itself is in order.
    QTest::newRow("older than five minutes")
        << QStringLiteral("written") << 600 << 1
        << QStringLiteral("roostwick-cli: The judgement of roostwick-bridge (process %1), which "
                          "holds the listen port, is 10 minutes old (more than 5 minutes)")
               .arg(pid);
    QTest::newRow("from ahead of the clock")
        << QStringLiteral("written") << -600 << 1
        << QStringLiteral("minutes ahead of this machine's clock: it is no judgement of now.");
    QTest::newRow("none written")
        << QString() << 0 << 1
        << QStringLiteral("is held by roostwick-bridge (process %1), and its judgement of the "
                          "farm cannot be read: it keeps no watch state file")
               .arg(pid);
    QTest::newRow("another program's contents")
        << QStringLiteral("foreign") << 30 << 1
        << QStringLiteral("is not a watch state file of roostwick-bridge");
    // The contents behind the link are right and 30 seconds old, so the link alone is the reason
    // for the refusal.
    QTest::newRow("a link to a judgement")
        << QStringLiteral("link") << 30 << 1 << QStringLiteral("cannot be read: ");
}

// No simulator runs here: the client finds its port taken and has nothing but files to go by. The
// rows differ only in the state file it then finds.
void TestCliCheck::heldPortReadsTheHoldersJudgement()
{
    QFETCH(QString, file);
    QFETCH(int, ageSeconds);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_home->listenPort());
    QVERIFY(!m_settings.isEmpty());

    // The bridge, as far as the client can tell: the port, and its runtime
    // file beside the state file.
    QUdpSocket holder;
    // Bound without sharing, so that the client cannot bind the same port beside it and has to
    // look for the holder.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, m_home->listenPort(),
                        QAbstractSocket::DontShareAddress));
    LinkConfig config;
    config.listenPort = m_home->listenPort();
    RuntimeFile runtime(Bridge);
    QVERIFY(runtime.write(config));

    FarmVerdict verdict;
    verdict.judged.append(
        {Mac1.toLatin1(),
         QStringLiteral("Coop 1"),
         {{JudgementKind::OpenLate,
           true,
           QDateTime::currentDateTimeUtc().addSecs(-25 * 60),
           {},
           QStringLiteral("The door of Coop 1 is still open 40 minutes after its closing time of "
                          "20:15.")}}});
    // Set by hand to agree with the single entry above, as no judging takes place here that would
    // count the doors.
    verdict.needingLook = 1;
    verdict.sentence = QStringLiteral("1 door needs a look");
    const QDateTime judgedAt = QDateTime::currentDateTimeUtc().addSecs(-ageSeconds);
    const qint64 pid = QCoreApplication::applicationPid();
    const QString path = watchStatePath(Bridge, pid);
    if (file == QLatin1String("written")) {
        QVERIFY(writeWatchState(Bridge, verdict, judgedAt));
    } else if (file == QLatin1String("foreign")) {
        // Put where the bridge's own file would be, so the program named inside is what does not
        // match.
        QFile state(path);
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write(watchStateContents(QStringLiteral("roostwick"), pid, verdict, judgedAt));
        state.close();
        // Readable and writable by the owner alone, so that the row is about the contents and not
        // about the file's mode.
        QVERIFY(state.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    } else if (file == QLatin1String("link")) {
        const QString elsewhere = m_home->path() + QStringLiteral("/judgement.json");
        QFile state(elsewhere);
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write(watchStateContents(Bridge, pid, verdict, judgedAt));
        state.close();
        QVERIFY(QFile::link(elsewhere, path));
    }

    const CliRun done = check();
    // Done before the first check that could leave the function. All rows share one process number
    // and so one path, and a file left by a failed row would be read by the next. For the link
    // this removes the link, not its target.
    QFile::remove(path);
    QVERIFY2(done.exitCode == exitCode, done.shown());
    // A judgement is the result and goes to standard output, even with a door in need of a look. A
    // judgement that cannot be used is an error on standard error.
    QVERIFY2((exitCode == 9 ? done.out : done.err).contains(said.toUtf8()), done.shown());
    // Exactly one line of error and no partial result, so a script cannot take an old judgement
    // for a current one.
    if (exitCode != 9)
        QVERIFY2(done.out.isEmpty() && done.err.count('\n') == 1, done.shown());
}

// A main() with a QCoreApplication and no display. The moc include below is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliCheck)
#include "tst_cli_check.moc"
