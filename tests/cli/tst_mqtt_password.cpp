// The broker password as the bridge gets it: from a file that only its user
// may read, or sealed into the settings by roostwick-cli (its whole run in
// this process) under the account's key for stored passwords and opened
// again with that key.
#include "core/settings/settings.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/mqtt_password.h"
#include "core/trust/password_seal.h"
#include "tests/support/cli_in_process.h"
#include "tests/support/file_situations.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

namespace {

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList configSet(const QString &key, const QString &settings)
{
    return {QStringLiteral("config"), QStringLiteral("set"), key, QStringLiteral("--config"),
            settings};
}

} // namespace

class TestMqttPassword : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void passwordFile_data();
    void passwordFile();
    void sealedByTheClientOpensAgain();
    void withoutAKeyNothingIsWritten();

private:
    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<InProcessCli> m_cli;
};

void TestMqttPassword::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_cli = std::make_unique<InProcessCli>(*m_home);
}

// Whoever else could read the file has the broker password; whoever could
// write it or swap in a link decides what the bridge signs in with.
void TestMqttPassword::passwordFile_data()
{
    QTest::addColumn<QString>(
        "situation"); // tests/support/file_situations.h, or a mode, or "missing"
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QString>("problem"); // a part of it; empty: none

    const QByteArray lines = "Br0ker pw \r\nnot this line\n";
    QTest::newRow("owner-only: the first line as it is")
        << "owner-only" << lines << QByteArray("Br0ker pw ") << QString();
    QTest::newRow("owner-only, no line end")
        << "owner-only" << QByteArray("Br0ker-pw") << QByteArray("Br0ker-pw") << QString();
    QTest::newRow("owner-only, empty first line")
        << "owner-only" << QByteArray("\nBr0ker-pw\n") << QByteArray() << "first line";
    QTest::newRow("group-readable") << "group-readable" << lines << QByteArray()
                                    << "can be read or written by other users (mode 0640)";
    QTest::newRow("group-writable") << "0620" << lines << QByteArray() << "(mode 0620)";
    QTest::newRow("world-readable") << "world-readable" << lines << QByteArray() << "(mode 0644)";
    QTest::newRow("symbolic link") << "symbolic link" << lines << QByteArray() << "symbolic link";
    QTest::newRow("FIFO") << "FIFO" << lines << QByteArray() << "not a regular file";
    QTest::newRow("other owner") << "other owner" << lines << QByteArray() << "another user";
    QTest::newRow("folder") << "folder" << lines << QByteArray() << "folder";
    QTest::newRow("missing") << "missing" << lines << QByteArray() << "does not exist";
}

void TestMqttPassword::passwordFile()
{
    QFETCH(QString, situation);
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, password);
    QFETCH(QString, problem);

    const QString path = m_home->path() + QStringLiteral("/broker-password");
    if (situation == QLatin1String("0620")) {
        QVERIFY(writeWithMode(path, contents, 0620));
    } else if (situation != QLatin1String("missing")) {
        if (const QString skip = placeFileSituation(situation, path, contents); !skip.isEmpty())
            QSKIP(qPrintable(skip));
    }
    const int modeBefore = permissionsOf(path);

    MqttSettings settings;
    settings.passwordFile = path;
    const BrokerPassword got = brokerPassword(settings, nullptr);
    QCOMPARE(got.password, password);
    QVERIFY(!got.inClear);
    if (problem.isEmpty()) {
        QCOMPARE(got.problem, QString());
    } else {
        QVERIFY2(got.problem.contains(problem) && got.problem.contains(path),
                 qPrintable(got.problem));
        QVERIFY(!got.problem.contains(QStringLiteral("Br0ker")));
    }
    // Not mended behind the administrator's back.
    QCOMPARE(permissionsOf(path), modeBefore);
}

