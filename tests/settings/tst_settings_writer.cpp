/*
 * Checks writeSettings() and the reader IniDocument on real files, in a temporary folder that
 * init() makes anew for each test and each data row. The table-driven tests take file contents and
 * changes from their _data() function, run the code on a file with a fresh name, then compare
 * bytes, permissions or the values read back. QSettings serves as the reference: IniDocument has
 * to find the same keys and values, and what the writer leaves has to read back through it. The
 * last two tests need file systems that refuse writes; they mount these in a forked child through
 * inPrivateMounts() and get the outcome back as a JSON object.
 */
#include "core/settings/ini_document.h"
#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "tests/support/file_situations.h"
#include "tests/support/temporary_home.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSettings>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A literal with every byte of it, NUL bytes too.
template <std::size_t N> QByteArray allBytes(const char (&text)[N])
{
    // The length comes from the array type, so a NUL inside the literal does not end the text, as
    // it would with the constructor that takes only a pointer. N counts the closing NUL of the
    // literal, hence N - 1.
    return QByteArray(text, qsizetype(N - 1));
}

// "key=value" sets, "?key=value" sets only where the file holds no value,
// "-key" takes the key out.
QList<SettingsChange> changesFrom(const QStringList &texts)
{
    QList<SettingsChange> changes;
    // Each text is a copy, because the leading "?" is cut off it below.
    for (QString text : texts) {
        SettingsChange change;
        if (text.startsWith(u'-')) {
            // The value stays unset, and an unset value is what asks the writer to take the key
            // out. An empty value is different: it sets the key to nothing.
            change.key = text.sliced(1);
        } else {
            change.onlyIfAbsent = text.startsWith(u'?');
            if (change.onlyIfAbsent)
                text.remove(0, 1);
            // Only the first "=" divides, so "link/a=b=c" sets link/a to "b=c". The text needs
            // one: without it indexOf() gives -1, and key and value would both become the whole
            // text.
            const qsizetype equals = text.indexOf(u'=');
            change.key = text.left(equals);
            change.value = text.sliced(equals + 1);
        }
        changes.append(change);
    }
    return changes;
}

// The whole file, or a null array when there is none.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = file.readAll();
    // An empty file may give a null array, which would look like a missing one to a caller that
    // asks isNull(). Note that == treats null and empty as equal, so a plain comparison does not
    // tell the two apart.
    if (data.isNull())
        data = QByteArray("");
    return data;
}

bool writeFile(const QString &path, const QByteArray &contents, mode_t mode = 0600)
{
    return writeWithMode(path, contents, mode);
}

// What the program reads for `key`: a list joined by commas, as
// loadSettings() takes it.
QString settingsText(const QSettings &settings, const QString &key)
{
    // QSettings turns an unquoted value with commas into a string list, and toString() on a list
    // of several items gives an empty text. Joining "a" and "b" gives "a,b" again; where one item
    // itself held a comma, the borders between items are lost.
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(u',');
    return value.toString();
}

QStringList documentKeys(const IniDocument &document)
{
    QStringList keys;
    for (const IniDocument::Entry &entry : document.entries()) {
        // A key may stand on several lines, but it is listed once; entries that are not settings
        // have no key to compare.
        if (entry.kind == IniDocument::Entry::Kind::Setting && !keys.contains(entry.key))
            keys.append(entry.key);
    }
    keys.sort();
    return keys;
}

// Runs `body` in a child process with a mount namespace of its own, whose
// mounts are private: what it mounts is seen by nobody else and goes with
// it. Returns what the body reported, or {"skip": why} when no such
// namespace can be made here.
QJsonObject inPrivateMounts(const std::function<QJsonObject()> &body)
{
    // Asked before anything is created, so an ordinary user's run skips the test instead of
    // failing it.
    if (::geteuid() != 0)
        return {{QStringLiteral("skip"),
                 QStringLiteral("mounting a file system of its own needs root")}};
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {{QStringLiteral("skip"), QStringLiteral("no pipe")}};
    // The child gets a copy of all memory, so a body that captures by reference still finds its
    // variables. What it changes in them stays in the child: only the JSON report comes back. For
    // the same reason a body returns its findings and leaves the QVERIFY checks to the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        QJsonObject report;
        // The new namespace starts as a copy whose mounts may still be shared with the old one.
        // Marking everything from "/" down as private stops a mount made by the body from
        // spreading back to the rest of the system.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            report = {
                {QStringLiteral("skip"), QStringLiteral("no private mount namespace: %1")
                                             .arg(QString::fromLocal8Bit(std::strerror(errno)))}};
        else
            report = body();
        const QByteArray bytes = QJsonDocument(report).toJson(QJsonDocument::Compact);
        // The report goes out in a single write, and anything short of all its bytes makes the
        // exit status 1, which the parent turns into "failed". _exit() ends the child without
        // running destructors or exit handlers, so the copied test objects do not clean up what
        // the parent still uses.
        const bool sent = ::write(pipe[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    // The parent has closed its own write end by now. Were it still open, read() would never
    // report the end of the data and the loop would hang after the child had gone.
    QByteArray bytes;
    char buffer[4096];
    // Reads until 0, the end of the data. A read interrupted by a signal is tried again; another
    // error ends the loop with what has arrived so far.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        bytes.append(buffer, got);
    }
    ::close(pipe[0]);
    // Waiting comes after reading: a child blocked on a full pipe could not exit while the parent
    // waited for it.
    int status = 0;
    ::waitpid(child, &status, 0);
    // If fork() failed, child is -1, the read loop ended at once because no write end was open,
    // and status is still 0. That is why child is tested on its own before the status is looked
    // at.
    if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {{QStringLiteral("failed"), QStringLiteral("the child process did not report")}};
    // Bytes that are no JSON object give an empty one. It has neither "skip" nor "written", so the
    // callers' check for "written" fails.
    return QJsonDocument::fromJson(bytes).object();
}

