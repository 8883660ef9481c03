// The roostwick-sim program itself: its command line, the program's
// settings file and its own file, signals, and what it prints.
#include "program_side.h"

#include "link/coop_info.h"
#include "tests/support/free_port.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using Wire::tokenFrame;

namespace {

// Reaches the simulator through programSettings(), where it stands unquoted. A value with
// characters such as ; or , would need quotes there, as the password in
// simulatorFileDescribesControllers() has them.
const QByteArray FactoryPassword = "Fact0ry-Pw";

} // namespace

// The tests run the real roostwick-sim as a child process and use ProgramSide where it needs a
// partner to talk to. Qt Test calls init() and cleanup() around every test function and every data
// row, so a run starts with a fresh folder, partner and output buffers. Controllers get loopback
// addresses, 127.x.y.z, which lets one machine hold several of them.
class TestSimulatorProgram : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void answersAndStops_data();
    void answersAndStops();
    void simulatorFileDescribesControllers();
    void silencedBySignalAndBack();
    void refusesUnusableSetups_data();
    void refusesUnusableSetups();
    void secretsAreNeverPrinted();
    void helpNamesNoPath();
    void faultOptionsRunAndAreListed();

private:
    QString writeFile(const QString &name, const QByteArray &contents);
    QString programSettings(const QByteArray &key = TestKey);
    // Starts the simulator and waits for its "ready" line; returns the port
    // it listens on, 0 on failure.
    quint16 launch(const QStringList &arguments);
    QByteArray output() const { return m_stdout; }
    // Searches what standard output has gathered since init(), so text that already appeared
    // counts at once.
    bool waitForLine(const QByteArray &text);

    // Holds the settings, key and simulator files of one test and removes them when it is reset.
    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<ProgramSide> m_program;
    // Null until launch(). Runs that should end by themselves, with a refusal or the help, use a
    // local QProcess instead.
    std::unique_ptr<QProcess> m_process;
    // Filled by the handler that launch() connects, which needs a running event loop or a QProcess
    // wait. What is still in the pipe at exit has to be read by hand.
    QByteArray m_stdout;
    QByteArray m_stderr;
};

void TestSimulatorProgram::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_program = std::make_unique<ProgramSide>();
    QVERIFY(m_program->open());
    // One test object serves the whole run. A ready line left from an earlier test would make
    // waitForLine() succeed before the new process is up.
    m_stdout.clear();
    m_stderr.clear();
}

// Runs after a failed check too, when the test function returned early and left the simulator
// going.
void TestSimulatorProgram::cleanup()
{
    // The process has to be gone before reset(). unique_ptr clears its pointer before it deletes
    // the object, and QProcess's destructor waits for a live process, so output read at that point
    // could reach a handler in launch() that goes through a null m_process.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
    m_program.reset();
    m_folder.reset();
}

// Returns an empty path when the file cannot be opened or is written short. A second call with the
// same name replaces the contents, since WriteOnly truncates.
QString TestSimulatorProgram::writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = m_folder->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    // These files can hold the shared key and passwords, so other users get no access.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

// The tests that launch with this file also pass --listen-port 0 and talk to the port that
// launch() reads back, not to controllerPort. The access point address is the one
// answersAndStops() expects once it adds --access-point.
QString TestSimulatorProgram::programSettings(const QByteArray &key)
{
    // The ports as the program on the same host would have them: it listens
    // where the simulator replies.
    return writeFile(
        QStringLiteral("roostwick.conf"),
        "[link]\nsharedKey=\"" + key + "\"\ncontrollerPort=" + QByteArray::number(freeUdpPort()) +
            "\nlistenPort=" + QByteArray::number(m_program->port()) +
            "\naccessPointAddress=127.2.4.1\n\n[credentials]\nfactoryPassword=" + FactoryPassword +
            "\n");
}

bool TestSimulatorProgram::waitForLine(const QByteArray &text)
{
    // The loop ends early when the process has exited, so a simulator that refuses its setup fails
    // the test at once instead of after 10 seconds. qWait() runs the event loop, without which the
    // handlers in launch() would not add to m_stdout.
    const QDeadlineTimer deadline(10000);
    while (!m_stdout.contains(text) && !deadline.hasExpired() && m_process &&
           m_process->state() != QProcess::NotRunning)
        QTest::qWait(10);
    return m_stdout.contains(text);
}