void TestMqttPassword::sealedByTheClientOpensAgain()
{
    const QString path = m_home->writeSettings(QStringLiteral("bridge.conf"), 4444);
    QVERIFY(!path.isEmpty());
    // Spaces are part of a password.
    const QByteArray password = " Br0ker pw ";
    const CliRun run =
        m_cli->run(configSet(QStringLiteral("mqtt/password"), path), password + '\n');
    QVERIFY2(run.exitCode == 0, run.shown());
    QVERIFY2(run.out.startsWith("mqtt/password = set (in "), run.shown());
    QVERIFY2(!run.out.contains("Br0ker") && !run.err.contains("Br0ker"), run.shown());

    const QByteArray file = contentsOf(path);
    QVERIFY2(file.contains("[mqtt]") && !file.contains("Br0ker"), file.constData());
    const AppSettings settings = loadSettings(path, true);
    QVERIFY2(settings.mqtt.storedPassword.startsWith("Um9vc3QB"),
             settings.mqtt.storedPassword.constData());
    for (const SettingsProblem &problem : settings.problems)
        QVERIFY2(!problem.key.startsWith(QStringLiteral("settings/mqtt")),
                 qPrintable(problem.text));

    // The key the client used: the account's key file, as the bridge finds it.
    CredentialsKeyStore keys(
        CredentialsKeyStore::Options::fromSettings(settings, m_home->dataFolder()));
    keys.start();
    QCOMPARE(keys.state(), CredentialsKeyStore::State::Ready);
    const BrokerPassword opened = brokerPassword(settings.mqtt, keys.key());
    QCOMPARE(opened.problem, QString());
    QCOMPARE(opened.password, password);
    QVERIFY(!opened.inClear);

    // The bridge asks for the key before it connects.
    QVERIFY(brokerPasswordIsSealed(settings.mqtt));
    const BrokerPassword noKey = brokerPassword(settings.mqtt, nullptr);
    QVERIFY2(noKey.password.isEmpty() && noKey.problem.contains(QStringLiteral("not at hand")),
             qPrintable(noKey.problem));
    const SealingKey otherKey = SealingKey::generate();
    const BrokerPassword other = brokerPassword(settings.mqtt, &otherKey);
    QVERIFY2(other.password.isEmpty() && other.problem.contains(QStringLiteral("another key")),
             qPrintable(other.problem));

    MqttSettings handWritten;
    handWritten.storedPassword = QByteArray("Roost\x02") + QByteArray(48, 'n');
    handWritten.storedPassword = handWritten.storedPassword.toBase64();
    QVERIFY(!brokerPasswordIsSealed(handWritten));
    const BrokerPassword newer = brokerPassword(handWritten, keys.key());
    QVERIFY2(newer.password.isEmpty() && newer.problem.contains(QStringLiteral("newer version")),
             qPrintable(newer.problem));
    // Written in the clear by hand: used, and said to be in the clear.
    handWritten.storedPassword = "clear-pw";
    QVERIFY(!brokerPasswordIsSealed(handWritten));
    const BrokerPassword clear = brokerPassword(handWritten, keys.key());
    QCOMPARE(clear.password, QByteArray("clear-pw"));
    QVERIFY(clear.inClear && clear.problem.isEmpty());
}

// A damaged key file: the password is not written at all, neither sealed
// under some other key nor in the clear.
void TestMqttPassword::withoutAKeyNothingIsWritten()
{
    const QString path = m_home->writeSettings(QStringLiteral("bridge.conf"), 4444);
    QVERIFY(QDir().mkpath(m_home->dataFolder()));
    QCOMPARE(::chmod(QFile::encodeName(m_home->dataFolder()).constData(), 0700), 0);
    QVERIFY(writeWithMode(CredentialsKeyStore::keyFilePath(m_home->dataFolder()), "short", 0600));
    const QByteArray before = contentsOf(path);

    const CliRun run = m_cli->run(configSet(QStringLiteral("mqtt/password"), path), "Br0ker-pw\n");
    QVERIFY2(run.exitCode == 1, run.shown());
    QVERIFY2(run.err.contains("mqtt/password was not set: ") && run.err.contains("credentials.key"),
             run.shown());
    QVERIFY2(!run.out.contains("Br0ker") && !run.err.contains("Br0ker"), run.shown());
    QCOMPARE(contentsOf(path), before);
}

QTEST_GUILESS_MAIN(TestMqttPassword)
#include "tst_mqtt_password.moc"
