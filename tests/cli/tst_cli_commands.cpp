// roostwick-cli's commands against roostwick-sim: each one changes the
// simulated controller, --wait-state returns when the state is reported, and
// a run that cannot sign in or wait long enough ends with its own code. Both
// run in this process.
#include "tests/support/cli_in_process.h"

#include <QFile>
#include <QJsonObject>
#include <QTest>

namespace {

// Given to the simulator as its first address and to the client as CONTROLLER. The expected
// messages below spell it out again, so a change here has to be made there too.
const QString Coop = QStringLiteral("127.32.0.2");
const QString Mac = QStringLiteral("02-52-57-00-00-01");

} // namespace

class TestCliCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void commandsReachTheController_data();
    void commandsReachTheController();
    void notSignedInSendsNoCommand_data();
    void notSignedInSendsNoCommand();
    void waitingForAStateTimesOut();
    void noPasswordToOpenLeavesTheKeyStoreAlone_data();
    void noPasswordToOpenLeavesTheKeyStoreAlone();

private:
    bool startController(const QStringList &extra = {});

    // The client is built from a reference to the home, hence the home comes first here and is
    // reset last in cleanup.
    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<InProcessCli> m_cli;
    std::unique_ptr<InProcessSim> m_sim;
    QString m_settings;
};

// Makes only the home and the client, once per data row. The simulator is left to each test, as
// they start it with different options.
void TestCliCommands::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_cli = std::make_unique<InProcessCli>(*m_home);
}

void TestCliCommands::cleanup()
{
    m_sim.reset();
    m_cli.reset();
    m_home.reset();
}

// Starts the simulator with a door and a reboot of 300 ms each, so waiting runs end quickly. The
// extra options come last on purpose: a test can repeat --door-travel-ms there, and the later
// value counts.
bool TestCliCommands::startController(const QStringList &extra)
{
    m_sim = std::make_unique<InProcessSim>();
    if (!m_sim->start(m_home->listenPort(),
                      QStringList{QStringLiteral("--first-address"), Coop,
                                  QStringLiteral("--door-travel-ms"), QStringLiteral("300"),
                                  QStringLiteral("--reboot-ms"), QStringLiteral("300")} +
                          extra))
        return false;
    // Only possible once the simulator runs, since its port goes into the file.
    m_settings = m_home->writeSettings(QStringLiteral("cli.conf"), m_sim->port());
    // Its credentials went to it before, as on a machine that has used it:
    // the first sign-in waits no rounds for other claimants of the MAC, and
    // the timeouts below keep their margin.
    return !m_settings.isEmpty() && m_cli->storeCredentials(m_settings, Mac) &&
           m_cli->pin(m_settings, Mac, Coop);
}

void TestCliCommands::commandsReachTheController_data()
{
    // The command's words before CONTROLLER, and how it reads back.
    QTest::addColumn<QStringList>("words");
    // The command and the value asked for, as the client reports them: the words relay, 1 and on
    // come back as "relay 1" and "on".
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<bool>("waitState");
    QTest::addColumn<bool>("json");
    // The entry on the simulator's page that shows the effect. Empty for a reboot, which leaves no
    // value to compare.
    QTest::addColumn<QString>("pageId");
    QTest::addColumn<QString>("pageValue");
    // Reported with --wait-state.
    QTest::addColumn<QString>("state");

    // Splits at the bar, so "relay|1|on" becomes three arguments and a row stays on one line.
    const auto words = [](const char *line) {
        return QString::fromUtf8(line).split(QLatin1Char('|'));
    };
    QTest::newRow("door open, waiting")
        << words("door|open") << QStringLiteral("door") << QStringLiteral("open") << true << false
        << QStringLiteral("door") << QStringLiteral("open") << QStringLiteral("OPENED");
    // The door is closed from the start, so no change will come. The wait has to end on the state
    // itself and not on a transition, or this row would run into its timeout.
    QTest::newRow("door close while closed, waiting, JSON")
        << words("door|close") << QStringLiteral("door") << QStringLiteral("close") << true << true
        << QStringLiteral("door") << QStringLiteral("closed") << QStringLiteral("CLOSED");
    QTest::newRow("relay 1 on, waiting")
        << words("relay|1|on") << QStringLiteral("relay 1") << QStringLiteral("on") << true << false
        << QStringLiteral("relay1") << QStringLiteral("on") << QStringLiteral("ON");
    // Without --wait-state no state is reported, so the empty text here also stands for a missing
    // "state" in the JSON.
    QTest::newRow("relay 2 on, JSON")
        << words("relay|2|on") << QStringLiteral("relay 2") << QStringLiteral("on") << false << true
        << QStringLiteral("relay2") << QStringLiteral("on") << QString();
    QTest::newRow("LED on, waiting, JSON")
        << words("led|on") << QStringLiteral("led") << QStringLiteral("on") << true << true
        << QStringLiteral("led") << QStringLiteral("on") << QStringLiteral("ON");
    QTest::newRow("reboot") << words("reboot") << QStringLiteral("reboot") << QString() << false
                            << false << QString() << QString() << QString();
}

