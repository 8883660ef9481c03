// The real roostwick-cli as a program in a temporary home, for what only a
// process shows: what main prints and the exit status it returns, the
// password from standard input, what it logs with --verbose and only then,
// and how it and its doctor name another process that holds the listen
// port. The logic behind them is tested in this process by the other
// client tests.
#include "tests/support/cli_harness.h"
#include "tests/support/free_port.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QTime>
#include <QUdpSocket>

#include <algorithm>

namespace {

const QString Coop1 = QStringLiteral("127.36.0.2");
const QString Coop2 = QStringLiteral("127.36.0.3");
const QString Mac1 = QStringLiteral("02-52-57-00-00-01");
const QString Mac2 = QStringLiteral("02-52-57-00-00-02");

// The name the kernel keeps for this process, which it cuts to 15 characters, so it can be shorter
// than the test's file name. The file ends in a newline, hence the trimming. Empty when it cannot
// be opened.
QString ownProcessName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                          : QString();
}

} // namespace

// Qt Test calls init() and cleanup() around each test function, and around each row of the
// functions that have a _data() partner. One object serves them all, so what a test leaves in the
// members is there for the next one unless init() or cleanup() resets it.
class TestCliProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void printsWhatTheCommandsFound();
    void exitsWithTheOutcomesCode_data();
    void exitsWithTheOutcomesCode();
    void logsOnlyWhenVerbose_data();
    void logsOnlyWhenVerbose();
    void listenPortHeldByAnotherProgram();
    void doctorNamesTheProgramHoldingThePort();
    void checkFindsADoorOpenLate();

private:
    // Runs the client in the current home and records the result for cleanup() to search. The
    // input, empty by default, is handed on to the home's own run().
    CliRun run(const QStringList &arguments, const QByteArray &input = {});
    bool startTwoControllers();

    // Declared before the simulator, so that it is destroyed after it, the same order as in
    // cleanup().
    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<SimProcess> m_sim;
    // Path of the settings file in the current home. It is not cleared between tests, so a test
    // has to set it, itself or through startTwoControllers(), before using it.
    QString m_settings;
    // The runs of the current test only. A run started on m_home directly, as storeCredentials()
    // is, does not get in here.
    QList<CliRun> m_runs;
};

void TestCliProgram::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_runs.clear();
}

void TestCliProgram::cleanup()
{
    // Whatever a run printed, the shared key and the password are not in it.
    for (const CliRun &done : std::as_const(m_runs)) {
        // Both streams are searched, so a secret in an error message or in the verbose log fails
        // the test as well as one in the normal output.
        for (const QByteArray &secret : {QByteArray(SimKey), QByteArray(FactoryPassword)})
            QVERIFY2(!done.out.contains(secret) && !done.err.contains(secret), done.shown());
    }
    // The simulator goes before the home, because it may have been started with a file that lies
    // in there, as sim.ini does in the last test. In tests that start no simulator this does
    // nothing.
    m_sim.reset();
    m_home.reset();
}

CliRun TestCliProgram::run(const QStringList &arguments, const QByteArray &input)
{
    m_runs.append(m_home->run(arguments, input));
    return m_runs.last();
}

// Returns a bool because QVERIFY returns without a value and so only fits a void function; callers
// wrap the call in QVERIFY. The order matters: the settings need the port of the running
// simulator, and storing a password needs the settings file.
bool TestCliProgram::startTwoControllers()
{
    m_sim = std::make_unique<SimProcess>();
    if (!m_sim->start(m_home->listenPort(), {QStringLiteral("--controllers"), QStringLiteral("2"),
                                             QStringLiteral("--first-address"), Coop1}))
        return false;
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_sim->port());
    // The passwords come from the program's standard input.
    return !m_settings.isEmpty() && m_home->storeCredentials(m_settings, Mac1) &&
           m_home->storeCredentials(m_settings, Mac2);
}

