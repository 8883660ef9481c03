// roostwick-cli config show and config set, the client's whole run in this
// process and a temporary home: what it prints, what it leaves in the
// settings file, and that a secret never shows on its output.
#include "tests/support/cli_in_process.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>

#include <sys/stat.h>

namespace {

// A made-up key of 16 characters, the same text as in the settings below. The two must stay equal,
// since rows search the output for this constant and replace it in the file.
const QByteArray Key = "k3y-for-t3sts!AZ";

// Holds what a careless rewrite would lose: comments of both kinds, a comment with an equals sign,
// one behind a value, and blank lines. [credentials] is the last section, so a key added to it
// ends up at the end of the file.
const QByteArray Farm = "; the farm's settings, kept by hand\n"
                        "\n"
                        "[link]\n"
                        "sharedKey=\"k3y-for-t3sts!AZ\"\n"
                        "# our own note=kept\n"
                        "listenPort=5000 ; not 4444: the window runs here\n"
                        "\n"
                        "[credentials]\n"
                        "factoryPassword=Fact0ry-Pw\n";

QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

// A file that cannot be opened reads as a null array, which compares equal to the null "before" of
// a row without a file.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCliConfig : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void config_data();
    void config();

private:
    std::unique_ptr<CliHome> m_home;
    std::unique_ptr<InProcessCli> m_cli;
};

// A new home for each row, so a file one row has set or made read-only does not reach the next.
void TestCliConfig::init()
{
    m_home = std::make_unique<CliHome>();
    QVERIFY(m_home->open());
    m_cli = std::make_unique<InProcessCli>(*m_home);
}