// The tests look for this text inside the writer's problem message, so they expect the message to
// carry the system's own wording for the error, in whatever language the locale sets.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

// Qt Test calls the private slots as tests, in the order declared. A slot whose name ends in _data
// fills the table for the test of the same name, and init() is run before each row, not once for
// the whole class.
class TestSettingsWriter : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void readsAsQSettings_data();
    void readsAsQSettings();
    void changesOnlyTheKeys_data();
    void changesOnlyTheKeys();
    void valuesReadBack_data();
    void valuesReadBack();
    void refusalsLeaveTheFile_data();
    void refusalsLeaveTheFile();
    void permissionsKept_data();
    void permissionsKept();
    void makesTheFolder();
    void concurrentWritersLoseNothing();
    void readOnlyFileSystem();
    void fullFileSystem();

private:
    QString newPath();
    std::unique_ptr<TemporaryHome> m_home;
    // Not reset by init(), so a file name is not used twice in one run, even though the folder
    // changes too.
    int m_files = 0;
};

void TestSettingsWriter::init()
{
    // The new folder is made before the old object is destroyed, since the assignment comes last.
    // Files from an earlier row are therefore not there for the next one.
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
}

// A new name every time: QSettings keeps a file it has read and may not
// notice a rewrite of the same size within the same millisecond.
QString TestSettingsWriter::newPath()
{
    return m_home->filePath(QStringLiteral("settings-%1.conf").arg(++m_files));
}

// The writer finds the line to change, and the client shows a value, by
// reading the file as QSettings does: the same keys, the same values, the
// same line winning, for everything a hand-edited file may hold.
void TestSettingsWriter::readsAsQSettings_data()
{
    // There is no column for the expected result: QSettings itself is asked in the test. A new row
    // needs only the file, but its quotes must be closed, because the test checks that first.
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("last of two wins") << QByteArray("[link]\nk=1\nk=2\n");
    QTest::newRow("repeated section") << QByteArray("[link]\nk=1\n[other]\nx=1\n[link]\nk=3\n");
    // In the file a backslash divides section and key, so link\k before any header names the same
    // key, link/k, as the line k under [link]. This row and the next put the two spellings in both
    // orders, to show whether place or spelling decides.
    QTest::newRow("[General] spelling before") << QByteArray("link\\k=0\n[link]\nk=1\n");
    QTest::newRow("[General] spelling after") << QByteArray("[link]\nk=1\n[General]\nlink\\k=0\n");
    QTest::newRow("[General] alone") << QByteArray("link\\k=0\nlink/j=1\n[general]\nm=2\n");
    QTest::newRow("a section between") << QByteArray("[link]\nk=1\n[link/a]\nx=1\n");
    QTest::newRow("a section after") << QByteArray("[link]\nk=1\n[link/z]\nx=1\n");
    // [general] holds the keys that have no section, while [%general] is how a section really
    // named "general" is spelt. The two lines are thus different keys, k and general/k.
    QTest::newRow("%general") << QByteArray("[general]\nk=1\n[%general]\nk=2\n");
    // The open quote carries the value over the line end, so j=2 belongs to k and is no key; m is
    // the next one.
    QTest::newRow("quote across lines") << QByteArray("[link]\nk=\"abc\nj=2\"\nm=3\n");
    // A backslash takes the line end after it into the value, so here too j=2 is part of k and not
    // a setting.
    QTest::newRow("backslash before line end") << QByteArray("[link]\nk=abc\\\nj=2\nm=3\n");
    QTest::newRow("comments") << QByteArray("; c=1\n# d=2\n[link]\n  ; e\n#x\nk=1;2\nj=a ; c\n");
    QTest::newRow("spaces around") << QByteArray("[link]\n\tk\t=\t v \t\n\vj=1\n k = x y \n");
    QTest::newRow("CRLF") << QByteArray("[link]\r\nk=1\r\nj=\"a;b\"\r\n");
    QTest::newRow("CR") << QByteArray("[link]\rk=1\rj=2");
    QTest::newRow("case of sections") << QByteArray("[Link]\nk=1\n[link]\nk=2\n");
    // "@@" at the start stands for a plain "@", and the form @Name(...) marks a typed value for
    // QSettings. Text that only resembles such a form has to come out as QSettings gives it.
    QTest::newRow("at signs") << QByteArray(
        "[link]\nk=@@a\nj=@a\nm=@Variant(x)\nn=@@a,b\no=@a,b\np=@ByteArray(xy)\n");
    QTest::newRow("quotes and lists")
        << QByteArray("[link]\nk=\" a , b \"\nj= a , b \nm=\"a\"b\"c\"\nn=a,\"b,c\" , d\\,e\n");
    QTest::newRow("empty values") << QByteArray("[link]\nk=\"\"\nj=\nm= \n");
    QTest::newRow("escaped key and section") << QByteArray("[link]\nk%41=1\n[li%6Ek]\nz=1\n");
    QTest::newRow("junk after a header") << QByteArray("[link] junk\nk=1\n");
    QTest::newRow("before any header") << QByteArray("k=1\n[link]\nx=2\n");
    QTest::newRow("escapes") << QByteArray(
        "[link]\nk=a\\x41\\x4g\\x263a\\101\\q\\t \\n\nj=\\\"a;b\nm=\\;a\n");
    QTest::newRow("trailing spaces")
        << QByteArray("[link]\nk=\"a\"  b  \nj=a\\t  \nm=abc  \\\nn=x\n");
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf[link]\nk=1\n");
    QTest::newRow("non-ASCII") << QByteArray("[link]\nk=\xc3\xa9\xe2\x82\xac \xf0\x9f\x90\x94\n");
    QTest::newRow("header without end") << QByteArray("[link\nk=1\n");
    // Built with allBytes() because a NUL stands in the middle; a plain QByteArray of the literal
    // would stop there and lose both sections.
    QTest::newRow("lone CR before a header")
        << allBytes("a=1\x02\x00\r[link]\rk=2\r\n[other]\nx=3\r[link]\rj=4");
    QTest::newRow("lone CR inside what looks like one line") << QByteArray("[link]\nk=a\rj=b\n");
    QTest::newRow("lone CR after a backslash, then CR LF")
        << QByteArray("[link]\nk=a\\\rj=2\rm=b\\\r\nn=3\rz=4\n");
    QTest::newRow("lone CR between quotes") << QByteArray("[link]\nk=\"a\rb\"\rj=1\r");
    QTest::newRow("LF CR and blank CR lines")
        << QByteArray("[link]\n\rk=1\n\r\r \r[other]\r\r\nx=2\r");
    // These bytes are not valid UTF-8, in a value, a key and a section name. Both readers have to
    // decode them to the same text, or the keys would not match.
    QTest::newRow("bytes that are no text")
        << allBytes("[link]\nk=\x02\x00\xff\xfe\n\xc3=1\nj=\xe2\x82\nm=\xc3\\n\xa9\n"
                    "[\xff\xfe]\nz=\x80\n");
}

