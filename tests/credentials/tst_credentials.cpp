/*
 * Takes a controller's user name and password to disk and back, with real files in a temporary
 * folder, and compares bytes, permissions, status and message. Before every case and data row
 * init() builds a new home and a key store that keeps its key in a file there; the credentials
 * cases then save with SaveCoopCredentials or write a file by hand, and load it with
 * LoadCoopCredentials. A second key store on the same folder plays a later program start.
 * initTestCase() cuts the session off from D-Bus unless a private keyring is provided, which must
 * happen before any key store starts.
 */
#include "core/settings/settings.h"
#include "core/system/data_folder.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "link/coop_info.h"
#include "link/fixed_text.h"
#include "tests/support/file_situations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using State = CredentialsKeyStore::State;

// Names in failure messages.
char *toString(LoadStatus status)
{
    // Indexed by the enum's value, so the names must stand in the order of LoadStatus and a new
    // status needs one here. QTest frees the text with delete[], which is why a copy from qstrdup
    // is returned.
    static const char *const names[] = {"Usable",         "KeyPending",        "KeyUnavailable",
                                        "SealedOtherKey", "SealedNewerFormat", "FileRefused"};
    return qstrdup(names[int(status)]);
}

char *toString(SaveStatus status)
{
    static const char *const names[] = {"Saved", "KeyPending", "KeyUnavailable", "WriteFailed"};
    return qstrdup(names[int(status)]);
}

namespace {

const QString AccessPointMac = QStringLiteral("00-00-00-00-00-00");

// scripts/with-keyring sets this to "private" inside its own D-Bus session
// with an unlocked gnome-keyring, or to "absent: <why>" when it cannot.
QByteArray keyringSession()
{
    // An unset variable gives an empty array, which is neither private nor absent; the tests then
    // run without a keyring.
    return qgetenv("ROOSTWICK_TEST_KEYRING");
}

QByteArray readAll(const QString &path)
{
    // A file that cannot be opened reads as empty, so a comparison with empty contents would not
    // show whether it exists.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeAll(const QString &path, const QByteArray &contents)
{
    // The folder has to exist already. The file is flushed and closed when `file` goes out of
    // scope, so the code under test sees the whole contents.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

QFileDevice::Permissions ownerOnlyFile()
{
    // Mode 0600 as QFile::permissions() reports it to the owner: Qt sets the Owner flags from the
    // file's mode and the User flags for the user running the test, so both must be in the
    // expected value.
    return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
           QFileDevice::WriteUser;
}

QFileDevice::Permissions ownerOnlyFolder()
{
    return ownerOnlyFile() | QFileDevice::ExeOwner | QFileDevice::ExeUser;
}

QByteArray passwordLine(const QByteArray &contents)
{
    // Searches for the key at the start of a line, so a user name holding PASSWORD= is not
    // mistaken for it. The line comes without its line feed; a null array means no such line.
    for (const QByteArray &line : contents.split('\n'))
        if (line.startsWith("PASSWORD="))
            return line;
    return QByteArray();
}

// Resets a changed process limit when the test case ends, also on failure.
struct FileSizeLimit
{
    rlimit saved{};
    // True only between a successful setrlimit() and its undoing, so the destructor never applies
    // a `saved` that was not filled.
    bool active = false;
    ~FileSizeLimit()
    {
        if (active)
            setrlimit(RLIMIT_FSIZE, &saved);
    }
};

} // namespace

class TestCredentials : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void fileContents_data();
    void fileContents();
    void roundTrip_data();
    void roundTrip();
    void clearTextPasswordIsSealedOnNextSave();
    void unopenableRecordIsReportedNotUsed_data();
    void unopenableRecordIsReportedNotUsed();
    void failedSaveLeavesOldFile_data();
    void failedSaveLeavesOldFile();
    void credentialsFileSituations_data();
    void credentialsFileSituations();
    void keyFileSituations_data();
    void keyFileSituations();
    void dataFolderSituations_data();
    void dataFolderSituations();
    void keyFileChosenWithoutKeyring();
    void recordKeyStoreChoice_data();
    void recordKeyStoreChoice();
    void secretServiceKeepsTheKey();

private:
    // A started key store whose key lives in a key file under `dataFolder`.
    std::unique_ptr<CredentialsKeyStore> fileStore(const QString &dataFolder);
    // Waits until `store` has an answer from its key store.
    bool settle(CredentialsKeyStore &store);

    // Declared before m_keys and so destroyed after it: the key store goes while the folder with
    // its key file is still there.
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_dataFolder;
    std::unique_ptr<CredentialsKeyStore> m_keys;
};

void TestCredentials::initTestCase()
{
    // A private session is there to be used by secretServiceKeepsTheKey(), so its bus address
    // stays.
    if (keyringSession() == "private")
        return;
    // Keep every case away from a keyring of the session that runs the tests:
    // a bus that cannot be reached is a session without a keyring.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/roostwick-test-no-bus");
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("DESKTOP_SESSION");
    qunsetenv("KDE_FULL_SESSION");
}

void TestCredentials::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // Not created here. Starting the store below makes the folder, and cases that write files
    // straight into it rely on that.
    m_dataFolder = m_home->filePath(QStringLiteral("data/Roostwick"));
    m_keys = fileStore(m_dataFolder);
    // No waiting is needed with a key file: start() has the answer when it returns. A keyring
    // answers later and needs settle().
    QCOMPARE(m_keys->state(), State::Ready);
}

std::unique_ptr<CredentialsKeyStore> TestCredentials::fileStore(const QString &dataFolder)
{
    CredentialsKeyStore::Options options;
    // Naming the file store outright keeps the keyring out of it. With the same `dataFolder` a
    // second store finds the first one's key file; with another folder it makes a new key.
    options.choice = KeyStoreChoice::File;
    options.dataFolder = dataFolder;
    auto store = std::make_unique<CredentialsKeyStore>(options);
    store->start();
    return store;
}