void TestCliProgram::printsWhatTheCommandsFound()
{
    QVERIFY(startTwoControllers());
    const CliRun discovered =
        run({QStringLiteral("--config"), m_settings, QStringLiteral("discover"),
             QStringLiteral("--wait"), QStringLiteral("1")});
    QVERIFY2(discovered.exitCode == 0 && discovered.err.isEmpty(), discovered.shown());
    // Compared byte for byte, so the column widths count too. Each column but the last is as wide
    // as its longest cell plus two spaces: "Coop 1" has 6 characters, so NAME is padded to 8, and
    // a MAC address has 17, so MAC is padded to 19.
    QCOMPARE(discovered.out, QByteArray("NAME    ADDRESS     MAC                DOOR\n"
                                        "Coop 1  127.36.0.2  02-52-57-00-00-01  CLOSED\n"
                                        "Coop 2  127.36.0.3  02-52-57-00-00-02  CLOSED\n"));

    // Pinned, as on a machine that has used it: no rounds to wait for.
    QCOMPARE(run({QStringLiteral("--config"), m_settings, QStringLiteral("known"),
                  QStringLiteral("accept"), Mac2, Coop2})
                 .exitCode,
             0);
    const CliRun status = run({QStringLiteral("--config"), m_settings, QStringLiteral("status"),
                               Coop2, QStringLiteral("--json")});
    QVERIFY2(status.exitCode == 0 && status.err.isEmpty(), status.shown());
    // A single newline, and that at the very end, means the whole output is one compact JSON
    // object with nothing printed before or after it.
    QVERIFY2(status.out.endsWith("}\n") && status.out.count('\n') == 1, status.shown());
    const QJsonObject values = status.json().object();
    // QJsonObject returns its keys sorted, so this list has to be in alphabetical order whatever
    // order the program writes them in. An added key fails the comparison just as a missing one
    // does.
    QCOMPARE(
        values.keys(),
        QStringList({QStringLiteral("address"), QStringLiteral("door"),
                     QStringLiteral("doorCloses"), QStringLiteral("doorClosesAt"),
                     QStringLiteral("doorOpens"), QStringLiteral("doorOpensAt"),
                     QStringLiteral("firmware"), QStringLiteral("led"), QStringLiteral("mac"),
                     QStringLiteral("name"), QStringLiteral("relay1"), QStringLiteral("relay2"),
                     QStringLiteral("upTime"), QStringLiteral("upTimeSeconds")}));
    QCOMPARE(values.value(QStringLiteral("name")).toString(), QStringLiteral("Coop 2"));
    QCOMPARE(values.value(QStringLiteral("address")).toString(), Coop2);
    QCOMPARE(values.value(QStringLiteral("firmware")).toString(),
             QStringLiteral("roostwick-sim 1.0"));
    // The expected time is asked of the simulator instead of being written here; event 2 is the
    // one whose time the client reports as the closing.
    QCOMPARE(values.value(QStringLiteral("doorCloses")).toString(), m_sim->eventTime(Coop2, 2));
}

void TestCliProgram::exitsWithTheOutcomesCode_data()
{
    // An empty value means that no settings file is written for the row.
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Standard output begins with it; with a failure, standard error holds
    // it in its one line.
    QTest::addColumn<QByteArray>("message");

    // "@" stands for the settings file of the row.
    const auto args = [](const char *line) {
        return QString::fromUtf8(line).split(QLatin1Char('|'));
    };
    QTest::newRow("help") << QByteArray() << args("--help") << 0
                          << QByteArray("Usage: roostwick-cli ");
    QTest::newRow("version") << QByteArray() << args("--version") << 0
                             << QByteArray("roostwick-cli ");
    QTest::newRow("door ajar") << QByteArray() << args("door|ajar|127.36.0.2") << 2
                               << QByteArray("the door's direction must be open or close");
    // The file has a link section but no sharedKey, so the command stops at the settings with code
    // 3, as it does in the next row, where the file does not exist.
    QTest::newRow("no shared key")
        << QByteArray("[link]\ndiscoveryAddress=127.255.255.255\n")
        << args("--config|@|status|127.36.0.2") << 3 << QByteArray("Set link/sharedKey in");
    QTest::newRow("settings file missing")
        << QByteArray() << args("--config|/nonexistent/cli.conf|discover") << 3
        << QByteArray("The settings file /nonexistent/cli.conf given with --config does not "
                      "exist.");
    // The bare section header is there to make the value non-empty, so that a file is written and
    // "@" has a path to stand for. The message ends at "in " because what follows differs from run
    // to run.
    QTest::newRow("forgetting what is not known")
        << QByteArray("[link]\n") << args("--config|@|known|forget|02-52-57-00-00-09") << 4
        << QByteArray("02-52-57-00-00-09 is not among the known controllers in ");
}

