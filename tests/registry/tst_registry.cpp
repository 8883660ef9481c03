/*
 * Drives CoopRegistry directly, with no network, thread or clock: a controller's reply is a call
 * to add() and the passing of time is a call to age(). The lifetime rules are written as short
 * step scripts that scenario() replays on a fresh registry and compares, through describe(), with
 * the expected entries in order. The remaining tests look at one entry at a time: the text of its
 * row, its initial fields and the cutting of long text. They build their own registry too, so no
 * state passes from one test to the next.
 */
#include "core/trust/coop_registry.h"
#include "link/fixed_text.h"

#include <QTest>

#include <cstring>

namespace {

// Shared by all entries in these tests, so the scenarios also show that entries are told apart by
// address and not by this value. Two bytes below 0x10 check that the text form keeps its leading
// zero.
const std::uint8_t Mac[6] = {0x24, 0x6f, 0x28, 0x0a, 0xb1, 0x02};

// "address door count name" for every entry, in registry order.
QStringList describe(const CoopRegistry &registry)
{
    // The name goes last because it may contain spaces, and the count is included so that a wrong
    // reset or a missed aging step shows up in the comparison.
    QStringList out;
    for (qsizetype i = 0; i < registry.count(); ++i) {
        const SCoopInfo &coop = *registry.at(i);
        out << QStringLiteral("%1 %2 %3 %4")
                   .arg(fieldText(coop.szAddress))
                   .arg(coop.cDoorState)
                   .arg(coop.nTimeoutCount)
                   .arg(fieldText(coop.szName));
    }
    return out;
}

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT
private slots:
    void scenario_data();
    void scenario();
    void rowText_data();
    void rowText();
    void newEntryFields();
    void longTextIsCutAtCharacterBoundary_data();
    void longTextIsCutAtCharacterBoundary();
};

