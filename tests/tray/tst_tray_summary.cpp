/*
 * Checks how a list of coops becomes the tray's summary: the counts in words, the verdict, the
 * badge on the picture and the lines of the menu. Most cases pass hand-made sightings to
 * summarizeCoops(); one takes them from a CoopRegistry through sightingsOf(), to cover how the
 * seeded access point is recognised. Two flags steer the result: an entry that has not answered
 * yet is left out altogether, while one that has stopped answering is counted apart from the door
 * states.
 */
#include "core/alerts/tray_summary.h"
#include "core/trust/coop_registry.h"
#include "link/coop_info.h"

#include <QTest>

Q_DECLARE_METATYPE(QList<CoopSighting>)

namespace {

// The state is passed on unchecked, so a row can also give a number that is no known door state.
CoopSighting coop(const char *name, std::int8_t state, bool answered = true)
{
    return {QString::fromLatin1(name), QByteArray("127.0.0.") + name, state, answered};
}

// A listed coop that has missed five discovery replies in a row.
CoopSighting silent(const char *name, std::int8_t state)
{
    // `answered` stays true, so the coop still counts in the total; only `answering` takes its
    // door out of the counts.
    CoopSighting sighting = coop(name, state);
    sighting.answering = false;
    return sighting;
}

} // namespace

class TestTraySummary : public QObject
{
    Q_OBJECT
private slots:
    void summary_data();
    void summary();
    void accessPointCountsOnceAnswered();
    void linesFollowTheList();
    void farmSentenceStandsForTheVerdict();
};

// Each row gives the four outputs for one list. The badge is "?" when nothing has answered or when
// silence is the only trouble, "OK" when all doors are closed, and otherwise the number of doors
// not closed.
void TestTraySummary::summary_data()
{
    QTest::addColumn<QList<CoopSighting>>("coops");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("badge");
    QTest::addColumn<bool>("allClosed");

    QTest::newRow("nothing listed") << QList<CoopSighting>{} << "No coops"
                                    << "No coop has answered yet"
                                    << "?" << false;
    QTest::newRow("only the seeded access point")
        << QList<CoopSighting>{coop("AP", DoorUnknown, false)} << "No coops"
        << "No coop has answered yet"
        << "?" << false;
    QTest::newRow("access point answered, closed")
        << QList<CoopSighting>{coop("AP", DoorClosed)} << "1 coop: 1 closed"
        << "Every door is closed"
        << "OK" << true;
    QTest::newRow("seeded access point does not spoil all closed")
        << QList<CoopSighting>{coop("AP", DoorUnknown, false), coop("A", DoorClosed),
                               coop("B", DoorClosed)}
        << "2 coops: 2 closed"
        << "Every door is closed"
        << "OK" << true;
    QTest::newRow("one open") << QList<CoopSighting>{coop("A", DoorClosed), coop("B", DoorClosed),
                                                     coop("C", DoorOpen)}
                              << "3 coops: 2 closed, 1 open"
                              << "1 door is not closed"
                              << "1" << false;
    // D is unknown and E, with state 7, is counted as unknown too, which makes 2. Everything but
    // closed counts as not closed: 1 open, 1 moving and 2 unknown give the 4 in the verdict and on
    // the badge.
    QTest::newRow("every state, and one out of range")
        << QList<CoopSighting>{coop("A", DoorClosed), coop("B", DoorOpen), coop("C", DoorMoving),
                               coop("D", DoorUnknown), coop("E", 7)}
        << "5 coops: 1 closed, 1 open, 1 moving, 2 unknown"
        << "4 doors are not closed"
        << "4" << false;
    QTest::newRow("none closed") << QList<CoopSighting>{coop("A", DoorOpen), coop("B", DoorOpen)}
                                 << "2 coops: 2 open"
                                 << "2 doors are not closed"
                                 << "2" << false;
    // Its last state was closed, but that is no longer news.
    QTest::newRow("closed ones and one not answering")
        << QList<CoopSighting>{coop("A", DoorClosed), silent("B", DoorClosed)}
        << "2 coops: 1 closed, 1 not answering"
        << "1 coop is not answering"
        << "?" << false;
    // C and D count only as not answering, whatever their last state. That leaves A closed and B
    // open, so the badge shows 1 and not 3: an open door goes before silence.
    QTest::newRow("open, closed, not answering")
        << QList<CoopSighting>{coop("A", DoorClosed), coop("B", DoorOpen), silent("C", DoorOpen),
                               silent("D", DoorClosed)}
        << "4 coops: 1 closed, 1 open, 2 not answering"
        << "1 door is not closed; 2 coops are not answering"
        << "1" << false;
}

