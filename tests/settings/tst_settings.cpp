/*
 * Checks how settings files are read: each case puts a small INI file into a temporary folder, has
 * loadSettings() read it, and compares the returned AppSettings and the reports that came with it.
 * Reports are of two kinds, problems and notices, and much of the checking is about which kind a
 * bad value earns and what value then stands in its place. The rule functions settingRule() and
 * settingValueProblem() are held against the reader, so that both give the same verdict. The table
 * functions ending in _data feed the test of the same name, row by row. Cases share one folder and
 * a running file number. The last tests cover writing the key store choice back and telling which
 * settings changed.
 */
#include "core/settings/setting_rules.h"
#include "core/settings/settings.h"
#include "core/settings/settings_file_watch.h"
#include "tests/support/file_situations.h"

#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Keeps the order and any repeats of the problems, so comparing the list pins down how many there
// are and in which order the reader reports them. Notices are not in it and need their own check.
QStringList problemKeys(const AppSettings &settings)
{
    QStringList keys;
    for (const SettingsProblem &problem : settings.problems)
        keys << problem.key;
    return keys;
}

} // namespace

// Qt Test runs the private slots as tests, apart from init() and the _data tables. Adding a test
// needs its slot here, and a table only feeds the slot that has the same name without _data.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function, and again before each row of a table.
    void init();
    void missingDefaultFileMeansDefaults();
    void missingFileGivenByUserIsReported();
    void unreadableFileIsReported();
    void fullFile();
    void placeNeedsBoth();
    void groupsAreRead();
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
    void bridgeRuleValues_data();
    void bridgeRuleValues();
    void bridgeSettings_data();
    void bridgeSettings();
    void changedSettings_data();
    void changedSettings();

private:
    // Returns the path of the new file, or an empty string when it cannot be opened for writing.
    QString write(const QByteArray &contents);
    // Lives as long as the test object, so files of earlier cases are still there while later ones
    // run, and the folder is removed at the end.
    QTemporaryDir m_dir;
    // Also counted up by sharedKeyValues() and settingsFileSituations(), which name their own
    // files, so a number is not used twice in one run.
    int m_files = 0;
};

void TestSettings::init()
{
    // A failure here keeps Qt Test from running the test function, which would otherwise fail
    // later with a misleading message about its files.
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
    // Written byte for byte, so a case can hold NUL bytes, broken lines or text that is not ASCII.
    file.write(contents);
    // The test is for the bare text anywhere in the contents, so a case that wants no usable key
    // writes "sharedKey=" with nothing after it. The added text starts with a line break in case
    // the contents end without one, and QSettings merges the repeated [link] section with an
    // earlier one.
    if (!contents.contains("sharedKey"))
        file.write("\n[link]\nsharedKey=0123456789abcdef\n");
    // The QFile is destroyed on return, which flushes and closes it, so the caller reads the
    // complete contents.
    return path;
}

void TestSettings::missingDefaultFileMeansDefaults()
{
    // Without the second argument the path counts as the default one, and its absence is no
    // problem; the next test passes true for the same path and gets a report.
    const AppSettings settings = loadSettings(m_dir.filePath("absent.conf"));
    // Only the shared key, which has no default, is missing.
    QCOMPARE(problemKeys(settings), QStringList{"settings/link/sharedKey"});
    // One address in a list, since the setting may name several.
    QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"192.168.5.255"});
    QCOMPARE(settings.link.accessPointAddress, QByteArray("192.168.4.1"));
    QCOMPARE(settings.link.controllerPort, 4444);
    QCOMPARE(settings.link.listenPort, 4444);
    // Nothing secret has a built-in value.
    QVERIFY(settings.link.sharedKey.isEmpty());
    // A missing password is not a problem, unlike the missing shared key: the list compared above
    // holds just the key.
    QVERIFY(settings.factoryPassword.isEmpty());
}

void TestSettings::missingFileGivenByUserIsReported()
{
    const AppSettings settings = loadSettings(m_dir.filePath("absent.conf"), true);
    // The problem with the file comes first and the missing key follows from it, so index 0 below
    // is the message about the file.
    QCOMPARE(problemKeys(settings), (QStringList{"settings/file", "settings/link/sharedKey"}));
    QVERIFY(settings.problems[0].text.contains("absent.conf"));
}

void TestSettings::unreadableFileIsReported()
{
    // A folder where the file should be cannot be read as settings.
    QVERIFY(QDir(m_dir.path()).mkdir("folder.conf"));
    const AppSettings settings = loadSettings(m_dir.filePath("folder.conf"), true);
    // Reading goes on after the failure with nothing read, so the key is reported as missing too,
    // just as for an absent file.
    QCOMPARE(problemKeys(settings), (QStringList{"settings/file", "settings/link/sharedKey"}));
    QVERIFY(settings.problems[0].text.contains("cannot be read"));
}