// Each step is "add ADDRESS DOOR [NAME]" (a reply from a controller) or
// "age N" (N aging steps). The expected state lists every entry as
// "address door count name".
void TestRegistry::scenario_data()
{
    // A further step, "capacity N", limits how many entries the registry accepts. Names may
    // contain spaces, and leaving the name out passes an empty one.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("new entry appended with count 15")
        << QStringList{"add 10.0.0.2 1 Alpha", "add 10.0.0.3 0 Beta"}
        << QStringList{"10.0.0.2 1 15 Alpha", "10.0.0.3 0 15 Beta"};
    QTest::newRow("empty name becomes NewCoop")
        << QStringList{"add 10.0.0.2 3"} << QStringList{"10.0.0.2 3 15 NewCoop"};
    QTest::newRow("known address: same door resets count only")
        << QStringList{"add 10.0.0.2 1 Alpha", "age 5", "add 10.0.0.2 1 Alpha"}
        << QStringList{"10.0.0.2 1 15 Alpha"};
    QTest::newRow("known address: new door state stored")
        << QStringList{"add 10.0.0.2 1 Alpha", "age 3", "add 10.0.0.2 0 Alpha"}
        << QStringList{"10.0.0.2 0 15 Alpha"};
    QTest::newRow("known address keeps its first name")
        << QStringList{"add 10.0.0.2 1 Alpha", "add 10.0.0.2 1 Renamed"}
        << QStringList{"10.0.0.2 1 15 Alpha"};
    // The first address is a prefix of the second, so a comparison that stops at the shorter
    // length would merge the two.
    QTest::newRow("address compared whole") << QStringList{"add 10.0.0.2 1 A", "add 10.0.0.20 1 B"}
                                            << QStringList{"10.0.0.2 1 15 A", "10.0.0.20 1 15 B"};
    // 15 - 14 leaves 1. The next row takes one step more, reaches 0 and loses the entry.
    QTest::newRow("silent controller still there after 14 steps")
        << QStringList{"add 10.0.0.2 1 Alpha", "age 14"} << QStringList{"10.0.0.2 1 1 Alpha"};
    QTest::newRow("silent controller removed by the 15th step")
        << QStringList{"add 10.0.0.2 1 Alpha", "age 15"} << QStringList{};
    QTest::newRow("answering controller never below 14")
        << QStringList{"add 10.0.0.2 1 A", "age 1", "add 10.0.0.2 1 A", "age 1",
                       "add 10.0.0.2 1 A", "age 1"}
        << QStringList{"10.0.0.2 1 14 A"};
    // A is down to 10 when B and C join at 15. Ten more steps bring A to 0 and the others to 5,
    // and both move up one place in their old order.
    QTest::newRow("removal closes the gap")
        << QStringList{"add 10.0.0.2 1 A", "age 5", "add 10.0.0.3 1 B", "add 10.0.0.4 1 C",
                       "age 10"}
        << QStringList{"10.0.0.3 1 5 B", "10.0.0.4 1 5 C"};
    // A and B stand at 12 when C joins, so the last 12 steps end both in the same pass and leave C
    // at 3. A loop that moved on after removing A would skip B, which has just taken its place.
    QTest::newRow("adjacent entries reaching zero together both go")
        << QStringList{"add 10.0.0.2 1 A", "add 10.0.0.3 1 B", "age 3", "add 10.0.0.4 1 C",
                       "age 12"}
        << QStringList{"10.0.0.4 1 3 C"};
    // Before the last 14 steps A and C stand at 14 and B, refreshed last, at 15. Both ends
    // therefore reach 0 in the same pass while B stays with 1.
    QTest::newRow("first and last removed, middle stays") << QStringList{"add 10.0.0.2 1 A",
                                                                         "age 2",
                                                                         "add 10.0.0.3 1 B",
                                                                         "add 10.0.0.4 1 C",
                                                                         "age 1",
                                                                         "add 10.0.0.2 1 A",
                                                                         "add 10.0.0.4 1 C",
                                                                         "age 1",
                                                                         "add 10.0.0.3 1 B",
                                                                         "age 14"}
                                                          << QStringList{"10.0.0.3 1 1 B"};
    // Removing A shifts C from place 2 to place 1. The reply must be stored at the new place; a
    // position remembered from before would miss C's entry.
    QTest::newRow("a known controller behind a removed one updates its own entry")
        << QStringList{"add 10.0.0.2 1 A", "age 5",  "add 10.0.0.3 1 B",
                       "add 10.0.0.4 1 C", "age 10", "add 10.0.0.4 0 C"}
        << QStringList{"10.0.0.3 1 5 B", "10.0.0.4 0 15 C"};
    QTest::newRow("a removed controller comes back as a new entry at the end")
        << QStringList{"add 10.0.0.2 1 A", "age 5", "add 10.0.0.3 1 B", "age 10",
                       "add 10.0.0.2 2 A"}
        << QStringList{"10.0.0.3 1 5 B", "10.0.0.2 2 15 A"};
    // scenario() gives this address to the registry's constructor, which exempts it from aging:
    // after 100 steps the count is still 15.
    QTest::newRow("access point never aged")
        << QStringList{"add 192.168.4.1 3 Coop internal AP", "age 100"}
        << QStringList{"192.168.4.1 3 15 Coop internal AP"};
    QTest::newRow("access point keeps its name and door when the device answers")
        << QStringList{"add 192.168.4.1 3 Coop internal AP", "add 192.168.4.1 3 Barn", "age 40"}
        << QStringList{"192.168.4.1 3 15 Coop internal AP"};
    // The limit applies to new addresses. C is turned away, while B's door change is stored
    // although the registry is full.
    QTest::newRow("a full registry refuses new controllers, known ones still update")
        << QStringList{"capacity 2", "add 10.0.0.2 1 A", "add 10.0.0.3 1 B", "add 10.0.0.4 1 C",
                       "add 10.0.0.3 0 B"}
        << QStringList{"10.0.0.2 1 15 A", "10.0.0.3 0 15 B"};
    // A falls from 10 to 0 during the last ten steps, which frees one of the two places for C. B
    // is at 5 by then.
    QTest::newRow("room again once one has left")
        << QStringList{"capacity 2",       "add 10.0.0.2 1 A", "age 5",
                       "add 10.0.0.3 1 B", "age 10",           "add 10.0.0.4 1 C"}
        << QStringList{"10.0.0.3 1 5 B", "10.0.0.4 1 15 C"};
    // Both longer addresses start with the text of the access point's, yet they drop from 15 to 0
    // like any other controller.
    QTest::newRow("address that only begins like the access point ages")
        << QStringList{"add 192.168.4.1 3 AP", "add 192.168.4.10 1 Ten",
                       "add 192.168.4.100 1 Hundred", "age 15"}
        << QStringList{"192.168.4.1 3 15 AP"};
}