// Rows share one layout, and a null "after" stands for an unchanged file. Each refused command
// therefore also proves that it left the settings as they were.
void TestCliConfig::config_data()
{
    QTest::addColumn<QString>("file");      // in the home; "FILE" in the arguments names it
    QTest::addColumn<QByteArray>("before"); // null: no file
    // Applied only where the row has a file to begin with.
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("output"); // patterns each line must match somewhere
    QTest::addColumn<QString>("error");      // a part of standard error; none: empty
    QTest::addColumn<QByteArray>("after");   // null: as before
    QTest::addColumn<QByteArray>("secret");  // nowhere on the output

    const QString file = QStringLiteral("settings.conf");
    const QStringList show = strings({"config", "show", "--config", "FILE"});
    // Puts the words between "config set" and the --config option, as in config set
    // link/listenPort 4545 --config FILE.
    const auto set = [](std::initializer_list<const char *> words) {
        return strings({"config", "set"}) + strings(words) + strings({"--config", "FILE"});
    };

    // Reading settings that do not exist is no error: the run ends with 0, shows the defaults and,
    // as "after" is null, creates no file.
    QTest::newRow("show: defaults without a file")
        << file << QByteArray() << 0600 << show << QByteArray() << 0
        << strings({"^Settings in .*no such file yet", "^link/sharedKey +not set$",
                    "^link/listenPort +\\(default: 4444\\)$",
                    "^link/controllerAddresses +\\(default: none\\)$",
                    "^notifications/doorChanges +\\(default: true\\)$",
                    "^mqtt/port +\\(default: 1883\\)$", "^mqtt/password +not set$",
                    "^bridge/allowCommands +\\(default: false\\)$"})
        << QString() << QByteArray() << QByteArray();
    // What the bridge gives itself at the broker when the setting is empty,
    // not an empty or made-up value.
    const QString host = QSysInfo::machineHostName();
    // A name of letters, digits and hyphens is expected as it is, so "farm-pc" must appear
    // unchanged. One such as "farm.local" falls outside that, and then any text of allowed
    // characters will do, because the client may have altered it.
    const QString shownHost =
        QRegularExpression(QStringLiteral("^[A-Za-z0-9-]+$")).match(host).hasMatch()
            ? QRegularExpression::escape(host)
            : QStringLiteral("[A-Za-z0-9_-]+");
    QTest::newRow("show: the broker client id's default")
        << file << Farm << 0600 << show << QByteArray() << 0
        << QStringList{QStringLiteral("^mqtt/clientId +\\(default: roostwick-bridge-%1\\)$")
                           .arg(shownHost)}
        << QString() << QByteArray() << QByteArray();
    // One arg() fills both places of %1. The pattern runs across several keys and so depends on
    // their alphabetical order, in which QJsonObject writes them.
    QTest::newRow("show: the broker client id's default, JSON")
        << file << Farm << 0600 << show + strings({"--json"}) << QByteArray() << 0
        << QStringList{QStringLiteral("\"default\":\"roostwick-bridge-%1\",\"inFile\":false,"
                                      "\"key\":\"mqtt/clientId\",\"secret\":false,"
                                      "\"value\":\"roostwick-bridge-%1\"")
                           .arg(shownHost)}
        << QString() << QByteArray() << QByteArray();
    // A secret appears as "set" with nothing of its value, while a plain setting from the file
    // appears in full.
    QTest::newRow("show: values, secrets hidden")
        << file << Farm << 0600 << show << QByteArray() << 0
        << strings({"^link/sharedKey +set$", "^link/listenPort +5000$",
                    "^credentials/factoryPassword +set$",
                    "^link/discoveryAddress +\\(default: 192.168.5.255\\)$"})
        << QString() << QByteArray() << Key;
    QTest::newRow("show: JSON")
        << file << Farm << 0600 << show + strings({"--json"}) << QByteArray() << 0
        << strings({"\"key\":\"link/sharedKey\",\"secret\":true,\"set\":true",
                    "\"default\":\"4444\",\"inFile\":true,\"key\":\"link/listenPort\","
                    "\"secret\":false,\"value\":\"5000\"",
                    "\"default\":null,\"inFile\":false,\"key\":\"link/listenAddress\","
                    "\"secret\":false,\"value\":null"})
        << QString() << QByteArray() << QByteArray("Fact0ry-Pw");
    // The doubled backslash puts the text \x1b into the file, and the settings reader turns it
    // into one escape character. The output has to show a question mark in its place, so the row's
    // "secret" is the raw character itself.
    QTest::newRow("show: control characters made printable")
        << file << QByteArray("[link]\ncontrollerAddresses=\"coop\\x1b[2J\"\n") << 0600 << show
        << QByteArray() << 0 << strings({"^link/controllerAddresses +coop\\?\\[2J$"})
        << "warning: In the setting link/controllerAddresses, \"coop?[2J\"" << QByteArray()
        << QByteArray("\x1b");

    // The two characters are U+202E and U+2028, whose UTF-8 forms both begin with the bytes e2 80.
    // Looking for those two bytes finds either one if it was printed raw. The four backslashes in
    // the pattern match a single one in the output.
    QTest::newRow("show: JSON, an override and a line separator escaped")
        << file << QByteArray("[mqtt]\nuser=coop\xe2\x80\xaeop\xe2\x80\xa8x\n") << 0600
        << show + strings({"--json"}) << QByteArray() << 0
        << strings(
               {"\"key\":\"mqtt/user\",\"secret\":false,\"value\":\"coop\\\\u202eop\\\\u2028x\""})
        << QString() << QByteArray() << QByteArray("\xe2\x80");

    // Only the number may differ afterwards. The comment behind it stays on its line, and so does
    // the rest of the file.
    QTest::newRow("set: a plain key, the rest kept")
        << file << Farm << 0600 << set({"link/listenPort", "4545"}) << QByteArray() << 0
        << strings({"^link/listenPort = 4545 \\(in .*settings.conf\\)$"}) << QString()
        << QByteArray(Farm).replace("listenPort=5000 ;", "listenPort=4545 ;") << Key;
    // The spaces around the value are dropped and quotes are added because of the comma. The new
    // key goes to the end of its own section, before the blank line, and not to the end of the
    // file.
    QTest::newRow("set: a list, quoted")
        << file << Farm << 0600 << set({"link/discoveryAddress", " 127.255.255.255, all "})
        << QByteArray() << 0 << strings({"^link/discoveryAddress = 127.255.255.255, all "})
        << QString()
        << QByteArray(Farm).replace("the window runs here\n",
                                    "the window runs here\n"
                                    "discoveryAddress=\"127.255.255.255, all\"\n")
        << QByteArray();
    // No --config here: the client has to find its default path inside the home. The test creates
    // neither the file nor its folder.
    QTest::newRow("set: the default file, made with its folder")
        << QStringLiteral("config/Roostwick/Roostwick.conf") << QByteArray() << 0600
        << strings({"config", "set", "notifications/doorChanges", "false"}) << QByteArray() << 0
        << strings({"^notifications/doorChanges = false"}) << QString()
        << QByteArray("[notifications]\ndoorChanges=false\n") << QByteArray();
    QTest::newRow("set: JSON") << file << Farm << 0600
                               << set({"credentials/keyStore", "file"}) + strings({"--json"})
                               << QByteArray() << 0
                               << strings({"\"key\":\"credentials/keyStore\",\"value\":\"file\""})
                               << QString() << Farm + "keyStore=file\n"
                               << Key;
    // Code 3 stands for a value that is not valid, 2 for a command line that is wrong and 1 for a
    // file that cannot be written.
    QTest::newRow("set: an invalid value")
        << file << Farm << 0600 << set({"link/listenPort", "99999"}) << QByteArray() << 3
        << QStringList() << "not a port number from 1 to 65535" << QByteArray() << QByteArray();
    QTest::newRow("set: a topic prefix with a wildcard")
        << file << Farm << 0600 << set({"mqtt/topicPrefix", "farm/+/coops"}) << QByteArray() << 3
        << QStringList() << "The topic prefix \"farm/+/coops\" holds a wildcard" << QByteArray()
        << QByteArray();
    // Mode 0400 lets the client read the file but not write it. The contents must come through the
    // failed attempt unchanged.
    QTest::newRow("set: a file that cannot be written")
        << file << Farm << 0400 << set({"link/listenPort", "4545"}) << QByteArray() << 1
        << QStringList() << "read-only" << QByteArray() << Key;

    QTest::newRow("secret as an argument: refused, not repeated")
        << file << Farm << 0600 << set({"link/sharedKey", "N3w-Key-0f-16ch!"}) << QByteArray() << 2
        << QStringList() << "never taken from the command line" << QByteArray()
        << QByteArray("N3w-Key-0f-16ch!");
    // The leading hyphen could make the value pass for an unknown option, and a message about that
    // option would repeat the secret.
    QTest::newRow("secret as an argument that looks like an option")
        << file << Farm << 0600 << set({"credentials/factoryPassword", "-Pw-Of-Mine"})
        << QByteArray() << 2 << QStringList() << "never taken from the command line" << QByteArray()
        << QByteArray("Pw-Of-Mine");
    QTest::newRow("broker password as an argument: refused, not repeated")
        << file << Farm << 0600 << set({"mqtt/password", "Br0ker-Pw"}) << QByteArray() << 2
        << QStringList() << "never taken from the command line" << QByteArray()
        << QByteArray("Br0ker-Pw");
    QTest::newRow("secret and its value in one word: refused, not repeated")
        << file << Farm << 0600 << set({"mqtt/password=Br0ker-Pw"}) << QByteArray() << 2
        << QStringList() << "mqtt/password is secret and never taken from the command line"
        << QByteArray() << QByteArray("Br0ker-Pw");
    // The key is recognised despite its letter case and the space in place of an equals sign, so
    // the refusal can name the proper key and leave the value out.
    QTest::newRow("shared key in one word, in other letters and with a space")
        << file << Farm << 0600 << set({"LINK/sharedkey N3w-Key-0f-16ch!"}) << QByteArray() << 2
        << QStringList() << "link/sharedKey is secret and never taken from the command line"
        << QByteArray() << QByteArray("N3w-Key-0f-16ch!");
    // A misspelt key is not known to be secret, so what follows the equals sign is held back in
    // any case: it may well be a password.
    QTest::newRow("a misspelt key in one word: only the key repeated")
        << file << Farm << 0600 << set({"mqtt/passwd=Br0ker-Pw"}) << QByteArray() << 2
        << QStringList() << "\"mqtt/passwd\" is not a setting of Roostwick" << QByteArray()
        << QByteArray("Br0ker-Pw");
    QTest::newRow("a plain key and its value in one word")
        << file << Farm << 0600 << set({"link/listenPort=4545"}) << QByteArray() << 2
        << QStringList() << "KEY and VALUE are two words: config set link/listenPort VALUE"
        << QByteArray() << QByteArray("4545");
    // The line's newline is not part of the value. The old value was in quotes and the new one is
    // written without, hence the replacement of the key together with its quotes.
    QTest::newRow("secret from standard input")
        << file << Farm << 0600 << set({"link/sharedKey"}) << QByteArray("N3w-Key-0f-16ch!\n") << 0
        << strings({"^link/sharedKey = set \\(in "}) << QString()
        << QByteArray(Farm).replace('"' + Key + '"', "N3w-Key-0f-16ch!")
        << QByteArray("N3w-Key-0f-16ch!");
    QTest::newRow("secret from standard input: invalid, not repeated")
        << file << Farm << 0600 << set({"link/sharedKey"}) << QByteArray("sh0rt-k3y\n") << 3
        << QStringList() << "link/sharedKey was not set" << QByteArray() << QByteArray("sh0rt-k3y");
    // Empty input counts as a missing value, not as a wish to clear the key: code 2, and the old
    // key stays.
    QTest::newRow("secret: nothing on standard input")
        << file << Farm << 0600 << set({"link/sharedKey"}) << QByteArray() << 2 << QStringList()
        << "No value came from standard input" << QByteArray() << Key;

    // As two proper words, a key in the wrong letter case is not accepted for the real one, so
    // nothing is written under a name the programs do not read.
    QTest::newRow("unknown key") << file << Farm << 0600 << set({"link/sharedkey", "x"})
                                 << QByteArray() << 2 << QStringList()
                                 << "\"link/sharedkey\" is not a setting of Roostwick"
                                 << QByteArray() << QByteArray();
    QTest::newRow("unknown key, printably")
        << file << Farm << 0600 << set({"link/\x1b[2Jx", "1"}) << QByteArray() << 2 << QStringList()
        << "\"link/?[2Jx\" is not a setting" << QByteArray() << QByteArray("\x1b");
    // Only a secret is read from standard input. For a plain key the missing word is an error at
    // once and the run does not wait for input.
    QTest::newRow("a plain key without a value")
        << file << Farm << 0600 << set({"link/listenPort"}) << QByteArray() << 2 << QStringList()
        << "VALUE is missing: config set link/listenPort VALUE" << QByteArray() << QByteArray();
}