void TestSettings::fullFile()
{
    // The comma in the unquoted key makes QSettings return a list of strings, which the reader has
    // to join again. The password is in quotes, where both the comma and the semicolon are plain
    // characters.
    const QString path = write("[link]\n"
                               "sharedKey=ab,cdefghijklmno;p\n" // ';' starts a comment unquoted
                               "discoveryAddress=127.255.255.255\n"
                               "accessPointAddress=127.0.4.1\n"
                               "controllerPort=4445\n"
                               "listenPort=5000\n"
                               "[credentials]\n"
                               "factoryPassword=\"pa,ss;wd\"\n"
                               "keyStore=file\n"
                               "[watch]\n"
                               "lateMinutes=40\n"
                               "pollSeconds=30\n"
                               "enabled=false\n"
                               "silentMinutes=20\n"
                               "scheduleToleranceMinutes=45\n"
                               "latitude=52.37\n"
                               "longitude=-4.9\n");
    const AppSettings settings = loadSettings(path, true);
    // Notices are left out on purpose of this check: under a common umask the new file is readable
    // by others, which earns one because it holds a shared key.
    QVERIFY2(settings.problems.isEmpty(), qPrintable(problemKeys(settings).join(' ')));
    // The comment cuts off ";p", and what is left, "ab,cdefghijklmno", is 2 + 1 + 13 = 16
    // characters, the exact length a key needs. Changing a letter count here would turn this into
    // a case about a refused key.
    QCOMPARE(settings.link.sharedKey, QByteArray("ab,cdefghijklmno"));
    QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"127.255.255.255"});
    QCOMPARE(settings.link.accessPointAddress, QByteArray("127.0.4.1"));
    QCOMPARE(settings.link.controllerPort, 4445);
    QCOMPARE(settings.link.listenPort, 5000);
    // Nothing is cut at the semicolon and nothing split at the comma, in contrast to the unquoted
    // key.
    QCOMPARE(settings.factoryPassword, QString("pa,ss;wd"));
    QCOMPARE(settings.keyStore, QString("file"));
    QCOMPARE(settings.watch.lateMinutes, 40);
    QCOMPARE(settings.watch.pollSeconds, 30);
    QCOMPARE(settings.watch.enabled, false);
    QCOMPARE(settings.watch.silentMinutes, 20);
    QCOMPARE(settings.watch.scheduleToleranceMinutes, 45);
    // The place is optional, so the comparison also proves that a value is present and not merely
    // zero.
    QCOMPARE(settings.watch.latitude, std::optional<double>(52.37));
    QCOMPARE(settings.watch.longitude, std::optional<double>(-4.9));
}

// The place counts only whole: one of the two alone is said, and the
// schedule is then not held against the sun.
void TestSettings::placeNeedsBoth()
{
    // Only the latitude is given; it is a valid one, so the report below can come from nothing but
    // the missing half.
    const AppSettings settings =
        loadSettings(write("[link]\nsharedKey=0123456789abcdef\n[watch]\nlatitude=52.37\n"));
    // The report goes to the setting that is missing, not to the one that was given.
    QCOMPARE(problemKeys(settings), QStringList{"settings/watch/longitude"});
    // The usable latitude is dropped as well, so other code can take either value being there as a
    // sign that both are.
    QVERIFY(!settings.watch.latitude);
    QVERIFY(!settings.watch.longitude);
}

// Each group by its name, its members' MACs in the list's spelling; a name
// that cannot be used is said and left out, a member that is no MAC said
// and the others kept.
void TestSettings::groupsAreRead()
{
    // The three lines cover a group with both MAC spellings, a group with a bad and a repeated
    // member, and a group whose name holds a character that is not allowed.
    const AppSettings settings =
        loadSettings(write("[link]\nsharedKey=0123456789abcdef\n[groups]\n"
                           "North field=02-52-57-00-00-01, 02:52:57:00:00:02\n"
                           "Barn=02-52-57-00-00-03, not-a-mac, 02-52-57-00-00-03\n"
                           "bad!name=02-52-57-00-00-04\n"));
    QCOMPARE(settings.groups.size(), 2);
    // Groups come sorted by name, not in the order of the file, where "North field" stands first.
    QCOMPARE(settings.groups[0].name, QString("Barn"));
    // Three entries become one: "not-a-mac" is left out and the repeated address is kept once.
    QCOMPARE(settings.groups[0].macs, QList<QByteArray>{"02-52-57-00-00-03"});
    QCOMPARE(settings.groups[1].name, QString("North field"));
    // The second member was written with colons and comes out with hyphens.
    QCOMPARE(settings.groups[1].macs,
             (QList<QByteArray>{"02-52-57-00-00-01", "02-52-57-00-00-02"}));
    // A bad name is a problem of the section as a whole, so the key stops at "groups"; a bad
    // member is a notice under its group's own key.
    QCOMPARE(problemKeys(settings), QStringList{"settings/groups"});
    // Searched for and not taken by index, because the list can also hold the notice about a file
    // that others can read.
    QVERIFY(std::any_of(
        settings.notices.cbegin(), settings.notices.cend(), [](const SettingsProblem &notice) {
            return notice.key == "settings/groups/Barn" && notice.text.contains("not-a-mac");
        }));
    // Group names are free text, so the rule has to be found by the form of the name; a name with
    // a forbidden character has no rule at all.
    QVERIFY(settingRule("groups/North field"));
    QVERIFY(!settingRule("groups/bad!name"));
    // One bad member is enough for the rule to object, although the reader would keep the good one
    // beside it.
    QVERIFY(!settingValueProblem("groups/Barn", "02-52-57-00-00-03, not-a-mac").isEmpty());
}

void TestSettings::malformedLinesReportedOthersKept()
{
    // The first line lacks its closing bracket and the second has no equals sign. The section is
    // then opened properly, so the lines after it can still be read.
    const QString path = write("[link\n"
                               "this line is not a setting\n"
                               "[link]\n"
                               "sharedKey=0123456789abcdef\n"
                               "discoveryAddress=127.255.255.255\n");
    const AppSettings settings = loadSettings(path, true);
    // Two bad lines give a single problem, since the report is about the file and not about each
    // line.
    QCOMPARE(problemKeys(settings), QStringList{"settings/file"});
    QVERIFY(settings.problems[0].text.contains(path));
    QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"127.255.255.255"});
}

// Each value is tried for two settings at once, so a row states a verdict that both must share.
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
    // Some parsers read a part with leading zeros as octal, so the same text could mean different
    // addresses.
    QTest::newRow("leading zero") << QByteArray("192.168.005.1") << false;
    QTest::newRow("host name") << QByteArray("coop.local") << false;
    QTest::newRow("IPv6") << QByteArray("::1") << false;
    // Many number parsers let a leading plus sign through, so a check of each part by number alone
    // would accept this.
    QTest::newRow("sign") << QByteArray("+1.2.3.4") << false;
    QTest::newRow("trailing dot") << QByteArray("1.2.3.4.") << false;
}

