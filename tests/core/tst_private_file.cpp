/*
 * Tests two things on real files: reading a private file under rules on links and size, and the
 * per-process runtime files that tell which running program holds which ports. Each case gets a
 * fresh temporary folder, and XDG_RUNTIME_DIR points at it, so the code under test looks there and
 * not in the login's own folder. Cases place a file, link, FIFO or folder, call the reader or
 * writer, then check both what it returned and what is left on disk. The variable belongs to the
 * whole process, so it is saved before each case and put back after.
 */
#include "core/settings/private_file.h"
#include "core/system/runtime_file.h"
#include "tests/support/file_situations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using Outcome = PrivateFileRead::Outcome;

namespace {

// A short write counts as failure, as does a failed open. The file is closed on return, so the
// caller can read it back at once.
bool writeAll(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

// Only the program and pid vary, so a case can make the contents agree or disagree with the name
// of the file they go into.
QByteArray entryText(const QString &program, qint64 pid)
{
    return "program=" + program.toUtf8() + "\npid=" + QByteArray::number(pid) +
           "\nlistenAddress=0.0.0.0\nlistenPort=4444\nsendPort=4444\n"
           "started=2026-01-01T00:00:00Z\n";
}

// For pid 1234 this gives "roostwick-1234". The pid is the test's own, so the process it names is
// running for as long as the case does.
QString ownName()
{
    return QStringLiteral("roostwick-%1").arg(QCoreApplication::applicationPid());
}

} // namespace

class TestPrivateFile : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void linksFollowedOnlyWhereAsked_data();
    void linksFollowedOnlyWhereAsked();
    void sizeLimit_data();
    void sizeLimit();

    void runtimeFileNamesTheProgramAndItsPorts();
    void runtimeFileSituations_data();
    void runtimeFileSituations();
    void endedProgramsAreLeftOutAndRemoved();
    void noRuntimeFolderWritesNothing_data();
    void noRuntimeFolderWritesNothing();

private:
    // Builds the path only. The folder is not there until a case makes it or a RuntimeFile writes
    // into it.
    QString runtimeFolder() const { return m_runtime->filePath(QStringLiteral("roostwick")); }

    // Replaced in init(), which deletes the folder of the case before, with its contents.
    std::unique_ptr<QTemporaryDir> m_runtime;
    // Null means the variable was not set, which cleanup() tells apart from set but empty.
    QByteArray m_savedRuntimeDir;
};

void TestPrivateFile::init()
{
    // A runtime folder of each case's own, as a login gives one (0700).
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    // Read before the next line overwrites it, or cleanup() would put back the temporary path.
    m_savedRuntimeDir = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
}

// Also undoes the changes that noRuntimeFolderWritesNothing() makes to the variable itself.
void TestPrivateFile::cleanup()
{
    if (m_savedRuntimeDir.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", m_savedRuntimeDir);
}

// The settings follow a link (an administrator's file may be linked into
// place); the data folder's files never do. Neither waits on a FIFO at the
// end of a link.
void TestPrivateFile::linksFollowedOnlyWhereAsked_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refuseLinks");
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("link to a file, links refused") << "file" << true << Outcome::Refused;
    QTest::newRow("link to a file, links followed") << "file" << false << Outcome::Read;
    QTest::newRow("link to a FIFO, links followed") << "FIFO" << false << Outcome::Refused;
    // Following a dangling link ends at no file, so it is Missing. With links refused, the link
    // itself is what is found, so the next row is Refused.
    QTest::newRow("link to nothing, links followed") << "nothing" << false << Outcome::Missing;
    QTest::newRow("link to nothing, links refused") << "nothing" << true << Outcome::Refused;
}

void TestPrivateFile::linksFollowedOnlyWhereAsked()
{
    QFETCH(QString, target);
    QFETCH(bool, refuseLinks);
    QFETCH(Outcome, outcome);

    const QString targetPath = m_runtime->filePath(QStringLiteral("target"));
    const QString link = m_runtime->filePath(QStringLiteral("link"));
    if (target == "file")
        QCOMPARE(placeFileSituation(QStringLiteral("owner-only"), targetPath, "contents"),
                 QString());
    else if (target == "FIFO")
        QCOMPARE(placeFileSituation(QStringLiteral("FIFO"), targetPath, {}), QString());
    // For "nothing" no target was placed. symlink() does not need one, so the link is simply left
    // dangling.
    QCOMPARE(
        ::symlink(QFile::encodeName(targetPath).constData(), QFile::encodeName(link).constData()),
        0);

    PrivateFileRules rules;
    rules.refuseLinks = refuseLinks;
    const PrivateFileRead read = readPrivateFile(link, rules);
    QCOMPARE(read.outcome, outcome);
    QCOMPARE(read.data, outcome == Outcome::Read ? QByteArray("contents") : QByteArray());
    // The message has to name the path that was asked for; naming only the target would not pass.
    if (outcome == Outcome::Refused)
        QVERIFY2(read.problem.contains(link), qPrintable(read.problem));
}

