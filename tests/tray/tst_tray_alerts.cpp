/*
 * Checks which notifications arise from changes in the list of controllers and from judgements of
 * their doors, and what goes out on D-Bus for one of them. One table feeds successive lists to a
 * single DoorAlerts object, the other feeds batches of judgement changes to a single WatchNotices
 * object. Both objects remember earlier steps, so the order of steps within a row matters, and the
 * titles they raise are collected in that order and compared as a whole. The remaining cases read
 * a notification's text, the built Notify message, and the answer of a notifier that has no bus.
 */
#include "app/desktop_notifier.h"
#include "core/alerts/door_alerts.h"
#include "core/alerts/watch_notices.h"
#include "link/coop_info.h"

#include <QDBusConnection>
#include <QTest>

namespace {

// The listed controllers after a change, in the order it happens.
struct Step
{
    QList<CoopSighting> coops;
    qint64 atMs = -1;
};

CoopSighting coop(const char *name, std::int8_t state, bool answered = true)
{
    // The address is made from the name, "A" giving "127.0.0.A", so that two steps naming the same
    // controller also agree on its address. It is only text here and nothing connects to it.
    return {QString::fromLatin1(name), QByteArray("127.0.0.") + name, state, answered};
}

// The list as it changed; `atMs` on the alerts' monotonic clock, or now.
Step list(QList<CoopSighting> coops, qint64 atMs = -1)
{
    Step step;
    step.coops = std::move(coops);
    step.atMs = atMs;
    return step;
}

// One start or end of a judgement of controller `name` (its MAC the same
// letter) on day 1 + `day` at hh:mm UTC; the sentence names both.
JudgementChange judged(const char *name, JudgementKind kind, bool started, int day, int hour,
                       int minute = 0)
{
    const QDateTime at(QDate(2024, 3, 1).addDays(day), QTime(hour, minute), QTimeZone::utc());
    JudgementChange change;
    change.mac = QByteArray("02-52-57-00-00-0") + name;
    change.name = QString::fromLatin1(name);
    change.started = started;
    change.judgement.kind = kind;
    change.judgement.holds = started;
    change.judgement.since = at;
    // Only an end carries an end time. A start leaves it unset, and `since` holds the moment of
    // the change in both cases.
    if (!started)
        change.judgement.ended = at;
    change.judgement.sentence =
        QStringLiteral("%1 is %2.").arg(change.name, judgementKindWords(kind));
    return change;
}

using Judging = QList<JudgementChange>;

} // namespace

// QTest::addColumn() and QFETCH carry these types inside a QVariant, which needs them declared as
// metatypes. The typedef Judging also keeps the comma-free name that the nested list is written
// with.
Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(QList<Judging>)
Q_DECLARE_METATYPE(AlertSwitches)

class TestTrayAlerts : public QObject
{
    Q_OBJECT
private slots:
    void decisions_data();
    void decisions();
    void doorChangeText();
    void watchNotices_data();
    void watchNotices();
    void notifyCall();
    void silentWithoutBus();
};