quint16 TestSimulatorProgram::launch(const QStringList &arguments)
{
    m_process = std::make_unique<QProcess>();
    // Connected before start(). The two streams stay apart so that a test can check standard
    // output exactly, as answersAndStops() does with its last lines.
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this,
            [this] { m_stdout += m_process->readAllStandardOutput(); });
    connect(m_process.get(), &QProcess::readyReadStandardError, this,
            [this] { m_stderr += m_process->readAllStandardError(); });
    m_process->start(QStringLiteral(ROOSTWICK_SIM_PATH), arguments);
    // The listening line has to be printed before the ready line, since the port is looked for
    // once, in what has arrived by now.
    if (!m_process->waitForStarted(10000) || !waitForLine("roostwick-sim: ready\n"))
        return 0;
    static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    const auto match = listening.match(QString::fromLocal8Bit(m_stdout));
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

void TestSimulatorProgram::answersAndStops_data()
{
    // The signal is the one thing that differs between the rows; the whole conversation is
    // repeated with a new process.
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSimulatorProgram::answersAndStops()
{
    QFETCH(int, signalNumber);

    const QString settings = programSettings();
    const quint16 port =
        launch({QStringLiteral("--config"), settings, QStringLiteral("--listen-port"),
                QStringLiteral("0"), QStringLiteral("--controllers"), QStringLiteral("2"),
                QStringLiteral("--first-address"), QStringLiteral("127.2.0.2"),
                QStringLiteral("--access-point"), QStringLiteral("--http-port"),
                QStringLiteral("0"), QStringLiteral("--date"), QStringLiteral("2024-06-21")});
    QVERIFY2(port != 0, m_stdout + m_stderr);
    QVERIFY(m_stdout.contains("Coop 1 at 127.2.0.2, MAC 02-52-57-00-00-01, user name admin"));
    QVERIFY(m_stdout.contains("Coop AP at 127.2.4.1, MAC 02-52-57-FF-00-01, user name admin"));

    // Broadcast discovery: the two generated controllers, not the access
    // point, each from its own address to the program's listen port.
    m_program->send(Wire::discoveryRequest(), QHostAddress(QStringLiteral("127.255.255.255")),
                    port);
    // Each wait names one sender, so the order in which the two replies arrive does not matter.
    QTRY_VERIFY(
        m_program->lastReply(QHostAddress(QStringLiteral("127.2.0.3")), ReplyCode::Discovery));
    QTRY_VERIFY(
        m_program->lastReply(QHostAddress(QStringLiteral("127.2.0.2")), ReplyCode::Discovery));
    // The factory password from the program's settings signs in.
    const QHostAddress accessPoint(QStringLiteral("127.2.4.1"));
    m_program->send(Wire::authenticationFrame("admin", FactoryPassword, TestKey), accessPoint,
                    port);
    QTRY_VERIFY(m_program->lastReply(accessPoint, ReplyCode::Token));
    // Settling comes before the count so that a surplus reply can still show up. Three is two
    // discovery replies and one token; an access point that answered the broadcast would make it
    // four.
    QVERIFY(m_program->settle());
    QCOMPARE(m_program->received().size(), 3);

    ::kill(pid_t(m_process->processId()), signalNumber);
    QVERIFY(m_process->waitForFinished(10000));
    // A process that dies of an unhandled signal is reported as CrashExit, so NormalExit with code
    // 0 shows that the simulator caught the signal and shut down by itself.
    QCOMPARE(m_process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_process->exitCode(), 0);
    // Picks up what the handler has not read yet, as the check below needs the very last lines.
    m_stdout += m_process->readAllStandardOutput();
    QVERIFY(m_stdout.endsWith("roostwick-sim: stopping\nroostwick-sim: stopped\n"));
}

// There is no --config here: key, ports, place and date come from the simulator's own file, which
// shows that it can run without the program's settings.
void TestSimulatorProgram::simulatorFileDescribesControllers()
{
    // The sign-in below uses TestKey without the newline, so the line end must not become part of
    // the key. sim.ini names this file without a folder and the process is given no working
    // directory, so the name has to be resolved against the folder of sim.ini.
    const QString keyFile = writeFile(QStringLiteral("shared.key"), QByteArray(TestKey) + '\n');
    // controller2 stands before controller1 to tell numeric order from file order. Its password
    // holds ; and , and is quoted so that they stay part of the value.
    const QString file = writeFile(
        QStringLiteral("sim.ini"),
        "; two controllers of a test farm\n"
        "[simulator]\n"
        "listenPort=0\n"
        "replyPort=" +
            QByteArray::number(m_program->port()) +
            "\nstatusPages=no\n"
            "sharedKeyFile=shared.key\n"
            "latitude=-33.8688\nlongitude=151.2093\ntimeZone=UTC+10:00\ndate=2024-06-21\n"
            "\n[controller2]\n"
            "name=Back Field\naddress=127.2.1.3\nmac=0A:0B:0C:0D:0E:0F\n"
            "username=keeper\npassword=\"semi;colon,comma\"\ndoor=open\n"
            "event1=relay=6 at=19:45\n"
            "event2=relay=5 at=sunrise-10 duration=5 offWhenDoorShut=yes\n"
            "\n[controller1]\n"
            "name=Front\naddress=127.2.1.2\nusername=keeper\npassword=pw\nschedule=none\n");
    const quint16 port = launch({QStringLiteral("--sim-config"), file});
    QVERIFY2(port != 0, m_stdout + m_stderr);
    // In the order of their numbers, not of the file.
    const qsizetype front = m_stdout.indexOf("Front at 127.2.1.2");
    // The MAC address is written with colons in the file and printed with hyphens.
    const qsizetype back = m_stdout.indexOf("Back Field at 127.2.1.3, MAC 0A-0B-0C-0D-0E-0F");
    // indexOf() gives -1 for missing text; front >= 0 together with back > front rules that out
    // for both.
    QVERIFY2(front >= 0 && back > front, m_stdout.constData());
    QVERIFY(!m_stdout.contains("page http"));

    const QHostAddress address(QStringLiteral("127.2.1.3"));
    m_program->send(Wire::discoveryRequest(), address, port);
    m_program->send(Wire::authenticationFrame("keeper", "semi;colon,comma", TestKey), address,
                    port);
    // The simulator issues the token, so the next request cannot be built before this reply is in.
    QTRY_VERIFY(m_program->lastReply(address, ReplyCode::Token));
    const QByteArray token = m_program->lastReply(address, ReplyCode::Token)->text;
    m_program->send(tokenFrame(0x02, token), address, port);
    // Door state and event records are read below without a wait, which relies on the up time
    // being the last reply to this request.
    QTRY_VERIFY(m_program->lastReply(address, ReplyCode::UpTime));

    QCOMPARE(m_program->lastReply(address, ReplyCode::Discovery)->text, QByteArray("Back Field"));
    QCOMPARE(m_program->lastReply(address, ReplyCode::DoorState)->value, std::uint8_t(DoorOpen));
    QList<QByteArray> records;
    for (const Reply &reply : m_program->repliesFrom(address)) {
        if (reply.code == ReplyCode::EventRecord)
            records.append(reply.text);
    }
    QCOMPARE(records.size(), 2);
    // An event at a fixed time repeats it in the actual_on fields, 19:45 in both places, with both
    // offsets 0. event1 gives no duration, which is reported as 0.
    QCOMPARE(records[0], QByteArray("relayevent1,hour=19,min=45,duration=0,relaynum=6,"
                                    "offset_from_sunrise=0,offset_from_sunset=0,"
                                    "actual_on_hour=19,actual_on_min=45,off_when_door_shut=0"));
    // Sydney's midwinter sunrise is at 07:00 (UTC+10:00); ten minutes before.
    QCOMPARE(records[1], QByteArray("relayevent2,hour=7,min=0,duration=5,relaynum=5,"
                                    "offset_from_sunrise=-10,offset_from_sunset=0,"
                                    "actual_on_hour=6,actual_on_min=50,off_when_door_shut=1"));

    // The one without a schedule sends no event records.
    const QHostAddress front2(QStringLiteral("127.2.1.2"));
    m_program->send(Wire::authenticationFrame("keeper", "pw", TestKey), front2, port);
    QTRY_VERIFY(m_program->lastReply(front2, ReplyCode::Token));
    m_program->send(tokenFrame(0x02, m_program->lastReply(front2, ReplyCode::Token)->text), front2,
                    port);
    // The up time again marks the end of the answer, so an event record missing after it is absent
    // and not merely late.
    QTRY_VERIFY(m_program->lastReply(front2, ReplyCode::UpTime));
    QVERIFY(!m_program->lastReply(front2, ReplyCode::EventRecord));
}

void TestSimulatorProgram::silencedBySignalAndBack()
{
    const quint16 port =
        launch({QStringLiteral("--config"), programSettings(), QStringLiteral("--listen-port"),
                QStringLiteral("0"), QStringLiteral("--first-address"), QStringLiteral("127.2.2.2"),
                QStringLiteral("--no-status-page"), QStringLiteral("--verbose")});
    QVERIFY2(port != 0, m_stdout + m_stderr);
    const QHostAddress address(QStringLiteral("127.2.2.2"));

    ::kill(pid_t(m_process->processId()), SIGUSR1);
    // Signals are handled asynchronously. The printed line shows that the controller has gone
    // silent; a discovery sent before it might still be answered.
    QVERIFY(waitForLine("Coop 1 (127.2.2.2): stopped answering\n"));
    m_program->send(Wire::discoveryRequest(), address, port);
    // This line proves that the request arrived and was passed over, so the empty list below
    // cannot come from a lost datagram.
    QVERIFY(waitForLine("discovery from 127.0.0.1 ignored: not answering\n"));
    QVERIFY(m_program->settle());
    QVERIFY(m_program->received().isEmpty());

    ::kill(pid_t(m_process->processId()), SIGUSR2);
    QVERIFY(waitForLine("Coop 1 (127.2.2.2): answering again\n"));
    // A fresh request is needed, since the one sent during the silence was ignored.
    m_program->send(Wire::discoveryRequest(), address, port);
    QTRY_VERIFY(m_program->lastReply(address, ReplyCode::Discovery));
    QVERIFY(waitForLine("discovery from 127.0.0.1 answered\n"));
    QVERIFY(waitForLine("sent reply 0x81, 20 bytes\n"));
}

void TestSimulatorProgram::refusesUnusableSetups_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("simFile");
    // The code is 2 where the options or files themselves are refused, and 1 in the last row,
    // where they are well formed but the address does not belong to this host.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    const QString config = QStringLiteral("--config");
    // @settings and @sim are placeholders that the test function swaps for real paths. Qt Test
    // calls this function before init(), when m_folder and m_program do not exist, so neither file
    // can be written here.
    const QString settings = QStringLiteral("@settings");
    const QString simConfig = QStringLiteral("--sim-config");
    const QString simFile = QStringLiteral("@sim");
    QTest::newRow("no shared key")
        << QStringList{QStringLiteral("--controllers"), QStringLiteral("1")} << QByteArray() << 2
        << QByteArray("No shared key");
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--shared-key"), QStringLiteral("x")} << QByteArray() << 2
        << QByteArray("Unknown option 'shared-key'");
    QTest::newRow("port out of range")
        << QStringList{config, settings, QStringLiteral("--reply-port"), QStringLiteral("70000")}
        << QByteArray() << 2 << QByteArray("--reply-port \"70000\" is not a port number");
    QTest::newRow("share above one")
        << QStringList{config, settings, QStringLiteral("--drop"), QStringLiteral("1.5")}
        << QByteArray() << 2 << QByteArray("--drop \"1.5\" is not a share");
    // The section has a valid address as well, so the misspelt key alone is what gets refused.
    QTest::newRow("misspelt key") << QStringList{config, settings, simConfig, simFile}
                                  << QByteArray(
                                         "[controller1]\naddress=127.2.3.2\nadress=127.2.3.3\n")
                                  << 2 << QByteArray("[controller1] adress is not a known key");
    QTest::newRow("bad event") << QStringList{config, settings, simConfig, simFile}
                               << QByteArray(
                                      "[controller1]\naddress=127.2.3.2\nevent1=relay=5 at=dawn\n")
                               << 2 << QByteArray("[controller1] event1 at must be HH:MM");
    QTest::newRow("controller without address") << QStringList{config, settings, simConfig, simFile}
                                                << QByteArray("[controller1]\nname=Lost\n") << 2
                                                << QByteArray("[controller1] address is needed");
    QTest::newRow("generated and listed") << QStringList{config,
                                                         settings,
                                                         simConfig,
                                                         simFile,
                                                         QStringLiteral("--controllers"),
                                                         QStringLiteral("2")}
                                          << QByteArray("[controller1]\naddress=127.2.3.2\n") << 2
                                          << QByteArray("--controllers cannot be combined");
    QTest::newRow("two controllers, one address")
        << QStringList{config, settings, simConfig, simFile}
        << QByteArray("[controller1]\naddress=127.2.3.2\n[controller2]\naddress=127.2.3.2\n") << 2
        << QByteArray("Two controllers have the address 127.2.3.2");
    // 24 is the first value beyond the limit of 23; faultOptionsRunAndAreListed() runs with -3
    // from inside the range.
    QTest::newRow("schedule shifted a day")
        << QStringList{config, settings, QStringLiteral("--schedule-shift-hours"),
                       QStringLiteral("24")}
        << QByteArray() << 2 << QByteArray("--schedule-shift-hours \"24\" is not -23 to 23 hours");
    // faultOptionsRunAndAreListed() starts with this same option and generated controllers, so the
    // refusal comes from the combination.
    QTest::newRow("a generated fault for listed controllers")
        << QStringList{config, settings, simConfig, simFile, QStringLiteral("--door-sticks")}
        << QByteArray("[controller1]\naddress=127.2.3.2\n") << 2
        << QByteArray("apply to generated controllers");
    QTest::newRow("address of another host")
        << QStringList{config, settings, QStringLiteral("--first-address"),
                       QStringLiteral("192.0.2.10"), QStringLiteral("--no-status-page")}
        << QByteArray() << 1 << QByteArray("must be an address of this host");
}

