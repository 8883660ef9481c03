// roostwick-cli against roostwick-sim: discovery, status, stored credentials
// and the ways a run fails, each with its exit code and one line. Both run in
// this process.
#include "status_lines.h"
#include "tests/support/cli_in_process.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <QTime>

namespace {

// Coop1 is handed to the simulator as --first-address, and the tests expect its second controller
// at Coop2. Changing one means changing the other, and also the expected tables and messages below
// that spell the addresses out.
const QString Coop1 = QStringLiteral("127.31.0.2");
const QString Coop2 = QStringLiteral("127.31.0.3");
// The dashed form matters: a credentials file is named after it, with ".dat" added, and the "mac"
// field of the status JSON is compared with it as text.
const QString Mac1 = QStringLiteral("02-52-57-00-00-01");
const QString Mac2 = QStringLiteral("02-52-57-00-00-02");

} // namespace

// Runs client commands against simulated controllers and checks three sides of the result: the
// exit code, the text on both output streams, and what the simulator saw or did. A test starts a
// simulator, writes a settings file holding the simulator's port, stores credentials, and then
// calls run(). run() keeps each result, and cleanup() searches them for secrets after the test.
// The home must exist before the client and the simulator, and it goes last.
class TestCliAgainstSimulator : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void discoverListsTheControllers();
    void statusShowsWhatTheControlTabShows_data();
    void statusShowsWhatTheControlTabShows();
    void credentialsAreStoredSealed();
    void ambiguousNameIsRefused();
    void keyStoreOutOfReachSendsNothing();
    void filesOthersCouldReadOrPutThere();
    void failuresEndWithTheirCode_data();
    void failuresEndWithTheirCode();
    void commandsToAGroupSayWhatTheirExitCodeSays_data();
    void commandsToAGroupSayWhatTheirExitCodeSays();
    void allSaysAControllerThatWasNotHeard();

private:
    CliRun run(const QStringList &arguments, const QByteArray &input = {});
    // Gives a bool because QVERIFY contains a plain return and cannot stand in a function that
    // returns a value. Callers wrap the call in QVERIFY themselves.
    bool startTwoControllers();

    // Declared ahead of the client and the simulator so that it outlives them: members are
    // destroyed in reverse order.
    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<InProcessCli> m_cli;
    // Stays null in tests and rows that need no simulator; resetting it in cleanup() is then
    // harmless.
    std::unique_ptr<InProcessSim> m_sim;
    // The path of the current settings file. init() does not clear it, so a test has to set it
    // before using it.
    QString m_settings;
    // The results of commands made through run(). Work done straight on m_cli, such as
    // storeCredentials(), is not recorded here.
    QList<CliRun> m_runs;
};

// Qt Test calls this before each test function and again before each data row, so rows do not
// share files, credentials or a simulator.
void TestCliAgainstSimulator::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_cli = std::make_unique<InProcessCli>(*m_home);
    // The same test object serves the whole program, so results of the previous test would
    // otherwise be searched again.
    m_runs.clear();
}

void TestCliAgainstSimulator::cleanup()
{
    // Whatever a run printed, the shared key and the password are not in it.
    for (const CliRun &done : m_runs) {
        // Both values are turned into QByteArray because the braced list of a range-for needs one
        // element type.
        for (const QByteArray &secret : {QByteArray(SimKey), QByteArray(FactoryPassword)})
            QVERIFY2(!done.out.contains(secret) && !done.err.contains(secret), done.shown());
    }
    // The simulator goes first and the home last, since the other two were set up from the home's
    // port and files.
    m_sim.reset();
    m_cli.reset();
    m_home.reset();
}

// Use this rather than m_cli->run() in a test: a command that bypasses it escapes the search for
// secrets in cleanup().
CliRun TestCliAgainstSimulator::run(const QStringList &arguments, const QByteArray &input)
{
    // Stored before the caller checks anything, so a run whose checks fail is still searched; Qt
    // Test calls cleanup() after a failed test too.
    m_runs.append(m_cli->run(arguments, input));
    return m_runs.last();
}