void TestSettings::addressValues()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, accepted);

    // The text goes in without quotes, exactly as a user would type it.
    const AppSettings settings = loadSettings(
        write("[link]\ndiscoveryAddress=" + value + "\naccessPointAddress=" + value + "\n"));
    if (accepted) {
        QVERIFY(settings.problems.isEmpty());
        // The list form shows here: one accepted address becomes a list of one, trimmed of its
        // spaces.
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

// The columns after the lines are what the reader must return: the addresses, whether discovery
// goes out on all interfaces, the fixed controllers, and the kind of report for each of the two
// settings.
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

    // QSettings splits an unquoted value at its commas and hands over a list, while the quoted one
    // in the next row arrives as a single string. Both have to give the same addresses.
    QTest::newRow("several, unquoted")
        << QByteArray("discoveryAddress=192.168.5.255, 10.1.0.255\n")
        << QList<QByteArray>{"192.168.5.255", "10.1.0.255"} << false << QStringList{} << ""
        << "";
    QTest::newRow("quoted list") << QByteArray("discoveryAddress=\"192.168.5.255,10.1.0.255\"\n")
                                 << QList<QByteArray>{"192.168.5.255", "10.1.0.255"} << false
                                 << QStringList{} << ""
                                 << "";
    // The word is no address, so the list stays empty and only the flag is set.
    QTest::newRow("all alone") << QByteArray("discoveryAddress=all\n") << QList<QByteArray>{}
                               << true << QStringList{} << ""
                               << "";
    // The word counts in either case and may be repeated; addresses named beside it are kept, so
    // both ways of discovery can be used together.
    QTest::newRow("all beside an address, duplicates once")
        << QByteArray("discoveryAddress=10.1.0.255,ALL,10.1.0.255, all\n")
        << QList<QByteArray>{"10.1.0.255"} << true << QStringList{} << ""
        << "";
    // The host name, the multicast address and the zero address are dropped. Two usable entries
    // remain, so this is a notice and not a problem.
    QTest::newRow("one unusable entry among good ones")
        << QByteArray("discoveryAddress=10.1.0.255,coop.local,224.0.0.1,0.0.0.0,,10.2.0.255\n")
        << QList<QByteArray>{"10.1.0.255", "10.2.0.255"} << false << QStringList{} << "notice"
        << "";
    // With no usable entry left, the same kind of mistake becomes a problem, and the default
    // address does not step in.
    QTest::newRow("nothing usable") << QByteArray("discoveryAddress=coop.local,10.1.0\n")
                                    << QList<QByteArray>{} << false << QStringList{} << "problem"
                                    << "";
    QTest::newRow("seventeen: the first sixteen are used")
        << seventeen + "\n"
        << sixteen << false << QStringList{} << "notice"
        << "";
    // Names are trimmed and put in lower case before duplicates are dropped, so four entries
    // become two. Discovery is not mentioned in these lines and keeps its default address.
    QTest::newRow("controller addresses and names")
        << QByteArray("controllerAddresses=10.20.0.21, Gate-Coop.farm ,10.20.0.21,gate-coop.farm\n")
        << QList<QByteArray>{"192.168.5.255"} << false
        << QStringList{"10.20.0.21", "gate-coop.farm"} << ""
        << "";
    // Four of five entries are refused: a broadcast address, a name that begins and ends with a
    // hyphen, a part above 255 and a name with a space.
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

    // The row's lines follow directly after the key and so belong to the [link] section.
    const AppSettings settings =
        loadSettings(write("[link]\nsharedKey=0123456789abcdef\n" + lines));
    QCOMPARE(settings.link.discoveryAddresses, discovery);
    QCOMPARE(settings.link.discoverOnAllInterfaces, all);
    QCOMPARE(settings.link.controllerAddresses, controllers);

    // Problems are searched first, so a setting that had both kinds of report would count as a
    // problem. An empty string means that nothing was said about it.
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
        // "controllerAddresses" ends in "Addresses" and does not match here, so this branch is
        // about discovery alone.
        if (report.key.endsWith("Address") && lines.contains("coop.local"))
            QVERIFY2(report.text.contains("\"coop.local\""), qPrintable(report.text));
        // The names are fixed because just one row gives a report for this setting. A new row with
        // other unusable entries needs this check to be widened.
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

    // The lists hold no expected verdict, only values on both sides of a limit, such as 600 and
    // 601 minutes. Of the keys, the third has 17 characters and the fourth has 16 with a tab among
    // them, so length alone does not decide.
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
        {"watch/lateMinutes", {"1", "600", "0", "601", "15 min"}},
        {"watch/pollSeconds", {"1", "3600", "0", "3601"}},
        {"watch/enabled", {"false", "sometimes"}},
        {"watch/latitude", {"52.37", "-90", "90.5", "1e2", "nan", "52,37", ".5", "-"}},
        {"watch/longitude", {"-71.06", "180", "-180.01", "0x10"}},
    };
    // The row's name is made of key and value, so a failure names the disputed text directly.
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
    // Takes the rest after the first slash, so "link/sharedKey" gives the section "link" and the
    // name "sharedKey".
    const QString name = key.section('/', 1);
    // A usable key comes first so that it is not reported in the cases about other settings. In
    // the cases about the key itself the file then holds two entries for it, and the later one has
    // to win.
    QByteArray contents = "[link]\nsharedKey=0123456789abcdef\n";
    // The quotes keep a value in one piece: without them "52,37" would reach the reader as a list.
    contents += "[" + section.toUtf8() + "]\n" + name.toUtf8() + "=\"" + value.toUtf8() + "\"\n";
    const AppSettings settings = loadSettings(write(contents));
    bool reported = false;
    // Either kind of report counts as a refusal, since a list with some good entries gives a
    // notice where the rule gives an objection.
    for (const SettingsProblem &problem : settings.problems + settings.notices)
        reported = reported || problem.key == "settings/" + key;
    QCOMPARE(reported, !settingValueProblem(key, value).isEmpty());
}