void TestTraySummary::summary()
{
    QFETCH(QList<CoopSighting>, coops);
    const TraySummary summary = summarizeCoops(coops);
    QTEST(summary.text(), "text");
    QTEST(summary.verdict(), "verdict");
    QTEST(summary.badge(), "badge");
    QTEST(summary.allClosed(), "allClosed");
}

void TestTraySummary::accessPointCountsOnceAnswered()
{
    CoopRegistry registry("127.0.4.1");
    const std::uint8_t mac[6] = {};
    QByteArray name("Coop internal AP");
    registry.add(name, "127.0.4.1", DoorUnknown, mac);
    name = "North";
    // This address begins with the whole text of the access point's, so a comparison by prefix
    // would wrongly exempt North as well.
    registry.add(name, "127.0.4.10", DoorClosed, mac);

    // The second argument says whether the access point has answered. With false its row is still
    // returned, but marked as not answered, and the summary then counts North alone.
    const QList<CoopSighting> before = sightingsOf(registry, false);
    QCOMPARE(before.size(), 2);
    QVERIFY(!before[0].answered);
    // Only the access point's exact address is exempt.
    QVERIFY(before[1].answered);
    QCOMPARE(summarizeCoops(before).text(), QStringLiteral("1 coop: 1 closed"));

    name = "Coop internal AP";
    // The same address updates the access point's row, so it keeps its place at index 0 in the
    // second reading.
    registry.add(name, "127.0.4.1", DoorClosed, mac);
    const QList<CoopSighting> after = sightingsOf(registry, true);
    QVERIFY(after[0].answered);
    QCOMPARE(after[0].name, QStringLiteral("Coop internal AP"));
    QCOMPARE(after[0].address, QByteArray("127.0.4.1"));
    QCOMPARE(summarizeCoops(after).text(), QStringLiteral("2 coops: 2 closed"));
}

void TestTraySummary::linesFollowTheList()
{
    // The unanswered entry stands in the middle on purpose: it must leave no gap, so that lines
    // and addresses still match index by index. B stays before A because the list's order is kept.
    const TraySummary summary = summarizeCoops(
        {coop("B", DoorOpen), coop("AP", DoorUnknown, false), coop("A", DoorMoving)});
    QCOMPARE(summary.lines, (QStringList{QStringLiteral("B: open"), QStringLiteral("A: moving")}));
    // Each line knows its row, for a pick from the tray.
    QCOMPARE(summary.addresses, (QList<QByteArray>{"127.0.0.B", "127.0.0.A"}));
    QCOMPARE(summary.toolTip(),
             QStringLiteral("Roostwick\n2 coops: 1 open, 1 moving\n2 doors are not closed"));
}

void TestTraySummary::farmSentenceStandsForTheVerdict()
{
    TraySummary summary = summarizeCoops({coop("A", DoorClosed), coop("B", DoorClosed)});
    // A farm sentence that is not empty takes the place of the verdict, here "Every door is
    // closed", and reaches the tool tip through it. The counts and the badge still come from the
    // doors.
    summary.farm = QStringLiteral("2 doors need a look");
    QCOMPARE(summary.verdict(), QStringLiteral("2 doors need a look"));
    QCOMPARE(summary.toolTip(),
             QStringLiteral("Roostwick\n2 coops: 2 closed\n2 doors need a look"));
    // The picture still says what the doors say.
    QCOMPARE(summary.badge(), QStringLiteral("OK"));
}

QTEST_GUILESS_MAIN(TestTraySummary)
#include "tst_tray_summary.moc"
