// The one gate before a controller's credentials leave: every situation a
// front end meets, each with the fact it must get and the pin it leaves.
#include "core/trust/coop_registry.h"
#include "core/trust/credential_gate.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/known_controllers.h"
#include "link/fixed_text.h"
#include "tests/support/file_situations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using Fact = CredentialGate::Fact;
using FirstPin = CredentialGate::FirstPin;

namespace {

// The dashed text form names the controller for the known-controllers list and the credentials
// file, while the registry takes the raw bytes that macBytes() makes of it.
const QByteArray Mac = "02-52-57-00-00-01";
const QByteArray AccessPoint = "192.168.4.1";
// A fixed time handed to accept() and pass(), so no result hangs on the clock of the machine
// running the tests.
const QDateTime Noon = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);

QByteArray macBytes(const QByteArray &text)
{
    // QByteArray::replace() changes its object in place, hence the copy of the const argument.
    // "02-52-57-00-00-01" becomes "025257000001" and then the six bytes 02 52 57 00 00 01.
    return QByteArray::fromHex(QByteArray(text).replace('-', ""));
}

} // namespace

// Each test function, and each row of a data-driven one, starts from the fresh folder and started
// key store that init() makes, so a row may spoil permissions or files without touching the next.
class TestCredentialGate : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void situations_data();
    void situations();
    void judgingReadsNoFileAndPinsNothing();
    void onlyASealedPasswordStartsTheKeyStore_data();
    void onlyASealedPasswordStartsTheKeyStore();

private:
    std::unique_ptr<CredentialsKeyStore> fileStore(bool started);
    void store(const QByteArray &mac, const QString &password);

    // Owns the directory on disk: replacing or destroying it removes the folder and everything the
    // test left there.
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_dataFolder;
    std::unique_ptr<CredentialsKeyStore> m_keys;
};