// Zero can stand for a refusal because it is itself not an accepted port.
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

    // Both port settings get the same text, so that one row checks both.
    const AppSettings settings =
        loadSettings(write("[link]\ncontrollerPort=" + value + "\nlistenPort=" + value + "\n"));
    // A refused port becomes 0 and does not return to the default 4444, so nothing is sent to or
    // received on a port the user did not ask for.
    QCOMPARE(settings.link.controllerPort, port);
    QCOMPARE(settings.link.listenPort, port);
    // One problem for each of the two settings.
    QCOMPARE(settings.problems.size(), port == 0 ? 2 : 0);
}

// Unlike a port, a refused count falls back to the default, so the 0 in the table is only a mark
// for the test and not the value expected in the settings.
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
    // toLongLong() would take the plus sign, so this row shows that the reader checks the
    // characters as well.
    QTest::newRow("sign") << QByteArray("+10") << 0;
    QTest::newRow("word") << QByteArray("many") << 0;
    // QSettings reads \0 as a NUL character, where toLongLong() stops.
    QTest::newRow("escaped NUL and more") << QByteArray("12\\0junk") << 0;
    // Joined from pieces because a QByteArray made from one literal would end at the NUL. The file
    // gets the four bytes "1", "2", NUL and "9", and the reader must not take them for 12.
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
        // The message has to say which number applies in place of the refused one.
        QVERIFY2(settings.problems[0].text.contains("4096 holds"),
                 qPrintable(settings.problems[0].text));
        QCOMPARE(settings.link.maxControllers, LinkConfig::DefaultMaxControllers);
    }
}

// An empty address means every address, so the address alone cannot tell the first row from the
// last; the third column makes the difference.
void TestSettings::listenAddressValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("listens");

    QTest::newRow("not set: every address") << QByteArray() << QByteArray() << true;
    QTest::newRow("empty: every address") << QByteArray("listenAddress=") << QByteArray() << true;
    QTest::newRow("loopback") << QByteArray("listenAddress=127.0.0.1") << QByteArray("127.0.0.1")
                              << true;
    // Falling back to every address would open the program wider than the user meant, so a
    // mistyped address must lead to no listening at all.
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
    // Not listening is expressed through the port: it is 0 when the address was refused and keeps
    // its default otherwise.
    QCOMPARE(settings.link.listenPort != 0, listens);
    QCOMPARE(problemKeys(settings),
             listens ? QStringList() : QStringList{"settings/link/listenAddress"});
}

// An empty value is a valid state, that of a choice not made yet. An unknown word ends in the same
// empty value, so only the report tells the two apart.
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

// The second column is a piece of the message that must appear, so each refusal has to give its
// own reason.
void TestSettings::sharedKeyValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("why"); // empty: usable

    // Letters, digits, punctuation and a space inside are all allowed; the text is exactly 16
    // characters.
    QTest::newRow("16 printable characters") << QByteArray("sharedKey=Coop-Key_2026 x!") << "";
    // The setting's name has one letter too many, so it is a different setting and the key counts
    // as not set.
    QTest::newRow("absent") << QByteArray("sharedKeyX=1") << "No shared key is set";
    QTest::newRow("empty") << QByteArray("sharedKey=") << "No shared key is set";
    QTest::newRow("15 characters") << QByteArray("sharedKey=0123456789abcde") << "15 characters";
    QTest::newRow("17 characters") << QByteArray("sharedKey=0123456789abcdefg") << "17 characters";
    // Fifteen ASCII characters are followed by one character of two bytes in UTF-8. The position
    // counts from 1, so the offending one is number 16.
    QTest::newRow("non-ASCII") << QByteArray("sharedKey=0123456789abcde\xc3\xa9") << "position 16";
}

void TestSettings::sharedKeyValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, why);

    // Written here and not through write(), so that the file holds the section and the line under
    // test and nothing else.
    const QString path = m_dir.filePath(QString("key-%1.conf").arg(++m_files));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[link]\n" + line + "\n");
    // The QFile lives until the end of the function, so without this the reader could find the
    // text still in its buffer.
    file.close();

    const AppSettings settings = loadSettings(path, true);
    if (why.isEmpty()) {
        QVERIFY(settings.problems.isEmpty());
        QCOMPARE(settings.link.sharedKey.size(), 16);
        // Ends this row only; the checks below are about refused keys.
        return;
    }
    QCOMPARE(problemKeys(settings), QStringList{"settings/link/sharedKey"});
    const QString text = settings.problems[0].text;
    QVERIFY2(text.contains(why), qPrintable(text));
    // The user has to find the place to correct, so both the setting and the file are named.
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
    // A piece of the message that explains the refusal; it is expected from the reader where
    // reading fails and from the writer where writing fails.
    QTest::addColumn<QString>("refusal");

    QTest::newRow("owner-only") << "owner-only" << true << true << "";
    QTest::newRow("group-readable") << "group-readable" << true << true << "";
    // Reading follows the link, but writing does not: replacing it would cut the connection to the
    // file it points to.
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

    // The comment on the first line is there so that a rewrite which loses comments would be
    // noticed further down.
    const QByteArray contents = "; the farm's settings\n[link]\nsharedKey=0123456789abcdef\n"
                                "discoveryAddress=127.255.255.255\n";
    const QString path = m_dir.filePath(QString("situation-%1.conf").arg(++m_files));
    // A returned text is the reason why the situation cannot be set up here, for instance for lack
    // of rights, and the row is then skipped and not failed.
    if (const QString skip = placeFileSituation(situation, path, contents); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    const int modeBefore = permissionsOf(path);

    const AppSettings settings = loadSettings(path, true);
    if (read) {
        // Limited to problems with the file itself, which is what the situations are about.
        QVERIFY2(!problemKeys(settings).contains("settings/file"),
                 qPrintable(problemKeys(settings).join(' ')));
        QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"127.255.255.255"});
        QCOMPARE(settings.link.sharedKey, QByteArray("0123456789abcdef"));
    } else {
        QCOMPARE(problemKeys(settings), (QStringList{"settings/file", "settings/link/sharedKey"}));
        const QString text = settings.problems[0].text;
        QVERIFY2(text.contains(path) && text.contains("cannot be read") && text.contains(refusal),
                 qPrintable(text));
        // Nothing was read, so the default stands, as with a missing file. That differs from an
        // address that was read and refused, which leaves the list empty.
        QCOMPARE(settings.link.discoveryAddresses, QList<QByteArray>{"192.168.5.255"});
    }
    // Reading changes nothing: the file may not be the user's to change.
    QCOMPARE(permissionsOf(path), modeBefore);

    QString problem;
    // The return value tells whether the file was changed, and the reason for a refusal goes into
    // the third argument.
    QCOMPARE(recordKeyStoreChoice(path, QStringLiteral("file"), &problem), written);
    if (written) {
        // Success leaves no text behind, so a caller may show whatever is in it.
        QCOMPARE(problem, QString());
        // An administrator may have made it group-readable on purpose.
        QCOMPARE(permissionsOf(path), modeBefore);
        // The old contents must still stand at the start, byte for byte, comment included; the
        // choice is added after them.
        QVERIFY(regularFileContents(path).startsWith(contents));
        // A second read proves that the added text is valid and is found in the right section.
        QCOMPARE(loadSettings(path).keyStore, QString("file"));
        return;
    }
    QVERIFY2(problem.contains(path) && problem.contains(refusal), qPrintable(problem));
    QCOMPARE(permissionsOf(path), modeBefore);
    // A refusal must also leave the data alone, behind the link as well as in the other user's
    // file. The FIFO and the folder have no contents to compare.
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
    // Open to others, but with nothing secret in it, so there is nothing to say.
    QTest::newRow("readable by all, no key") << 0644 << false << false;
}