void TestPrivateFile::sizeLimit_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<Outcome>("outcome");

    // An empty file is a successful read with no data, not a missing file.
    QTest::newRow("empty") << 0 << qint64(100) << Outcome::Read;
    // The limit is inclusive: 100 bytes pass a limit of 100, and 101 do not.
    QTest::newRow("at the limit") << 100 << qint64(100) << Outcome::Read;
    QTest::newRow("one byte past the limit") << 101 << qint64(100) << Outcome::Refused;
    QTest::newRow("larger file, tiny limit") << 70000 << qint64(1) << Outcome::Refused;
    // 1 << 40 does not fit in 32 bits. Cut down to an int it would become 0 and the file would be
    // refused.
    QTest::newRow("larger file, very large limit") << 70000 << (qint64(1) << 40) << Outcome::Read;
}

void TestPrivateFile::sizeLimit()
{
    QFETCH(int, size);
    QFETCH(qint64, maxBytes);
    QFETCH(Outcome, outcome);

    const QString path = m_runtime->filePath(QStringLiteral("sized"));
    QByteArray contents(size, 'x');
    // Repeats the alphabet so that lost or swapped blocks show. Byte 4096 is 'o' (4096 % 26 is
    // 14), so a block of that size left out would not line up with the one after it.
    for (int i = 0; i < size; ++i)
        contents[i] = char('a' + i % 26);
    QVERIFY(writeAll(path, contents));

    PrivateFileRules rules;
    rules.maxBytes = maxBytes;
    const PrivateFileRead read = readPrivateFile(path, rules);
    QCOMPARE(read.outcome, outcome);
    // A refused file gives no data at all, not the part that fits within the limit.
    if (outcome == Outcome::Read)
        QCOMPARE(read.data, contents);
    else
        QVERIFY2(read.problem.contains("larger than") && read.data.isEmpty(),
                 qPrintable(read.problem));
}

// What a network check reads to name the program that holds a port.
void TestPrivateFile::runtimeFileNamesTheProgramAndItsPorts()
{
    const QString path = runtimeFolder() + QLatin1Char('/') + ownName();
    LinkConfig config;
    config.listenAddress = "127.0.0.1";
    // The two ports differ, so swapping them would show. controllerPort comes back as the entry's
    // sendPort.
    config.listenPort = 5000;
    config.controllerPort = 4445;
    {
        // The inner scope ends this object's life before the last check, which looks for the file
        // after its destructor has run.
        RuntimeFile file(QStringLiteral("roostwick"));
        QCOMPARE(file.path(), path);
        QVERIFY(file.write(config));
        // The folder did not exist before this write, so its mode is the one the writer gave it.
        QCOMPARE(permissionsOf(runtimeFolder()), 0700);
        QCOMPARE(permissionsOf(path), 0600);

        QList<RuntimeEntry> entries = readRuntimeFiles();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].program, QString("roostwick"));
        QCOMPARE(entries[0].pid, QCoreApplication::applicationPid());
        QCOMPARE(entries[0].listenAddress, QByteArray("127.0.0.1"));
        QCOMPARE(entries[0].listenPort, 5000);
        QCOMPARE(entries[0].sendPort, 4445);
        QCOMPARE(entries[0].path, path);
        const QDateTime started = entries[0].started;
        QVERIFY(started.isValid());
        QCOMPARE(started.timeSpec(), Qt::UTC);
        QVERIFY(started <= QDateTime::currentDateTimeUtc());

        // New settings: the same file, rewritten; every address is 0.0.0.0.
        config.listenAddress.clear();
        config.listenPort = 5001;
        QVERIFY(file.write(config));
        entries = readRuntimeFiles();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].listenAddress, QByteArray("0.0.0.0"));
        QCOMPARE(entries[0].listenPort, 5001);
        // The start time stays the same over a rewrite: it tells when the program started, not
        // when the file was last written.
        QCOMPARE(entries[0].started, started);

        file.remove();
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(readRuntimeFiles().isEmpty());
        // Written again after remove(), so that the destructor has a file to delete. Without this
        // the check after the scope would pass whatever the destructor did.
        QVERIFY(file.write(config));
    }
    // Gone with its writer, as on a normal exit.
    QVERIFY(!QFileInfo::exists(path));
}

// Under a running program's name, what is not that program's own file is
// left out, and left alone. A hang here is the fault.
void TestPrivateFile::runtimeFileSituations_data()
{
    QTest::addColumn<QString>("situation");

    QTest::newRow("symbolic link") << "symbolic link";
    QTest::newRow("FIFO") << "FIFO";
    QTest::newRow("other owner") << "other owner";
    QTest::newRow("folder") << "folder";
    QTest::newRow("runtime folder is a symbolic link") << "folder link";
}