void TestSettingsWriter::readsAsQSettings()
{
    QFETCH(QByteArray, file);
    const IniDocument document(file);
    // A quote left open makes the rest of the file one value, and the writer refuses such a file.
    // That case is tested in refusalsLeaveTheFile().
    QVERIFY(!document.endsInOpenQuote());
    const QString path = newPath();
    QVERIFY(writeFile(path, file));
    // The keys of both readers are put together. A key that only one of them finds is compared as
    // well, and fails because the other has no value for it.
    QStringList keys = QSettings(path, QSettings::IniFormat).allKeys();
    for (const QString &key : documentKeys(document)) {
        if (!keys.contains(key))
            keys.append(key);
    }

    // QSettings reads a section when a key of it is first asked for, and
    // the program asks for keys one by one: each is asked of a copy that
    // nothing was asked of before.
    for (const QString &key : keys) {
        const QString copy = newPath();
        QVERIFY(writeFile(copy, file));
        const QSettings settings(copy, QSettings::IniFormat);
        // A missing key is nullopt and an empty value is an empty text, so the comparison also
        // tells these two apart.
        const std::optional<QString> expected =
            settings.contains(key) ? std::optional(settingsText(settings, key)) : std::nullopt;
        QVERIFY2(document.value(key) == expected, qPrintable(key));
    }
}