void TestSettings::readableKeyIsANotice()
{
    QFETCH(int, mode);
    QFETCH(bool, withKey);
    QFETCH(bool, noticed);

    // The empty setting still contains the name that write() looks for, so write() does not add a
    // usable key of its own.
    const QString path = write(withKey ? QByteArray("[link]\nsharedKey=0123456789abcdef\n")
                                       : QByteArray("[link]\nsharedKey=\n"));
    // Set after writing, because the mode of a new file depends on the umask of whoever runs the
    // test.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);

    const AppSettings settings = loadSettings(path, true);
    // Only the missing key is a problem here; the mode has no influence on this list, so a
    // readable file never stops a start.
    QCOMPARE(problemKeys(settings),
             withKey ? QStringList() : QStringList{"settings/link/sharedKey"});
    QCOMPARE(settings.notices.size(), noticed ? 1 : 0);
    if (noticed) {
        const QString text = settings.notices[0].text;
        QCOMPARE(settings.notices[0].key, QString("settings/fileReadable"));
        // The mode is shown as four octal digits: 0640 is converted to "640" and filled up to
        // "0640". The last condition keeps the key out of the message.
        QVERIFY2(text.contains(path) && text.contains("link/sharedKey") &&
                     text.contains(QString::number(mode, 8).rightJustified(4, '0')) &&
                     !text.contains("0123456789abcdef"),
                 qPrintable(text));
    }
    QCOMPARE(permissionsOf(path), mode);
}

// The broker's and the bridge's settings: what each rule accepts, and that
// the reader reports exactly what the rule refuses.
void TestSettings::bridgeRuleValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");

    // 65 characters, one more than the longest identifier accepted in the table.
    const QString longId = QString(65, QLatin1Char('c'));
    // "farm/" and 96 letters are 101 characters, one more than the accepted prefix of 100. Its
    // form is otherwise fine, so only the length can be the cause.
    const QString longPrefix = QStringLiteral("farm/") + QString(96, QLatin1Char('p'));
    // Limits come as neighbours, such as 4 and 5 or 65535 and 65536, so a limit moved by one
    // fails. An empty text is accepted for some settings, such as the client identifier, and
    // refused for others, such as the host. A MAC may use hyphens or colons but not both.
    const QList<std::tuple<const char *, QString, bool>> rows{
        {"mqtt/host", QStringLiteral("broker.farm"), true},
        {"mqtt/host", QStringLiteral("127.0.0.1"), true},
        {"mqtt/host", QStringLiteral("::1"), true},
        {"mqtt/host", QStringLiteral("fd00:5::20"), true},
        {"mqtt/host", QString(), false},
        {"mqtt/host", QStringLiteral("broker farm"), false},
        {"mqtt/host", QStringLiteral("10.0.0.300"), false},
        {"mqtt/host", QStringLiteral("[::1]"), false},
        {"mqtt/host", QStringLiteral("fd00::5::20"), false},
        {"mqtt/host", QStringLiteral("mqtt://broker"), false},
        {"mqtt/port", QStringLiteral("8883"), true},
        {"mqtt/port", QStringLiteral("0"), false},
        {"mqtt/tls", QStringLiteral("off"), true},
        {"mqtt/tls", QStringLiteral("tls"), false},
        {"mqtt/clientId", QString(), true},
        {"mqtt/clientId", QStringLiteral("bridge-1_barn.A"), true},
        {"mqtt/clientId", QString(64, QLatin1Char('c')), true},
        {"mqtt/clientId", longId, false},
        {"mqtt/clientId", QStringLiteral("barn bridge"), false},
        {"mqtt/clientId", QStringLiteral("br\u00fccke"), false},
        {"mqtt/keepAlive", QStringLiteral("5"), true},
        {"mqtt/keepAlive", QStringLiteral("65535"), true},
        {"mqtt/keepAlive", QStringLiteral("4"), false},
        {"mqtt/keepAlive", QStringLiteral("65536"), false},
        {"mqtt/topicPrefix", QStringLiteral("farm/coops"), true},
        {"mqtt/topicPrefix", QString(100, QLatin1Char('p')), true},
        {"mqtt/topicPrefix", QString(), false},
        {"mqtt/topicPrefix", QStringLiteral("a/+/b"), false},
        {"mqtt/topicPrefix", QStringLiteral("farm/#"), false},
        {"mqtt/topicPrefix", QStringLiteral("$SYS/farm"), false},
        {"mqtt/topicPrefix", QStringLiteral("/farm"), false},
        {"mqtt/topicPrefix", QStringLiteral("farm/"), false},
        {"mqtt/topicPrefix", QStringLiteral("farm//coops"), false},
        {"mqtt/topicPrefix", longPrefix, false},
        {"mqtt/discoveryPrefix", QStringLiteral("homeassistant"), true},
        {"mqtt/discoveryPrefix", QStringLiteral("ha+"), false},
        {"bridge/pollSeconds", QStringLiteral("1"), true},
        {"bridge/pollSeconds", QStringLiteral("3600"), true},
        {"bridge/pollSeconds", QStringLiteral("0"), false},
        {"bridge/pollSeconds", QStringLiteral("3601"), false},
        {"bridge/maxControllers", QStringLiteral("100000"), true},
        {"bridge/maxControllers", QStringLiteral("100001"), false},
        {"bridge/forgetDays", QStringLiteral("1"), true},
        {"bridge/forgetDays", QStringLiteral("0"), false},
        {"bridge/controllers", QStringLiteral("02-52-57-00-00-01, 02:52:57:00:00:0a"), true},
        {"bridge/controllers", QString(), true},
        {"bridge/controllers", QStringLiteral("02-52-57-00-00-0G"), false},
        {"bridge/controllers", QStringLiteral("02-52:57-00-00-01"), false},
        {"bridge/controllers", QStringLiteral("0252570000 01"), false},
        {"bridge/allowCommands", QStringLiteral("yes"), true},
        {"bridge/allowCommands", QStringLiteral("sometimes"), false},
        {"bridge/offlineSeconds", QStringLiteral("1"), true},
        {"bridge/offlineSeconds", QStringLiteral("86400"), true},
        {"bridge/offlineSeconds", QStringLiteral("0"), false},
        {"bridge/offlineSeconds", QStringLiteral("86401"), false},
        {"bridge/allowGroupCommands", QStringLiteral("no"), true},
        {"bridge/allowGroupCommands", QStringLiteral("always"), false},
    };
    for (const auto &[key, value, accepted] : rows)
        QTest::addRow("%s=%s", key, qPrintable(value.left(20)))
            << QString::fromLatin1(key) << value << accepted;
}