// Keeps the event loop running while it waits, so that a keyring's answer can arrive. True says
// only that the state is no longer Pending; it may be Unavailable, so callers check state() next.
bool TestCredentials::settle(CredentialsKeyStore &store)
{
    // The first call to a keyring may start its daemon; that takes a while.
    return QTest::qWaitFor([&] { return store.state() != State::Pending; }, 60000);
}

// A file as a user or an older program may have written it, and what reading
// it gives. A null `contents` means there is no file.
void TestCredentials::fileContents_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("userName");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("passwordInClear");

    const QByteArray a1013(1013, 'a');
    // Null here and an empty array in the next row: the test tells them apart with isNull(), and
    // only the second puts a file on disk.
    QTest::newRow("no file") << QByteArray() << QByteArray() << QByteArray() << false;
    QTest::newRow("empty file") << QByteArray("") << QByteArray() << QByteArray() << false;
    QTest::newRow("neither key") << QByteArray("user admin\npass secret\n") << QByteArray()
                                 << QByteArray() << false;
    QTest::newRow("LF line ends") << QByteArray("USERNAME=admin\nPASSWORD=secret\n")
                                  << QByteArray("admin") << QByteArray("secret") << true;
    QTest::newRow("CR LF line ends") << QByteArray("USERNAME=admin\r\nPASSWORD=secret\r\n")
                                     << QByteArray("admin") << QByteArray("secret") << true;
    QTest::newRow("no line end at the end") << QByteArray("USERNAME=admin\nPASSWORD=secret")
                                            << QByteArray("admin") << QByteArray("secret") << true;
    QTest::newRow("password line first") << QByteArray("PASSWORD=secret\nUSERNAME=admin\n")
                                         << QByteArray("admin") << QByteArray("secret") << true;
    // With no password there is nothing in clear, so the flag is false here and for empty values
    // too.
    QTest::newRow("only the user name")
        << QByteArray("USERNAME=admin\n") << QByteArray("admin") << QByteArray() << false;
    QTest::newRow("empty values") << QByteArray("USERNAME=\nPASSWORD=\n") << QByteArray()
                                  << QByteArray() << false;
    QTest::newRow("spaces around values trimmed")
        << QByteArray("USERNAME= admin \nPASSWORD=  two words \n") << QByteArray("admin")
        << QByteArray("two words") << true;
    // Trimming takes bytes up to the space, 0x20, off both ends. 0x7f is above that and stays, and
    // 0x1f before it stays as well because it is not at the end.
    QTest::newRow("control codes trimmed, other bytes kept")
        << QByteArray("USERNAME=\t\x01J\xc3\xbcrgen\x1f\x7f\nPASSWORD=\x1b\xc3\xa9t\xc3\xa9 \n")
        << QByteArray("J\xc3\xbcrgen\x1f\x7f") << QByteArray("\xc3\xa9t\xc3\xa9") << true;
    QTest::newRow("= inside values kept") << QByteArray("USERNAME=a=b\nPASSWORD==x==\n")
                                          << QByteArray("a=b") << QByteArray("=x==") << true;
    QTest::newRow("last of each key wins")
        << QByteArray("USERNAME=first\nPASSWORD=one\nUSERNAME=second\nPASSWORD=two\n")
        << QByteArray("second") << QByteArray("two") << true;
    QTest::newRow("lower-case keys ignored")
        << QByteArray("USERNAME=admin\nusername=other\nPassword=secret\n") << QByteArray("admin")
        << QByteArray() << false;
    // A key counts only at the very first byte of a line; even a space or tab before it makes the
    // line one to skip.
    QTest::newRow("key after a space ignored")
        << QByteArray(" USERNAME=other\n\tPASSWORD=secret\nUSERNAME=admin\n") << QByteArray("admin")
        << QByteArray() << false;
    QTest::newRow("password line holding USERNAME=")
        << QByteArray("USERNAME=admin\nPASSWORD=pw USERNAME=x\n") << QByteArray("admin")
        << QByteArray("pw USERNAME=x") << true;
    QTest::newRow("user-name line holding PASSWORD=")
        << QByteArray("USERNAME=bob PASSWORD=x\n") << QByteArray("bob PASSWORD=x") << QByteArray()
        << false;
    // Looking like Base64 is not enough to be taken for a sealed password: the text is used as it
    // stands and flagged as clear.
    QTest::newRow("clear-text password that is Base64 of something else")
        << QByteArray("USERNAME=admin\nPASSWORD=YWRtaW4=\n") << QByteArray("admin")
        << QByteArray("YWRtaW4=") << true;
    // The NUL is appended as a char because a string literal would end at it. What follows on that
    // line, min, is lost, and the next line is read as usual.
    QTest::newRow("NUL ends a line's text")
        << QByteArray("USERNAME=ad") + '\0' + "min\nPASSWORD=pw\n"
        << QByteArray("ad") << QByteArray("pw") << true;
    // 9 + 1013 = 1022 bytes fill one piece; the rest of the line is read as a
    // line of its own.
    QTest::newRow("tail of a long line read as a line of its own")
        << QByteArray("USERNAME=" + a1013 + "PASSWORD=tail\n") << QByteArray(79, 'a')
        << QByteArray("tail") << true;
    // The piece ends inside a two-byte character after 1,011 spaces.
    QTest::newRow("long line cut inside a character")
        << QByteArray("USERNAME=" + QByteArray(1012, ' ') + "\xc3\xa9\nPASSWORD=pw\n")
        << QByteArray() << QByteArray("pw") << true;
    // The first 1,022 bytes are the password line, its value cut to 79. The rest, xUSERNAME=tail,
    // begins with x and so is no user name.
    QTest::newRow("tail of a long line that starts no key")
        << QByteArray("PASSWORD=" + a1013 + "xUSERNAME=tail\nUSERNAME=admin\n")
        << QByteArray("admin") << QByteArray(79, 'a') << true;
    QTest::newRow("values cut to 79 bytes")
        << QByteArray("USERNAME=" + QByteArray(100, 'u') + "\nPASSWORD=" + QByteArray(80, 'p'))
        << QByteArray(79, 'u') << QByteArray(79, 'p') << true;
    // 78 bytes and a character of two bytes make 80. A cut at 79 would keep half of it, so the
    // whole character goes and 78 remain.
    QTest::newRow("cut never splits a character")
        << QByteArray("USERNAME=" + QByteArray(78, 'u') + "\xc3\xbc\n") << QByteArray(78, 'u')
        << QByteArray() << false;
}