// Each row gives the switches, the lists in the order they arrive and the titles expected from all
// of them together. The first list only sets what later ones are compared with, so it raises
// nothing and a row needs at least two lists to tell anything.
void TestTrayAlerts::decisions_data()
{
    QTest::addColumn<AlertSwitches>("switches");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("titles");

    const AlertSwitches on;
    QTest::newRow("door opens") << on
                                << QList<Step>{list({coop("A", DoorClosed)}),
                                               list({coop("A", DoorOpen)})}
                                << QStringList{"A: door open"};
    // A moving door does not replace the remembered state: closed, moving, open compares open with
    // closed and tells one change. In the next row open is compared with open, so nothing is told.
    QTest::newRow("moving is not reported, the settled state is")
        << on
        << QList<Step>{list({coop("A", DoorClosed)}), list({coop("A", DoorMoving)}),
                       list({coop("A", DoorOpen)})}
        << QStringList{"A: door open"};
    QTest::newRow("moving and back is no change")
        << on
        << QList<Step>{list({coop("A", DoorOpen)}), list({coop("A", DoorMoving)}),
                       list({coop("A", DoorOpen)})}
        << QStringList{};
    // B is first seen open, but there is no earlier state of B to compare it with, so its arrival
    // stays silent.
    QTest::newRow("a new controller is no change")
        << on
        << QList<Step>{list({coop("A", DoorClosed)}),
                       list({coop("A", DoorClosed), coop("B", DoorOpen)})}
        << QStringList{};
    QTest::newRow("door goes unknown")
        << on << QList<Step>{list({coop("A", DoorClosed)}), list({coop("A", DoorUnknown)})}
        << QStringList{"A: door unknown"};
    QTest::newRow("controller gone")
        << on
        << QList<Step>{list({coop("A", DoorClosed), coop("B", DoorOpen)}),
                       list({coop("A", DoorClosed)})}
        << QStringList{"B stopped answering"};
    // The names are deliberately out of alphabetical order, so that sorted titles would fail here.
    // Three at once are still told one by one; the row with four gone shows where they are merged.
    QTest::newRow("several gone, in list order")
        << on
        << QList<Step>{list({coop("C", DoorClosed), coop("A", DoorOpen), coop("B", DoorOpen)}),
                       list({})}
        << QStringList{"C stopped answering", "A stopped answering", "B stopped answering"};
    // Open is told at 1000 ms. The changes at 2000 and 3000 fall within the minute after it and
    // are dropped. The one at 61000 comes exactly 60000 ms after the told one and is told again,
    // so the limit counts from the last notification and its end is inclusive.
    QTest::newRow("a flipping door is told once a minute")
        << on
        << QList<Step>{list({coop("A", DoorClosed)}, 0), list({coop("A", DoorOpen)}, 1000),
                       list({coop("A", DoorClosed)}, 2000), list({coop("A", DoorOpen)}, 3000),
                       list({coop("A", DoorClosed)}, 61000)}
        << QStringList{"A: door open", "A: door closed"};
    // All four changes count together whatever their direction: three doors open and D closes,
    // giving one title with the number 4.
    QTest::newRow("four doors changing together are one notification")
        << on
        << QList<Step>{list({coop("A", DoorClosed), coop("B", DoorClosed), coop("C", DoorClosed),
                             coop("D", DoorOpen)}),
                       list({coop("A", DoorOpen), coop("B", DoorOpen), coop("C", DoorOpen),
                             coop("D", DoorClosed)})}
        << QStringList{"4 doors changed"};
    QTest::newRow("four gone are one notification")
        << on
        << QList<Step>{list({coop("A", DoorClosed), coop("B", DoorOpen), coop("C", DoorOpen),
                             coop("D", DoorOpen)}),
                       list({})}
        << QStringList{"4 controllers left the list"};
    // The seeded entry is listed with `answered` false. Its going from unknown to closed is the
    // first real answer and is not told; only the later change from closed to open is.
    QTest::newRow("seeded access point: first answer is no change")
        << on
        << QList<Step>{list({coop("AP", DoorUnknown, false)}), list({coop("AP", DoorClosed)}),
                       list({coop("AP", DoorOpen)})}
        << QStringList{"AP: door open"};
    // The switches stand in the order door changes, controller gone, open late. With the first one
    // off the opening is silent, while the emptied list is still reported.
    QTest::newRow("door changes switched off")
        << AlertSwitches{false, true, true}
        << QList<Step>{list({coop("A", DoorClosed)}), list({coop("A", DoorOpen)}), list({})}
        << QStringList{"A stopped answering"};
    QTest::newRow("controller gone switched off")
        << AlertSwitches{true, false, true}
        << QList<Step>{list({coop("A", DoorClosed)}), list({coop("A", DoorOpen)}), list({})}
        << QStringList{"A: door open"};
}

// Plays a row's lists through one DoorAlerts object, which has to live for the whole row because
// it holds the states to compare with.
void TestTrayAlerts::decisions()
{
    QFETCH(AlertSwitches, switches);
    QFETCH(QList<Step>, steps);
    DoorAlerts alerts(switches);
    QStringList titles;
    for (const Step &step : std::as_const(steps)) {
        // A negative time picks the overload that reads the clock itself. Rows about the minute's
        // limit give every time explicitly, so they never have to wait.
        const QList<DoorAlert> raised = step.atMs < 0 ? alerts.listChanged(step.coops)
                                                      : alerts.listChanged(step.coops, step.atMs);
        for (const DoorAlert &alert : std::as_const(raised))
            titles << alert.title;
    }
    QTEST(titles, "titles");
}