void TestSettings::bridgeRuleValues()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(bool, accepted);

    // The rule is asked directly first, then the reader with the same text, so a failure shows
    // which of the two differs from the table.
    const QString problem = settingValueProblem(key, value);
    QVERIFY2(problem.isEmpty() == accepted, qPrintable(problem));

    // In quotes, so that commas, spaces and signs such as # reach the reader as part of the value.
    const QByteArray contents = "[" + key.section(u'/', 0, 0).toUtf8() + "]\n" +
                                key.section(u'/', 1).toUtf8() + "=\"" + value.toUtf8() + "\"\n";
    const AppSettings settings = loadSettings(write(contents));
    QStringList reported;
    // Only reports on this setting count. Others are to be expected, such as a notice that the
    // file is readable, or a missing CA file when a mistyped TLS switch counts as on.
    for (const SettingsProblem &report : settings.problems + settings.notices) {
        if (report.key == QStringLiteral("settings/") + key)
            reported.append(report.text);
    }
    // Exactly one report for a refusal, so that a mistake is not told to the user twice.
    QCOMPARE(reported.size(), accepted ? 0 : 1);
    // The reader names the setting; a refused prefix is named, printably.
    if (!accepted)
        QVERIFY2(reported[0].contains(key), qPrintable(reported[0]));
}