void TestPrivateFile::runtimeFileSituations()
{
    QFETCH(QString, situation);

    const QString path = runtimeFolder() + QLatin1Char('/') + ownName();
    // The contents are well formed and name this running process, so an entry can only be left out
    // for what kind of file holds it or how it is reached.
    const QByteArray contents =
        entryText(QStringLiteral("roostwick"), QCoreApplication::applicationPid());
    if (situation == "folder link") {
        // Whoever made the link would choose where the file goes.
        const QString elsewhere = m_runtime->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkdir(elsewhere));
        QVERIFY(writeAll(elsewhere + QLatin1Char('/') + ownName(), contents));
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(),
                           QFile::encodeName(runtimeFolder()).constData()),
                 0);
        QVERIFY(readRuntimeFiles().isEmpty());
        RuntimeFile file(QStringLiteral("roostwick"));
        QVERIFY(!file.write(LinkConfig{}));
        // The file behind the link was neither rewritten nor removed.
        QCOMPARE(regularFileContents(elsewhere + QLatin1Char('/') + ownName()), contents);
        return;
    }
    QVERIFY(QDir().mkdir(runtimeFolder()));
    // The mode mkdir() gives depends on the umask, for example 0755 under 022. Setting 0700 keeps
    // the folder's own mode from being the reason an entry is left out.
    QCOMPARE(::chmod(QFile::encodeName(runtimeFolder()).constData(), 0700), 0);
    // A text returned here says why the situation could not be set up, and the row is skipped
    // rather than failed.
    if (const QString skip = placeFileSituation(situation, path, contents); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    const int mode = permissionsOf(path);

    QVERIFY(readRuntimeFiles().isEmpty());
    QCOMPARE(permissionsOf(path), mode);
    if (situation == "symbolic link")
        QCOMPARE(regularFileContents(linkTarget(path)), contents);
}

// A program that ended without removing its file (killed, crashed) does not
// hold a port: its file is left out and removed.
void TestPrivateFile::endedProgramsAreLeftOutAndRemoved()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    QVERIFY(ended.waitForStarted());
    // Taken before waitForFinished(), since QProcess reports 0 once the process has ended.
    const qint64 endedPid = ended.processId();
    // Also reaps the child. Until then its pid would still exist as a zombie and could pass for a
    // running program.
    QVERIFY(ended.waitForFinished());

    QVERIFY(QDir().mkdir(runtimeFolder()));
    QCOMPARE(::chmod(QFile::encodeName(runtimeFolder()).constData(), 0700), 0);
    // The program's name holds a dash too, so the pid is what follows the last one:
    // "roostwick-bridge-1234" is pid 1234.
    const QString stale = runtimeFolder() + QStringLiteral("/roostwick-bridge-%1").arg(endedPid);
    QVERIFY(writeAll(stale, entryText(QStringLiteral("roostwick-bridge"), endedPid)));
    // Contents that name another process than the file's name are no one's.
    const QString mismatched = runtimeFolder() + QLatin1Char('/') + ownName();
    // The name carries a running pid and the contents an ended one. Such a file is left out of the
    // list but, as checked below, not deleted.
    QVERIFY(writeAll(mismatched, entryText(QStringLiteral("roostwick"), endedPid)));

    // Shares its pid with the mismatched file but has another program name, so the two do not meet
    // at one path.
    RuntimeFile running(QStringLiteral("roostwick-cli"));
    QVERIFY(running.write(LinkConfig{}));

    // This one call both lists the running program and deletes the stale file, so the checks on
    // disk must follow it.
    const QList<RuntimeEntry> entries = readRuntimeFiles();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].program, QString("roostwick-cli"));
    QVERIFY(!QFileInfo::exists(stale));
    QVERIFY(QFileInfo::exists(mismatched));
}

// Without a runtime folder there is nowhere private to write: nothing is
// written, nothing made up in its place, nothing found.
void TestPrivateFile::noRuntimeFolderWritesNothing_data()
{
    QTest::addColumn<bool>("variableSet");

    QTest::newRow("XDG_RUNTIME_DIR unset") << false;
    QTest::newRow("XDG_RUNTIME_DIR names no folder") << true;
}

void TestPrivateFile::noRuntimeFolderWritesNothing()
{
    QFETCH(bool, variableSet);

    const QString absent = m_runtime->filePath(QStringLiteral("absent"));
    if (variableSet)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(absent));
    else
        qunsetenv("XDG_RUNTIME_DIR");

    // Made after the variable is changed, so the path is worked out from the new setting. An empty
    // path is how the object shows that it has nowhere to write.
    RuntimeFile file(QStringLiteral("roostwick"));
    QCOMPARE(file.path(), QString());
    QVERIFY(!file.write(LinkConfig{}));
    QVERIFY(readRuntimeFiles().isEmpty());
    // This matters in the row where the variable names the folder: neither writing nor reading may
    // create it.
    QVERIFY(!QFileInfo::exists(absent));
}

// Runs the cases under a QCoreApplication, so no display is needed. The class is declared in a
// .cpp file, which is why its moc output is included right after.
QTEST_GUILESS_MAIN(TestPrivateFile)
#include "tst_private_file.moc"