void TestSettingsWriter::changesOnlyTheKeys_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QByteArray>("after");

    // The expected results below are made from this text by replacing or adding the one part that
    // should differ. Comments, blank lines and odd spacing are therefore compared too. replace()
    // changes its array in place, hence the copies of farm.
    const QByteArray farm = "; the farm's settings\n"
                            "# kept by hand\n"
                            "\n"
                            "[link]\n"
                            "sharedKey=ABCDEFGHIJKLMNOP\n"
                            "; behind the router\n"
                            "unknownKey=stays\n"
                            "listenPort = 4444 ; the default\n"
                            "\n"
                            "; what the window tells\n"
                            "[notifications]\n"
                            "doorChanges=true\n";
    QTest::newRow("a key in place")
        << farm << QStringList{"link/listenPort=5000"}
        << QByteArray(farm).replace("listenPort = 4444 ;", "listenPort = 5000 ;");
    // The new line goes after the last setting of [link], not right before the next header: the
    // blank line and the comment in between belong to [notifications].
    QTest::newRow("a new key at the end of its section")
        << farm << QStringList{"link/controllerPort=4445"}
        << QByteArray(farm).replace("the default\n", "the default\ncontrollerPort=4445\n");
    QTest::newRow("a new section at the end") << farm << QStringList{"credentials/keyStore=file"}
                                              << farm + "\n[credentials]\nkeyStore=file\n";
    QTest::newRow("a key taken out, with its comment")
        << farm << QStringList{"-link/listenPort"}
        << QByteArray(farm).replace("listenPort = 4444 ; the default\n", "");
    // All three changes go into one write. doorOpenLate can simply be appended in the expected
    // text because [notifications] is the last section of the file.
    QTest::newRow("several at once")
        << farm
        << QStringList{"-link/unknownKey", "notifications/doorOpenLate=false",
                       "link/sharedKey=0123456789abcdef"}
        << QByteArray(farm)
               .replace("unknownKey=stays\n", "")
               .replace("ABCDEFGHIJKLMNOP", "0123456789abcdef")
               .append("doorOpenLate=false\n");
    // New lines take the line ends the file already uses, including the blank line put before a
    // new section.
    QTest::newRow("CRLF") << QByteArray("[link]\r\nsharedKey=x\r\n\r\n[other]\r\na=1\r\n")
                          << QStringList{"link/listenPort=5000", "notifications/doorChanges=false"}
                          << QByteArray("[link]\r\nsharedKey=x\r\nlistenPort=5000\r\n\r\n[other]"
                                        "\r\na=1\r\n\r\n[notifications]\r\ndoorChanges=false\r\n");
    QTest::newRow("no final line end, in place")
        << QByteArray("[link]\nlistenPort=4444") << QStringList{"link/listenPort=5000"}
        << QByteArray("[link]\nlistenPort=5000");
    // A file that did not end in a line end still does not: the line end goes before the new line,
    // not after it.
    QTest::newRow("no final line end, new key")
        << QByteArray("[link]\nlistenPort=4444") << QStringList{"link/controllerPort=1"}
        << QByteArray("[link]\nlistenPort=4444\ncontrollerPort=1");
    QTest::newRow("no final line end, new section")
        << QByteArray("[link]\nlistenPort=4444") << QStringList{"credentials/keyStore=file"}
        << QByteArray("[link]\nlistenPort=4444\n\n[credentials]\nkeyStore=file");
    // Taking out the last line also takes the line end before it, so that the file again ends
    // without one.
    QTest::newRow("no final line end, last line out")
        << QByteArray("[link]\na=1\nlistenPort=2") << QStringList{"-link/listenPort"}
        << QByteArray("[link]\na=1");
    QTest::newRow("no file") << QByteArray() << QStringList{"link/listenPort=5000"}
                             << QByteArray("[link]\nlistenPort=5000\n");
    QTest::newRow("nothing to take out")
        << QByteArray("[link]\na=1\n") << QStringList{"-link/listenPort"}
        << QByteArray("[link]\na=1\n");
    // The later line is the one that is read, so it gets the new value. The earlier one goes,
    // which leaves a single line for the key.
    QTest::newRow("twice in a section: the line read changes, the other goes")
        << QByteArray("[link]\nlistenPort=1\nx=2\nlistenPort=3\n")
        << QStringList{"link/listenPort=5000"} << QByteArray("[link]\nx=2\nlistenPort=5000\n");
    QTest::newRow("twice: both go")
        << QByteArray("[link]\nlistenPort=1\nx=2\nlistenPort=3\n")
        << QStringList{"-link/listenPort"} << QByteArray("[link]\nx=2\n");
    // The [General] spelling stands later in the file, yet the line under [link] is the one read.
    // That line changes and the other spelling goes; the header [General] stays although nothing
    // is left under it.
    QTest::newRow("[link] wins over [General]")
        << QByteArray("[link]\nlistenPort=1\n[General]\nlink\\listenPort=2\n")
        << QStringList{"link/listenPort=5000"}
        << QByteArray("[link]\nlistenPort=5000\n[General]\n");
    QTest::newRow("spelt in [General]: not read, so it goes")
        << QByteArray("link\\listenPort=1\n[link]\na=1\n") << QStringList{"link/listenPort=5000"}
        << QByteArray("[link]\na=1\nlistenPort=5000\n");
    QTest::newRow("repeated section: added to the last")
        << QByteArray("[link]\na=1\n[other]\nb=2\n[link]\nc=3\n\n; the end\n")
        << QStringList{"link/d=4"}
        << QByteArray("[link]\na=1\n[other]\nb=2\n[link]\nc=3\nd=4\n\n; the end\n");
    QTest::newRow("a header without settings")
        << QByteArray("[link]\n\n[other]\nb=2\n") << QStringList{"link/d=4"}
        << QByteArray("[link]\nd=4\n\n[other]\nb=2\n");
    // The value needs quotes, since a bare ";" would start a comment and leave only "a". The
    // spaces around "=" and before the old comment are kept.
    QTest::newRow("quoted in place, comment kept")
        << QByteArray("[credentials]\nfactoryPassword = old  ; note\n")
        << QStringList{"credentials/factoryPassword=a;b"}
        << QByteArray("[credentials]\nfactoryPassword = \"a;b\"  ; note\n");
    QTest::newRow("a value over two lines replaced whole")
        << QByteArray("[credentials]\nfactoryPassword=\"two\nlines\"\nkeyStore=file\n")
        << QStringList{"credentials/factoryPassword=one"}
        << QByteArray("[credentials]\nfactoryPassword=one\nkeyStore=file\n");
    QTest::newRow("byte order mark kept")
        << QByteArray("\xef\xbb\xbf[link]\na=1\n") << QStringList{"link/a=2"}
        << QByteArray("\xef\xbb\xbf[link]\na=2\n");
    // A key with an empty value counts as absent for "?". The two rows after this one show that a
    // value that is not empty stays, whatever it is.
    QTest::newRow("only if absent: empty value filled")
        << QByteArray("[credentials]\nkeyStore=\n") << QStringList{"?credentials/keyStore=file"}
        << QByteArray("[credentials]\nkeyStore=file\n");
    QTest::newRow("only if absent: a value stays")
        << QByteArray("[credentials]\nkeyStore=secret-service\n")
        << QStringList{"?credentials/keyStore=file"}
        << QByteArray("[credentials]\nkeyStore=secret-service\n");
    QTest::newRow("only if absent: a value the program cannot use stays")
        << QByteArray("[credentials]\nkeyStore=wallet\n")
        << QStringList{"?credentials/keyStore=file"}
        << QByteArray("[credentials]\nkeyStore=wallet\n");
    QTest::newRow("lone CR: a new key ends in CR")
        << QByteArray("a=1\r[link]\rk=2\r") << QStringList{"link/listenPort=5000"}
        << QByteArray("a=1\r[link]\rk=2\rlistenPort=5000\r");
    QTest::newRow("lone CR before a header: the key in place")
        << allBytes("x=1\x02\x00\r[link]\rlistenPort=1\r\n[other]\ry=2")
        << QStringList{"link/listenPort=5000"}
        << allBytes("x=1\x02\x00\r[link]\rlistenPort=5000\r\n[other]\ry=2");
    // The whole CR LF goes with the line. An LF left behind would join the CR after a=1 and turn
    // that line's end into CR LF.
    QTest::newRow("lone CR: a key taken out, CR LF after it kept apart")
        << QByteArray("[link]\ra=1\rlistenPort=1\r\nb=2\r") << QStringList{"-link/listenPort"}
        << QByteArray("[link]\ra=1\rb=2\r");
    QTest::newRow("lone CR, no final line end, new section")
        << QByteArray("a=1\rb=2") << QStringList{"credentials/keyStore=file"}
        << QByteArray("a=1\rb=2\r\r[credentials]\rkeyStore=file");
    // A value that holds a lone CR before what looks like a header, and
    // bytes that are no text, into a file with control bytes and no final
    // line end: only the new line is added.
    QTest::newRow("lone CR and no text in the value and the file")
        << allBytes("dKey=0123456789[abcdef\ndiscoveryAddress=1\x02\x00")
        << QStringList{QStringLiteral("mqtt/tls=\r[link]A<\x03") +
                       QString::fromUtf8(allBytes("\xd0\x00`\x7f\xfe\x94z\xb0")) +
                       QStringLiteral(" 10.0.0.7 ,@@at\nma5Co[link]\nx%2F")}
        << allBytes("dKey=0123456789[abcdef\ndiscoveryAddress=1\x02\x00\n\n[mqtt]\n"
                    "tls=\"\\r[link]A<\\x3\xef\xbf\xbd\\x0`\\x7f\xef\xbf\xbd\xef\xbf\xbdz"
                    "\xef\xbf\xbd 10.0.0.7 ,@@at\\nma5Co[link]\\nx%2F\"");
    QTest::newRow("lines QSettings cannot parse stay")
        << QByteArray("[credentials\nnot a setting\n") << QStringList{"link/a=1"}
        << QByteArray("[credentials\nnot a setting\n\n[link]\na=1\n");
}