void TestRegistry::scenario()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    CoopRegistry registry("192.168.4.1");
    for (const QString &step : steps) {
        const QStringList words = step.split(QLatin1Char(' '));
        if (words[0] == QLatin1String("capacity")) {
            registry.setCapacity(words[1].toInt());
        } else if (words[0] == QLatin1String("age")) {
            for (int i = 0; i < words[1].toInt(); ++i)
                registry.age();
        } else {
            // Joins the words after the door state again, so "Coop internal AP" arrives whole;
            // with no such words the result is empty. The variable is not const because add() may
            // replace the caller's text.
            QByteArray name = words.mid(3).join(QLatin1Char(' ')).toUtf8();
            registry.add(name, words[1].toLatin1(), std::int8_t(words[2].toInt()), Mac);
        }
    }
    QCOMPARE(describe(registry), expected);
    // Looks each entry up by its address, which shows that lookup and position still agree after
    // removals.
    for (qsizetype i = 0; i < registry.count(); ++i)
        QCOMPARE(registry.indexOf(fieldView(registry.at(i)->szAddress)), i);
    QCOMPARE(registry.indexOf("10.0.0.99"), -1);
}

void TestRegistry::rowText_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("door");
    QTest::addColumn<QByteArray>("row");

    // Rows pad the name to 30 bytes, so a 7-byte name such as "NewCoop" is followed by 30 - 7 = 23
    // spaces. The suffix brings one more space of its own.
    const QByteArray spaces23(23, ' ');
    QTest::newRow("closed") << QByteArray("Alpha") << 0
                            << QByteArray("Alpha" + QByteArray(25, ' ') + " (CLOSED)");
    QTest::newRow("open") << QByteArray("Alpha") << 1
                          << QByteArray("Alpha" + QByteArray(25, ' ') + " (OPEN)");
    QTest::newRow("moving") << QByteArray("Alpha") << 2
                            << QByteArray("Alpha" + QByteArray(25, ' ') + " (MOVING)");
    QTest::newRow("unknown") << QByteArray("Alpha") << 3
                             << QByteArray("Alpha" + QByteArray(25, ' ') + " (UNKNOWN)");
    QTest::newRow("empty name") << QByteArray() << 0
                                << QByteArray("NewCoop" + spaces23 + " (CLOSED)");
    // States outside 0 to 3 give the padded name alone. Together with the row for -1 this covers
    // both ends of the range, which matters if the state is used to pick a text.
    QTest::newRow("door 7: no suffix")
        << QByteArray("Alpha") << 7 << QByteArray("Alpha" + QByteArray(25, ' '));
    QTest::newRow("door -1: no suffix")
        << QByteArray("Alpha") << -1 << QByteArray("Alpha" + QByteArray(25, ' '));
    QTest::newRow("29 characters padded to 30")
        << QByteArray(29, 'n') << 1 << QByteArray(QByteArray(29, 'n') + " " + " (OPEN)");
    // At 30 bytes there is nothing left to pad, and the suffix's own space is what separates the
    // two. Longer names, as in the next row, are not shortened.
    QTest::newRow("30 characters unchanged")
        << QByteArray(30, 'n') << 1 << QByteArray(QByteArray(30, 'n') + " (OPEN)");
    QTest::newRow("45 characters unchanged")
        << QByteArray(45, 'n') << 0 << QByteArray(QByteArray(45, 'n') + " (CLOSED)");
    // Padding counts bytes: "Hühner" is 7 bytes, so 23 spaces follow.
    QTest::newRow("bytes, not characters")
        << QByteArray("H\xc3\xbchner") << 0 << QByteArray("H\xc3\xbchner" + spaces23 + " (CLOSED)");
}