void TestSettings::bridgeSettings_data()
{
    QTest::addColumn<QByteArray>("lines");     // CA stands for a readable file
    QTest::addColumn<QStringList>("expected"); // "field=value"
    QTest::addColumn<QStringList>("reports");  // "problem mqtt/host", "notice bridge/..."
    QTest::addColumn<QString>("mentioned");    // in one of the reports

    // Lets a row write its expected texts as a plain braced list, which cannot be streamed into
    // the table as it stands.
    const auto list = [](std::initializer_list<const char *> texts) {
        QStringList out;
        for (const char *text : texts)
            out.append(QString::fromUtf8(text));
        return out;
    };
    // The fifth pair counts from 10 to 14 in hexadecimal and the sixth from 00 to ff. Adding 256
    // and keeping the last two digits saves the leading zero: for 5, 261 is "105" and gives "05".
    // The entry that is over the limit is number 1024, "02-52-57-00-14-00".
    QByteArray manyMacs = "[bridge]\ncontrollers=";
    for (int i = 0; i < 1025; ++i)
        manyMacs += QByteArray(i > 0 ? "," : "") + "02-52-57-00-" +
                    QByteArray::number(i / 256 + 16, 16) + '-' +
                    QByteArray::number(i % 256 + 256, 16).right(2);

    QTest::newRow("nothing set: the defaults")
        << QByteArray()
        << list({"host=localhost", "port=1883", "tls=false", "keepAlive=60",
                 "topicPrefix=roostwick", "discoveryPrefix=homeassistant",
                 "clientId=", "pollSeconds=5", "maxControllers=256", "forgetDays=7",
                 "controllers=", "publishAll=false", "allowCommands=false", "offlineSeconds=30",
                 "allowGroupCommands=false"})
        << QStringList() << QString();
    // The default port depends on the switch: 1883 without TLS, as in the row above, and 8883 with
    // it.
    QTest::newRow("TLS without a port: 8883")
        << QByteArray("[mqtt]\ntls=true\ncaFile=CA\n") << list({"tls=true", "port=8883"})
        << QStringList() << QString();
    QTest::newRow("TLS with a port: that port")
        << QByteArray("[mqtt]\ntls=yes\ncaFile=CA\nport=1884\n") << list({"port=1884"})
        << QStringList() << QString();
    QTest::newRow("TLS without a CA file")
        << QByteArray("[mqtt]\ntls=true\n") << list({"port=8883"}) << list({"problem mqtt/caFile"})
        << "mqtt/caFile must name a PEM file";
    // No fields are listed, so this row checks nothing but the report and its text.
    QTest::newRow("TLS with a CA file that is not there")
        << QByteArray("[mqtt]\ntls=true\ncaFile=/nonexistent/ca.pem\n") << QStringList()
        << list({"problem mqtt/caFile"}) << "\"/nonexistent/ca.pem\", which is not a file";
    // A mistyped switch counts as on, because taking it for off would send passwords and states
    // unencrypted against the user's wish.
    QTest::newRow("TLS mistyped: on, with its port")
        << QByteArray("[mqtt]\ntls=ture\ncaFile=CA\n") << list({"tls=true", "port=8883"})
        << list({"problem mqtt/tls"}) << "only with TLS";
    // Falling back to the default host would connect to a broker the user did not name, so the
    // host stays empty.
    QTest::newRow("unusable host: none, not localhost")
        << QByteArray("[mqtt]\nhost=broker farm\n") << list({"host="})
        << list({"problem mqtt/host"}) << "\"broker farm\" is not a host name";
    QTest::newRow("IPv6 host") << QByteArray("[mqtt]\nhost=\"fd00:5::20\"\n")
                               << list({"host=fd00:5::20"}) << QStringList() << QString();
    // The port becomes 0 even though TLS has a default of its own: that default is for a port that
    // is not set, not for one that is wrong.
    QTest::newRow("unusable port: none")
        << QByteArray("[mqtt]\nport=99999\ntls=true\ncaFile=CA\n") << list({"port=0"})
        << list({"problem mqtt/port"}) << "not a port number";
    // Neither is preferred, since a guess could send the wrong password; both fields come back
    // empty.
    QTest::newRow("both password settings: neither")
        << QByteArray("[mqtt]\npassword=Um9vc3QBxyz\npasswordFile=/etc/roostwick/pw\n")
        << list({"password=", "passwordFile="}) << list({"problem mqtt/password"})
        << "set one of them";
    QTest::newRow("password file alone")
        << QByteArray("[mqtt]\npasswordFile=/etc/roostwick/pw\nuser=barn\n")
        << list({"password=", "passwordFile=/etc/roostwick/pw", "user=barn"}) << QStringList()
        << QString();
    QTest::newRow("client id with a space: none")
        << QByteArray("[mqtt]\nclientId=barn bridge\n") << list({"clientId="})
        << list({"problem mqtt/clientId"}) << "\"barn bridge\" holds a space";
    // Here the default is used again, because a different interval does no harm, unlike a
    // different host or port.
    QTest::newRow("keep-alive out of range: the default")
        << QByteArray("[mqtt]\nkeepAlive=4\n") << list({"keepAlive=60"})
        << list({"problem mqtt/keepAlive"}) << "from 5 to 65535";
    // Two refused prefixes give two problems, each under its own setting; the text checked belongs
    // to the first.
    QTest::newRow("topic prefix with a wildcard: none")
        << QByteArray("[mqtt]\ntopicPrefix=a/+/b\ndiscoveryPrefix=ha/\n")
        << list({"topicPrefix=", "discoveryPrefix="})
        << list({"problem mqtt/topicPrefix", "problem mqtt/discoveryPrefix"})
        << "The topic prefix \"a/+/b\" holds a wildcard (+ or #), which cannot be published to.";
    // QSettings turns \x1b into the escape character, which could steer a terminal that shows the
    // message. It must appear there as a question mark.
    QTest::newRow("topic prefix with a control character, printably")
        << QByteArray("[mqtt]\ntopicPrefix=\"farm\\x1b[2J\"\n") << list({"topicPrefix="})
        << list({"problem mqtt/topicPrefix"}) << "\"farm?[2J\"";
    // Four entries name two addresses in different spellings. Duplicates are only found once the
    // spelling is made the same, so the order of these two steps matters.
    QTest::newRow("MACs in upper case with hyphens, each once")
        << QByteArray("[bridge]\ncontrollers=02-52-57-00-00-01, 02:52:57:00:00:0a,"
                      "02:52:57:00:00:01,02-52-57-00-00-0A\n")
        << list({"controllers=02-52-57-00-00-01 02-52-57-00-00-0A"}) << QStringList() << QString();
    // Of six entries two are kept and three are named in the notice; the empty one between the
    // commas is passed over without a word.
    QTest::newRow("unusable MACs: a notice, the others kept")
        << QByteArray("[bridge]\ncontrollers=coop-1,02-52-57-00-00-01,02-52:57-00-00-02,"
                      "02-52-57-00-00-0G,,02:52:57:00:00:03\n")
        << list({"controllers=02-52-57-00-00-01 02-52-57-00-00-03"})
        << list({"notice bridge/controllers"})
        << "\"coop-1\", \"02-52:57-00-00-02\" and \"02-52-57-00-00-0G\" are not a MAC";
    // Compared by count, since listing the addresses would be unwieldy; 1025 - 1024 leaves the one
    // entry that the message mentions.
    QTest::newRow("1025 MACs: the first 1024")
        << manyMacs << list({"controllerCount=1024"}) << list({"notice bridge/controllers"})
        << "only the first 1024 entries are used (1 more are not)";
    QTest::newRow("bridge switches and counts")
        << QByteArray("[bridge]\npublishAll=yes\nallowCommands=on\npollSeconds=3600\n"
                      "maxControllers=100000\nofflineSeconds=5\nallowGroupCommands=true\n")
        << list({"publishAll=true", "allowCommands=true", "pollSeconds=3600",
                 "maxControllers=100000", "offlineSeconds=5", "allowGroupCommands=true"})
        << QStringList() << QString();
    // Mistyped permissions count as off, the opposite of the TLS switch, so that in both cases the
    // more careful side holds. The reports come in the reader's own order, with pollSeconds first,
    // and not in that of the file.
    QTest::newRow("bridge switches mistyped: off")
        << QByteArray("[bridge]\npublishAll=maybe\nallowCommands=sure\npollSeconds=0\n"
                      "offlineSeconds=0\nallowGroupCommands=sure\n")
        << list({"publishAll=false", "allowCommands=false", "pollSeconds=5", "offlineSeconds=30",
                 "allowGroupCommands=false"})
        << list({"problem bridge/pollSeconds", "problem bridge/publishAll",
                 "problem bridge/allowCommands", "problem bridge/offlineSeconds",
                 "problem bridge/allowGroupCommands"})
        << "are not carried out";
}