// Checks each command from both ends: what the client printed, then what the simulated controller
// did.
void TestCliCommands::commandsReachTheController()
{
    QFETCH(QStringList, words);
    QFETCH(QString, command);
    QFETCH(QString, requested);
    QFETCH(bool, waitState);
    QFETCH(bool, json);
    QFETCH(QString, pageId);
    QFETCH(QString, pageValue);
    QFETCH(QString, state);
    QVERIFY(startController());

    QStringList arguments = QStringList{QStringLiteral("--config"), m_settings} + words;
    arguments += Coop;
    if (waitState)
        arguments += QStringLiteral("--wait-state");
    if (json)
        arguments += QStringLiteral("--json");
    const CliRun done = m_cli->run(arguments);
    QVERIFY2(done.exitCode == 0, done.shown());
    QVERIFY(done.err.isEmpty());

    if (json) {
        const QJsonObject report = done.json().object();
        QCOMPARE(report.value(QStringLiteral("name")).toString(), QStringLiteral("Coop 1"));
        QCOMPARE(report.value(QStringLiteral("address")).toString(), Coop);
        QCOMPARE(report.value(QStringLiteral("mac")).toString(), Mac);
        QCOMPARE(report.value(QStringLiteral("command")).toString(), command);
        QCOMPARE(report.value(QStringLiteral("requested")).toString(), requested);
        QCOMPARE(report.value(QStringLiteral("sent")).toBool(), true);
        QCOMPARE(report.value(QStringLiteral("state")).toString(), state);
    } else {
        QString expected = QStringLiteral("Coop 1 (127.32.0.2): ") + command;
        if (!requested.isEmpty())
            expected += QLatin1Char(' ') + requested;
        expected += QStringLiteral(" sent");
        if (!state.isEmpty())
            expected += QStringLiteral(", %1 now %2").arg(command, state);
        QCOMPARE(QString::fromUtf8(done.out), expected + QLatin1Char('\n'));
    }

    if (pageId.isEmpty()) {
        QTRY_VERIFY(m_sim->output().contains("Coop 1 (127.32.0.2): rebooting\n"));
    } else if (waitState) {
        // The controller has reported it already.
        QCOMPARE(m_sim->pageValue(Coop, pageId), pageValue);
    } else {
        // The client was done as soon as the command was sent, so the page may change a little
        // later. QTRY_COMPARE keeps the event loop going meanwhile, which a simulator in this
        // process may need.
        QTRY_COMPARE(m_sim->pageValue(Coop, pageId), pageValue);
    }
}

// One thing wrong per row: the right key with a wrong password, then the wrong key with the right
// password.
void TestCliCommands::notSignedInSendsNoCommand_data()
{
    QTest::addColumn<QByteArray>("sharedKey");
    QTest::addColumn<QByteArray>("password");

    QTest::newRow("wrong password") << QByteArray(SimKey) << QByteArray("not-the-password");
    QTest::newRow("wrong shared key") << QByteArray(WrongKey) << QByteArray(FactoryPassword);
}

void TestCliCommands::notSignedInSendsNoCommand()
{
    QFETCH(QByteArray, sharedKey);
    QFETCH(QByteArray, password);
    QVERIFY(startController());
    // A second settings file carries the row's key, so startController can still set up the
    // controller with the right one.
    const QString settings =
        m_home->writeSettings(QStringLiteral("other.conf"), m_sim->port(), sharedKey);
    // Stored after startController's own credentials for the same MAC, so the run signs in with
    // the row's password.
    QVERIFY(m_cli->storeCredentials(settings, Mac, password));

    const CliRun refused = m_cli->run({QStringLiteral("--config"), settings, QStringLiteral("door"),
                                       QStringLiteral("open"), Coop, QStringLiteral("--timeout"),
                                       QStringLiteral("0.5")});
    // Code 5 means no sign-in. The message is the same in both rows, since the client only sees
    // that no sign-in came about and names both possible causes.
    QCOMPARE(refused.exitCode, 5);
    QCOMPARE(
        refused.err,
        QByteArray("roostwick-cli: Coop 1 (127.32.0.2) did not sign in within 0.5 s: the stored "
                   "user name or password is wrong, or link/sharedKey is not the "
                   "controllers' key.\n"));
    // That the client gave up is not enough: the simulator must have refused the sign-in, received
    // no door command and still show the door closed.
    QVERIFY(m_sim->output().contains("sign-in from 127.0.0.1 refused"));
    QVERIFY(!m_sim->output().contains("door command"));
    QCOMPARE(m_sim->pageValue(Coop, QStringLiteral("door")), QStringLiteral("closed"));
    for (const QByteArray &secret : {sharedKey, password})
        QVERIFY(!refused.err.contains(secret));
}