// Starts controllers "Coop 1" and "Coop 2", writes the settings and stores credentials for both.
// It stops at the first step that fails and returns false.
bool TestCliAgainstSimulator::startTwoControllers()
{
    m_sim = std::make_unique<InProcessSim>();
    if (!m_sim->start(m_home->listenPort(), {QStringLiteral("--controllers"), QStringLiteral("2"),
                                             QStringLiteral("--first-address"), Coop1}))
        return false;
    // The simulator must be running by now, because the settings need the port it reports.
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_sim->port());
    return !m_settings.isEmpty() && m_cli->storeCredentials(m_settings, Mac1) &&
           m_cli->storeCredentials(m_settings, Mac2);
}

void TestCliAgainstSimulator::discoverListsTheControllers()
{
    QVERIFY(startTwoControllers());
    // Shared by both runs, so that the text and the JSON differ by nothing but --json.
    const QStringList discover{QStringLiteral("--config"), m_settings, QStringLiteral("discover"),
                               QStringLiteral("--wait"), QStringLiteral("0.5")};
    const CliRun text = run(discover);
    QVERIFY2(text.exitCode == 0, text.shown());
    const CliRun json = run(discover + QStringList{QStringLiteral("--json")});
    QVERIFY2(json.exitCode == 0, json.shown());

    // Compared byte for byte, so column widths count: "Coop 1" and two spaces put the address at
    // 8, its ten characters and two spaces put the MAC at 20, and its 17 characters and two spaces
    // put the door at 39. The cuts below rely on these positions.
    QCOMPARE(text.out, QByteArray("NAME    ADDRESS     MAC                DOOR\n"
                                  "Coop 1  127.31.0.2  02-52-57-00-00-01  CLOSED\n"
                                  "Coop 2  127.31.0.3  02-52-57-00-00-02  CLOSED\n"));
    // The same rows, field by field.
    const QList<QByteArray> lines = text.out.trimmed().split('\n');
    const QJsonArray rows = json.json().array();
    // trimmed() drops the final line end, so split() yields the header and two rows: three lines,
    // two JSON rows.
    QCOMPARE(rows.size(), lines.size() - 1);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows.at(i).toObject();
        const QString line = QString::fromUtf8(lines[i + 1]);
        QCOMPARE(line.left(6), row.value(QStringLiteral("name")).toString());
        // Takes the text from position 8 up to the next space, which is the address without its
        // padding.
        QCOMPARE(line.mid(8).section(QLatin1Char(' '), 0, 0),
                 row.value(QStringLiteral("address")).toString());
        QCOMPARE(line.mid(20, 17), row.value(QStringLiteral("mac")).toString());
        QCOMPARE(line.mid(39), row.value(QStringLiteral("door")).toString());
    }
}

void TestCliAgainstSimulator::statusShowsWhatTheControlTabShows_data()
{
    QTest::addColumn<QString>("controller");
    QTest::addColumn<QString>("address");
    // True for one row: comparing the text takes a second run of the command, and one row is
    // enough to cover the format.
    QTest::addColumn<bool>("compareText");

    QTest::newRow("by address, text and JSON") << Coop2 << Coop2 << true;
    QTest::newRow("by name") << QStringLiteral("Coop 1") << Coop1 << false;
    // What the user types need not match the stored form: the colons and lower case here must
    // still find the controller whose MAC is reported as Mac2.
    QTest::newRow("by MAC in lower case with colons")
        << QStringLiteral("02:52:57:00:00:02") << Coop2 << false;
}