void TestSettingsWriter::changesOnlyTheKeys()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, changes);
    QFETCH(QByteArray, after);

    const QString path = newPath();
    // Only a null array means no file; writeSettings() then has to create it.
    if (!before.isNull())
        QVERIFY(writeFile(path, before));
    // The changes go in as one list and one call, so a row with several of them tests a single
    // rewrite of the file.
    const SettingsWriteResult result = writeSettings(path, changesFrom(changes));
    QVERIFY2(result.written, qPrintable(result.problem));
    QCOMPARE(result.problem, QString());
    QCOMPARE(contentsOf(path), after);

    // The program reads what was written.
    const QSettings settings(path, QSettings::IniFormat);
    // Changes marked "?" are passed over: the file may rightly hold another value than the one
    // offered, and the byte comparison above has already settled that.
    for (const SettingsChange &change : changesFrom(changes)) {
        if (change.onlyIfAbsent)
            continue;
        // A key taken out must be gone for QSettings under each spelling. If a second line for it
        // were left anywhere, contains() would still find it.
        QCOMPARE(settings.contains(change.key), change.value.has_value());
        if (change.value)
            QCOMPARE(settingsText(settings, change.key), *change.value);
    }
}

// Whatever a value holds, the program reads back exactly that: into a file
// with other settings, and again over the value just written.
void TestSettingsWriter::valuesReadBack_data()
{
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << QStringLiteral("Fact0ry-Pw");
    QTest::newRow("semicolon") << QStringLiteral("pa;ss");
    // Written bare, a comma would make QSettings read a list of two items instead of one text.
    QTest::newRow("comma") << QStringLiteral("a,b");
    QTest::newRow("quote") << QStringLiteral("say \"hi\"");
    // The value ends in a backslash. Written as it stands, it would take the line end into the
    // value, and the next line with it.
    QTest::newRow("backslash") << QStringLiteral("C:\\farm\\");
    QTest::newRow("equals") << QStringLiteral("a=b");
    // Spaces at either end of a bare value are dropped on reading, so these survive only inside
    // quotes.
    QTest::newRow("leading and trailing spaces") << QStringLiteral("  both  ");
    QTest::newRow("leading tab") << QStringLiteral("\tx");
    QTest::newRow("at sign") << QStringLiteral("@home");
    QTest::newRow("QSettings type") << QStringLiteral("@Variant(abc)");
    QTest::newRow("two at signs") << QStringLiteral("@@");
    QTest::newRow("non-ASCII") << QStringLiteral("H\u00fchnerstall \u20ac \U0001F414");
    // The key must still be there afterwards: the test compares with an optional that holds an
    // empty text, not with nullopt.
    QTest::newRow("empty") << QString();
    QTest::newRow("hash") << QStringLiteral("#1");
    QTest::newRow("brackets") << QStringLiteral("[link]");
    // A \x escape takes all the hex digits that follow it, so \x1 directly followed by "1f" would
    // be read as one longer number. The literal here is split in two for the same reason in C++.
    QTest::newRow("control character before a hex digit") << QStringLiteral("\x01"
                                                                            "1f");
    QTest::newRow("line break") << QStringLiteral("two\nlines\r\n");
    QTest::newRow("everything") << QStringLiteral(" ;,\"\\=@ \u00e9 ");
}