void TestCredentials::fileContents()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, userName);
    QFETCH(QByteArray, password);
    QFETCH(bool, passwordInClear);

    const QString path = CredentialsFilePath(m_dataFolder, AccessPointMac);
    if (!contents.isNull())
        QVERIFY(writeAll(path, contents));

    const CoopCredentials loaded = LoadCoopCredentials(path, *m_keys);
    // Expected for every row, no file included: having no credentials is a usable answer, not a
    // failure.
    QCOMPARE(loaded.status, LoadStatus::Usable);
    QCOMPARE(loaded.userName, userName);
    QCOMPARE(loaded.password, password);
    QCOMPARE(loaded.passwordInClear, passwordInClear);

    SCoopInfo coop{};
    // Filled with x so that a field left untouched, or one written without its terminating NUL,
    // shows in the comparison.
    std::memset(coop.szUsername, 'x', sizeof coop.szUsername);
    std::memset(coop.szPassword, 'x', sizeof coop.szPassword);
    storeInRecord(loaded, coop);
    QCOMPARE(fieldView(coop.szUsername), userName);
    QCOMPARE(fieldView(coop.szPassword), password);
}

void TestCredentials::roundTrip_data()
{
    QTest::addColumn<QString>("userName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("loadedUserName");
    QTest::addColumn<QByteArray>("loadedPassword");

    QTest::newRow("plain") << QStringLiteral("admin") << QStringLiteral("s3cret")
                           << QByteArray("admin") << QByteArray("s3cret");
    // The user name goes to the file with its spaces, as the test checks; loading takes them off.
    QTest::newRow("spaces written, trimmed when read")
        << QStringLiteral(" admin ") << QStringLiteral("  pass word  ") << QByteArray("admin")
        << QByteArray("pass word");
    QTest::newRow("= inside values") << QStringLiteral("a=b") << QStringLiteral("USERNAME=x")
                                     << QByteArray("a=b") << QByteArray("USERNAME=x");
    QTest::newRow("non-ASCII") << QString::fromUtf8("J\u00fcrgen")
                               << QString::fromUtf8("p\u00e4ss\u20ac")
                               << QByteArray("J\xc3\xbcrgen")
                               << QByteArray("p\xc3\xa4ss\xe2\x82\xac");
    QTest::newRow("empty") << QString() << QString() << QByteArray() << QByteArray();
    // The euro sign takes 3 bytes, so 77 and 3 make 80, one too many; it is dropped whole and 77
    // are left.
    QTest::newRow("long values cut to 79 bytes on a character boundary")
        << QString(200, QLatin1Char('u'))
        << QString(77, QLatin1Char('p')) + QString::fromUtf8("\u20ac") << QByteArray(79, 'u')
        << QByteArray(77, 'p');
    // Trimmed first, then cut: leading spaces do not use up the 79 bytes.
    QTest::newRow("password far longer than one line piece")
        << QStringLiteral("admin") << QStringLiteral("   ") + QString(3000, QLatin1Char('p'))
        << QByteArray("admin") << QByteArray(79, 'p');
}

void TestCredentials::roundTrip()
{
    QFETCH(QString, userName);
    QFETCH(QString, password);
    QFETCH(QByteArray, loadedUserName);
    QFETCH(QByteArray, loadedPassword);

    const QString path = CredentialsFilePath(m_dataFolder, AccessPointMac);
    QCOMPARE(path, m_dataFolder + "/00-00-00-00-00-00.dat");
    QCOMPARE(SaveCoopCredentials(path, userName, password, *m_keys), SaveStatus::Saved);

    const QByteArray contents = readAll(path);
    const QByteArray line = passwordLine(contents);
    // The user name is stored in clear, neither trimmed nor cut; only the password is sealed.
    QVERIFY(contents.startsWith("USERNAME=" + userName.toUtf8() + "\nPASSWORD="));
    // Two line feeds mean two lines: the Base64 text of a long password must not be wrapped.
    QCOMPARE(contents.count('\n'), 2);
    // These 8 Base64 characters cover the first 6 bytes, which every record shares.
    QVERIFY(line.startsWith("PACSXXWK=Ju2aa8BU"));
    // Loading takes a line in pieces of 1,022 bytes, so a longer one would lose its tail. The row
    // with 3,000 letters would need 4,000 Base64 characters, so the password has to be shortened
    // before it is sealed.
    QVERIFY(line.size() < 1022);
    // Every text contains the empty one, so the check makes sense only with a password.
    if (!loadedPassword.isEmpty())
        QVERIFY(!contents.contains(loadedPassword));
    QCOMPARE(QFile::permissions(path), ownerOnlyFile());

    const CoopCredentials loaded = LoadCoopCredentials(path, *m_keys);
    QCOMPARE(loaded.status, LoadStatus::Usable);
    QCOMPARE(loaded.userName, loadedUserName);
    QCOMPARE(loaded.password, loadedPassword);
    QVERIFY(!loaded.passwordInClear);

    // Every save seals with a fresh nonce.
    QCOMPARE(SaveCoopCredentials(path, userName, password, *m_keys), SaveStatus::Saved);
    QVERIFY(passwordLine(readAll(path)) != line);
    QCOMPARE(LoadCoopCredentials(path, *m_keys).password, loadedPassword);
}

void TestCredentials::clearTextPasswordIsSealedOnNextSave()
{
    const QString path = CredentialsFilePath(m_dataFolder, QStringLiteral("24-6F-28-0A-B1-02"));
    QVERIFY(writeAll(path, "USERNAME=admin\r\nPASSWORD=hunter2\r\n"));
    const CoopCredentials before = LoadCoopCredentials(path, *m_keys);
    QCOMPARE(before.password, QByteArray("hunter2"));
    QVERIFY(before.passwordInClear);

    QCOMPARE(SaveCoopCredentials(path, QString::fromLocal8Bit(before.userName),
                                 QString::fromLocal8Bit(before.password), *m_keys),
             SaveStatus::Saved);
    // After the save the old clear text must be gone from the whole file, not only from the
    // password line.
    QVERIFY(!readAll(path).contains("hunter2"));
    const CoopCredentials after = LoadCoopCredentials(path, *m_keys);
    QCOMPARE(after.status, LoadStatus::Usable);
    QCOMPARE(after.userName, QByteArray("admin"));
    QCOMPARE(after.password, QByteArray("hunter2"));
    QVERIFY(!after.passwordInClear);
}

// A password sealed by this program that cannot be opened is never taken for
// a clear-text password: the caller gets no password and a reason.
void TestCredentials::unopenableRecordIsReportedNotUsed_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("change");
    QTest::addColumn<LoadStatus>("status");
    QTest::addColumn<QString>("mentioned");

    QTest::newRow("sealed under another account's key")
        << QStringLiteral("other key file") << QString() << LoadStatus::SealedOtherKey
        << QStringLiteral("another key");
    // Altered and shortened records get the same status as one under a foreign key: opening a
    // record just fails, whichever of these it is.
    QTest::newRow("sealed bytes altered")
        << QStringLiteral("same key") << QStringLiteral("flip a sealed bit")
        << LoadStatus::SealedOtherKey << QStringLiteral("altered");
    QTest::newRow("record cut short") << QStringLiteral("same key") << QStringLiteral("cut")
                                      << LoadStatus::SealedOtherKey << QStringLiteral("altered");
    // Only the version byte differs from a good record, and that alone must lead to a status of
    // its own.
    QTest::newRow("newer record version")
        << QStringLiteral("same key") << QStringLiteral("version 2")
        << LoadStatus::SealedNewerFormat << QStringLiteral("newer version");
    QTest::newRow("key store not started yet")
        << QStringLiteral("not started") << QString() << LoadStatus::KeyPending
        << QStringLiteral("has not given the key");
    QTest::newRow("keyring chosen but not answering")
        << QStringLiteral("unreachable keyring") << QString() << LoadStatus::KeyUnavailable
        << QStringLiteral("unlock the keyring");
}

