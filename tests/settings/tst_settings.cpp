#include "app/settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList problemKeys(const AppSettings &settings)
{
    QStringList keys;
    for (const SettingsProblem &problem : settings.problems)
        keys << problem.key;
    return keys;
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void missingDefaultFileMeansDefaults();
    void missingFileGivenByUserIsReported();
    void unreadableFileIsReported();
    void fullFile();
    void malformedLinesReportedOthersKept();
    void addressValues_data();
    void addressValues();
    void portValues_data();
    void portValues();
    void keyStoreValues_data();
    void keyStoreValues();

private:
    QString write(const QByteArray &contents);
    QTemporaryDir m_dir;
};

void TestSettings::init()
{
    QVERIFY(m_dir.isValid());
}

QString TestSettings::write(const QByteArray &contents)
{
    const QString path = m_dir.filePath("roostwick.conf");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(contents);
    return path;
}

void TestSettings::missingDefaultFileMeansDefaults()
{
    const AppSettings settings = loadSettings(m_dir.filePath("absent.conf"));
    QVERIFY(settings.problems.isEmpty());
    QCOMPARE(settings.link.discoveryAddress, QHostAddress("192.168.5.255"));
    QCOMPARE(settings.link.accessPointAddress, QByteArray("192.168.4.1"));
    QCOMPARE(settings.link.controllerPort, 4444);
    QCOMPARE(settings.link.listenPort, 4444);
    // Nothing secret has a built-in value.
    QVERIFY(settings.link.sharedKey.isEmpty());
    QVERIFY(settings.factoryPassword.isEmpty());
}

void TestSettings::missingFileGivenByUserIsReported()
{
    const AppSettings settings = loadSettings(m_dir.filePath("absent.conf"), true);
    QCOMPARE(problemKeys(settings), QStringList{"settings/file"});
    QVERIFY(settings.problems[0].text.contains("absent.conf"));
}

void TestSettings::unreadableFileIsReported()
{
    // A folder where the file should be cannot be read as settings.
    QVERIFY(QDir(m_dir.path()).mkdir("folder.conf"));
    const AppSettings settings = loadSettings(m_dir.filePath("folder.conf"), true);
    QCOMPARE(problemKeys(settings), QStringList{"settings/file"});
    QVERIFY(settings.problems[0].text.contains("cannot be read"));
}

void TestSettings::fullFile()
{
    const QString path = write("[link]\n"
                               "sharedKey=ab,cd;ef\n" // ';' starts a comment when unquoted
                               "discoveryAddress=127.255.255.255\n"
                               "accessPointAddress=127.0.4.1\n"
                               "controllerPort=4445\n"
                               "listenPort=5000\n"
                               "[credentials]\n"
                               "factoryPassword=\"pa,ss;wd\"\n"
                               "keyStore=file\n");
    const AppSettings settings = loadSettings(path, true);
    QVERIFY2(settings.problems.isEmpty(), qPrintable(problemKeys(settings).join(' ')));
    QCOMPARE(settings.link.sharedKey, QByteArray("ab,cd"));
    QCOMPARE(settings.link.discoveryAddress, QHostAddress("127.255.255.255"));
    QCOMPARE(settings.link.accessPointAddress, QByteArray("127.0.4.1"));
    QCOMPARE(settings.link.controllerPort, 4445);
    QCOMPARE(settings.link.listenPort, 5000);
    QCOMPARE(settings.factoryPassword, QString("pa,ss;wd"));
    QCOMPARE(settings.keyStore, QString("file"));
}

void TestSettings::malformedLinesReportedOthersKept()
{
    const QString path = write("[link\n"
                               "this line is not a setting\n"
                               "[link]\n"
                               "discoveryAddress=127.255.255.255\n");
    const AppSettings settings = loadSettings(path, true);
    QCOMPARE(problemKeys(settings), QStringList{"settings/file"});
    QVERIFY(settings.problems[0].text.contains(path));
    QCOMPARE(settings.link.discoveryAddress, QHostAddress("127.255.255.255"));
}

void TestSettings::addressValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("broadcast") << QByteArray("192.168.5.255") << true;
    QTest::newRow("loopback") << QByteArray("127.0.0.1") << true;
    QTest::newRow("surrounding space trimmed") << QByteArray(" 10.1.2.3 ") << true;
    QTest::newRow("empty") << QByteArray("") << false;
    QTest::newRow("three parts") << QByteArray("192.168.5") << false;
    QTest::newRow("shorthand") << QByteArray("127.1") << false;
    QTest::newRow("part over 255") << QByteArray("192.168.5.256") << false;
    QTest::newRow("leading zero") << QByteArray("192.168.005.1") << false;
    QTest::newRow("host name") << QByteArray("coop.local") << false;
    QTest::newRow("IPv6") << QByteArray("::1") << false;
    QTest::newRow("sign") << QByteArray("+1.2.3.4") << false;
    QTest::newRow("trailing dot") << QByteArray("1.2.3.4.") << false;
}

void TestSettings::addressValues()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, accepted);

    const AppSettings settings = loadSettings(
        write("[link]\ndiscoveryAddress=" + value + "\naccessPointAddress=" + value + "\n"));
    if (accepted) {
        QVERIFY(settings.problems.isEmpty());
        const QString text = QString::fromLatin1(value.trimmed());
        QCOMPARE(settings.link.discoveryAddress, QHostAddress(text));
        QCOMPARE(settings.link.accessPointAddress, value.trimmed());
    } else {
        // Both reported, and neither falls back to a guessed address.
        QCOMPARE(problemKeys(settings), (QStringList{"settings/link/discoveryAddress",
                                                     "settings/link/accessPointAddress"}));
        QVERIFY(settings.problems[0].text.contains("link/discoveryAddress"));
        QVERIFY(settings.link.discoveryAddress.isNull());
        QVERIFY(settings.link.accessPointAddress.isEmpty());
    }
}

void TestSettings::portValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("port"); // 0: refused

    QTest::newRow("4444") << QByteArray("4444") << 4444;
    QTest::newRow("1") << QByteArray("1") << 1;
    QTest::newRow("65535") << QByteArray("65535") << 65535;
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("65536") << QByteArray("65536") << 0;
    QTest::newRow("negative") << QByteArray("-4444") << 0;
    QTest::newRow("text") << QByteArray("port") << 0;
    QTest::newRow("empty") << QByteArray("") << 0;
}

void TestSettings::portValues()
{
    QFETCH(QByteArray, value);
    QFETCH(int, port);

    const AppSettings settings =
        loadSettings(write("[link]\ncontrollerPort=" + value + "\nlistenPort=" + value + "\n"));
    QCOMPARE(settings.link.controllerPort, port);
    QCOMPARE(settings.link.listenPort, port);
    QCOMPARE(settings.problems.size(), port == 0 ? 2 : 0);
}

void TestSettings::keyStoreValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("reported");

    QTest::newRow("secret-service") << QByteArray("secret-service") << "secret-service" << false;
    QTest::newRow("file") << QByteArray("file") << "file" << false;
    QTest::newRow("not chosen yet") << QByteArray("") << "" << false;
    QTest::newRow("unknown") << QByteArray("vault") << "" << true;
}

void TestSettings::keyStoreValues()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, stored);
    QFETCH(bool, reported);

    const AppSettings settings = loadSettings(write("[credentials]\nkeyStore=" + value + "\n"));
    QCOMPARE(settings.keyStore, stored);
    QCOMPARE(!settings.problems.isEmpty(), reported);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