// Checks the JSON against the simulator first, then uses that JSON as the reference for the text
// output.
void TestCliAgainstSimulator::statusShowsWhatTheControlTabShows()
{
    QFETCH(QString, controller);
    QFETCH(QString, address);
    QFETCH(bool, compareText);
    QVERIFY(startTwoControllers());

    const QStringList status{QStringLiteral("--config"), m_settings, QStringLiteral("status"),
                             controller};
    const CliRun json = run(status + QStringList{QStringLiteral("--json")});
    QVERIFY2(json.exitCode == 0, json.shown());
    const QJsonObject values = json.json().object();
    // A missing key gives an empty string, so comparing it with a non-empty expected value fails.
    const auto value = [&](const char *key) {
        return values.value(QString::fromLatin1(key)).toString();
    };
    QCOMPARE(value("address"), address);
    QCOMPARE(value("name"), address == Coop1 ? QStringLiteral("Coop 1") : QStringLiteral("Coop 2"));
    QCOMPARE(value("mac"), address == Coop1 ? Mac1 : Mac2);
    QCOMPARE(value("door"), QStringLiteral("CLOSED"));
    QCOMPARE(value("relay1"), QStringLiteral("OFF"));
    QCOMPARE(value("relay2"), QStringLiteral("OFF"));
    QCOMPARE(value("led"), QStringLiteral("OFF"));
    QCOMPARE(value("firmware"), QStringLiteral("roostwick-sim 1.0"));
    // The controller's own page shows today's opening (event 1, relay 5) and
    // closing (event 2, relay 6) in the same 12-hour form.
    QCOMPARE(value("doorOpens"), m_sim->eventTime(address, 1));
    QCOMPARE(value("doorCloses"), m_sim->eventTime(address, 2));
    // And on the 24-hour clock, as the status text says them.
    const auto clock = [](const QString &twelveHour) {
        // For example "08:30 PM" becomes "20:30". Text that does not parse gives an invalid time
        // and so an empty string.
        return QTime::fromString(twelveHour, QStringLiteral("hh:mm AP")).toString(u"HH:mm");
    };
    QCOMPARE(value("doorOpensAt"), clock(m_sim->eventTime(address, 1)));
    QCOMPARE(value("doorClosesAt"), clock(m_sim->eventTime(address, 2)));
    // Without this, a time that failed to parse and a field missing from the JSON would both be
    // empty and compare equal above.
    QVERIFY(!value("doorClosesAt").isEmpty());
    // The seconds are left out because they depend on how long the start took; the rest holds
    // while the simulator has run for less than a minute.
    QVERIFY(value("upTime").startsWith(QStringLiteral("00 Days 00 Hours 00 Mins ")));
    // Qt reports a JSON number as a double, so this tells a number from a number written as text.
    QVERIFY(values.value(QStringLiteral("upTimeSeconds")).isDouble());

    if (!compareText)
        return;
    const CliRun text = run(status);
    QVERIFY2(text.exitCode == 0, text.shown());
    const QMap<QString, QString> shown = labelledLines(QString::fromUtf8(text.out));
    // Equal counts rule out a line that the table of fields does not know, which the loop below
    // would not notice.
    QCOMPARE(shown.size(), StatusFields.size());
    for (const auto &[label, key] : StatusFields) {
        // The up time goes on between the two runs.
        if (key == QLatin1String("upTime"))
            continue;
        QCOMPARE(shown.value(label), values.value(key).toString());
    }
}

void TestCliAgainstSimulator::credentialsAreStoredSealed()
{
    QVERIFY(startTwoControllers());
    QFile file(m_home->dataFolder() + QStringLiteral("/") + Mac1 + QStringLiteral(".dat"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    // Covers the user name and the fixed beginning of the password value; what follows it is not
    // compared.
    QVERIFY2(contents.startsWith("USERNAME=admin\nPASSWORD=Um9vc3QB"), contents.constData());
    // Masks out the four group and other bits and expects none of them to be set; the owner's bits
    // are not examined.
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                   QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());

    // By name, found on the network; the password's line end may be CR LF.
    const CliRun stored =
        run({QStringLiteral("--config"), m_settings, QStringLiteral("credentials"),
             QStringLiteral("set"), QStringLiteral("Coop 2"), QStringLiteral("--user"),
             QStringLiteral("keeper"), QStringLiteral("--json")},
            QByteArray(FactoryPassword) + "\r\nnext line\n");
    QVERIFY2(stored.exitCode == 0, stored.shown());
    const QJsonObject report = stored.json().object();
    QCOMPARE(report.value(QStringLiteral("name")).toString(), QStringLiteral("Coop 2"));
    QCOMPARE(report.value(QStringLiteral("address")).toString(), Coop2);
    QCOMPARE(report.value(QStringLiteral("stored")).toBool(), true);
    // Opened by the path from the report, which also shows that the report names a file that
    // exists.
    QFile second(report.value(QStringLiteral("file")).toString());
    QVERIFY(second.open(QIODevice::ReadOnly));
    QVERIFY(second.readAll().startsWith("USERNAME=keeper\nPASSWORD=Um9vc3QB"));

    // No password at all stores nothing.
    const CliRun empty =
        run({QStringLiteral("--config"), m_settings, QStringLiteral("credentials"),
             QStringLiteral("set"), Mac1, QStringLiteral("--user"), QStringLiteral("other")});
    // run() was given no input, so the command finds standard input empty and ends with the code
    // for wrong usage.
    QCOMPARE(empty.exitCode, 2);
    QVERIFY2(empty.err.contains("No password came from standard input"), empty.shown());
    // The file is still open from the first read, which left the position at its end.
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), contents);
}