void TestCredentials::unopenableRecordIsReportedNotUsed()
{
    QFETCH(QString, reader);
    QFETCH(QString, change);
    QFETCH(LoadStatus, status);
    QFETCH(QString, mentioned);

    const QString path = CredentialsFilePath(m_dataFolder, AccessPointMac);
    QCOMPARE(SaveCoopCredentials(path, QStringLiteral("admin"), QStringLiteral("s3cret"), *m_keys),
             SaveStatus::Saved);

    // 9 is the length of PASSWORD=, and what follows is the Base64 text of the record.
    QByteArray record = QByteArray::fromBase64(passwordLine(readAll(path)).mid(9));
    // Flipping the lowest bit of the last byte is the smallest change there is. Cutting leaves 38
    // bytes, and byte 5 holds the version.
    if (change == "flip a sealed bit")
        record[record.size() - 1] = char(record[record.size() - 1] ^ 0x01);
    else if (change == "cut")
        record.truncate(6 + 24 + 8);
    else if (change == "version 2")
        record[5] = 2;
    if (!change.isEmpty())
        QVERIFY(writeAll(path, "USERNAME=admin\nPASSWORD=" + record.toBase64() + "\n"));

    std::unique_ptr<CredentialsKeyStore> keys;
    if (reader == "same key") {
        // The store reads the key file that m_keys made, so the key is right and only the change
        // to the record can cause a refusal.
        keys = fileStore(m_dataFolder);
    } else if (reader == "other key file") {
        keys = fileStore(m_home->filePath(QStringLiteral("other/Roostwick")));
    } else {
        CredentialsKeyStore::Options options;
        options.dataFolder = m_dataFolder;
        options.choice = KeyStoreChoice::SecretService;
        keys = std::make_unique<CredentialsKeyStore>(options);
        // Without start() the store stays Pending, which is the case of a key store not started
        // yet. Started, it meets the bus address set in initTestCase() and ends as Unavailable,
        // with no key to hand out.
        if (reader == "unreachable keyring") {
            keys->start();
            QVERIFY(settle(*keys));
            QCOMPARE(keys->state(), State::Unavailable);
            QVERIFY(keys->key() == nullptr);
        }
    }

    const CoopCredentials loaded = LoadCoopCredentials(path, *keys);
    QCOMPARE(loaded.status, status);
    QVERIFY(!loaded.isUsable());
    // The user name is not sealed and is still reported, though the password cannot be.
    QCOMPARE(loaded.userName, QByteArray("admin"));
    QCOMPARE(loaded.password, QByteArray());
    QVERIFY(!loaded.passwordInClear);

    const QString text = credentialsProblemText(loaded, QStringLiteral("Coop 7"), *keys);
    QVERIFY2(text.contains(mentioned), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Coop 7")));
    QVERIFY(!text.contains(QStringLiteral("s3cret")));

    // What reaches a record is no password, never the stored text.
    SCoopInfo coop{};
    // An older password stands in the field so that the check can tell cleared from left alone.
    copyToField(coop.szPassword, "from an earlier pick");
    storeInRecord(loaded, coop);
    QCOMPARE(fieldView(coop.szPassword), QByteArrayView());
}

// A save that cannot complete leaves whatever was at the path as it was and
// no stray file beside it. The tests run as root, which ignores folder
// permissions, so the failures come from elsewhere.
void TestCredentials::failedSaveLeavesOldFile_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<SaveStatus>("status");

    QTest::newRow("folder part is a regular file")
        << QStringLiteral("folder is a file") << SaveStatus::WriteFailed;
    QTest::newRow("data folder missing") << QStringLiteral("no folder") << SaveStatus::WriteFailed;
    QTest::newRow("file size limit") << QStringLiteral("size limit") << SaveStatus::WriteFailed;
    QTest::newRow("key store has not answered")
        << QStringLiteral("key pending") << SaveStatus::KeyPending;
    QTest::newRow("key store has no key")
        << QStringLiteral("key unavailable") << SaveStatus::KeyUnavailable;
}

