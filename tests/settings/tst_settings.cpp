#include "core/setting_rules.h"
#include "core/settings.h"
#include "tests/support/file_situations.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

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
    void addressLists_data();
    void addressLists();
    void rulesAgreeWithTheReader_data();
    void rulesAgreeWithTheReader();
    void portValues_data();
    void portValues();
    void keyStoreValues_data();
    void keyStoreValues();
    void maxControllersValues_data();
    void maxControllersValues();
    void listenAddressValues_data();
    void listenAddressValues();
    void sharedKeyValues_data();
    void sharedKeyValues();
    void settingsFileSituations_data();
    void settingsFileSituations();
    void readableKeyIsANotice_data();
    void readableKeyIsANotice();

private:
    QString write(const QByteArray &contents);
    QTemporaryDir m_dir;
    int m_files = 0;
};

void TestSettings::init()
{
    QVERIFY(m_dir.isValid());
}

// Every file here has a usable shared key unless the case is about the key.
QString TestSettings::write(const QByteArray &contents)
{
    // A new name every time: QSettings caches a file it has read, and a
    // rewrite within the same second with the same size can go unnoticed.
    const QString path = m_dir.filePath(QString("roostwick-%1.conf").arg(++m_files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(contents);
    if (!contents.contains("sharedKey"))
        file.write("\n[link]\nsharedKey=0123456789abcdef\n");
    return path;
}

void TestSettings::missingDefaultFileMeansDefaults()
{
    const AppSettings settings = loadSettings(m_dir.filePath("absent.conf"));
    // Only the shared key, which has no default, is missing.
    QCOMPARE(problemKeys(settings), QStringList{"settings/link/sharedKey"});
    QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"192.168.5.255"});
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
    QCOMPARE(problemKeys(settings), (QStringList{"settings/file", "settings/link/sharedKey"}));
    QVERIFY(settings.problems[0].text.contains("absent.conf"));
}

void TestSettings::unreadableFileIsReported()
{
    // A folder where the file should be cannot be read as settings.
    QVERIFY(QDir(m_dir.path()).mkdir("folder.conf"));
    const AppSettings settings = loadSettings(m_dir.filePath("folder.conf"), true);
    QCOMPARE(problemKeys(settings), (QStringList{"settings/file", "settings/link/sharedKey"}));
    QVERIFY(settings.problems[0].text.contains("cannot be read"));
}

void TestSettings::fullFile()
{
    const QString path = write("[link]\n"
                               "sharedKey=ab,cdefghijklmno;p\n" // ';' starts a comment unquoted
                               "discoveryAddress=127.255.255.255\n"
                               "accessPointAddress=127.0.4.1\n"
                               "controllerPort=4445\n"
                               "listenPort=5000\n"
                               "[credentials]\n"
                               "factoryPassword=\"pa,ss;wd\"\n"
                               "keyStore=file\n");
    const AppSettings settings = loadSettings(path, true);
    QVERIFY2(settings.problems.isEmpty(), qPrintable(problemKeys(settings).join(' ')));
    QCOMPARE(settings.link.sharedKey, QByteArray("ab,cdefghijklmno"));
    QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"127.255.255.255"});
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
                               "sharedKey=0123456789abcdef\n"
                               "discoveryAddress=127.255.255.255\n");
    const AppSettings settings = loadSettings(path, true);
    QCOMPARE(problemKeys(settings), QStringList{"settings/file"});
    QVERIFY(settings.problems[0].text.contains(path));
    QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"127.255.255.255"});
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
        QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{value.trimmed()});
        QCOMPARE(settings.link.accessPointAddress, value.trimmed());
    } else {
        // Both reported, and neither falls back to a guessed address.
        QCOMPARE(problemKeys(settings), (QStringList{"settings/link/discoveryAddress",
                                                     "settings/link/accessPointAddress"}));
        QVERIFY(settings.problems[0].text.contains("link/discoveryAddress"));
        QVERIFY(settings.link.discoveryAddresses.isEmpty());
        QVERIFY(settings.link.accessPointAddress.isEmpty());
    }
}