// Each inner list is one batch handed over in a single call, and the outer list is the sequence of
// calls. Whether changes share a batch matters: four in one batch are merged, while the same
// changes in separate calls would be judged one at a time.
void TestTrayAlerts::watchNotices_data()
{
    QTest::addColumn<AlertSwitches>("switches");
    QTest::addColumn<QList<Judging>>("judgings");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("lastBody");

    const AlertSwitches on;
    const auto late = JudgementKind::OpenLate;
    const auto stuck = JudgementKind::Stuck;
    QTest::newRow("a start is told") << on << QList<Judging>{{judged("A", late, true, 0, 20)}}
                                     << QStringList{"A: open late"} << "A is open late.";
    QTest::newRow("an end says nothing")
        << on << QList<Judging>{{judged("A", stuck, false, 0, 20)}} << QStringList{} << QString();
    // The second start comes an hour later on the same day with no end between them, so it counts
    // as the same judgement and is not told twice.
    QTest::newRow("started again the same day without an end")
        << on << QList<Judging>{{judged("A", late, true, 0, 20)}, {judged("A", late, true, 0, 21)}}
        << QStringList{"A: open late"} << "A is open late.";
    // The end at 10:00 is silent itself but lets the start at 11:00 be told again.
    QTest::newRow("ended and started again")
        << on
        << QList<Judging>{{judged("A", stuck, true, 0, 9)},
                          {judged("A", stuck, false, 0, 10)},
                          {judged("A", stuck, true, 0, 11)}}
        << QStringList{"A: stuck", "A: stuck"} << "A is stuck.";
    // The start of the day before has no end either, yet a new day lets the same judgement be told
    // once more.
    QTest::newRow("the next day") << on
                                  << QList<Judging>{{judged("A", late, true, 0, 20)},
                                                    {judged("A", late, true, 1, 20)}}
                                  << QStringList{"A: open late", "A: open late"}
                                  << "A is open late.";
    // The starts at 9:00, 9:02 and 9:04 are told, the fourth at 9:06 is not, and the one on the
    // next day is: four titles in all. Three a day is thus the limit for one controller and kind.
    QTest::newRow("a judgement that comes and goes is told a few times a day")
        << on
        << QList<Judging>{{judged("A", stuck, true, 0, 9)},    {judged("A", stuck, false, 0, 9, 1)},
                          {judged("A", stuck, true, 0, 9, 2)}, {judged("A", stuck, false, 0, 9, 3)},
                          {judged("A", stuck, true, 0, 9, 4)}, {judged("A", stuck, false, 0, 9, 5)},
                          {judged("A", stuck, true, 0, 9, 6)}, {judged("A", stuck, true, 1, 9)}}
        << QStringList{"A: stuck", "A: stuck", "A: stuck", "A: stuck"} << "A is stuck.";
    // Three notices in one batch are still told separately. They also show that neither B nor the
    // second kind for A is held back by A's first notice.
    QTest::newRow("other controllers and kinds count apart")
        << on
        << QList<Judging>{{judged("A", late, true, 0, 20), judged("B", late, true, 0, 20),
                           judged("A", stuck, true, 0, 20)}}
        << QStringList{"A: open late", "B: open late", "A: stuck"} << "A is stuck.";
    QTest::newRow("many at once are one")
        << on
        << QList<Judging>{{judged("A", late, true, 0, 20), judged("B", late, true, 0, 20),
                           judged("C", stuck, true, 0, 20), judged("D", late, true, 0, 20)}}
        << QStringList{"4 doors need a look"}
        << "Found now: A open late, B open late, C stuck, D open late.";
    // The merged title names the controller when all the changes belong to it, in place of a
    // number of doors that would be wrong for a single door.
    QTest::newRow("many of one controller at once")
        << on
        << QList<Judging>{{judged("A", late, true, 0, 20), judged("A", stuck, true, 0, 20),
                           judged("A", JudgementKind::Restarted, true, 0, 20),
                           judged("A", JudgementKind::Silent, true, 0, 20)}}
        << QStringList{"A needs a look"}
        << "Found now: A open late, A stuck, A restarted, A silent.";
    QTest::newRow("open late switched off, the rest told")
        << AlertSwitches{true, true, false}
        << QList<Judging>{{judged("A", late, true, 0, 20), judged("A", stuck, true, 0, 20)}}
        << QStringList{"A: stuck"} << "A is stuck.";
}