void TestSettingsWriter::valuesReadBack()
{
    QFETCH(QString, value);
    const QString key = QStringLiteral("credentials/factoryPassword");

    const QString path = newPath();
    // Another section follows [credentials], so the new line is put into the middle of the file,
    // where a badly written value would spoil the lines after it.
    QVERIFY(writeFile(
        path, "; mine\n[credentials]\nkeyStore=file\n[link]\nsharedKey=0123456789abcdef\n"));
    SettingsWriteResult result = writeSettings(path, {{key, value}});
    QVERIFY2(result.written, qPrintable(result.problem));
    QCOMPARE(loadSettings(path).factoryPassword, value);
    QCOMPARE(IniDocument(contentsOf(path)).value(key), std::optional<QString>(value));

    // Over itself, in place, on a copy under a new name for QSettings.
    const QString again = newPath();
    QVERIFY(writeFile(again, contentsOf(path)));
    // The second value is one character longer and replaces the first in place. This works only if
    // the writer finds where the old, perhaps quoted, value ends.
    result = writeSettings(again, {{key, value + u'x'}});
    QVERIFY2(result.written, qPrintable(result.problem));
    QCOMPARE(loadSettings(again).factoryPassword, value + u'x');
    // The neighbour in the same section has to come through both writes unchanged.
    QCOMPARE(loadSettings(again).keyStore, QStringLiteral("file"));
}

// A file the writer must not or cannot change stays byte for byte, and the
// caller hears which file and why.
void TestSettingsWriter::refusalsLeaveTheFile_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QByteArray>("contents");
    // A piece of text that the problem message must contain, not the whole message.
    QTest::addColumn<QString>("why");

    const QByteArray plain = "[link]\nsharedKey=0123456789abcdef\n";
    QTest::newRow("symbolic link") << "symbolic link" << plain << "symbolic link";
    QTest::newRow("other owner") << "other owner" << plain << "another user";
    QTest::newRow("FIFO") << "FIFO" << plain << "not a regular file";
    QTest::newRow("folder") << "folder" << plain << "folder";
    QTest::newRow("read-only file") << "read-only" << plain << "read-only (mode 0400)";
    // The open quote runs to the end of the file, so a line added there would become part of the
    // password.
    QTest::newRow("a quote never closed")
        << "owner-only" << QByteArray("[credentials]\nfactoryPassword=\"abc\n") << "never closed";
    // The backslash takes in the line end, so a setting added after this line would be read as
    // more of sharedKey's value.
    QTest::newRow("a backslash that would take the new line")
        << "owner-only" << QByteArray("[link]\nsharedKey=0123456789abcdef\\\n")
        << "would not read as meant";
}

void TestSettingsWriter::refusalsLeaveTheFile()
{
    QFETCH(QString, situation);
    QFETCH(QByteArray, contents);
    QFETCH(QString, why);

    const QString path = newPath();
    if (situation == QLatin1String("read-only")) {
        // Root can open such a file for writing all the same, and this row is not skipped for
        // root. The refusal therefore has to come from looking at the mode, not from a failed
        // open().
        QVERIFY(writeFile(path, contents, 0400));
    } else if (const QString skip = placeFileSituation(situation, path, contents);
               !skip.isEmpty()) {
        QSKIP(qPrintable(skip));
    }
    // For a symbolic link the file it points to must stay unchanged as well, so the contents are
    // taken from there.
    const QString target = situation == QLatin1String("symbolic link") ? linkTarget(path) : path;
    const QByteArray before = regularFileContents(target);
    const int modeBefore = permissionsOf(path);

    // One key to add and one to take out, so that either half of a change carried out on its own
    // would show in the contents.
    const SettingsWriteResult result =
        writeSettings(path, changesFrom({"link/listenPort=5000", "-link/sharedKey"}));
    QVERIFY(!result.written);
    QVERIFY2(result.problem.contains(path) && result.problem.contains(why),
             qPrintable(result.problem));
    QCOMPARE(regularFileContents(target), before);
    QCOMPARE(permissionsOf(path), modeBefore);
    // Nothing else was left beside it.
    const QStringList left = QDir(m_home->path()).entryList(QDir::Files | QDir::System);
    // A leftover working copy would be named after the settings file with something added, such as
    // settings-3.conf.abc. Two endings are allowed to stay: .lock and .target.
    for (const QString &name : left)
        QVERIFY2(!name.contains(QStringLiteral(".conf.")) ||
                     name.endsWith(QStringLiteral(".lock")) ||
                     name.endsWith(QStringLiteral(".target")),
                 qPrintable(name));
}

