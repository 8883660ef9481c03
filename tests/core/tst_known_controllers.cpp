// Where each controller's credentials may go: the known-controllers file in
// a temporary data folder, and the doubts the list raises about a MAC.
#include "core/trust/coop_registry.h"
#include "core/trust/identity_doubt.h"
#include "core/trust/known_controllers.h"
#include "link/fixed_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

const QByteArray Mac = "02-52-57-00-00-01";
const QDateTime Noon = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);

SCoopInfo coop(const char *name, const char *address, const QByteArray &mac = Mac)
{
    SCoopInfo info{};
    copyToField(info.szName, name);
    copyToField(info.szAddress, address);
    copyToField(info.szMacAddress, mac);
    return info;
}

QByteArray macBytes(const QByteArray &text)
{
    return QByteArray::fromHex(QByteArray(text).replace('-', ""));
}

void list(CoopRegistry &registry, const char *name, const char *address,
          const QByteArray &mac = Mac)
{
    QByteArray text(name);
    registry.add(text, address, 0, reinterpret_cast<const std::uint8_t *>(macBytes(mac).data()));
}

ino_t inodeOf(const QString &path)
{
    struct stat info
    {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// A file that cannot be opened gives a text of its own and not an empty array. The "empty" row of
// unusableFiles() compares with empty contents, and a deleted file would otherwise pass there.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

// Each test gets an empty folder from init(). Where a test opens several KnownControllers on it,
// they stand for separate programs that share the file.
class TestKnownControllers : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void firstReleasePinsLaterOnesAreHeldToIt();
    void confirmationIsWrittenAtMostOnceAMinute();
    void acceptAndForgetAreSeenByEveryReader();
    void unusableFiles_data();
    void unusableFiles();
    void damagedLinesAreSkipped();
    void doubts_data();
    void doubts();
    void accessPointMacGoesOnlyToTheAccessPoint();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QString path() const { return m_folder->filePath(KnownControllers::FileName); }
};

void TestKnownControllers::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

// Follows one MAC through release(): the first call makes the pin, a call from another address is
// refused and leaves the pin as it was, and the first address is allowed again.
void TestKnownControllers::firstReleasePinsLaterOnesAreHeldToIt()
{
    KnownControllers known(m_folder->path());
    // A missing file reads as an empty list and is no failure, unlike a file that exists but is
    // empty; see unusableFiles_data().
    QVERIFY(known.reload());
    QVERIFY(!known.find(Mac));
    QCOMPARE(known.release(Mac, "192.168.5.21", Noon), KnownControllers::Release::Allowed);
    QCOMPARE(known.release(Mac, "192.168.5.23", Noon.addSecs(5)),
             KnownControllers::Release::PinnedElsewhere);
    // Ten seconds after the pin the release is allowed but not recorded: both times in the file
    // below still say 12:00:00.
    QCOMPARE(known.release(Mac, "192.168.5.21", Noon.addSecs(10)),
             KnownControllers::Release::Allowed);

    // The file as the format says, owner-only.
    QCOMPARE(readAll(path()), QByteArray("roostwick-known-controllers 1\n"
                                         "02-52-57-00-00-01 192.168.5.21 2026-12-14T12:00:00Z "
                                         "2026-12-14T12:00:00Z\n"));
    // Nothing for the group or others.
    QCOMPARE(int(QFile::permissions(path()) & 0x00ff), 0);

    // Another program of the account sees the pin.
    KnownControllers other(m_folder->path());
    QCOMPARE(other.release(Mac, "192.168.5.23", Noon), KnownControllers::Release::PinnedElsewhere);
}

void TestKnownControllers::confirmationIsWrittenAtMostOnceAMinute()
{
    KnownControllers known(m_folder->path());
    known.release(Mac, "10.0.0.2", Noon);
    // Each write puts a new file in the old one's place.
    const ino_t written = inodeOf(path());
    QVERIFY(written != 0);
    known.release(Mac, "10.0.0.2", Noon.addSecs(59));
    QCOMPARE(inodeOf(path()), written);
    QCOMPARE(known.find(Mac)->confirmedAt, Noon);
    known.release(Mac, "10.0.0.2", Noon.addSecs(61));
    QVERIFY(inodeOf(path()) != written);
    QCOMPARE(known.find(Mac)->confirmedAt, Noon.addSecs(61));
    QCOMPARE(known.find(Mac)->pinnedAt, Noon);
}

// Two objects on one file take turns at changing it. A change made from a stale copy would undo
// the other's work, so the test lets `window` write after `client` has moved a pin.
void TestKnownControllers::acceptAndForgetAreSeenByEveryReader()
{
    KnownControllers window(m_folder->path());
    KnownControllers client(m_folder->path());
    window.release(Mac, "10.0.0.2", Noon);
    window.release("02-52-57-00-00-02", "10.0.0.3", Noon);

    // The client changes the file; the window's next change re-reads it
    // first and keeps what the client did.
    QVERIFY(client.accept(Mac, "10.0.0.9", Noon.addSecs(30)));
    QCOMPARE(window.release("02-52-57-00-00-03", "10.0.0.4", Noon),
             KnownControllers::Release::Allowed);
    QCOMPARE(window.find(Mac)->address, QByteArray("10.0.0.9"));
    // accept() on a pinned MAC moves the pin and restarts pinnedAt at its own time, here 12:00:30.
    QCOMPARE(window.find(Mac)->pinnedAt, Noon.addSecs(30));

    QVERIFY(client.forget("02-52-57-00-00-02"));
    QVERIFY(!client.forget("02-52-57-00-00-02"));
    QVERIFY(window.reloadIfChanged());
    // Three MACs were pinned by `window` and one was forgotten by `client`; reading the file again
    // leaves two.
    QCOMPARE(window.entries().size(), 2);
    QVERIFY(!window.find("02-52-57-00-00-02"));
}

void TestKnownControllers::unusableFiles_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("problem");

    // Version 1 is the one accepted: 2 is told apart as newer, while 0 falls under the same
    // message as a foreign file.
    QTest::newRow("newer version")
        << QByteArray("roostwick-known-controllers 2\n") << "written by a newer version";
    QTest::newRow("not ours") << QByteArray("[credentials]\nkey=value\n")
                              << "is not a list of known controllers";
    QTest::newRow("empty") << QByteArray() << "is not a list of known controllers";
    QTest::newRow("version 0") << QByteArray("roostwick-known-controllers 0\n")
                               << "is not a list of known controllers";
}