void TestCliAgainstSimulator::ambiguousNameIsRefused()
{
    // Unnamed controllers all announce themselves as "NewCoop".
    const QString simFile = m_home->path() + QStringLiteral("/sim.ini");
    QFile file(simFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Two of the three have an empty name and the third is "Solo", so the message must count 2 and
    // leave the third out.
    file.write("[controller1]\naddress=127.31.1.2\nname=\n"
               "[controller2]\naddress=127.31.1.3\nname=\n"
               "[controller3]\naddress=127.31.1.4\nname=Solo\n");
    file.close();
    m_sim = std::make_unique<InProcessSim>();
    QVERIFY(m_sim->start(m_home->listenPort(), {QStringLiteral("--sim-config"), simFile}));
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_sim->port());
    // With credentials in place for both candidates, the refusal can come from nothing but the
    // name.
    for (const QString &mac : {Mac1, Mac2})
        QVERIFY(m_cli->storeCredentials(m_settings, mac));

    const CliRun refused = run({QStringLiteral("--config"), m_settings, QStringLiteral("door"),
                                QStringLiteral("open"), QStringLiteral("NewCoop")});
    // The same code as for a controller that cannot be found: in both cases no single target is
    // known.
    QCOMPARE(refused.exitCode, 4);
    QCOMPARE(refused.err,
             QByteArray("roostwick-cli: 2 controllers answer to the name \"NewCoop\": 127.31.1.2 "
                        "(02-52-57-00-00-01), 127.31.1.3 (02-52-57-00-00-02); name one by its "
                        "address or MAC.\n"));
    QVERIFY(refused.out.isEmpty());
    // Neither was signed in to, neither door moved.
    QVERIFY2(!m_sim->output().contains("sign-in"), m_sim->output().constData());
    for (const QString &address : {QStringLiteral("127.31.1.2"), QStringLiteral("127.31.1.3")})
        QCOMPARE(m_sim->pageValue(address, QStringLiteral("door")), QStringLiteral("closed"));
}

void TestCliAgainstSimulator::keyStoreOutOfReachSendsNothing()
{
    QVERIFY(startTwoControllers());
    // The passwords were sealed with the key file; a settings file that
    // names the keyring, where no session bus runs, cannot open them.
    const QString keyring = m_home->writeSettings(QStringLiteral("keyring.conf"), m_sim->port(),
                                                  SimKey, "secret-service");
    const CliRun refused = run({QStringLiteral("--config"), keyring, QStringLiteral("door"),
                                QStringLiteral("open"), Coop1});
    // Code 7 stands for credentials that cannot be used, here and for the symbolic link in the
    // next test.
    QCOMPARE(refused.exitCode, 7);
    QVERIFY2(refused.err.startsWith("roostwick-cli: Nothing is sent to Coop 1 (127.31.0.2): "),
             refused.shown());
    QVERIFY(refused.err.contains("set credentials/keyStore=file in " + keyring.toUtf8()));
    QCOMPARE(refused.err.count('\n'), 1);
    QVERIFY(!m_sim->output().contains("sign-in"));
    // Asks the simulator for the door, so the check does not depend on what the client says.
    QCOMPARE(m_sim->pageValue(Coop1, QStringLiteral("door")), QStringLiteral("closed"));
}

