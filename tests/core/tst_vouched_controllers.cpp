// Which controllers count as vouched for: stored credentials, a pin, a place
// in the bridge's list; nothing else, however it is spelt.
#include "core/trust/known_controllers.h"
#include "core/trust/vouched_controllers.h"
#include "tests/support/temporary_home.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

class TestVouchedControllers : public QObject
{
    Q_OBJECT
private slots:
    void vouchedForAndNot_data();
    void vouchedForAndNot();
    void refreshForgetsWhatWent();
};

namespace {

// Leaves an empty file at `path`, emptying one already there; the destructor closes it. Gives
// false when the folder is missing, so callers wrap it in QVERIFY.
bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

} // namespace

void TestVouchedControllers::vouchedForAndNot_data()
{
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<bool>("vouched");
    // Whether it may be signed in to: its credentials are stored.
    QTest::addColumn<bool>("credentials");
    QTest::newRow("credentials stored") << QByteArray("02-52-57-00-00-01") << true << true;
    // The file on disk is named with 0A and the question is put with 0a, so this row passes only
    // if both spellings are brought to one form.
    QTest::newRow("credentials stored, lower case asked")
        << QByteArray("02-52-57-0a-00-01") << true << true;
    QTest::newRow("pinned") << QByteArray("02-52-57-00-00-02") << true << false;
    QTest::newRow("listed for the bridge") << QByteArray("02-52-57-00-00-03") << true << false;
    QTest::newRow("heard only") << QByteArray("02-52-57-00-00-04") << false << false;
    QTest::newRow("a file of another kind") << QByteArray("02-52-57-00-00-05") << false << false;
    // notes.dat does exist and ends like a credentials file, but its name is no MAC, so the ending
    // alone does not vouch.
    QTest::newRow("no MAC") << QByteArray("notes") << false << false;
    QTest::newRow("empty") << QByteArray() << false << false;
}

void TestVouchedControllers::vouchedForAndNot()
{
    QFETCH(QByteArray, mac);
    QFETCH(bool, vouched);
    QFETCH(bool, credentials);
    TemporaryHome home;
    QVERIFY(home.isValid());
    const QString folder = home.path() + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(touch(folder + QStringLiteral("/02-52-57-00-00-01.dat")));
    QVERIFY(touch(folder + QStringLiteral("/02-52-57-0A-00-01.dat")));
    QVERIFY(touch(folder + QStringLiteral("/02-52-57-00-00-05.txt")));
    QVERIFY(touch(folder + QStringLiteral("/notes.dat")));
    KnownControllers known(folder);
    known.reload();
    QVERIFY(known.accept("02-52-57-00-00-02", "127.0.0.2", QDateTime::currentDateTimeUtc()));

    VouchedControllers vouchedFor;
    vouchedFor.refresh(folder, &known, {"02-52-57-00-00-03"});
    QCOMPARE(vouchedFor.contains(mac), vouched);
    // The same four whichever row runs: 00-01 and 0A-00-01 from their .dat files, 00-02 from the
    // pin and 00-03 from the list. The .txt file and notes.dat add nothing.
    QCOMPARE(vouchedFor.size(), 4);
    // withCredentials() hands out its own container, so the MAC is normalised by hand here;
    // contains() above takes it as asked.
    QCOMPARE(vouchedFor.withCredentials().contains(VouchedControllers::normalized(mac)),
             credentials);
}

void TestVouchedControllers::refreshForgetsWhatWent()
{
    TemporaryHome home;
    QVERIFY(home.isValid());
    const QString folder = home.path();
    const QString file = folder + QStringLiteral("/02-52-57-00-00-01.dat");
    QVERIFY(touch(file));
    VouchedControllers vouchedFor;
    // No pins and no list: the folder is the only source left, so the file's removal has to show
    // in the second refresh.
    vouchedFor.refresh(folder, nullptr);
    QVERIFY(vouchedFor.contains("02-52-57-00-00-01"));
    QVERIFY(QFile::remove(file));
    vouchedFor.refresh(folder, nullptr);
    QVERIFY(!vouchedFor.contains("02-52-57-00-00-01"));
    QVERIFY(vouchedFor.withCredentials().isEmpty());
}

QTEST_GUILESS_MAIN(TestVouchedControllers)

#include "tst_vouched_controllers.moc"