// The command itself succeeds here, and only the wait fails. That is code 6, apart from the 5 of a
// run that never signed in.
void TestCliCommands::waitingForAStateTimesOut()
{
    // A door that takes ten minutes.
    QVERIFY(startController({QStringLiteral("--door-travel-ms"), QStringLiteral("600000")}));
    const CliRun waited = m_cli->run(
        {QStringLiteral("--config"), m_settings, QStringLiteral("door"), QStringLiteral("open"),
         Coop, QStringLiteral("--wait-state"), QStringLiteral("--timeout"), QStringLiteral("1")});
    QCOMPARE(waited.exitCode, 6);
    QCOMPARE(waited.err,
             QByteArray("roostwick-cli: Coop 1 (127.32.0.2): door open was sent, but it did not "
                        "report OPENED within 1 s (last reported: MOVING).\n"));
    // No "sent" line on standard output, although the command went out: the message on standard
    // error tells both halves.
    QVERIFY(waited.out.isEmpty());
    // Giving up does not take the command back. The door goes on moving after the run has ended.
    QCOMPARE(m_sim->pageValue(Coop, QStringLiteral("door")), QStringLiteral("moving"));
}

// A run that seals and opens no password asks the key store nothing: with
// no choice made yet, a start would have picked the key file (no keyring
// runs here) and written the choice to the settings.
void TestCliCommands::noPasswordToOpenLeavesTheKeyStoreAlone_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QByteArray>("credentials");
    QTest::addColumn<int>("exitCode");

    // Shared by two rows that differ only in the credentials file, so that file alone accounts for
    // exit code 5 or 0.
    const QStringList status{QStringLiteral("status"), Coop, QStringLiteral("--timeout"),
                             QStringLiteral("2")};
    QTest::newRow("discover") << QStringList{QStringLiteral("discover"), QStringLiteral("--wait"),
                                             QStringLiteral("0.5")}
                              << QByteArray() << 0;
    // The simulator takes no empty password: the run gets past the gate and
    // is refused by the controller.
    QTest::newRow("status, no credentials stored") << status << QByteArray() << 5;
    // The file holds the password as plain text, so the run can sign in without a key to open it.
    QTest::newRow("status, password in the clear")
        << status << QByteArray("USERNAME=admin\nPASSWORD=") + FactoryPassword + '\n'
        << 0;
}

// Runs the command first, then looks for each trace a choice of key store would leave: a message,
// a key file, a line in the settings.
void TestCliCommands::noPasswordToOpenLeavesTheKeyStoreAlone()
{
    QFETCH(QStringList, words);
    QFETCH(QByteArray, credentials);
    QFETCH(int, exitCode);

    // Not startController: that would store credentials through the client, and sealing them needs
    // the key store this test wants untouched.
    m_sim = std::make_unique<InProcessSim>();
    QVERIFY(
        m_sim->start(m_home->listenPort(), QStringList{QStringLiteral("--first-address"), Coop}));
    // With the empty last argument the settings start without a keyStore line. The check at the
    // end relies on that.
    const QString settings =
        m_home->writeSettings(QStringLiteral("unchosen.conf"), m_sim->port(), SimKey, {});
    // Ties the MAC to the address without storing a password, which keeps the two status rows
    // apart from each other.
    QVERIFY(m_cli->pin(settings, Mac, Coop));
    // Credentials lie in the data folder under the controller's MAC. Writing the file directly
    // goes round the client's own sealing.
    const QString path = m_home->dataFolder() + QStringLiteral("/") + Mac + QStringLiteral(".dat");
    if (!credentials.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(credentials), credentials.size());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }

    const CliRun done = m_cli->run(QStringList{QStringLiteral("--config"), settings} + words);
    QVERIFY2(done.exitCode == exitCode, done.shown());
    // Silence about the keyring and the stored password shows that the key store was not even
    // tried, whatever the exit code.
    QVERIFY2(!done.err.contains("keyring") && !done.err.contains("stored password"),
             done.err.constData());
    QVERIFY(!QFile::exists(m_home->dataFolder() + QStringLiteral("/credentials.key")));
    QFile written(settings);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // A choice made on the way would have been saved here and would bind later runs.
    QVERIFY(!written.readAll().contains("keyStore"));
}

QTEST_GUILESS_MAIN(TestCliCommands)
#include "tst_cli_commands.moc"