// An administrator may have shared the file with a group on purpose: a
// change keeps its permissions. A new file is owner-only.
void TestSettingsWriter::permissionsKept_data()
{
    QTest::addColumn<int>("before"); // 0: no file
    QTest::addColumn<int>("after");

    QTest::newRow("new file") << 0 << 0600;
    QTest::newRow("owner-only") << 0600 << 0600;
    QTest::newRow("group-readable") << 0640 << 0640;
    QTest::newRow("readable by all") << 0644 << 0644;
}

void TestSettingsWriter::permissionsKept()
{
    QFETCH(int, before);
    QFETCH(int, after);

    const QString path = newPath();
    struct stat old = {};
    if (before != 0) {
        QVERIFY(writeFile(path, "[link]\na=1\n", mode_t(before)));
        // Given to another group where this user can, so that keeping the
        // group shows.
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), uid_t(-1), gid_t(65534)), 0);
        // Read after the chown(), so old holds the group that has to survive. A user other than
        // root cannot be sure of having a second group, and for them the check compares the file's
        // first group only.
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &old), 0);
    }
    const SettingsWriteResult result =
        writeSettings(path, {{QStringLiteral("link/a"), QStringLiteral("2")}});
    QVERIFY2(result.written, qPrintable(result.problem));
    QCOMPARE(permissionsOf(path), after);
    struct stat now = {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &now), 0);
    // A file that is replaced by a newly made one would get the writer's group unless that is set
    // back. With no file before there is nothing to compare.
    if (before != 0)
        QCOMPARE(now.st_gid, old.st_gid);
}

void TestSettingsWriter::makesTheFolder()
{
    // Nothing here creates the folders in this path; the writer has to. The check below wants the
    // innermost one open to its owner alone.
    const QString path = m_home->filePath(QStringLiteral("config/Roostwick/Roostwick.conf"));
    const SettingsWriteResult result =
        writeSettings(path, {{QStringLiteral("link/listenPort"), QStringLiteral("5000")}});
    QVERIFY2(result.written, qPrintable(result.problem));
    QCOMPARE(contentsOf(path), QByteArray("[link]\nlistenPort=5000\n"));
    QCOMPARE(permissionsOf(m_home->filePath(QStringLiteral("config/Roostwick"))), 0700);
}

// Two programs changing different settings at the same moment: each change
// is made to what the other left, none is lost. Each write adds a key of
// its own, so a write made to an old reading would drop the other's.
void TestSettingsWriter::concurrentWritersLoseNothing()
{
    const QString path = newPath();
    QVERIFY(writeFile(path, "; shared\n[link]\nsharedKey=0123456789abcdef\n"));
    constexpr int Writes = 50;
    // Neither thread starts writing before both have arrived, so the writes overlap instead of one
    // thread finishing first.
    std::latch start(2);
    // One list for each thread, so that neither needs a lock. They are read only after both
    // threads have been waited for.
    QStringList problems[2];
    const auto writer = [&](int which) {
        start.arrive_and_wait();
        for (int i = 0; i < Writes; ++i) {
            // The two writers use sections of their own, writer0 and writer1, so no key is written
            // twice, and 2 times 50 keys must be there in the end.
            const QString key = QStringLiteral("writer%1/key%2").arg(which).arg(i);
            const SettingsWriteResult result = writeSettings(path, {{key, QString::number(i)}});
            if (!result.written)
                problems[which].append(result.problem);
        }
    };
    std::unique_ptr<QThread> threads[2] = {std::unique_ptr<QThread>(QThread::create(writer, 0)),
                                           std::unique_ptr<QThread>(QThread::create(writer, 1))};
    for (auto &thread : threads)
        thread->start();
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));
    QCOMPARE(problems[0] + problems[1], QStringList());

    const QByteArray after = contentsOf(path);
    // The new sections go after what was there, so the old text must still open the file, byte for
    // byte.
    QVERIFY(after.startsWith("; shared\n[link]\nsharedKey=0123456789abcdef\n"));
    const IniDocument document(after);
    for (int which = 0; which < 2; ++which) {
        for (int i = 0; i < Writes; ++i) {
            const QString key = QStringLiteral("writer%1/key%2").arg(which).arg(i);
            QCOMPARE(document.value(key), std::optional<QString>(QString::number(i)));
        }
    }
}

