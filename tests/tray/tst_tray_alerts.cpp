#include "app/desktop_notifier.h"
#include "core/alerts/door_alerts.h"
#include "link/coop_info.h"

#include <QDBusConnection>
#include <QTest>

namespace {

// One thing the window observes, in the order it happens.
struct Step
{
    enum Kind
    {
        List,      // the listed controllers after a change
        Pick,      // the user picks `name`
        Closing,   // an event record brings the closing time hour:minute
        FocusDoor, // polling reports the focus controller's door `state` at `at`
        Margin,    // the settings bring a late margin of `minute` minutes
    } kind = List;
    QList<CoopSighting> coops;
    QString name;
    int hour = 0;
    int minute = 0;
    std::int8_t state = DoorUnknown;
    QDateTime at;
    qint64 atMs = -1;
};

CoopSighting coop(const char *name, std::int8_t state, bool answered = true)
{
    return {QString::fromLatin1(name), QByteArray("127.0.0.") + name, state, answered};
}

// The list as it changed; `atMs` on the alerts' monotonic clock, or now.
Step list(QList<CoopSighting> coops, qint64 atMs = -1)
{
    Step step;
    step.kind = Step::List;
    step.coops = std::move(coops);
    step.atMs = atMs;
    return step;
}

Step pick(const char *name)
{
    Step step;
    step.kind = Step::Pick;
    step.name = QString::fromLatin1(name);
    return step;
}

Step closing(int hour, int minute)
{
    Step step;
    step.kind = Step::Closing;
    step.hour = hour;
    step.minute = minute;
    return step;
}

Step margin(int minutes)
{
    Step step;
    step.kind = Step::Margin;
    step.minute = minutes;
    return step;
}

// Door reported on day 1 + `day` at hh:mm, local time.
Step door(std::int8_t state, int day, int hour, int minute)
{
    Step step;
    step.kind = Step::FocusDoor;
    step.state = state;
    step.at = QDateTime(QDate(2024, 3, 1).addDays(day), QTime(hour, minute));
    return step;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(AlertSwitches)

class TestTrayAlerts : public QObject
{
    Q_OBJECT
private slots:
    void decisions_data();
    void decisions();
    void lateAlertText_data();
    void lateAlertText();
    void doorChangeText();
    void notifyCall();
    void silentWithoutBus();
};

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
    QTest::newRow("several gone, in list order")
        << on
        << QList<Step>{list({coop("C", DoorClosed), coop("A", DoorOpen), coop("B", DoorOpen)}),
                       list({})}
        << QStringList{"C stopped answering", "A stopped answering", "B stopped answering"};
    QTest::newRow("a flipping door is told once a minute")
        << on
        << QList<Step>{list({coop("A", DoorClosed)}, 0), list({coop("A", DoorOpen)}, 1000),
                       list({coop("A", DoorClosed)}, 2000), list({coop("A", DoorOpen)}, 3000),
                       list({coop("A", DoorClosed)}, 61000)}
        << QStringList{"A: door open", "A: door closed"};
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
    QTest::newRow("seeded access point: first answer is no change")
        << on
        << QList<Step>{list({coop("AP", DoorUnknown, false)}), list({coop("AP", DoorClosed)}),
                       list({coop("AP", DoorOpen)})}
        << QStringList{"AP: door open"};
    QTest::newRow("door changes switched off")
        << AlertSwitches{false, true, true}
        << QList<Step>{list({coop("A", DoorClosed)}), list({coop("A", DoorOpen)}), list({})}
        << QStringList{"A stopped answering"};
    QTest::newRow("controller gone switched off")
        << AlertSwitches{true, false, true}
        << QList<Step>{list({coop("A", DoorClosed)}), list({coop("A", DoorOpen)}), list({})}
        << QStringList{"A: door open"};

    QTest::newRow("late: no closing time since the pick")
        << on << QList<Step>{pick("A"), door(DoorOpen, 0, 23, 0)} << QStringList{};
    QTest::newRow("late: 15 minutes after closing, once")
        << on
        << QList<Step>{pick("A"), closing(20, 0), door(DoorOpen, 0, 20, 14),
                       door(DoorOpen, 0, 20, 15), door(DoorOpen, 0, 20, 16)}
        << QStringList{"A: door still open"};
    QTest::newRow("late: closed door")
        << on << QList<Step>{pick("A"), closing(20, 0), door(DoorClosed, 0, 20, 30)}
        << QStringList{};
    QTest::newRow("late: before closing")
        << on << QList<Step>{pick("A"), closing(20, 0), door(DoorOpen, 0, 19, 59)} << QStringList{};
    QTest::newRow("late: across midnight")
        << on
        << QList<Step>{pick("A"), closing(23, 55), door(DoorOpen, 0, 23, 59),
                       door(DoorOpen, 1, 0, 9), door(DoorOpen, 1, 0, 10)}
        << QStringList{"A: door still open"};
    QTest::newRow("late: the next morning is not late")
        << on << QList<Step>{pick("A"), closing(20, 0), door(DoorOpen, 1, 9, 0)} << QStringList{};
    QTest::newRow("late: again the next evening")
        << on
        << QList<Step>{pick("A"), closing(20, 0), door(DoorOpen, 0, 20, 20),
                       door(DoorOpen, 1, 9, 0), door(DoorOpen, 1, 20, 20)}
        << QStringList{"A: door still open", "A: door still open"};
    QTest::newRow("late: a new pick forgets the closing time")
        << on << QList<Step>{pick("A"), closing(20, 0), pick("B"), door(DoorOpen, 0, 20, 30)}
        << QStringList{};
    QTest::newRow("late: the new pick's own closing time") << on
                                                           << QList<Step>{pick("A"),
                                                                          closing(20, 0),
                                                                          pick("B"),
                                                                          closing(21, 0),
                                                                          door(DoorOpen, 0, 20, 30),
                                                                          door(DoorOpen, 0, 21, 15)}
                                                           << QStringList{"B: door still open"};
    QTest::newRow("late: a closing time outside the clock is ignored")
        << on << QList<Step>{pick("A"), closing(24, 0), door(DoorOpen, 1, 0, 30)} << QStringList{};
    QTest::newRow("late: a margin of 45 minutes, not yet at 20:44")
        << on
        << QList<Step>{margin(45), pick("A"), closing(20, 0), door(DoorOpen, 0, 20, 16),
                       door(DoorOpen, 0, 20, 44)}
        << QStringList{};
    QTest::newRow("late: a margin of 45 minutes, told at 20:45")
        << on
        << QList<Step>{margin(45), pick("A"), closing(20, 0), door(DoorOpen, 0, 20, 44),
                       door(DoorOpen, 0, 20, 45)}
        << QStringList{"A: door still open"};
    QTest::newRow("late: a margin of 5 minutes taken while watching")
        << on
        << QList<Step>{pick("A"), closing(20, 0), door(DoorOpen, 0, 20, 6), margin(5),
                       door(DoorOpen, 0, 20, 7)}
        << QStringList{"A: door still open"};
    QTest::newRow("late: switched off")
        << AlertSwitches{true, true, false}
        << QList<Step>{pick("A"), closing(20, 0), door(DoorOpen, 0, 20, 30)} << QStringList{};
}

void TestTrayAlerts::decisions()
{
    QFETCH(AlertSwitches, switches);
    QFETCH(QList<Step>, steps);
    DoorAlerts alerts(switches);
    QStringList titles;
    for (const Step &step : std::as_const(steps)) {
        QList<DoorAlert> raised;
        switch (step.kind) {
        case Step::List:
            raised = step.atMs < 0 ? alerts.listChanged(step.coops)
                                   : alerts.listChanged(step.coops, step.atMs);
            break;
        case Step::Pick:
            alerts.focusPicked(step.name);
            break;
        case Step::Closing:
            alerts.closingTimeArrived(step.hour, step.minute);
            break;
        case Step::FocusDoor:
            raised = alerts.focusDoorReported(step.state, step.at);
            break;
        case Step::Margin:
            alerts.setLateMinutes(step.minute);
            break;
        }
        for (const DoorAlert &alert : std::as_const(raised))
            titles << alert.title;
    }
    QTEST(titles, "titles");
}

void TestTrayAlerts::lateAlertText_data()
{
    QTest::addColumn<QTime>("closing");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("body");

    QTest::newRow("minutes, past midnight")
        << QTime(23, 50) << QDateTime(QDate(2024, 3, 2), QTime(0, 7))
        << QStringLiteral("The door of North is still open 17 minutes after its closing time of "
                          "23:50.");
    QTest::newRow("over an hour, on the 24-hour clock")
        << QTime(20, 0) << QDateTime(QDate(2024, 3, 2), QTime(22, 5, 30))
        << QStringLiteral("The door of North is still open 2 h 5 min after its closing time of "
                          "20:00.");
}

void TestTrayAlerts::lateAlertText()
{
    QFETCH(QTime, closing);
    QFETCH(QDateTime, now);
    DoorAlerts alerts;
    alerts.focusPicked(QStringLiteral("North"));
    alerts.closingTimeArrived(closing.hour(), closing.minute());
    const QList<DoorAlert> raised = alerts.focusDoorReported(DoorOpen, now);
    QCOMPARE(raised.size(), 1);
    QCOMPARE(raised[0].kind, AlertKind::DoorOpenLate);
    QTEST(raised[0].body, "body");
}

void TestTrayAlerts::doorChangeText()
{
    DoorAlerts listed;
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
    const QDBusMessage message = DesktopNotifier::notifyMessage(alert);
    QCOMPARE(message.service(), QStringLiteral("org.freedesktop.Notifications"));
    QCOMPARE(message.path(), QStringLiteral("/org/freedesktop/Notifications"));
    QCOMPARE(message.member(), QStringLiteral("Notify"));
    const QList<QVariant> args = message.arguments();
    QCOMPARE(args.size(), 8);
    QCOMPARE(args[0].toString(), QStringLiteral("Roostwick"));
    QCOMPARE(args[3].toString(), alert.title);
    // The body is markup to the server: a name from the network stays text.
    QCOMPARE(args[4].toString(),
             QStringLiteral("The door of &lt;b&gt;North&lt;/b&gt; &amp; co is still open."));
    const QVariantMap hints = args[6].toMap();
    QCOMPARE(hints.value(QStringLiteral("urgency")).value<uchar>(), uchar(2));
    QCOMPARE(hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("org.roostwick.Roostwick"));
}

void TestTrayAlerts::silentWithoutBus()
{
    // A connection that never connected stands for a desktop without a bus.
    DesktopNotifier notifier(QDBusConnection(QStringLiteral("tray-test-no-bus")), nullptr);
    QVERIFY(!notifier.hasBus());
    QVERIFY(!notifier.notify({AlertKind::DoorChanged, QStringLiteral("t"), QStringLiteral("b")}));
}

QTEST_GUILESS_MAIN(TestTrayAlerts)
#include "tst_tray_alerts.moc"