void TestCliProgram::exitsWithTheOutcomesCode()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    QString path;
    if (!settings.isEmpty()) {
        path = m_home->path() + QStringLiteral("/row.conf");
        // The file is closed, and so flushed to disk, when this object goes out of scope at the
        // end of the block, before the program is run.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The credentials section is added to the file of every row that has one, so a row should
        // not bring its own.
        file.write(settings + "\n[credentials]\nkeyStore=file\n");
    }
    // Replaces every "@" inside every argument, not just an argument that is "@" alone, so no row
    // may use the character for anything else.
    arguments.replaceInStrings(QStringLiteral("@"), path);
    const CliRun done = run(arguments);
    QVERIFY2(done.exitCode == exitCode, done.shown());
    if (exitCode == 0) {
        QVERIFY2(done.out.startsWith(message) && done.err.isEmpty(), done.shown());
        return;
    }
    // The message is searched for anywhere after the program's prefix, while on success it has to
    // be the very start of the output.
    QVERIFY2(done.err.startsWith("roostwick-cli: ") && done.err.contains(message), done.shown());
    QCOMPARE(done.err.count('\n'), 1);
    QVERIFY(done.out.isEmpty());
}

void TestCliProgram::logsOnlyWhenVerbose_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::newRow("quiet") << false;
    QTest::newRow("verbose") << true;
}

void TestCliProgram::logsOnlyWhenVerbose()
{
    QFETCH(bool, verbose);
    // Discovery goes to the client's own listen port: its listener hears its
    // own broadcast, which is no reply and is dropped.
    const QString settings =
        m_home->writeSettings(QStringLiteral("echo.conf"), m_home->listenPort());
    QStringList arguments{QStringLiteral("discover"), QStringLiteral("--config"), settings,
                          QStringLiteral("--wait"), QStringLiteral("1")};
    if (verbose)
        arguments.append(QStringLiteral("--verbose"));
    const CliRun done = run(arguments);
    QVERIFY2(done.exitCode == 0, done.shown().constData());
    // Both rows make the same run apart from the flag. The verbose row shows that there was
    // something to log, which is what gives the empty standard error of the quiet row its meaning.
    if (verbose)
        QVERIFY2(done.err.contains("dropped: a request, not a reply"), done.shown().constData());
    else
        QVERIFY2(done.err.isEmpty(), done.shown().constData());
}

void TestCliProgram::listenPortHeldByAnotherProgram()
{
    QVERIFY(startTwoControllers());
    QUdpSocket window;
    // DontShareAddress makes the bind exclusive, so the client cannot open the same port next to
    // this socket. The socket has to live until the run is over.
    QVERIFY(window.bind(QHostAddress::AnyIPv4, m_home->listenPort(),
                        QAbstractSocket::DontShareAddress));
    const CliRun held = run({QStringLiteral("--config"), m_settings, QStringLiteral("status"),
                             QStringLiteral("Coop 1")});
    QCOMPARE(held.exitCode, 1);
    QVERIFY2(
        held.err.contains("UDP port " + QByteArray::number(m_home->listenPort()) + " is held by "),
        held.shown());
    // The holder is named, as the doctor names it: this test, by its process.
    QVERIFY2(held.err.contains("(process " +
                               QByteArray::number(QCoreApplication::applicationPid()) +
                               "); stop it."),
             held.shown());
    // Controllers answer to their own port: another listen port is no way out.
    QVERIFY2(!held.err.contains("link/listenPort"), held.shown());
    QCOMPARE(held.err.count('\n'), 1);
}