void TestSimulatorProgram::refusesUnusableSetups()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, simFile);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    // QFETCH makes local copies, so the placeholders can be replaced in place without changing the
    // row's data.
    for (QString &argument : arguments) {
        if (argument == QLatin1String("@settings"))
            argument = programSettings();
        else if (argument == QLatin1String("@sim"))
            argument = writeFile(QStringLiteral("sim.ini"), simFile);
    }
    // launch() does not fit here, as it waits for a ready line that must not come.
    QProcess process;
    process.start(QStringLiteral(ROOSTWICK_SIM_PATH), arguments);
    // This also fails if the simulator accepts the setup and is still running after 10 seconds.
    QVERIFY(process.waitForFinished(10000));
    const QByteArray errors = process.readAllStandardError();
    QCOMPARE(process.exitCode(), exitCode);
    QVERIFY2(errors.contains(message), errors.constData());
    QVERIFY(!process.readAllStandardOutput().contains("ready"));
}

// The help names the program, never the folder it was built or installed in.
void TestSimulatorProgram::helpNamesNoPath()
{
    QProcess process;
    process.start(QStringLiteral(ROOSTWICK_SIM_PATH), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray help = process.readAllStandardOutput() + process.readAllStandardError();
    QVERIFY2(help.startsWith("Usage: roostwick-sim [options]\n"), help.constData());
    QVERIFY(help.contains("--door-travel-ms <MS>"));
    const QByteArray program(ROOSTWICK_SIM_PATH);
    // Cutting at the last slash leaves the folder: /build/bin/roostwick-sim becomes /build/bin.
    // ROOSTWICK_SIM_PATH must therefore contain a slash.
    QVERIFY2(!help.contains(program.left(program.lastIndexOf('/'))), help.constData());
}

void TestSimulatorProgram::faultOptionsRunAndAreListed()
{
    // Options and their values share one list because it is passed to the simulator as it stands.
    // The restart is set a minute away, 60000 ms, so it should not interrupt this test.
    const QStringList faults = {QStringLiteral("--one-token"),
                                QStringLiteral("--door-sticks"),
                                QStringLiteral("--door-ignores-commands"),
                                QStringLiteral("--restart-after-ms"),
                                QStringLiteral("60000"),
                                QStringLiteral("--restart-repeats"),
                                QStringLiteral("--schedule-shift-hours"),
                                QStringLiteral("-3")};
    // Reaching the ready line with the faults combined is what counts as running; their effects
    // are not examined here.
    const quint16 port =
        launch(QStringList{QStringLiteral("--config"), programSettings(),
                           QStringLiteral("--listen-port"), QStringLiteral("0"),
                           QStringLiteral("--first-address"), QStringLiteral("127.2.0.2"),
                           QStringLiteral("--http-port"), QStringLiteral("0")} +
               faults);
    QVERIFY2(port != 0, m_stdout + m_stderr);

    QProcess help;
    help.start(QStringLiteral(ROOSTWICK_SIM_PATH), {QStringLiteral("--help")});
    QVERIFY(help.waitForFinished(10000));
    const QByteArray text = help.readAllStandardOutput();
    for (const QString &option : faults) {
        // Skips the values: neither 60000 nor -3 begins with two dashes.
        if (option.startsWith(QLatin1String("--")))
            QVERIFY2(text.contains(option.toLatin1()), qPrintable(option));
    }
}

void TestSimulatorProgram::secretsAreNeverPrinted()
{
    // A key file with a usable key, and one that is almost a key.
    const QByteArray almostKey = "almost-a-key-15";
    const QString badKeyFile = writeFile(QStringLiteral("bad.key"), almostKey);
    QProcess refused;
    refused.start(QStringLiteral(ROOSTWICK_SIM_PATH),
                  {QStringLiteral("--shared-key-file"), badKeyFile});
    QVERIFY(refused.waitForFinished(10000));
    QCOMPARE(refused.exitCode(), 2);
    // The refusal has to explain itself without quoting the file, so both streams are searched for
    // its contents.
    const QByteArray refusal = refused.readAllStandardError() + refused.readAllStandardOutput();
    QVERIFY2(refusal.contains("does not hold a usable key"), refusal.constData());
    QVERIFY(!refusal.contains(almostKey));

    const quint16 port =
        launch({QStringLiteral("--config"), programSettings(), QStringLiteral("--listen-port"),
                QStringLiteral("0"), QStringLiteral("--first-address"), QStringLiteral("127.2.5.2"),
                QStringLiteral("--verbose")});
    QVERIFY2(port != 0, m_stdout + m_stderr);
    const QHostAddress address(QStringLiteral("127.2.5.2"));
    // The wrong password goes first, since a refusal is a likely place to quote what was sent.
    // Waiting for its line makes sure it was handled before the right one follows.
    m_program->send(Wire::authenticationFrame("admin", "not the password", TestKey), address, port);
    QVERIFY(waitForLine("sign-in from 127.0.0.1 refused"));
    m_program->send(Wire::authenticationFrame("admin", FactoryPassword, TestKey), address, port);
    QTRY_VERIFY(m_program->lastReply(address, ReplyCode::Token));
    const QByteArray token = m_program->lastReply(address, ReplyCode::Token)->text;
    m_program->send(tokenFrame(0x02, token), address, port);
    // Value 1 asks for an open door, as the awaited lines show. This gives the verbose log a
    // command that carries the token.
    m_program->send(tokenFrame(0x03, token, 1), address, port);
    QVERIFY(waitForLine("door command from 127.0.0.1 carried out\n"));
    QVERIFY(waitForLine("Coop 1 (127.2.5.2): door moving, to be open\n"));

    ::kill(pid_t(m_process->processId()), SIGTERM);
    // The output is judged after the exit, so that what is printed during the shutdown is searched
    // as well.
    QVERIFY(m_process->waitForFinished(10000));
    m_stdout += m_process->readAllStandardOutput();
    m_stderr += m_process->readAllStandardError();
    const QByteArray printed = m_stdout + m_stderr;
    // The rejected password counts as a secret too, since it may be a real one with a typing
    // error.
    for (const QByteArray &secret :
         {QByteArray(TestKey), FactoryPassword, token, QByteArray("not the password")})
        QVERIFY2(!printed.contains(secret), secret.constData());
}

// Creates a QCoreApplication, which provides the event loop that sockets and QProcess signals
// need, without a display.
QTEST_GUILESS_MAIN(TestSimulatorProgram)
#include "tst_sim_program.moc"