// The folder mounted read-only, in a mount namespace of the test's own.
void TestSettingsWriter::readOnlyFileSystem()
{
    const QString folder = m_home->filePath(QStringLiteral("read-only"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/Roostwick.conf");
    const QByteArray contents = "; mine\n[link]\nsharedKey=0123456789abcdef\n";
    QVERIFY(writeFile(path, contents));
    // Once with the lock file there from an earlier change, as it will be.
    QVERIFY(
        writeSettings(path, {{QStringLiteral("link/listenPort"), QStringLiteral("4444")}}).written);
    // Read after the first change, so it holds listenPort=4444. The refused write would have made
    // that 5000.
    const QByteArray before = contentsOf(path);

    const QJsonObject report = inPrivateMounts([&] {
        const QByteArray name = QFile::encodeName(folder);
        // Two calls are needed: the first one binds the folder onto itself and ignores a read-only
        // flag, and only the remount makes that bind read-only. The file system beneath stays
        // writable for everybody else.
        if (::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, name.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                    nullptr) != 0)
            return QJsonObject{
                {QStringLiteral("skip"),
                 QStringLiteral("a read-only bind mount failed: %1").arg(systemError(errno))}};
        const SettingsWriteResult result =
            writeSettings(path, {{QStringLiteral("link/listenPort"), QStringLiteral("5000")}});
        return QJsonObject{{QStringLiteral("written"), result.written},
                           {QStringLiteral("problem"), result.problem}};
    });
    // Asked first, because a report that says "skip" holds no "written" and would fail the next
    // check.
    if (report.contains(QStringLiteral("skip")))
        QSKIP(qPrintable(report.value(QStringLiteral("skip")).toString()));
    QVERIFY2(report.contains(QStringLiteral("written")),
             qPrintable(report.value("failed").toString()));
    QVERIFY(!report.value(QStringLiteral("written")).toBool());
    const QString problem = report.value(QStringLiteral("problem")).toString();
    QVERIFY2(problem.contains(path) && problem.contains(systemError(EROFS)), qPrintable(problem));
    // The parent sees the same file without the read-only mount, so a change made by the child
    // would show here.
    QCOMPARE(contentsOf(path), before);
}

// A file system with no room left: a tmpfs of 16 KiB in the test's own mount
// namespace, filled up; only the child process sees it, so it also
// compares the file.
void TestSettingsWriter::fullFileSystem()
{
    const QString folder = m_home->filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/Roostwick.conf");

    const QJsonObject report = inPrivateMounts([&] {
        // Reads errno at the moment it is called, so it belongs directly after the call that
        // failed.
        const auto failed = [](const QString &what) {
            return QJsonObject{{QStringLiteral("skip"),
                                QStringLiteral("%1 failed: %2").arg(what, systemError(errno))}};
        };
        const QByteArray name = QFile::encodeName(folder);
        if (::mount("roostwick-test", name.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    "size=16k,mode=0700") != 0)
            return failed(QStringLiteral("mounting a tmpfs"));
        // Done while there is still room, so that a settings file and its lock file exist before
        // the space runs out.
        if (!writeSettings(path,
                           {{QStringLiteral("link/sharedKey"), QStringLiteral("0123456789abcdef")}})
                 .written)
            return failed(QStringLiteral("the first write"));
        const QByteArray before = contentsOf(path);
        const int filler = ::open((name + "/filler").constData(), O_WRONLY | O_CREAT, 0600);
        const QByteArray block(1024, 'x');
        // Writes 1 KiB at a time. A short write still counts as progress, and the loop goes on
        // until write() gives an error, so less than a block's worth of room is used up too.
        while (filler >= 0 && ::write(filler, block.constData(), size_t(block.size())) > 0) {
        }
        // Kept before close(), which may set errno itself. If open() failed, the loop did not run
        // and this is the error of open().
        const int fillError = errno;
        if (filler >= 0)
            ::close(filler);
        if (fillError != ENOSPC)
            return failed(QStringLiteral("filling the tmpfs"));
        // 3000 characters make the new file far larger than the old one, so it cannot fit into
        // what little room could be left.
        const SettingsWriteResult result = writeSettings(
            path, {{QStringLiteral("credentials/factoryPassword"), QString(3000, u'p')}});
        // Sorted and joined into one text for the report. Capitals sort before small letters, so
        // "filler" comes last in the expected list.
        QStringList left = QDir(folder).entryList(QDir::Files);
        left.sort();
        return QJsonObject{{QStringLiteral("written"), result.written},
                           {QStringLiteral("problem"), result.problem},
                           {QStringLiteral("unchanged"), contentsOf(path) == before},
                           {QStringLiteral("left"), left.join(u' ')}};
    });
    if (report.contains(QStringLiteral("skip")))
        QSKIP(qPrintable(report.value(QStringLiteral("skip")).toString()));
    QVERIFY2(report.contains(QStringLiteral("written")),
             qPrintable(report.value("failed").toString()));
    QVERIFY(!report.value(QStringLiteral("written")).toBool());
    const QString problem = report.value(QStringLiteral("problem")).toString();
    QVERIFY2(problem.contains(path) && problem.contains(systemError(ENOSPC)), qPrintable(problem));
    QVERIFY(report.value(QStringLiteral("unchanged")).toBool());
    // No half-written file beside it.
    QCOMPARE(report.value(QStringLiteral("left")).toString(),
             QStringLiteral("Roostwick.conf Roostwick.conf.lock filler"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSettingsWriter)
#include "tst_settings_writer.moc"