void TestCliProgram::doctorNamesTheProgramHoldingThePort()
{
    // No simulator runs here. The settings get a port that was free a moment ago in the place
    // where other tests put the simulator's, which is what leads to the "nothing listened" note
    // checked at the end.
    const QString settings = m_home->writeSettings(QStringLiteral("doctor.conf"), freeUdpPort());
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, m_home->listenPort(),
                        QAbstractSocket::DontShareAddress));
    const CliRun done = run(
        {QStringLiteral("doctor"), QStringLiteral("--config"), settings, QStringLiteral("--json")});
    QVERIFY2(done.exitCode == 1, done.shown());
    // The report goes to standard output as JSON, and standard error gets only a one-line summary,
    // so the two can be read apart.
    QVERIFY2(done.err.startsWith("roostwick-cli: ") && done.err.endsWith(" found.\n") &&
                 done.err.count('\n') == 1,
             done.shown());
    QStringList findings;
    for (const QJsonValue &value :
         done.json().object().value(QStringLiteral("findings")).toArray()) {
        const QJsonObject finding = value.toObject();
        // Flattens a finding to "level subject: text", so that one string comparison covers all
        // three and a failure can print the whole list.
        findings.append(finding.value(QStringLiteral("level")).toString() + QLatin1Char(' ') +
                        finding.value(QStringLiteral("subject")).toString() + QStringLiteral(": ") +
                        finding.value(QStringLiteral("text")).toString());
    }
    // The whole line has to match, process name and pid included; with port 40000 and pid 1234 it
    // would read "UDP port 40000, where replies arrive, is held by" the name, then "(pid 1234);
    // stop it."
    const QString held = QStringLiteral("problem listenPort: UDP port %1, where replies arrive, "
                                        "is held by %2 (pid %3); stop it.")
                             .arg(m_home->listenPort())
                             .arg(ownProcessName())
                             .arg(QCoreApplication::applicationPid());
    const QString joined = findings.join(QLatin1Char('\n'));
    QVERIFY2(findings.contains(held), qPrintable(joined));
    QVERIFY2(std::any_of(findings.cbegin(), findings.cend(),
                         [](const QString &finding) {
                             return finding.startsWith(QLatin1String("note senders: ")) &&
                                    finding.contains(QLatin1String("nothing listened"));
                         }),
             qPrintable(joined));
}

void TestCliProgram::checkFindsADoorOpenLate()
{
    // Closed an hour ago by its schedule, and open.
    QDateTime closing = QDateTime::currentDateTime().addSecs(-3600);
    // The schedule is in whole minutes. At 14:05:40 the closing becomes 13:05:00, so event2 is
    // written as at=13:05 and event1, eight hours before it, as at=05:05. Shortly after midnight
    // the date arithmetic takes both back to the day before.
    closing.setTime(QTime(closing.time().hour(), closing.time().minute()));
    const QString simFile = m_home->path() + QStringLiteral("/sim.ini");
    QFile file(simFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[controller1]\naddress=" + Coop1.toLatin1() + "\ndoor=open\nevent1=relay=5 at=" +
               closing.addSecs(-8 * 3600).toString(QStringLiteral("HH:mm")).toLatin1() +
               "\nevent2=relay=6 at=" + closing.toString(QStringLiteral("HH:mm")).toLatin1() +
               '\n');
    // Closed by hand because the object stays in scope: without this the text could still be in
    // the buffer when the simulator reads the file.
    file.close();
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->start(m_home->listenPort(), {QStringLiteral("--sim-config"), simFile}));
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_sim->port());
    QVERIFY(m_home->storeCredentials(m_settings, Mac1));

    // The check names no controller, and the settings hold credentials for Mac1 only, the single
    // controller in sim.ini.
    const CliRun done = run({QStringLiteral("--config"), m_settings, QStringLiteral("check")});
    // What it found is the output, and the code says it; nothing failed.
    QVERIFY2(done.exitCode == 9 && done.err.isEmpty(), done.shown());
    // Only the end of the output is compared: the time has to be that of event2, and the summary
    // has to count one door. The beginning of the door's line is left open.
    QVERIFY2(done.out.endsWith(QStringLiteral(", after its closing time of %1.\n1 door needs a "
                                              "look\n")
                                   .arg(closing.toString(QStringLiteral("HH:mm")))
                                   .toUtf8()),
             done.shown());
}

// Sets up a QCoreApplication and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestCliProgram)
#include "tst_cli_program.moc"