void TestCredentials::failedSaveLeavesOldFile()
{
    QFETCH(QString, failure);
    QFETCH(SaveStatus, status);

    const QByteArray old = "USERNAME=old\nPASSWORD=old-password\n";
    const QString folder = m_dataFolder;
    const QString oldPath = CredentialsFilePath(folder, AccessPointMac);
    QVERIFY(writeAll(oldPath, old));
    QString path = oldPath;
    if (failure == "folder is a file") {
        // The old file now serves as folder name, as in
        // 00-00-00-00-00-00.dat/00-00-00-00-00-00.dat; no file can be made under a regular file.
        path = CredentialsFilePath(oldPath, AccessPointMac);
    } else if (failure == "no folder") {
        // Saving does not create a missing folder; makePrivateFolder() does that.
        path = CredentialsFilePath(m_home->filePath(QStringLiteral("absent")), AccessPointMac);
    }
    // Taken with hidden files included, so a temporary file with a dot name left behind would be
    // found in the comparison at the end.
    const QStringList filesBefore =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    std::unique_ptr<CredentialsKeyStore> pending;
    CredentialsKeyStore *keys = m_keys.get();
    if (failure == "key pending" || failure == "key unavailable") {
        CredentialsKeyStore::Options options;
        options.dataFolder = m_dataFolder;
        options.choice = KeyStoreChoice::SecretService;
        pending = std::make_unique<CredentialsKeyStore>(options);
        if (failure == "key unavailable") {
            pending->start();
            QVERIFY(settle(*pending));
            QCOMPARE(pending->state(), State::Unavailable);
        }
        keys = pending.get();
    }

    FileSizeLimit limit;
    if (failure == "size limit") {
        // A write past the limit fails with EFBIG instead of ending the
        // process, once the signal it raises is ignored.
        std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit.saved), 0);
        rlimit small = limit.saved;
        // Only the soft limit is lowered, which can be raised again without privileges. 32 bytes
        // are too few: USERNAME=new with its line feed and PASSWORD= take 22, and a password of 12
        // bytes needs at least 16 more in Base64.
        small.rlim_cur = 32;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        limit.active = true;
    }

    const SaveStatus saved =
        SaveCoopCredentials(path, QStringLiteral("new"), QStringLiteral("new-password"), *keys);
    // The limit holds for the whole process, a log file of the test run included, so it goes
    // before any check below can print.
    if (limit.active) {
        setrlimit(RLIMIT_FSIZE, &limit.saved);
        limit.active = false;
    }
    QCOMPARE(saved, status);
    QCOMPARE(readAll(oldPath), old);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             filesBefore);
    // Where the save aimed at another path than the old file, nothing may have appeared there.
    QVERIFY(!QFileInfo::exists(path) || path == oldPath);
}