void TestTrayAlerts::watchNotices()
{
    QFETCH(AlertSwitches, switches);
    QFETCH(QList<Judging>, judgings);
    WatchNotices notices(switches);
    QStringList titles;
    QString lastBody;
    // The body left at the end is that of the last notice told. When none is told it stays empty,
    // which is what the row with only an end expects.
    for (const Judging &judging : std::as_const(judgings)) {
        for (const DoorAlert &alert : notices.changed(judging, QTimeZone::utc())) {
            titles << alert.title;
            lastBody = alert.body;
            // Only a single open-late notice has the kind DoorOpenLate. Merged notices have the
            // general kind even when they contain late doors, as their titles end differently.
            QCOMPARE(alert.kind, alert.title.endsWith(QLatin1String("open late"))
                                     ? AlertKind::DoorOpenLate
                                     : AlertKind::WatchJudgement);
        }
    }
    QTEST(titles, "titles");
    QTEST(lastBody, "lastBody");
}

void TestTrayAlerts::doorChangeText()
{
    DoorAlerts listed;
    // This first list is needed to give A a previous state, which the body below repeats as "it
    // was closed".
    listed.listChanged({coop("A", DoorClosed)});
    const QList<DoorAlert> changed = listed.listChanged({coop("A", DoorOpen)});
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0].kind, AlertKind::DoorChanged);
    QCOMPARE(changed[0].body,
             QStringLiteral("The door of A (127.0.0.A) is now open; it was closed."));
}

void TestTrayAlerts::notifyCall()
{
    const DoorAlert alert{AlertKind::DoorOpenLate, QStringLiteral("<b>North</b>: door still open"),
                          QStringLiteral("The door of <b>North</b> & co is still open.")};
    // The message is only built here, not sent, so its contents can be read without a bus or a
    // notification server.
    const QDBusMessage message = DesktopNotifier::notifyMessage(alert);
    QCOMPARE(message.service(), QStringLiteral("org.freedesktop.Notifications"));
    QCOMPARE(message.path(), QStringLiteral("/org/freedesktop/Notifications"));
    QCOMPARE(message.member(), QStringLiteral("Notify"));
    const QList<QVariant> args = message.arguments();
    // Notify takes eight arguments, and the indexes below follow its signature: 0 the application,
    // 3 the summary, 4 the body, 6 the hints. The summary is plain text to the server and so goes
    // out unescaped.
    QCOMPARE(args.size(), 8);
    QCOMPARE(args[0].toString(), QStringLiteral("Roostwick"));
    QCOMPARE(args[3].toString(), alert.title);
    // The body is markup to the server: a name from the network stays text.
    QCOMPARE(args[4].toString(),
             QStringLiteral("The door of &lt;b&gt;North&lt;/b&gt; &amp; co is still open."));
    const QVariantMap hints = args[6].toMap();
    // Urgency 2 is the critical level of the desktop notification specification, expected here for
    // a door that is open late.
    QCOMPARE(hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(2));
    QCOMPARE(hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.roostwick.Roostwick"));
}

void TestTrayAlerts::silentWithoutBus()
{
    // A connection that never connected stands for a desktop without a bus.
    DesktopNotifier notifier(QDBusConnection(QStringLiteral("tray-test-no-bus")), nullptr);
    QVERIFY(!notifier.hasBus());
    // Without a bus notify() returns false and does not fail, so a caller can tell that nothing
    // was shown.
    QVERIFY(!notifier.notify({AlertKind::DoorChanged, QStringLiteral("t"), QStringLiteral("b")}));
}

QTEST_GUILESS_MAIN(TestTrayAlerts)
#include "tst_tray_alerts.moc"