void TestSettings::addressLists_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QList<QByteArray>>("discovery");
    QTest::addColumn<bool>("all");
    QTest::addColumn<QStringList>("controllers");
    // "problem", "notice" or "" for each of the two keys.
    QTest::addColumn<QString>("discoveryReport");
    QTest::addColumn<QString>("controllersReport");

    QByteArray seventeen = "discoveryAddress=";
    QList<QByteArray> sixteen;
    for (int i = 1; i <= 17; ++i) {
        const QByteArray address = "10.0." + QByteArray::number(i) + ".255";
        seventeen += (i > 1 ? "," : "") + address;
        if (i <= 16)
            sixteen.append(address);
    }

    QTest::newRow("several, unquoted")
        << QByteArray("discoveryAddress=192.168.5.255, 10.1.0.255\n")
        << QList<QByteArray>{"192.168.5.255", "10.1.0.255"} << false << QStringList{} << ""
        << "";
    QTest::newRow("quoted list") << QByteArray("discoveryAddress=\"192.168.5.255,10.1.0.255\"\n")
                                 << QList<QByteArray>{"192.168.5.255", "10.1.0.255"} << false
                                 << QStringList{} << ""
                                 << "";
    QTest::newRow("all alone") << QByteArray("discoveryAddress=all\n") << QList<QByteArray>{}
                               << true << QStringList{} << ""
                               << "";
    QTest::newRow("all beside an address, duplicates once")
        << QByteArray("discoveryAddress=10.1.0.255,ALL,10.1.0.255, all\n")
        << QList<QByteArray>{"10.1.0.255"} << true << QStringList{} << ""
        << "";
    QTest::newRow("one unusable entry among good ones")
        << QByteArray("discoveryAddress=10.1.0.255,coop.local,224.0.0.1,0.0.0.0,,10.2.0.255\n")
        << QList<QByteArray>{"10.1.0.255", "10.2.0.255"} << false << QStringList{} << "notice"
        << "";
    QTest::newRow("nothing usable") << QByteArray("discoveryAddress=coop.local,10.1.0\n")
                                    << QList<QByteArray>{} << false << QStringList{} << "problem"
                                    << "";
    QTest::newRow("seventeen: the first sixteen are used")
        << seventeen + "\n"
        << sixteen << false << QStringList{} << "notice"
        << "";
    QTest::newRow("controller addresses and names")
        << QByteArray("controllerAddresses=10.20.0.21, Gate-Coop.farm ,10.20.0.21,gate-coop.farm\n")
        << QList<QByteArray>{"192.168.5.255"} << false
        << QStringList{"10.20.0.21", "gate-coop.farm"} << ""
        << "";
    QTest::newRow("controller addresses with unusable entries")
        << QByteArray("controllerAddresses=10.20.0.21,255.255.255.255,-bad-,10.0.0.300,a b\n")
        << QList<QByteArray>{"192.168.5.255"} << false << QStringList{"10.20.0.21"} << ""
        << "notice";
}

void TestSettings::addressLists()
{
    QFETCH(QByteArray, lines);
    QFETCH(QList<QByteArray>, discovery);
    QFETCH(bool, all);
    QFETCH(QStringList, controllers);
    QFETCH(QString, discoveryReport);
    QFETCH(QString, controllersReport);

    const AppSettings settings =
        loadSettings(write("[link]\nsharedKey=0123456789abcdef\n" + lines));
    QCOMPARE(settings.link.discoveryAddresses, discovery);
    QCOMPARE(settings.link.discoverOnAllInterfaces, all);
    QCOMPARE(settings.link.controllerAddresses, controllers);

    const auto reportOf = [&settings](const QString &key) {
        for (const SettingsProblem &problem : settings.problems) {
            if (problem.key == key)
                return QStringLiteral("problem");
        }
        for (const SettingsProblem &notice : settings.notices) {
            if (notice.key == key)
                return QStringLiteral("notice");
        }
        return QString();
    };
    QCOMPARE(reportOf("settings/link/discoveryAddress"), discoveryReport);
    QCOMPARE(reportOf("settings/link/controllerAddresses"), controllersReport);
    // What was skipped is named, so that the user finds it in the file.
    for (const SettingsProblem &report : settings.problems + settings.notices) {
        if (report.key.endsWith("Address") && lines.contains("coop.local"))
            QVERIFY2(report.text.contains("\"coop.local\""), qPrintable(report.text));
        if (report.key.endsWith("controllerAddresses"))
            QVERIFY2(report.text.contains("\"-bad-\"") && report.text.contains("\"a b\""),
                     qPrintable(report.text));
    }
}

// What the dialog and the client accept is what the reader takes without a
// word, and what they refuse the reader reports: one set of rules.
void TestSettings::rulesAgreeWithTheReader_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    const QList<QPair<QString, QStringList>> values{
        {"link/sharedKey", {"0123456789abcdef", "short", "0123456789abcdeg1", "0123\tabcdefghijk"}},
        {"link/discoveryAddress", {"192.168.5.255", "all, 10.1.0.255", "coop.local", "10.1.0"}},
        {"link/controllerAddresses", {"10.20.0.21, gate.farm", "255.255.255.255", "a b"}},
        {"link/accessPointAddress", {"192.168.4.1", "192.168.4"}},
        {"link/controllerPort", {"4444", "0", "65536", "44 44"}},
        {"link/listenAddress", {"127.0.0.1", "localhost"}},
        {"link/maxControllers", {"1", "1000000", "0", "1000001", "-5"}},
        {"credentials/keyStore", {"file", "secret-service", "keyring"}},
        {"notifications/doorChanges", {"true", "off", "maybe"}},
    };
    for (const auto &[key, texts] : values) {
        for (const QString &value : texts)
            QTest::addRow("%s=%s", qPrintable(key), qPrintable(value)) << key << value;
    }
}