void TestCredentialGate::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    m_dataFolder = m_home->filePath(QStringLiteral("Roostwick"));
    QVERIFY(QDir().mkpath(m_dataFolder));
    // Owner-only access is the starting point of every row, whatever the umask gave the new
    // folder. The two "folder" rows of situations() depart from exactly this.
    QVERIFY(QFile::setPermissions(m_dataFolder,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_keys = fileStore(true);
    QCOMPARE(m_keys->state(), CredentialsKeyStore::State::Ready);
}

// With `started` false the store stays in NotStarted, which lets a test see whether the gate
// started it. Stores made here share the data folder, so a later one can open what an earlier one
// sealed.
std::unique_ptr<CredentialsKeyStore> TestCredentialGate::fileStore(bool started)
{
    CredentialsKeyStore::Options options;
    options.choice = KeyStoreChoice::File;
    options.dataFolder = m_dataFolder;
    auto keys = std::make_unique<CredentialsKeyStore>(options);
    if (started)
        keys->start();
    return keys;
}

// Seals with m_keys, which init() has started. A failing QCOMPARE returns from this helper alone;
// the calling test is marked failed but runs on.
void TestCredentialGate::store(const QByteArray &mac, const QString &password)
{
    QString problem;
    QCOMPARE(SaveCoopCredentials(CredentialsFilePath(m_dataFolder, QString::fromLatin1(mac)),
                                 QStringLiteral("admin"), password, *m_keys, &problem),
             SaveStatus::Saved);
}

// `claimants` answer discovery with the MAC in that order, `asked` is the one
// the front end wants to sign in to, `pinned` where the MAC's credentials went
// before (empty: nowhere), `rounds` the discovery rounds the list has heard.
// `files` is what the data folder holds besides.
void TestCredentialGate::situations_data()
{
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<QList<QByteArray>>("claimants");
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<QByteArray>("pinned");
    QTest::addColumn<int>("rounds");
    QTest::addColumn<bool>("picked");
    QTest::addColumn<QString>("files");
    QTest::addColumn<Fact>("fact");
    // The address a fresh read of the known-controllers file must give for the MAC: empty for no
    // pin, "(unread)" where the file must refuse to load at all.
    QTest::addColumn<QByteArray>("pinnedAfter");

    const QByteArray a = "127.0.0.21";
    const QByteArray b = "127.0.0.23";
    const QList<QByteArray> onlyA{a};
    const QList<QByteArray> aAndB{a, b};
    const QByteArray none;
    // An existing pin is enough by itself: zero rounds heard and nobody picked it, yet the
    // credentials go out.
    QTest::newRow("pinned here") << Mac << onlyA << a << a << 0 << false << "stored"
                                 << Fact::Release << a;
    QTest::newRow("pinned elsewhere") << Mac << QList<QByteArray>{b} << b << a << 9 << false
                                      << "stored" << Fact::PinnedElsewhere << a;
    // A person's pick can stand in for the waiting rounds of a first pin, but it doesn't move a
    // pin that exists.
    QTest::newRow("pinned elsewhere, a person picked it")
        << Mac << QList<QByteArray>{b} << b << a << 9 << true << "stored" << Fact::PinnedElsewhere
        << a;
    // Nine rounds are far past the three a lone claimant needs, so it is the second claimant that
    // holds this back, not the wait.
    QTest::newRow("two claimants, none pinned")
        << Mac << aAndB << a << none << 9 << false << "stored" << Fact::TwoClaimants << none;
    // The pin settles which of the two is asked, but the verdict still differs from a plain
    // Release so that the rival can be reported.
    QTest::newRow("two claimants, this one pinned")
        << Mac << aAndB << b << b << 9 << false << "stored" << Fact::ReleaseBesideClaimant << b;
    QTest::newRow("two claimants, the other pinned")
        << Mac << aAndB << b << a << 9 << false << "stored" << Fact::PinnedElsewhere << a;
    // A device that answers while the real controller is silent for a
    // moment must not get the first pin: the list waits for every claimant.
    QTest::newRow("first claim in the first rounds")
        << Mac << onlyA << a << none << 2 << false << "stored" << Fact::NotYet << none;
    // With the row above this marks the edge of the wait: two rounds give NotYet and no pin, three
    // give Release and write the pin.
    QTest::newRow("first claim after the rounds")
        << Mac << onlyA << a << none << 3 << false << "stored" << Fact::Release << a;
    QTest::newRow("first claim picked by a person")
        << Mac << onlyA << a << none << 0 << true << "stored" << Fact::Release << a;
    // The access point is known by its fixed address, so it is released with no rounds heard and
    // no pick, and leaves no pin behind.
    QTest::newRow("access point at its address")
        << QByteArray(AccessPointMacText) << QList<QByteArray>{AccessPoint} << AccessPoint << none
        << 0 << false << "stored" << Fact::Release << none;
    // Nothing is pinned here, yet the answer is PinnedElsewhere: this MAC counts as bound to the
    // access point's address, and no number of rounds changes that.
    QTest::newRow("access point's MAC from another address")
        << QByteArray(AccessPointMacText) << onlyA << a << none << 9 << false << "stored"
        << Fact::PinnedElsewhere << none;
    QTest::newRow("no credentials stored")
        << Mac << onlyA << a << a << 9 << false << "none" << Fact::NoCredentials << a;
    QTest::newRow("credentials file refused")
        << Mac << onlyA << a << a << 9 << false << "symbolic link" << Fact::FileRefused << a;
    QTest::newRow("data folder of another user")
        << Mac << onlyA << a << a << 9 << false << "folder of another user"
        << Fact::FolderNotPrivate << a;
    QTest::newRow("data folder open to others")
        << Mac << onlyA << a << a << 9 << false << "folder open to others" << Fact::FolderNotPrivate
        << a;
    QTest::newRow("key store out of reach") << Mac << onlyA << a << a << 9 << false
                                            << "key out of reach" << Fact::KeyStoreUnreachable << a;
    QTest::newRow("newer known-controllers file")
        << Mac << onlyA << a << a << 9 << false << "newer known file" << Fact::KnownFileUnusable
        << QByteArray("(unread)");
}

// The order matters: pin and credentials are written while the folder is still private, then the
// row's damage is done, and only then is the gate asked. Each refusal thus comes from the one
// thing the row changed.
void TestCredentialGate::situations()
{
    QFETCH(QByteArray, mac);
    QFETCH(QList<QByteArray>, claimants);
    QFETCH(QByteArray, asked);
    QFETCH(QByteArray, pinned);
    QFETCH(int, rounds);
    QFETCH(bool, picked);
    QFETCH(QString, files);
    QFETCH(Fact, fact);
    QFETCH(QByteArray, pinnedAfter);

    KnownControllers known(m_dataFolder);
    if (!pinned.isEmpty())
        QVERIFY(known.accept(mac, pinned, Noon));
    const QString credentialsPath = CredentialsFilePath(m_dataFolder, QString::fromLatin1(mac));
    CredentialsKeyStore *keys = m_keys.get();
    // Declared out here because `keys` may point into it, and it has to live until the gate has
    // passed its verdict.
    std::unique_ptr<CredentialsKeyStore> other;
    if (files == QLatin1String("symbolic link")) {
        QCOMPARE(placeFileSituation(files, credentialsPath, "USERNAME=admin\nPASSWORD=pw\n"),
                 QString());
    } else if (files != QLatin1String("none")) {
        // Sealed with the good store even in the "key out of reach" row, so the gate there meets a
        // sound credentials file that it cannot open.
        store(mac, QStringLiteral("Fact0ry-Pw"));
    }
    if (files == QLatin1String("key out of reach")) {
        // A store that cannot give its key: what a locked keyring is.
        const QString damaged = m_home->filePath(QStringLiteral("damaged"));
        // The spoilt key file gets a folder of its own; the data folder keeps its permissions, pin
        // and credentials, leaving the key as the only fault.
        QVERIFY(QDir().mkpath(damaged));
        QFile key(CredentialsKeyStore::keyFilePath(damaged));
        QVERIFY(key.open(QIODevice::WriteOnly) && key.write("short") == 5);
        key.close();
        CredentialsKeyStore::Options options;
        options.choice = KeyStoreChoice::File;
        options.dataFolder = damaged;
        other = std::make_unique<CredentialsKeyStore>(options);
        keys = other.get();
    }
    if (files == QLatin1String("folder of another user")) {
        if (::geteuid() != 0)
            QSKIP("only root can give the folder to another user");
        QVERIFY(::chown(QFile::encodeName(m_dataFolder).constData(), 65534, 65534) == 0);
    } else if (files == QLatin1String("folder open to others")) {
        // Adds to the present permissions, so the owner loses nothing and the refusal can't come
        // from a file the test itself is unable to read.
        QVERIFY(QFile::setPermissions(m_dataFolder, QFile::permissions(m_dataFolder) |
                                                        QFile::WriteOther | QFile::ExeOther));
    } else if (files == QLatin1String("newer known file")) {
        // `known` accepted the pin before this overwrites its file, so the expected
        // KnownFileUnusable has to come from the file as it now stands, not from what the object
        // remembers.
        QFile file(known.path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("roostwick-known-controllers 99\n");
        file.close();
    }

    CoopRegistry list(AccessPoint);
    for (const QByteArray &address : claimants) {
        QByteArray name("Coop 1");
        // The claimants share one MAC and name and differ by address alone. The temporary from
        // macBytes() lives until the call ends, so its pointer is good only for the length of
        // add().
        list.add(name, address, DoorClosed,
                 reinterpret_cast<const std::uint8_t *>(macBytes(mac).constData()));
    }
    for (int i = 0; i < rounds; ++i)
        list.age();
    // A reference into the list: `asked` must be one of the claimants, and the list must not
    // change before the verdict is in.
    const SCoopInfo &coop = *list.at(list.indexOf(asked));

    CredentialGate gate(m_dataFolder, AccessPoint, known, keys);
    CredentialGate::Verdict verdict =
        gate.pass(list, coop, picked ? FirstPin::Picked : FirstPin::AfterRounds, Noon);
    // Comparing the names rather than the enum values makes a failure print which fact came.
    QCOMPARE(credentialGateFactName(verdict.fact), credentialGateFactName(fact));
    // Credentials leave only with a fact that lets them.
    const bool released = fact == Fact::Release || fact == Fact::ReleaseBesideClaimant;
    QCOMPARE(verdict.credentials.password, released ? QByteArray("Fact0ry-Pw") : QByteArray());
    // NoCredentials counts as released as well: nothing stands against the controller's identity,
    // there is just no password to hand over, as the comparison above shows with its empty one.
    QCOMPARE(verdict.released(), released || fact == Fact::NoCredentials);
    // What remains after these exclusions is FileRefused, FolderNotPrivate, KeyStoreUnreachable
    // and KnownFileUnusable, where the fact alone doesn't tell the user what to mend.
    if (!released && fact != Fact::NoCredentials && fact != Fact::NotYet &&
        fact != Fact::TwoClaimants && fact != Fact::PinnedElsewhere)
        QVERIFY2(!verdict.problem.isEmpty(), "a refusal that is not about identity says why");
    // Every claimant is named, the pinned one included, in the order they answered.
    if (fact == Fact::TwoClaimants || fact == Fact::ReleaseBesideClaimant)
        QCOMPARE(verdict.doubt.addresses, claimants);

    // A second object reads from disk, so a pin that was merely kept in memory by `known` would
    // not pass.
    KnownControllers reread(m_dataFolder);
    if (pinnedAfter == "(unread)") {
        QVERIFY(!reread.reload());
        return;
    }
    QVERIFY(reread.reload());
    // An unknown MAC falls back to a default entry with an empty address, which matches the rows
    // that expect no pin.
    QCOMPARE(reread.find(mac).value_or(KnownController{}).address, pinnedAfter);
}

void TestCredentialGate::judgingReadsNoFileAndPinsNothing()
{
    // The window's question and the client's wait for claimants look at the
    // identity alone, before any key store was asked.
    KnownControllers known(m_dataFolder);
    CoopRegistry list(AccessPoint);
    QByteArray name("Coop 1");
    list.add(name, "127.0.0.21", DoorClosed,
             reinterpret_cast<const std::uint8_t *>(macBytes(Mac).constData()));
    // Three rounds are just enough for a lone claimant, so judge() can reach Release without a
    // pick.
    for (int i = 0; i < 3; ++i)
        list.age();
    // The null key store serves both halves: judge() must do without one, and pass() must then
    // answer KeyStoreUnreachable, although no credentials file exists and NoCredentials might seem
    // the nearer answer.
    CredentialGate gate(m_dataFolder, AccessPoint, known, nullptr);
    QCOMPARE(gate.judge(list, *list.at(0), FirstPin::AfterRounds).fact, Fact::Release);
    QVERIFY(known.entries().isEmpty());
    // Checked before pass() is called, so a pin found here could only come from judge().
    QVERIFY(!QFile::exists(known.path()));
    // Without a key store, passing releases nothing.
    QCOMPARE(gate.pass(list, *list.at(0), FirstPin::AfterRounds, Noon).fact,
             Fact::KeyStoreUnreachable);
}

// A run that opens no sealed password never asks for the key: a keyring
// asked at all may ask the user for a password of its own.
void TestCredentialGate::onlyASealedPasswordStartsTheKeyStore_data()
{
    // Empty means no file is written, "sealed" is a marker that sends the test through store(),
    // and anything else is the file's literal content.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Fact>("fact");
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("started");

    QTest::newRow("no credentials file")
        << QByteArray() << Fact::NoCredentials << QByteArray() << false;
    QTest::newRow("password in the clear") << QByteArray("USERNAME=admin\nPASSWORD=clear-pw\n")
                                           << Fact::Release << QByteArray("clear-pw") << false;
    QTest::newRow("sealed password")
        << QByteArray("sealed") << Fact::Release << QByteArray("Fact0ry-Pw") << true;
}

void TestCredentialGate::onlyASealedPasswordStartsTheKeyStore()
{
    QFETCH(QByteArray, file);
    QFETCH(Fact, fact);
    QFETCH(QByteArray, password);
    QFETCH(bool, started);

    const QString path = CredentialsFilePath(m_dataFolder, QString::fromLatin1(Mac));
    if (file == "sealed") {
        store(Mac, QStringLiteral("Fact0ry-Pw"));
    } else if (!file.isEmpty()) {
        QFile clear(path);
        QVERIFY(clear.open(QIODevice::WriteOnly));
        QCOMPARE(clear.write(file), file.size());
    }
    // The store of a new run, over the same key file.
    const std::unique_ptr<CredentialsKeyStore> keys = fileStore(false);

    KnownControllers known(m_dataFolder);
    CoopRegistry list(AccessPoint);
    QByteArray name("Coop 1");
    list.add(name, "127.0.0.21", DoorClosed,
             reinterpret_cast<const std::uint8_t *>(macBytes(Mac).constData()));
    CredentialGate gate(m_dataFolder, AccessPoint, known, keys.get());
    // Picked spares the test the waiting rounds: the list was never aged and nothing is pinned,
    // yet identity is settled and the file alone decides the outcome.
    const CredentialGate::Verdict verdict = gate.pass(list, *list.at(0), FirstPin::Picked, Noon);
    QCOMPARE(credentialGateFactName(verdict.fact), credentialGateFactName(fact));
    QCOMPARE(verdict.credentials.password, password);
    // The store was handed over unstarted, so any other state now shows that pass() started it.
    // Only the sealed row may do so.
    QCOMPARE(keys->state() != CredentialsKeyStore::State::NotStarted, started);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCredentialGate)
#include "tst_credential_gate.moc"