// Prepares the file, runs the client once, then checks the exit code, both streams and, last of
// all, what the file holds.
void TestCliConfig::config()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, before);
    QFETCH(int, mode);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QStringList, output);
    QFETCH(QString, error);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, secret);

    const QString path = m_home->path() + u'/' + file;
    // Null means that there is to be no file at all, which is different from an empty one.
    if (!before.isNull()) {
        QFile written(path);
        QVERIFY(written.open(QIODevice::WriteOnly) && written.write(before) == before.size());
        written.close();
        // Changed only after writing, since a file made with mode 0400 could not be filled by the
        // test itself.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    }
    // The path is known only now, with the home in place. The pattern covers the whole argument,
    // so a value that merely contains FILE would stay as it is.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), path);

    const CliRun run = m_cli->run(arguments, input);
    QVERIFY2(run.exitCode == exitCode, run.shown());
    const QString out = QString::fromUtf8(run.out);
    for (const QString &pattern : output) {
        // Multiline lets ^ and $ match at each line, so a pattern is tied to one line wherever it
        // stands in the output.
        const QRegularExpression line(pattern, QRegularExpression::MultilineOption);
        QVERIFY2(line.match(out).hasMatch(),
                 qPrintable(pattern + u'\n' + QString::fromUtf8(run.shown())));
    }
    // A failed run leaves standard output empty, so a script cannot mistake half a listing for a
    // result.
    if (exitCode != 0)
        QVERIFY2(run.out.isEmpty(), run.shown());
    // An empty "error" is a condition of its own: standard error must then be empty, so an
    // unexpected warning fails the row.
    QVERIFY2(error.isEmpty() ? run.err.isEmpty() : QString::fromUtf8(run.err).contains(error),
             run.shown());
    if (!secret.isEmpty())
        QVERIFY2(!run.out.contains(secret) && !run.err.contains(secret), run.shown());
    // Compared byte for byte, including the rows that only show settings.
    QCOMPARE(contentsOf(path), after.isNull() ? before : after);
}

QTEST_GUILESS_MAIN(TestCliConfig)
#include "tst_cli_config.moc"