namespace {

bool isSymbolicLink(const QString &path)
{
    // lstat() looks at the link itself; stat() would follow it and describe the target.
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool isFifo(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}

// What each situation is called in the sentence that refuses it.
QString refusalWords(const QString &situation)
{
    // The wording is matched against the messages. An unlisted situation gives an empty string,
    // which every text contains, so a new refused situation needs its words here or the check
    // proves nothing.
    if (situation == "symbolic link")
        return QStringLiteral("symbolic link");
    if (situation == "FIFO")
        return QStringLiteral("not a regular file");
    if (situation == "other owner")
        return QStringLiteral("another user");
    if (situation == "folder")
        return QStringLiteral("folder");
    return QString();
}

} // namespace

// What another user or a hostile program may have left under a controller's
// credentials file name. Reading never follows a link, never waits on a FIFO
// (a hang here is the fault) and never takes what it refuses for "no
// credentials"; saving never writes through or over it. The user's own files
// are read whatever their permissions, and made owner-only once.
void TestCredentials::credentialsFileSituations_data()
{
    // `used` says whether the file may be read and replaced; `tightened` whether loading has to
    // change its mode to 0600 and say so in a notice.
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("used");
    QTest::addColumn<bool>("tightened");

    QTest::newRow("owner-only") << "owner-only" << true << false;
    QTest::newRow("group-readable") << "group-readable" << true << true;
    QTest::newRow("world-readable") << "world-readable" << true << true;
    QTest::newRow("symbolic link") << "symbolic link" << false << false;
    QTest::newRow("FIFO") << "FIFO" << false << false;
    QTest::newRow("other owner") << "other owner" << false << false;
    QTest::newRow("folder") << "folder" << false << false;
}

void TestCredentials::credentialsFileSituations()
{
    QFETCH(QString, situation);
    QFETCH(bool, used);
    QFETCH(bool, tightened);

    const QByteArray old = "USERNAME=admin\nPASSWORD=hunter2\n";
    const QString path = CredentialsFilePath(m_dataFolder, AccessPointMac);
    // A non-empty answer is the reason why the situation cannot be set up here, and skips the row.
    if (const QString skip = placeFileSituation(situation, path, old); !skip.isEmpty())
        QSKIP(qPrintable(skip));
    // Taken after the situation is in place, so that it counts as part of what must remain.
    const QStringList filesBefore =
        QDir(m_dataFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    const CoopCredentials loaded = LoadCoopCredentials(path, *m_keys);
    if (used) {
        QCOMPARE(loaded.status, LoadStatus::Usable);
        QCOMPARE(loaded.userName, QByteArray("admin"));
        QCOMPARE(loaded.password, QByteArray("hunter2"));
        QCOMPARE(permissionsOf(path), 0600);
        if (tightened) {
            QCOMPARE(loaded.notice, QDir::toNativeSeparators(path) +
                                        " could be read by other users; it is now owner-only.");
        } else {
            QCOMPARE(loaded.notice, QString());
        }
        // Once: the file is owner-only now.
        QCOMPARE(LoadCoopCredentials(path, *m_keys).notice, QString());
    } else {
        QCOMPARE(loaded.status, LoadStatus::FileRefused);
        QVERIFY(!loaded.isUsable());
        QCOMPARE(loaded.userName, QByteArray());
        QCOMPARE(loaded.password, QByteArray());
        QVERIFY2(loaded.fileProblem.contains(path) &&
                     loaded.fileProblem.contains(refusalWords(situation)),
                 qPrintable(loaded.fileProblem));
        const QString text = credentialsProblemText(loaded, QStringLiteral("Coop 7"), *m_keys);
        QVERIFY2(text.startsWith("Nothing is sent to Coop 7: ") && text.contains(path),
                 qPrintable(text));
    }

    QString problem;
    // Saving judges the path by itself and is not told what loading found. `problem` gets the
    // reason when it refuses.
    const SaveStatus saved = SaveCoopCredentials(path, QStringLiteral("new"),
                                                 QStringLiteral("new-password"), *m_keys, &problem);
    if (used) {
        QCOMPARE(saved, SaveStatus::Saved);
        QCOMPARE(permissionsOf(path), 0600);
        QCOMPARE(LoadCoopCredentials(path, *m_keys).password, QByteArray("new-password"));
        return;
    }
    QCOMPARE(saved, SaveStatus::WriteFailed);
    QVERIFY2(problem.contains(path) && problem.contains(refusalWords(situation)),
             qPrintable(problem));
    // What was there is left as it was, and nothing is left beside it.
    QCOMPARE(QDir(m_dataFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             filesBefore);
    // The link must still be a link, and its target unchanged: writing through it and replacing it
    // would both be wrong.
    if (situation == "symbolic link") {
        QVERIFY(isSymbolicLink(path));
        QCOMPARE(regularFileContents(linkTarget(path)), old);
    } else if (situation == "FIFO") {
        QVERIFY(isFifo(path));
    } else if (situation == "other owner") {
        QCOMPARE(regularFileContents(path), old);
        // The file belongs to user 65534, and a replacement made by the test would have the test
        // user's id instead.
        QCOMPARE(QFileInfo(path).ownerId(), 65534u);
    } else {
        QVERIFY(QFileInfo(path).isDir());
    }
}

// The same under the key file's name: the file store refuses it and does not
// make a key of its own in its place, which would leave the passwords sealed
// under the real one unopenable.
void TestCredentials::keyFileSituations_data()
{
    // The same rows serve because both files follow the same rules: refused, or used and made
    // owner-only.
    credentialsFileSituations_data();
}

void TestCredentials::keyFileSituations()
{
    QFETCH(QString, situation);
    QFETCH(bool, used);
    QFETCH(bool, tightened);

    const QString folder = m_home->filePath(QStringLiteral("keys/Roostwick"));
    QCOMPARE(makePrivateFolder(folder), QString());
    const QString keyFile = CredentialsKeyStore::keyFilePath(folder);
    // 32 bytes is the length a key file has; a shorter one would be reported as damaged and hide
    // what is tested here.
    const QByteArray key(32, 'k');
    if (const QString skip = placeFileSituation(situation, keyFile, key); !skip.isEmpty())
        QSKIP(qPrintable(skip));

    const auto store = fileStore(folder);
    if (!used) {
        QCOMPARE(store->state(), State::Unavailable);
        QVERIFY2(store->problem().contains(keyFile) &&
                     store->problem().contains(refusalWords(situation)),
                 qPrintable(store->problem()));
        // Compares both ways: a link has to stay one, and no other situation may turn into one.
        QVERIFY(isSymbolicLink(keyFile) == (situation == "symbolic link"));
        if (situation == "symbolic link")
            QCOMPARE(regularFileContents(linkTarget(keyFile)), key);
        return;
    }
    QCOMPARE(store->state(), State::Ready);
    QCOMPARE(permissionsOf(keyFile), 0600);
    QCOMPARE(regularFileContents(keyFile), key);
    if (tightened)
        QCOMPARE(store->problem(), QDir::toNativeSeparators(keyFile) +
                                       " could be read by other users; it is now owner-only.");
    else
        QCOMPARE(store->problem(), QString());
    // The key that was there opens what it sealed.
    const QString path = CredentialsFilePath(folder, AccessPointMac);
    QCOMPARE(SaveCoopCredentials(path, QStringLiteral("admin"), QStringLiteral("s3cret"), *store),
             SaveStatus::Saved);
    // A new store on the same folder has to read the key from disk, so this also shows that the
    // key was not just kept in memory.
    QCOMPARE(LoadCoopCredentials(path, *fileStore(folder)).password, QByteArray("s3cret"));
}

// The folder itself: made owner-only where it is the user's own; refused,
// and never written into, where a link or another user's folder stands in
// its place.
void TestCredentials::dataFolderSituations_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("refusal"); // empty: usable

    QTest::newRow("not there yet") << "absent"
                                   << "";
    QTest::newRow("open to others (0755)") << "open"
                                           << "";
    QTest::newRow("symbolic link to a folder of the user")
        << "symbolic link"
        << "is a symbolic link; it is not followed";
    QTest::newRow("folder of another user") << "other owner"
                                            << "belongs to another user";
    QTest::newRow("regular file") << "file"
                                  << "is not a folder";
}

void TestCredentials::dataFolderSituations()
{
    QFETCH(QString, situation);
    QFETCH(QString, refusal);

    const QString folder = m_home->filePath(QStringLiteral("situation/Roostwick"));
    const QString elsewhere = m_home->filePath(QStringLiteral("elsewhere"));
    // Only the parent is made; what stands at `folder` itself is the situation.
    QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
    const QByteArray name = QFile::encodeName(folder);
    if (situation == "open") {
        QCOMPARE(::mkdir(name.constData(), 0755), 0);
        // mkdir() takes the umask off the mode, so 0755 could come out narrower; chmod() sets it
        // exactly.
        QCOMPARE(::chmod(name.constData(), 0755), 0);
    } else if (situation == "symbolic link") {
        QCOMPARE(::mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
        QCOMPARE(::symlink(QFile::encodeName(elsewhere).constData(), name.constData()), 0);
    } else if (situation == "other owner") {
        QCOMPARE(::mkdir(name.constData(), 0700), 0);
        if (::chown(name.constData(), 65534, 65534) != 0)
            QSKIP("only root can give a folder to another user");
    } else if (situation == "file") {
        QVERIFY(writeAll(folder, "not a folder"));
    }

    // With nothing there yet this makes the folder. Its answer does not stop the test from going
    // on, because the save is expected to refuse a bad folder on its own.
    const QString problem = makePrivateFolder(folder);
    const QString path = CredentialsFilePath(folder, AccessPointMac);
    QString saveProblem;
    const SaveStatus saved = SaveCoopCredentials(path, QStringLiteral("admin"),
                                                 QStringLiteral("s3cret"), *m_keys, &saveProblem);
    if (refusal.isEmpty()) {
        QCOMPARE(problem, QString());
        QCOMPARE(permissionsOf(folder), 0700);
        QCOMPARE(saved, SaveStatus::Saved);
        return;
    }
    QVERIFY2(problem.contains(QDir::toNativeSeparators(folder)) && problem.contains(refusal),
             qPrintable(problem));
    QCOMPARE(saved, SaveStatus::WriteFailed);
    QVERIFY2(saveProblem.contains(refusal), qPrintable(saveProblem));
    // A save that followed the link would have put the file into `elsewhere`. For the other
    // refusals that folder was never made and the check passes by itself.
    QVERIFY(!QFileInfo::exists(CredentialsFilePath(elsewhere, AccessPointMac)));
    // Reached only where the chown above worked, so by root, who can list a folder of mode 0700
    // that belongs to someone else.
    if (situation == "other owner")
        QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// Without a keyring in the session, the first use puts the key in an
// owner-only key file, records that choice, and every later start of any
// program of the account finds the same key there.
void TestCredentials::keyFileChosenWithoutKeyring()
{
    if (keyringSession() == "private")
        QSKIP("this session has a keyring");
    const QString folder = m_home->filePath(QStringLiteral("first/Roostwick"));
    const QString settingsPath = m_home->filePath(QStringLiteral("config/Roostwick.conf"));
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("config"))));
    // The comment and the shared key are there to be found again: recording the choice must not
    // disturb the rest of the file.
    QVERIFY(writeAll(settingsPath, "; the farm's settings\n[link]\nsharedKey=ABCDEFGHIJKLMNOP\n"));

    // `choice` is left at its default, so the store has to decide for itself and write down what
    // it chose.
    CredentialsKeyStore::Options options;
    options.settingsPath = settingsPath;
    options.dataFolder = folder;
    CredentialsKeyStore first(options);
    // Connected before start(), which may already report a change.
    QSignalSpy changes(&first, &CredentialsKeyStore::stateChanged);
    first.start();
    QVERIFY(settle(first));
    QCOMPARE(first.state(), State::Ready);
    QCOMPARE(first.choice(), KeyStoreChoice::File);
    QCOMPARE(first.problem(), QString());
    QCOMPARE(changes.last().at(0).value<State>(), State::Ready);

    const AppSettings settings = loadSettings(settingsPath);
    QCOMPARE(settings.keyStore, QStringLiteral("file"));
    QCOMPARE(settings.link.sharedKey, QByteArray("ABCDEFGHIJKLMNOP"));
    QVERIFY(readAll(settingsPath).startsWith("; the farm's settings\n"));

    const QString keyFile = CredentialsKeyStore::keyFilePath(folder);
    QCOMPARE(QFileInfo(keyFile).size(), 32);
    QCOMPARE(QFile::permissions(keyFile), ownerOnlyFile());
    QCOMPARE(QFile::permissions(folder), ownerOnlyFolder());

    const QString path = CredentialsFilePath(folder, AccessPointMac);
    QCOMPARE(SaveCoopCredentials(path, QStringLiteral("admin"), QStringLiteral("s3cret"), first),
             SaveStatus::Saved);

    // The setting was compared with file above, so the optional holds a value. With the choice
    // given, `later` goes straight to the key file and is ready when start() returns.
    options.choice = *keyStoreChoiceFromSetting(settings.keyStore);
    CredentialsKeyStore later(options);
    later.start();
    QCOMPARE(later.state(), State::Ready);
    QCOMPARE(LoadCoopCredentials(path, later).password, QByteArray("s3cret"));
    QCOMPARE(QFileInfo(keyFile).size(), 32);

    // A damaged key file is reported, never replaced: replacing it would lose
    // every password sealed under it.
    QVERIFY(writeAll(keyFile, "short"));
    // Five bytes instead of 32. The options still name the file store, so neither a new key nor
    // the keyring may stand in for it.
    CredentialsKeyStore damaged(options);
    damaged.start();
    QCOMPARE(damaged.state(), State::Unavailable);
    QVERIFY(damaged.problem().contains(QStringLiteral("damaged")));
    QCOMPARE(readAll(keyFile), QByteArray("short"));
    QCOMPARE(LoadCoopCredentials(path, damaged).status, LoadStatus::KeyUnavailable);
}

void TestCredentials::recordKeyStoreChoice_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QString>("keyStore");
    QTest::addColumn<QByteArray>("after");