// A settings file that others can read while it holds the shared key, and a
// credentials file an earlier version left readable, are warnings, never a
// reason to stop; a link in place of a credentials file sends nothing.
void TestCliAgainstSimulator::filesOthersCouldReadOrPutThere()
{
    QVERIFY(startTwoControllers());
    // Owner read and write plus group read make mode 0640, the mode that the warning quotes.
    QVERIFY(QFile::setPermissions(m_settings, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup));
    const QString first =
        m_home->dataFolder() + QStringLiteral("/") + Mac1 + QStringLiteral(".dat");
    QVERIFY(QFile::setPermissions(first, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Ends at the mode, so any wording after it is left open; the line counts below limit the
    // output instead.
    const QByteArray settingsWarning = "roostwick-cli: warning: The settings file " +
                                       m_settings.toUtf8() +
                                       " holds link/sharedKey and can be read by other users "
                                       "(mode 0640)";

    const CliRun status =
        run({QStringLiteral("--config"), m_settings, QStringLiteral("status"), Coop1});
    QVERIFY2(status.exitCode == 0, status.shown());
    QVERIFY2(status.err.contains(settingsWarning), status.shown());
    QVERIFY2(status.err.contains("roostwick-cli: warning: " + first.toUtf8() +
                                 " could be read by other users; it is now owner-only.\n"),
             status.shown());
    // One line for each of the two warnings, and nothing more.
    QCOMPARE(status.err.count('\n'), 2);

    const QString second =
        m_home->dataFolder() + QStringLiteral("/") + Mac2 + QStringLiteral(".dat");
    QVERIFY(QFile::rename(second, second + QStringLiteral(".real")));
    // The link leads to the genuine credentials, so reading through it would work: the refusal is
    // due to the link itself.
    QVERIFY(QFile::link(second + QStringLiteral(".real"), second));
    const CliRun refused = run({QStringLiteral("--config"), m_settings, QStringLiteral("door"),
                                QStringLiteral("open"), Coop2});
    QCOMPARE(refused.exitCode, 7);
    QVERIFY2(refused.err.contains("roostwick-cli: Nothing is sent to Coop 2 (127.31.0.3): " +
                                  second.toUtf8() + " is a symbolic link"),
             refused.shown());
    QVERIFY2(refused.err.contains(settingsWarning), refused.shown());
    // The refusal and the warning about the settings file, whose mode is still 0640. The first
    // credentials file is not mentioned again.
    QCOMPARE(refused.err.count('\n'), 2);
    QCOMPARE(m_sim->pageValue(Coop2, QStringLiteral("door")), QStringLiteral("closed"));
}

void TestCliAgainstSimulator::failuresEndWithTheirCode_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    // "@" stands for the settings file of the row.
    const auto args = [](const char *line) {
        return QString::fromUtf8(line).split(QLatin1Char('|'));
    };
    QTest::newRow("no shared key")
        << QByteArray("[link]\ndiscoveryAddress=127.255.255.255\n")
        << args("--config|@|status|127.31.0.2") << 3 << QByteArray("Set link/sharedKey in");
    QTest::newRow("port that is none")
        << QByteArray("[link]\ncontrollerPort=44a\n") << args("--config|@|discover") << 3
        << QByteArray("link/controllerPort is \"44a\"");
    // Empty settings mean that no file is written; the arguments of such a row must not contain
    // "@".
    QTest::newRow("settings file missing")
        << QByteArray() << args("--config|/nonexistent/cli.conf|discover") << 3
        << QByteArray("The settings file /nonexistent/cli.conf given with --config does not "
                      "exist.");
    // Neither row with code 2 names a settings file: the mistake lies in the arguments alone.
    QTest::newRow("door ajar") << QByteArray() << args("door|ajar|127.31.0.2") << 2
                               << QByteArray("the door's direction must be open or close");
    QTest::newRow("password as an option")
        << QByteArray() << args("credentials|set|127.31.0.2|--user|admin|--password=Fact0ry-Pw")
        << 2 << QByteArray("a password is never taken from the command line");
    // "sim" is a marker and not file content: it makes the test start the two controllers and use
    // their settings.
    QTest::newRow("nobody at the address")
        << QByteArray("sim") << args("--config|@|status|127.31.0.99|--timeout|0.5") << 4
        << QByteArray("No controller at 127.31.0.99 answered within 0.5 s. These answered: "
                      "Coop 1 (127.31.0.2), Coop 2 (127.31.0.3).");
}

void TestCliAgainstSimulator::failuresEndWithTheirCode()
{
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    QString path;
    if (settings == "sim") {
        QVERIFY(startTwoControllers());
        path = m_settings;
    } else if (!settings.isEmpty()) {
        path = m_home->path() + QStringLiteral("/row.conf");
        // Closed when the block ends, so the content is on disk before the client reads it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Added to each written row, so that the key store is the file and cannot be a second
        // cause of failure.
        file.write(settings + "\n[credentials]\nkeyStore=file\n");
    }
    arguments.replaceInStrings(QStringLiteral("@"), path);
    const CliRun failed = run(arguments);
    QVERIFY2(failed.exitCode == exitCode, failed.shown());
    QVERIFY2(failed.err.startsWith("roostwick-cli: ") && failed.err.contains(message),
             failed.shown());
    // Together with the prefix check this means exactly one line, whatever the cause.
    QCOMPARE(failed.err.count('\n'), 1);
    QVERIFY(failed.out.isEmpty());
}

void TestCliAgainstSimulator::commandsToAGroupSayWhatTheirExitCodeSays_data()
{
    QTest::addColumn<QStringList>("simulator");
    QTest::addColumn<QString>("extraMember");
    QTest::addColumn<QList<int>>("exitCodes");

    // Lost replies may cost a controller its confirmation within the travel
    // time, or may not: the lines and the exit code agree either way.
    QTest::newRow("a third of the replies lost")
        << QStringList{QStringLiteral("--drop"), QStringLiteral("30%")} << QString()
        << QList<int>{0, 6};
    QTest::newRow("doors that ignore commands")
        << QStringList{QStringLiteral("--door-ignores-commands")} << QString() << QList<int>{6};
    // The missing member decides the code: 4 is expected however many of the other three confirm.
    QTest::newRow("a member that does not answer")
        << QStringList{QStringLiteral("--drop"), QStringLiteral("30%")}
        << QStringLiteral("02-52-57-00-00-63") << QList<int>{4};
}

void TestCliAgainstSimulator::commandsToAGroupSayWhatTheirExitCodeSays()
{
    QFETCH(QStringList, simulator);
    QFETCH(QString, extraMember);
    QFETCH(QList<int>, exitCodes);

    m_sim = std::make_unique<InProcessSim>();
    // The doors take 300 ms to travel, far less than the 8 s set below, so a door that takes the
    // command has time to report it.
    QVERIFY(m_sim->start(m_home->listenPort(),
                         QStringList{QStringLiteral("--controllers"), QStringLiteral("3"),
                                     QStringLiteral("--first-address"), Coop1,
                                     QStringLiteral("--door-travel-ms"), QStringLiteral("300")} +
                             simulator));
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_sim->port());
    QVERIFY(!m_settings.isEmpty());
    QByteArray members = "02-52-57-00-00-01, 02-52-57-00-00-02, 02-52-57-00-00-03";
    if (!extraMember.isEmpty())
        members += ", " + extraMember.toLatin1();
    QFile settings(m_settings);
    // Appends, because the file already holds the settings that writeSettings() put there.
    QVERIFY(settings.open(QIODevice::Append));
    settings.write("\n[watch]\ntravelSeconds=8\n\n[groups]\nBarn=" + members + '\n');
    settings.close();
    // The extra member gets no credentials; the next test stores some for the same MAC and so gets
    // another answer.
    for (const QString &mac : {Mac1, Mac2, QStringLiteral("02-52-57-00-00-03")})
        QVERIFY(m_cli->storeCredentials(m_settings, mac));
    // The client runs in this process, so its waits can be shortened directly to keep the test
    // quick.
    m_cli->options.many.courtesy = std::chrono::milliseconds(100);
    m_cli->options.many.recheck = std::chrono::milliseconds(400);

    const CliRun opened =
        run({QStringLiteral("--config"), m_settings, QStringLiteral("door"), QStringLiteral("open"),
             QStringLiteral("--group"), QStringLiteral("Barn")});
    QVERIFY2(exitCodes.contains(opened.exitCode), opened.shown());

    const QStringList lines = QString::fromUtf8(opened.out).trimmed().split(u'\n');
    // "[2/3] Coop 1: confirmed" yields "2" and "confirmed". The total stays 3 with an extra member
    // too, as one that is not found is not counted in it.
    static const QRegularExpression result(QStringLiteral("^\\[(\\d)/3\\] Coop \\d: (.*)$"));
    qsizetype confirmed = 0;
    qsizetype results = 0;
    QString coop1;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = result.match(line);
        if (!match.hasMatch())
            continue;
        ++results;
        // The numbers must rise 1, 2, 3 in the order of printing, whichever controller each line
        // is about.
        QCOMPARE(match.captured(1).toInt(), results);
        if (line.contains(QLatin1String("] Coop 1: ")))
            coop1 = match.captured(2);
        if (match.captured(2) == QLatin1String("confirmed"))
            ++confirmed;
        else
            QVERIFY2(match.captured(2).startsWith(QLatin1String("not ")), opened.shown());
    }
    QCOMPARE(results, 3);
    // The summary counts what the lines said, and the exit code follows.
    const QString summary = lines.constLast();
    // With two confirmed the summary must begin "2 open". With none confirmed its beginning is
    // left unchecked.
    if (confirmed > 0)
        QVERIFY2(summary.startsWith(QStringLiteral("%1 open").arg(confirmed)), opened.shown());
    // The history keeps each result as it was said.
    const CliRun history =
        run({QStringLiteral("--config"), m_settings, QStringLiteral("history"), Mac1,
             QStringLiteral("--kind"), QStringLiteral("command-result"), QStringLiteral("--csv")});
    QVERIFY2(history.exitCode == 0, history.shown());
    // The text kept from Coop 1's line is looked for word for word, so a lost confirmation must
    // appear in the history as well.
    QVERIFY2(history.out.contains("door open: " + coop1.toUtf8()), history.shown());
    if (!extraMember.isEmpty()) {
        QVERIFY2(lines.contains(extraMember + QStringLiteral(": not found")), opened.shown());
        QVERIFY2(summary.endsWith(QStringLiteral("1 not found: ") + extraMember), opened.shown());
        QCOMPARE(opened.exitCode, 4);
    } else {
        // Success needs all three confirmed: two of three already give 6.
        QCOMPARE(opened.exitCode, confirmed == 3 ? 0 : 6);
    }
}