void TestSettings::rulesAgreeWithTheReader()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    const QString section = key.section('/', 0, 0);
    const QString name = key.section('/', 1);
    QByteArray contents = "[link]\nsharedKey=0123456789abcdef\n";
    contents += "[" + section.toUtf8() + "]\n" + name.toUtf8() + "=\"" + value.toUtf8() + "\"\n";
    const AppSettings settings = loadSettings(write(contents));
    bool reported = false;
    for (const SettingsProblem &problem : settings.problems + settings.notices)
        reported = reported || problem.key == "settings/" + key;
    QCOMPARE(reported, !settingValueProblem(key, value).isEmpty());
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

void TestSettings::maxControllersValues_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("count"); // 0: refused, the default stays

    QTest::newRow("1") << QByteArray("1") << 1;
    QTest::newRow("50000") << QByteArray("50000") << 50000;
    QTest::newRow("largest") << QByteArray("1000000") << 1000000;
    QTest::newRow("0") << QByteArray("0") << 0;
    QTest::newRow("negative") << QByteArray("-5") << 0;
    QTest::newRow("too many") << QByteArray("1000001") << 0;
    QTest::newRow("sign") << QByteArray("+10") << 0;
    QTest::newRow("word") << QByteArray("many") << 0;
    // QSettings reads \0 as a NUL character, where toLongLong() stops.
    QTest::newRow("escaped NUL and more") << QByteArray("12\\0junk") << 0;
    QTest::newRow("NUL byte and more") << QByteArray("12") + '\0' + "9" << 0;
}

void TestSettings::maxControllersValues()
{
    QFETCH(QByteArray, value);
    QFETCH(int, count);

    const AppSettings settings =
        loadSettings(write("[link]\nsharedKey=0123456789abcdef\nmaxControllers=" + value + "\n"));
    if (count > 0) {
        QVERIFY(settings.problems.isEmpty());
        QCOMPARE(settings.link.maxControllers, qsizetype(count));
    } else {
        QCOMPARE(problemKeys(settings), QStringList{"settings/link/maxControllers"});
        QVERIFY2(settings.problems[0].text.contains("4096 holds"),
                 qPrintable(settings.problems[0].text));
        QCOMPARE(settings.link.maxControllers, LinkConfig::DefaultMaxControllers);
    }
}

void TestSettings::listenAddressValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("listens");

    QTest::newRow("not set: every address") << QByteArray() << QByteArray() << true;
    QTest::newRow("empty: every address") << QByteArray("listenAddress=") << QByteArray() << true;
    QTest::newRow("loopback") << QByteArray("listenAddress=127.0.0.1") << QByteArray("127.0.0.1")
                              << true;
    QTest::newRow("not an address: nowhere")
        << QByteArray("listenAddress=localhost") << QByteArray() << false;
}

void TestSettings::listenAddressValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, address);
    QFETCH(bool, listens);

    const AppSettings settings =
        loadSettings(write("[link]\nsharedKey=0123456789abcdef\n" + line + "\n"));
    QCOMPARE(settings.link.listenAddress, address);
    QCOMPARE(settings.link.listenPort != 0, listens);
    QCOMPARE(problemKeys(settings),
             listens ? QStringList() : QStringList{"settings/link/listenAddress"});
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

void TestSettings::sharedKeyValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("why"); // empty: usable

    QTest::newRow("16 printable characters") << QByteArray("sharedKey=Coop-Key_2026 x!") << "";
    QTest::newRow("absent") << QByteArray("sharedKeyX=1") << "No shared key is set";
    QTest::newRow("empty") << QByteArray("sharedKey=") << "No shared key is set";
    QTest::newRow("15 characters") << QByteArray("sharedKey=0123456789abcde") << "15 characters";
    QTest::newRow("17 characters") << QByteArray("sharedKey=0123456789abcdefg") << "17 characters";
    QTest::newRow("non-ASCII") << QByteArray("sharedKey=0123456789abcde\xc3\xa9") << "position 16";
}

void TestSettings::sharedKeyValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, why);

    const QString path = m_dir.filePath(QString("key-%1.conf").arg(++m_files));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[link]\n" + line + "\n");
    file.close();

    const AppSettings settings = loadSettings(path, true);
    if (why.isEmpty()) {
        QVERIFY(settings.problems.isEmpty());
        QCOMPARE(settings.link.sharedKey.size(), 16);
        return;
    }
    QCOMPARE(problemKeys(settings), QStringList{"settings/link/sharedKey"});
    const QString text = settings.problems[0].text;
    QVERIFY2(text.contains(why), qPrintable(text));
    QVERIFY2(text.contains("link/sharedKey") && text.contains(path), qPrintable(text));
    // The message names the setting, never its value.
    if (line.size() > 16)
        QVERIFY(!text.contains(QString::fromLatin1(line.mid(10, 8))));
}