    // The null array means that not even the folder is there; recording makes both.
    QTest::newRow("no settings file") << QByteArray() << true << QStringLiteral("file")
                                      << QByteArray("[credentials]\nkeyStore=file\n");
    // The new line goes after the last setting of its section, ahead of the comment that follows
    // it, and the missing line feed at the end of the file is not added.
    QTest::newRow("comments and other settings kept")
        << QByteArray("; mine\n[credentials]\nfactoryPassword=abc\n# more\n[link]\nsharedKey=x")
        << true << QStringLiteral("file")
        << QByteArray("; mine\n[credentials]\nfactoryPassword=abc\nkeyStore=file\n# more\n[link]\n"
                      "sharedKey=x");
    QTest::newRow("empty value replaced")
        << QByteArray("[credentials]\nkeyStore=\n") << true << QStringLiteral("file")
        << QByteArray("[credentials]\nkeyStore=file\n");
    // The header lacks its closing bracket but still opens the section, so the choice goes right
    // below it and is found there on loading.
    QTest::newRow("unparsable line kept")
        << QByteArray("[credentials\nnot a setting\n") << true << QStringLiteral("file")
        << QByteArray("[credentials\nkeyStore=file\nnot a setting\n");
    QTest::newRow("user's choice never replaced")
        << QByteArray("[credentials]\nkeyStore=secret-service\n") << false
        << QStringLiteral("secret-service")
        << QByteArray("[credentials]\nkeyStore=secret-service\n");
    // Loading gives no choice for an unknown name, yet the text in the file stands; an empty
    // value, as above, is replaced.
    QTest::newRow("invalid value never replaced")
        << QByteArray("[credentials]\nkeyStore=wallet\n") << false << QString()
        << QByteArray("[credentials]\nkeyStore=wallet\n");
}