void TestSettings::bridgeSettings()
{
    QFETCH(QByteArray, lines);
    QFETCH(QStringList, expected);
    QFETCH(QStringList, reports);
    QFETCH(QString, mentioned);

    // The file's path takes the place of each "CA" in a row's lines, so a row must not use these
    // two capitals for anything else. One opening line is enough as contents, as the reader does
    // not check the certificate itself.
    const QString caFile = m_dir.filePath(QStringLiteral("ca.pem"));
    QVERIFY(writeWithMode(caFile, "-----BEGIN CERTIFICATE-----\n", 0644));
    // Owner-only, as the settings of a bridge are: no notice about the key.
    const QString path = write(QByteArray(lines).replace("CA", caFile.toUtf8()));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    const AppSettings settings = loadSettings(path);

    const MqttSettings &mqtt = settings.mqtt;
    const BridgeSettings &bridge = settings.bridge;
    const auto word = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    QStringList macs;
    for (const QByteArray &mac : bridge.controllers)
        macs.append(QString::fromLatin1(mac));
    // Turns the fields into text under short names, so that a row lists just those it is about and
    // leaves the others unchecked.
    const QMap<QString, QString> fields{
        {QStringLiteral("host"), mqtt.host},
        {QStringLiteral("port"), QString::number(mqtt.port)},
        {QStringLiteral("tls"), word(mqtt.tls)},
        {QStringLiteral("user"), mqtt.user},
        {QStringLiteral("password"), QString::fromUtf8(mqtt.storedPassword)},
        {QStringLiteral("passwordFile"), mqtt.passwordFile},
        {QStringLiteral("clientId"), mqtt.clientId},
        {QStringLiteral("keepAlive"), QString::number(mqtt.keepAliveSeconds)},
        {QStringLiteral("topicPrefix"), mqtt.topicPrefix},
        {QStringLiteral("discoveryPrefix"), mqtt.discoveryPrefix},
        {QStringLiteral("pollSeconds"), QString::number(bridge.pollSeconds)},
        {QStringLiteral("maxControllers"), QString::number(bridge.maxControllers)},
        {QStringLiteral("forgetDays"), QString::number(bridge.forgetDays)},
        {QStringLiteral("controllers"), macs.join(u' ')},
        {QStringLiteral("controllerCount"), QString::number(macs.size())},
        {QStringLiteral("publishAll"), word(bridge.publishAll)},
        {QStringLiteral("allowCommands"), word(bridge.allowCommands)},
        {QStringLiteral("offlineSeconds"), QString::number(bridge.offlineSeconds)},
        {QStringLiteral("allowGroupCommands"), word(bridge.allowGroupCommands)},
    };
    for (const QString &pair : expected) {
        const QString field = pair.section(u'=', 0, 0);
        // A misspelt name in a row fails here; value() would return an empty string for it, which
        // could pass for an expected empty field.
        QVERIFY2(fields.contains(field), qPrintable(field));
        // Takes what follows the first equals sign, so a value may itself contain one.
        QCOMPARE(fields.value(field), pair.section(u'=', 1));
    }

    QStringList found;
    QString texts;
    for (const SettingsProblem &problem : settings.problems) {
        // Drops the nine characters of "settings/", which leaves "mqtt/host" of
        // "settings/mqtt/host".
        found.append(QStringLiteral("problem ") + problem.key.mid(9));
        texts += problem.text + u'\n';
    }
    for (const SettingsProblem &notice : settings.notices) {
        found.append(QStringLiteral("notice ") + notice.key.mid(9));
        texts += notice.text + u'\n';
    }
    // Compared as a whole, problems before notices, so an unexpected report fails the row too.
    // That is why the file's mode is narrowed above.
    QCOMPARE(found, reports);
    // A row without a text passes, since an empty string is contained in any other.
    QVERIFY2(texts.contains(mentioned), qPrintable(texts));
}

void TestSettings::changedSettings_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QStringList>("changed");

    const QByteArray key = "[link]\nsharedKey=0123456789abcdef\n";
    // What counts is the value as read: the comments and the spaces around the equals sign make no
    // difference.
    QTest::newRow("the same, written otherwise")
        << key + "listenPort=4444\n"
        << "; by hand\n" + key + "listenPort = 4444 ; kept\n"
        << QStringList();
    // The port taken out was 4444, the same as the default, and still counts as changed, so the
    // digest covers what the file sets and not what results from it. The bridge setting comes
    // second because the rules have it after the link settings.
    QTest::newRow("one changed, one taken out, in the rules' order")
        << key + "listenPort=4444\n[bridge]\nallowCommands=false\n"
        << key + "[bridge]\nallowCommands=true\n"
        << QStringList{"link/listenPort", "bridge/allowCommands"};
    QTest::newRow("the shared key") << key << QByteArray("[link]\nsharedKey=fedcba9876543210\n")
                                    << QStringList{"link/sharedKey"};
    // A setting without a rule has no place in the digest, so changing it is not reported.
    QTest::newRow("what the program does not read") << key << key + "[link]\nfutureKey=1\n"
                                                    << QStringList();
}

// Which settings a change of the file touched, by key, without keeping any
// value: the shared key is among them.
void TestSettings::changedSettings()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QStringList, changed);

    // The two texts are in files with different names, so the digest must not depend on the path.
    const SettingsDigest first = settingsDigest(write(before));
    const SettingsDigest second = settingsDigest(write(after));
    // The leading colons are needed: inside the class the plain name means this test function,
    // which hides the function under test.
    QCOMPARE(::changedSettings(first, second), changed);
    // The digests outlive the reading of the file, so the key must not appear in them in plain
    // text.
    for (const QByteArray &digest : first)
        QVERIFY(!digest.contains("0123456789abcdef"));
}

// Starts without a GUI application, so the test needs no display. The moc file is included after
// it because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