void TestRegistry::rowText()
{
    QFETCH(QByteArray, name);
    QFETCH(int, door);
    QFETCH(QByteArray, row);

    CoopRegistry registry;
    // The row is made from a stored entry, not from the raw name, so an empty name has already
    // become "NewCoop" when the padding is counted.
    registry.add(name, "10.0.0.2", std::int8_t(door), Mac);
    QCOMPARE(CoopRegistry::rowText(*registry.at(0)), row);
}

void TestRegistry::newEntryFields()
{
    CoopRegistry registry;
    QByteArray name;
    QCOMPARE(registry.add(name, "10.0.0.2", 1, Mac), CoopRegistry::AddResult::Added);
    QCOMPARE(name, QByteArray("NewCoop")); // the caller's text is replaced too

    const SCoopInfo &coop = *registry.at(0);
    // Upper-case hexadecimal pairs joined by dashes.
    QCOMPARE(QByteArray(coop.szMacAddress), QByteArray("24-6F-28-0A-B1-02"));
    // A new entry carries no credentials and no token; add() receives neither.
    QCOMPARE(coop.szUsername[0], '\0');
    QCOMPARE(coop.szPassword[0], '\0');
    QCOMPARE(coop.szAuthenticateValue[0], '\0');

    // The door state is unchanged, so this counts as a refresh. The following call goes from 1 to
    // 2 and is told apart as a door change.
    QCOMPARE(registry.add(name, "10.0.0.2", 1, Mac), CoopRegistry::AddResult::Refreshed);
    QCOMPARE(registry.add(name, "10.0.0.2", 2, Mac), CoopRegistry::AddResult::DoorChanged);
}

void TestRegistry::longTextIsCutAtCharacterBoundary_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("stored");

    // A text field holds 79 bytes and its terminator, so these two lengths sit just below and
    // exactly at the limit.
    const QByteArray a78(78, 'a');
    const QByteArray a79(79, 'a');
    QTest::newRow("fits exactly") << a79 << a79;
    QTest::newRow("ASCII cut to 79 bytes") << QByteArray(a79 + "bcd") << a79;
    // "é" is two bytes: only one byte is left for it, so it goes whole.
    QTest::newRow("two-byte character at the cut") << QByteArray(a78 + "\xc3\xa9") << a78;
    // The character covers bytes 78 to 80. Two of its three bytes would fit, but a partial
    // character is not valid UTF-8, so the text ends at 77.
    QTest::newRow("three-byte character at the cut")
        << QByteArray(QByteArray(77, 'a') + "\xe2\x82\xac" + "x") << QByteArray(77, 'a');
    QTest::newRow("four-byte character at the cut")
        << QByteArray(QByteArray(76, 'a') + "\xf0\x9f\x90\x94") << QByteArray(76, 'a');
    // 77 + 2 = 79, so the character is complete and must stay. This catches a cut that drops the
    // last multi-byte character whether or not it was split.
    QTest::newRow("character ending at byte 79 kept")
        << QByteArray(QByteArray(77, 'a') + "\xc3\xa9" + "zz")
        << QByteArray(QByteArray(77, 'a') + "\xc3\xa9");
}

void TestRegistry::longTextIsCutAtCharacterBoundary()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, stored);

    CoopRegistry registry;
    QByteArray name = text;
    // The same text serves as name and address, so one call checks the cut in both fields.
    registry.add(name, text, 0, Mac);
    const SCoopInfo &coop = *registry.at(0);
    QCOMPARE(fieldView(coop.szName).toByteArray(), stored);
    QCOMPARE(fieldView(coop.szAddress).toByteArray(), stored);
    // The same long address finds the entry again.
    QCOMPARE(registry.add(name, text, 0, Mac), CoopRegistry::AddResult::Refreshed);
    // The lookup has to cut the address as the stored one was cut. Comparing all 82 bytes of the
    // ASCII row with the 79 stored would find no match and add a second entry.
    QCOMPARE(registry.count(), 1);
}

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