void TestCredentials::recordKeyStoreChoice()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, recorded);
    QFETCH(QString, keyStore);
    QFETCH(QByteArray, after);

    const QString path = m_home->filePath(QStringLiteral("config/Roostwick/Roostwick.conf"));
    if (!before.isNull()) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(writeAll(path, before));
    }
    // The :: picks the free function; inside the class the slot of the same name hides it.
    QCOMPARE(::recordKeyStoreChoice(path, QStringLiteral("file")), recorded);
    QCOMPARE(loadSettings(path).keyStore, keyStore);
    QCOMPARE(readAll(path), after);
}

// Against a real Secret Service (a private gnome-keyring, see
// scripts/with-keyring): the first use keeps the key in the keyring and
// records that choice; a later start finds the same key there.
void TestCredentials::secretServiceKeepsTheKey()
{
    const QByteArray session = keyringSession();
    if (session.startsWith("absent"))
        QSKIP(session.constData());
    if (session != "private")
        QSKIP("needs a private keyring: CTest runs this case as tst_credentials_keyring "
              "through scripts/with-keyring");

    const QString settingsPath = m_home->filePath(QStringLiteral("Roostwick.conf"));
    const QString folder = m_home->filePath(QStringLiteral("keyring/Roostwick"));
    CredentialsKeyStore::Options options;
    options.settingsPath = settingsPath;
    options.dataFolder = folder;
    // The process number keeps runs side by side from sharing one entry in the keyring.
    options.serviceName =
        QStringLiteral("Roostwick test ") + QString::number(QCoreApplication::applicationPid());

    CredentialsKeyStore first(options);
    first.start();
    QVERIFY(settle(first));
    // QVERIFY2 rather than QCOMPARE, so that a failure prints what the key store says went wrong.
    QVERIFY2(first.state() == State::Ready, qPrintable(first.problem()));
    QCOMPARE(first.choice(), KeyStoreChoice::SecretService);
    QCOMPARE(loadSettings(settingsPath).keyStore, QStringLiteral("secret-service"));
    QVERIFY(!QFileInfo::exists(CredentialsKeyStore::keyFilePath(folder)));

    // No key file is written with a keyring, so the folder is made here before the save needs it.
    QCOMPARE(makePrivateFolder(folder), QString());
    const QString path = CredentialsFilePath(folder, AccessPointMac);
    QCOMPARE(SaveCoopCredentials(path, QStringLiteral("admin"), QStringLiteral("s3cret"), first),
             SaveStatus::Saved);
    QVERIFY(!readAll(path).contains("s3cret"));

    options.choice = KeyStoreChoice::SecretService;
    CredentialsKeyStore later(options);
    later.start();
    QVERIFY(settle(later));
    QCOMPARE(later.state(), State::Ready);
    const CoopCredentials loaded = LoadCoopCredentials(path, later);
    QCOMPARE(loaded.status, LoadStatus::Usable);
    QCOMPARE(loaded.userName, QByteArray("admin"));
    QCOMPARE(loaded.password, QByteArray("s3cret"));

    // A key file of another store does not open what the keyring's key sealed.
    const auto fileKeys = fileStore(folder);
    // The file store has a key, only a different one, so the status is not KeyUnavailable.
    QCOMPARE(LoadCoopCredentials(path, *fileKeys).status, LoadStatus::SealedOtherKey);
}

// A QCoreApplication is enough: its event loop serves settle(), and no display is needed.
QTEST_GUILESS_MAIN(TestCredentials)
#include "tst_credentials.moc"