// --all is every controller with stored credentials: one that does not
// answer at all is said and fails the run, not left out without a word while
// its door stays open.
void TestCliAgainstSimulator::allSaysAControllerThatWasNotHeard()
{
    QVERIFY(startTwoControllers());
    const QString silent = QStringLiteral("02-52-57-00-00-63");
    // Stored credentials are what make --all include this MAC, which neither simulated controller
    // has.
    QVERIFY(m_cli->storeCredentials(m_settings, silent));
    m_cli->options.many.courtesy = std::chrono::milliseconds(100);
    m_cli->options.many.recheck = std::chrono::milliseconds(400);
    const CliRun done = run({QStringLiteral("--config"), m_settings, QStringLiteral("led"),
                             QStringLiteral("on"), QStringLiteral("--all")});
    // Code 6 and not 4: a controller known by its credentials counts as one that did not confirm,
    // unlike a group member that is not found.
    QVERIFY2(done.exitCode == 6, done.shown());
    // Stops before the length of the wait, which is not fixed here.
    QVERIFY2(
        done.out.contains((silent + QStringLiteral(": not answering: not heard in ")).toUtf8()),
        done.shown());
    QVERIFY2(done.out.trimmed().endsWith((QStringLiteral("1 not heard: ") + silent).toUtf8()),
             done.shown());
    // Two of two: the silent controller is outside the numbering, and which of the others comes
    // last is left open.
    QVERIFY2(done.out.contains("[2/2] Coop"), done.shown());
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestCliAgainstSimulator)
#include "tst_cli_sim.moc"
