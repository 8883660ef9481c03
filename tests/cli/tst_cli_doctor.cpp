// roostwick-cli doctor in a temporary home: what it finds with the simulator
// answering on loopback, with a discovery address on no network here, and
// with settings it cannot use. Both run in this process, the doctor
// listening for a short while; how it names another process that holds the
// listen port is for the real program (tst_cli_program).
#include "tests/support/cli_in_process.h"

#include "tests/support/free_port.h"
#include "tests/support/private_namespace.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <algorithm>

namespace {

// The simulator is given this address for its one controller, and the report is searched for the
// same one, so both sides of the check stay together.
const QString Coop = QStringLiteral("127.33.0.2");

// One finding of the doctor's report, whichever output it was read from. The text output shows no
// subject, so subject stays empty there and the final match leaves it out.
struct Finding
{
    QString level;
    QString subject;
    QString text;
};

} // namespace

// One data-driven test: a row gives the settings and arguments, situations() runs the doctor once
// with them, turns JSON or text output into the same list of findings, and looks for the expected
// ones in it. Home, client and simulator are made anew for each row.
class TestCliDoctor : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void situations_data();
    void situations();

private:
    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<InProcessCli> m_cli;
    std::unique_ptr<InProcessSim> m_sim;
};

void TestCliDoctor::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_cli = std::make_unique<InProcessCli>(*m_home);
    // Set here rather than in a row because each row gets a new InProcessCli. Half a second is
    // what the doctor has for collecting answers, with or without a simulator.
    m_cli->options.doctorListening = std::chrono::milliseconds(500);
}

void TestCliDoctor::cleanup()
{
    // Taken down in the reverse of the order they were made, the home last, since the client was
    // built from it. Rows without a simulator leave m_sim empty, and resetting it then does
    // nothing.
    m_sim.reset();
    m_cli.reset();
    m_home.reset();
}

// Settings lines stand for themselves, with @controllerPort and @listenPort
// put in; each expectation is "level subject: words the text holds", with
// @listenPort put in.
void TestCliDoctor::situations_data()
{
    QTest::addColumn<bool>("simulator");
    QTest::addColumn<bool>("onlyInPrivateNamespace");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QStringList>("extraArguments");
    QTest::addColumn<bool>("json");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("expected");

    const QByteArray loopback = QByteArray("[link]\nsharedKey=\"") + SimKey +
                                "\"\ndiscoveryAddress=127.255.255.255\n"
                                "controllerPort=@controllerPort\nlistenPort=@listenPort\n";
    QTest::newRow("simulator answering")
        << true << false << loopback << QStringList() << true << 0
        << QStringList{QStringLiteral("ok discovery: 127.255.255.255 stays on this machine"),
                       QStringLiteral("ok listenPort: UDP port @listenPort, where replies arrive, "
                                      "is free"),
                       QStringLiteral("ok senders: 127.33.0.2:"),
                       QStringLiteral("ok controllers: 1 controller answered")};
    // Text lines carry no subject, so in this row controllerAddresses is not compared; the level
    // and the words after the colon are.
    QTest::newRow("simulator answering, text and --address")
        << true << false << loopback << QStringList{QStringLiteral("--address"), Coop} << false << 0
        << QStringList{QStringLiteral("ok controllerAddresses: 127.33.0.2 is on this machine"),
                       QStringLiteral("note controllerAddresses: answers to UDP port"),
                       QStringLiteral("ok controllers: 1 controller answered")};
    // No simulator and no shared key here: the address alone has to give the problems. The
    // expected text lists lo as the sole network, which holds just in a namespace with nothing but
    // loopback.
    QTest::newRow("discovery address on no network here")
        << false << true
        << QByteArray("[link]\ndiscoveryAddress=10.99.0.255\ncontrollerPort=@controllerPort\n"
                      "listenPort=@listenPort\n")
        << QStringList() << true << 1
        << QStringList{QStringLiteral("problem discovery: Discovery to 10.99.0.255 reaches no "
                                      "network here (this machine is on 127.0.0.0/8 (lo))"),
                       QStringLiteral("problem discovery: set link/discoveryAddress to "
                                      "127.255.255.255 in"),
                       QStringLiteral("problem controllers: discovery to 10.99.0.255 reaches no "
                                      "network here")};
    // Three numbers do not make an IPv4 address. Exit 3 means the settings were refused, so there
    // are no findings to expect.
    QTest::newRow("discovery address that is none")
        << false << false
        << QByteArray("[link]\ndiscoveryAddress=192.168.5\nlistenPort=@listenPort\n")
        << QStringList() << true << 3 << QStringList();
    // 70000 is above 65535, the highest UDP port. This row has no placeholders, so the
    // replacements in situations() leave it as it is.
    QTest::newRow("listen port that is none")
        << false << false
        << QByteArray("[link]\ndiscoveryAddress=127.255.255.255\nlistenPort=70000\n")
        << QStringList() << false << 3 << QStringList();
}