void TestKnownControllers::unusableFiles()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, problem);

    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();

    // Nothing is released while a pin cannot be checked, and the file is
    // left as it is.
    KnownControllers known(m_folder->path());
    QVERIFY(!known.reload());
    QVERIFY2(known.problem().contains(problem), qPrintable(known.problem()));
    // Unavailable is neither Allowed nor PinnedElsewhere: the caller learns that the pin is
    // unknown. accept() has to refuse as well, or it would replace a newer program's list with its
    // own.
    QCOMPARE(known.release(Mac, "10.0.0.2", Noon), KnownControllers::Release::Unavailable);
    QVERIFY(!known.accept(Mac, "10.0.0.2", Noon));
    QCOMPARE(readAll(path()), contents);
}

void TestKnownControllers::damagedLinesAreSkipped()
{
    QFile file(path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Eight lines follow the header and two hold. Lost are the second line of a MAC already read,
    // a MAC that does not parse, an address of three parts, a time that is a word, a line with one
    // time instead of two, and the blank line. A bad line does not end the reading: the last line
    // comes after them and is kept.
    file.write("roostwick-known-controllers 1\n"
               "02-52-57-00-00-01 10.0.0.2 2026-12-14T12:00:00Z 2026-12-14T12:05:00Z\n"
               "02-52-57-00-00-01 10.0.0.66 2026-12-14T12:00:00Z 2026-12-14T12:05:00Z\n"
               "not-a-mac 10.0.0.3 2026-12-14T12:00:00Z 2026-12-14T12:00:00Z\n"
               "02-52-57-00-00-04 10.0.0 2026-12-14T12:00:00Z 2026-12-14T12:00:00Z\n"
               "02-52-57-00-00-05 10.0.0.5 yesterday 2026-12-14T12:00:00Z\n"
               "02-52-57-00-00-06 10.0.0.6 2026-12-14T12:00:00Z\n"
               "\n"
               "02-52-57-00-00-07 10.0.0.7 2026-12-14T12:00:00Z 2026-12-14T12:00:00Z\n");
    file.close();
    KnownControllers known(m_folder->path());
    QVERIFY(known.reload());
    QCOMPARE(known.entries().size(), 2);
    // The first line of a MAC holds.
    QCOMPARE(known.find(Mac)->address, QByteArray("10.0.0.2"));
    QCOMPARE(known.find(Mac)->confirmedAt, Noon.addSecs(300));
    QCOMPARE(known.find("02-52-57-00-00-07")->address, QByteArray("10.0.0.7"));
}

void TestKnownControllers::doubts_data()
{
    QTest::addColumn<QByteArrayList>("listed"); // addresses answering with Mac
    QTest::addColumn<QByteArray>("pinned");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");

    const auto kind = [](IdentityDoubt::Kind k) { return int(k); };
    QTest::newRow("one, not pinned") << QByteArrayList{"192.168.5.21"} << QByteArray()
                                     << kind(IdentityDoubt::Kind::None) << QString();
    QTest::newRow("one, pinned there")
        << QByteArrayList{"192.168.5.21"} << QByteArray("192.168.5.21")
        << kind(IdentityDoubt::Kind::None) << QString();
    QTest::newRow("one, pinned elsewhere")
        << QByteArrayList{"192.168.5.23"} << QByteArray("192.168.5.21")
        << kind(IdentityDoubt::Kind::Moved)
        << "Coop 1 (02-52-57-00-00-01) answers from 192.168.5.23, but its credentials went to "
           "192.168.5.21.";
    QTest::newRow("two, not pinned")
        << QByteArrayList{"192.168.5.21", "192.168.5.23"} << QByteArray()
        << kind(IdentityDoubt::Kind::TwoClaim)
        << "Two devices claim to be Coop 1 (02-52-57-00-00-01): 192.168.5.21 and 192.168.5.23.";
    // The pin does not change the sentence: with two claimants the kind is TwoClaim whether or not
    // one of them holds the pin.
    QTest::newRow("two, one pinned")
        << QByteArrayList{"192.168.5.21", "192.168.5.23"} << QByteArray("192.168.5.21")
        << kind(IdentityDoubt::Kind::TwoClaim)
        << "Two devices claim to be Coop 1 (02-52-57-00-00-01): 192.168.5.21 and 192.168.5.23.";
    // Four addresses are spelled out and the rest counted: six claimants give 6 - 4 = 2 more.
    QTest::newRow("a flood of claims is counted")
        << QByteArrayList{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"}
        << QByteArray() << kind(IdentityDoubt::Kind::TwoClaim)
        << "6 devices claim to be Coop 1 (02-52-57-00-00-01): 10.0.0.1, 10.0.0.2, 10.0.0.3, "
           "10.0.0.4 and 2 more.";
}

void TestKnownControllers::doubts()
{
    QFETCH(QByteArrayList, listed);
    QFETCH(QByteArray, pinned);
    QFETCH(int, kind);
    QFETCH(QString, text);

    KnownControllers known(m_folder->path());
    if (!pinned.isEmpty())
        known.release(Mac, pinned, Noon);
    CoopRegistry registry;
    // Another MAC takes index 0, so the claims below start at index 1, which is the entry looked
    // at. It also shows that a device with its own MAC raises no doubt.
    list(registry, "Orchard", "192.168.5.40", "02-52-57-00-00-09");
    for (const QByteArray &address : listed)
        list(registry, "Coop 1", address.constData());

    const IdentityDoubt doubt = identityDoubt(registry, known, *registry.at(1), {});
    QCOMPARE(int(doubt.kind), kind);
    QCOMPARE(identityDoubtText(doubt), text);
    const QList<IdentityDoubt> all = identityDoubts(registry, known, {});
    // Doubts are gathered by MAC, so six claimants still make one entry.
    QCOMPARE(all.size(), kind == int(IdentityDoubt::Kind::None) ? 0 : 1);
    if (!all.isEmpty())
        QCOMPARE(identityDoubtText(all.front()), text);
}

void TestKnownControllers::accessPointMacGoesOnlyToTheAccessPoint()
{
    KnownControllers known(m_folder->path());
    const QByteArray zero = "00-00-00-00-00-00";
    const SCoopInfo accessPoint = coop("Coop internal AP", "192.168.4.1", zero);
    const SCoopInfo claimant = coop("Coop internal AP", "192.168.5.66", zero);
    // releaseCredentials() holds this MAC to the address passed in and not to a pin: the claimant
    // is refused although no known-controllers file exists.
    QCOMPARE(releaseCredentials(known, accessPoint, "192.168.4.1", Noon),
             KnownControllers::Release::Allowed);
    QCOMPARE(releaseCredentials(known, claimant, "192.168.4.1", Noon),
             KnownControllers::Release::PinnedElsewhere);
    // Never written: every farm's access point has that MAC.
    QVERIFY(!QFile::exists(path()));

    // seedAccessPoint() lists the access point without an answer from it, so a single other device
    // with that MAC already makes two claimants. pinnedAddress is the fixed address although no
    // pin was written.
    CoopRegistry registry("192.168.4.1");
    registry.seedAccessPoint();
    list(registry, "Coop internal AP", "192.168.5.66", zero);
    const IdentityDoubt doubt = identityDoubt(registry, known, *registry.at(1), "192.168.4.1");
    QCOMPARE(doubt.kind, IdentityDoubt::Kind::TwoClaim);
    QCOMPARE(doubt.pinnedAddress, QByteArray("192.168.4.1"));
}

QTEST_GUILESS_MAIN(TestKnownControllers)
#include "tst_known_controllers.moc"