// The settings file may be an administrator's: reached through a link, owned
// by root, readable by a service's group. It is read then, but written only
// where it is the user's own regular file; a FIFO or a folder is never read
// (a hang here is the fault) and never written.
void TestSettings::settingsFileSituations_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("read");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("refusal");

    QTest::newRow("owner-only") << "owner-only" << true << true << "";
    QTest::newRow("group-readable") << "group-readable" << true << true << "";
    QTest::newRow("symbolic link") << "symbolic link" << true << false << "symbolic link";
    QTest::newRow("FIFO") << "FIFO" << false << false << "not a regular file";
    QTest::newRow("other owner") << "other owner" << true << false << "another user";
    QTest::newRow("folder") << "folder" << false << false << "folder";
}

void TestSettings::settingsFileSituations()
{
    QFETCH(QString, situation);
    QFETCH(bool, read);
    QFETCH(bool, written);
    QFETCH(QString, refusal);

    const QByteArray contents = "; the farm's settings\n[link]\nsharedKey=0123456789abcdef\n"
                                "discoveryAddress=127.255.255.255\n";
    const QString path = m_dir.filePath(QString("situation-%1.conf").arg(++m_files));
    if (const QString skip = placeFileSituation(situation, path, contents); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    const int modeBefore = permissionsOf(path);

    const AppSettings settings = loadSettings(path, true);
    if (read) {
        QVERIFY2(!problemKeys(settings).contains("settings/file"),
                 qPrintable(problemKeys(settings).join(' ')));
        QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"127.255.255.255"});
        QCOMPARE(settings.link.sharedKey, QByteArray("0123456789abcdef"));
    } else {
        QCOMPARE(problemKeys(settings), (QStringList{"settings/file", "settings/link/sharedKey"}));
        const QString text = settings.problems[0].text;
        QVERIFY2(text.contains(path) && text.contains("cannot be read") && text.contains(refusal),
                 qPrintable(text));
        QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"192.168.5.255"});
    }
    // Reading changes nothing: the file may not be the user's to change.
    QCOMPARE(permissionsOf(path), modeBefore);

    QString problem;
    QCOMPARE(recordKeyStoreChoice(path, QStringLiteral("file"), &problem), written);
    if (written) {
        QCOMPARE(problem, QString());
        // An administrator may have made it group-readable on purpose.
        QCOMPARE(permissionsOf(path), modeBefore);
        QVERIFY(regularFileContents(path).startsWith(contents));
        QCOMPARE(loadSettings(path).keyStore, QString("file"));
        return;
    }
    QVERIFY2(problem.contains(path) && problem.contains(refusal), qPrintable(problem));
    QCOMPARE(permissionsOf(path), modeBefore);
    if (situation == "symbolic link")
        QCOMPARE(regularFileContents(linkTarget(path)), contents);
    else if (situation == "other owner")
        QCOMPARE(regularFileContents(path), contents);
}

// A shared key in a file that others can read is said, once, but stops
// nothing: an administrator may share the file with a service on purpose.
void TestSettings::readableKeyIsANotice_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("withKey");
    QTest::addColumn<bool>("noticed");

    QTest::newRow("owner-only, with key") << 0600 << true << false;
    QTest::newRow("group-readable, with key") << 0640 << true << true;
    QTest::newRow("readable by others, with key") << 0604 << true << true;
    QTest::newRow("readable by all, no key") << 0644 << false << false;
}

void TestSettings::readableKeyIsANotice()
{
    QFETCH(int, mode);
    QFETCH(bool, withKey);
    QFETCH(bool, noticed);

    const QString path = write(withKey ? QByteArray("[link]\nsharedKey=0123456789abcdef\n")
                                       : QByteArray("[link]\nsharedKey=\n"));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    const AppSettings settings = loadSettings(path, true);
    QCOMPARE(problemKeys(settings),
             withKey ? QStringList() : QStringList{"settings/link/sharedKey"});
    QCOMPARE(settings.notices.size(), noticed ? 1 : 0);
    if (noticed) {
        const QString text = settings.notices[0].text;
        QCOMPARE(settings.notices[0].key, QString("settings/fileReadable"));
        QVERIFY2(text.contains(path) && text.contains("link/sharedKey") &&
                     text.contains(QString::number(mode, 8).rightJustified(4, '0')) &&
                     !text.contains("0123456789abcdef"),
                 qPrintable(text));
    }
    QCOMPARE(permissionsOf(path), mode);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