void TestCliDoctor::situations()
{
    QFETCH(bool, simulator);
    QFETCH(bool, onlyInPrivateNamespace);
    QFETCH(QByteArray, settings);
    QFETCH(QStringList, extraArguments);
    QFETCH(bool, json);
    QFETCH(int, exitCode);
    QFETCH(QStringList, expected);

    // An address outside loopback is sent to only where nothing can leave.
    if (onlyInPrivateNamespace && !inPrivateNetworkNamespace())
        QSKIP("needs a private network namespace with only loopback (scripts/run-tests)");

    // Used as it is when no simulator runs: a port that was free a moment ago, where no controller
    // is expected to answer. With a simulator, its own port takes the place of this one.
    quint16 controllerPort = freeUdpPort();
    if (simulator) {
        m_sim = std::make_unique<InProcessSim>();
        // It has to be running before the settings are written, because they need the port it
        // reports. It is told the listen port of this home, the same one that goes into the
        // settings.
        QVERIFY(m_sim->start(m_home->listenPort(),
                             {QStringLiteral("--controllers"), QStringLiteral("1"),
                              QStringLiteral("--first-address"), Coop}));
        controllerPort = m_sim->port();
    }
    settings.replace("@controllerPort", QByteArray::number(controllerPort));
    settings.replace("@listenPort", QByteArray::number(m_home->listenPort()));
    const QString path = m_home->path() + QStringLiteral("/doctor.conf");
    QFile file(path);
    // Comparing the size written catches a short write, which would otherwise test the doctor with
    // half a settings file.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(settings) == settings.size());
    file.close();
    // The settings can hold the shared key, so the file is readable and writable by its owner
    // alone.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));

    QStringList arguments{QStringLiteral("doctor"), QStringLiteral("--config"), path};
    if (json)
        arguments.append(QStringLiteral("--json"));
    const CliRun run = m_cli->run(arguments + extraArguments);
    QVERIFY2(run.exitCode == exitCode, run.shown());
    // Checked before the exit codes part ways, so that it covers refused settings as well as full
    // reports.
    QVERIFY2(!run.out.contains(SimKey) && !run.err.contains(SimKey), run.shown());
    if (exitCode == 3) {
        // Settings it cannot use stop it before it looks at anything.
        QVERIFY2(run.out.isEmpty() && run.err.count('\n') == 1, run.shown());
        return;
    }

    // Both branches below fill these two lists, so the checks after them need not know which
    // output was asked for.
    QList<Finding> findings;
    QStringList addresses;
    if (json) {
        const QJsonObject report = run.json().object();
        // toArray() gives an empty array for a missing or mistyped value, so the type is checked
        // first; otherwise a report without controllers would look like one that found none.
        QVERIFY2(report.value(QStringLiteral("findings")).isArray() &&
                     report.value(QStringLiteral("controllers")).isArray(),
                 run.shown());
        int problems = 0;
        for (const QJsonValue &value : report.value(QStringLiteral("findings")).toArray()) {
            const QJsonObject finding = value.toObject();
            findings.append({finding.value(QStringLiteral("level")).toString(),
                             finding.value(QStringLiteral("subject")).toString(),
                             finding.value(QStringLiteral("text")).toString()});
            QVERIFY2(QStringList(
                         {QStringLiteral("ok"), QStringLiteral("note"), QStringLiteral("problem")})
                             .contains(findings.last().level) &&
                         !findings.last().subject.isEmpty() && !findings.last().text.isEmpty(),
                     run.shown());
            problems += findings.last().level == QLatin1String("problem");
        }
        // The report's own count has to agree with the levels counted here. A missing count reads
        // as -1, which no count can equal.
        QCOMPARE(report.value(QStringLiteral("problems")).toInt(-1), problems);
        // The exit code follows from the findings: 1 as soon as there is one problem, 0 with just
        // ok and note.
        QCOMPARE(problems > 0 ? 1 : 0, exitCode);
        for (const QJsonValue &value : report.value(QStringLiteral("controllers")).toArray()) {
            const QJsonObject coop = value.toObject();
            QVERIFY(coop.contains(QStringLiteral("name")) && coop.contains(QStringLiteral("mac")));
            addresses.append(coop.value(QStringLiteral("address")).toString());
        }
    } else {
        // A line per finding, then the controllers as discover lists them.
        bool table = false;
        for (const QString &line : QString::fromUtf8(run.out).split(QLatin1Char('\n'))) {
            // For "ok: text" the colon is at 2, the level is "ok" and the text starts at 4.
            // Without ": " the index is -1 and left() returns the whole line, which the colon > 0
            // test then rules out.
            const qsizetype colon = line.indexOf(QStringLiteral(": "));
            const QString level = line.left(colon);
            if (colon > 0 && (level == QLatin1String("ok") || level == QLatin1String("note") ||
                              level == QLatin1String("problem")))
                findings.append({level, QString(), line.mid(colon + 2)});
            else if (line.startsWith(QLatin1String("NAME ")) &&
                     line.contains(QLatin1String("ADDRESS")))
                table = true;
            else if (table && line.contains(Coop))
                addresses.append(Coop);
        }
    }
    // Exactly one entry, so a controller listed twice fails just as a missing one does.
    if (simulator)
        QVERIFY2(addresses == QStringList{Coop}, run.shown());
    else
        QVERIFY2(addresses.isEmpty(), run.shown());

    // Taken by value because the placeholder is replaced in it.
    for (QString expectation : expected) {
        expectation.replace(QStringLiteral("@listenPort"), QString::number(m_home->listenPort()));
        // "ok discovery: 127..." has its first space at 2 and its first ": " at 12, so the level
        // is "ok", the subject the 9 characters from 3, "discovery", and the words start at 14.
        // Later colons belong to the words.
        const qsizetype space = expectation.indexOf(QLatin1Char(' '));
        const qsizetype colon = expectation.indexOf(QStringLiteral(": "));
        const QString level = expectation.left(space);
        const QString subject = expectation.mid(space + 1, colon - space - 1);
        const QString words = expectation.mid(colon + 2);
        // One matching finding is enough. Their order does not matter, and findings beyond those
        // expected do not fail the row.
        const bool found = std::any_of(findings.cbegin(), findings.cend(), [&](const Finding &f) {
            return f.level == level && (f.subject.isEmpty() || f.subject == subject) &&
                   f.text.contains(words);
        });
        QVERIFY2(found,
                 qPrintable(expectation + QStringLiteral("\n") + QString::fromUtf8(run.shown())));
    }
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCliDoctor)
#include "tst_cli_doctor.moc"
