// When a command counts as taken: what its controller reports after it, in
// answer to a later status request, within the travel time or late.
#include "core/session/command_watch.h"
#include "link/coop_info.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// The one controller watched in these tests; reports are matched by this text.
const QByteArray Mac = "02-52-57-00-00-01";

// Builds a report as the parser would hand it on, with only the code and value set; the other
// fields keep their defaults.
Reply state(ReplyCode code, std::uint8_t value)
{
    Reply reply;
    reply.code = code;
    reply.value = value;
    return reply;
}

CommandWatch::Sent toBarn(const ControllerCommand &command)
{
    return {Mac, QStringLiteral("Barn"), command};
}

} // namespace

// Feeds the watch by hand, without a poller. The number given to sent() is that of the last status
// request before the command, and the one given to replied() is the request being answered; only a
// higher number can confirm.
class TestCommandWatch : public QObject
{
    Q_OBJECT
private slots:
    void onlyAReportAfterALaterStatusRequestCounts();
    void overdueCommandIsStillConfirmedLate();
    void newerPressReplacesTheOlderOne();
    void texts_data();
    void texts();
};

void TestCommandWatch::onlyAReportAfterALaterStatusRequestCounts()
{
    // A minute is far longer than the test runs, so the time limit plays no part in it.
    CommandWatch watch(std::chrono::minutes(1));
    QSignalSpy confirmed(&watch, &CommandWatch::confirmed);
    watch.sent(toBarn(ControllerCommand::door(true)), 7);
    // The answer to the request before the command says nothing of it.
    watch.replied(Mac, state(ReplyCode::DoorState, DoorOpen), 7);
    // Another controller's report neither.
    watch.replied("02-52-57-00-00-02", state(ReplyCode::DoorState, DoorOpen), 8);
    // A later request's answers: first still moving, then open.
    watch.replied(Mac, state(ReplyCode::DoorState, DoorMoving), 8);
    // Nothing so far may confirm: 7 is not later than 7, the second report is from another MAC,
    // and the third says the door is still moving.
    QCOMPARE(confirmed.count(), 0);
    QVERIFY(watch.isWatching(Mac, CommandTarget::Door));
    // Same request number as the moving report: one request may bring several reports, and each is
    // judged by itself.
    watch.replied(Mac, state(ReplyCode::DoorState, DoorOpen), 8);
    QCOMPARE(confirmed.count(), 1);
    QCOMPARE(confirmed.first().first().value<CommandWatch::Sent>().command,
             ControllerCommand::door(true));
    QVERIFY(!watch.isWatching(Mac, CommandTarget::Door));
}

void TestCommandWatch::overdueCommandIsStillConfirmedLate()
{
    // Short enough to run out during the test. The last check waits 100 ms, more than three times
    // this limit, to see that the signal does not come again.
    CommandWatch watch(std::chrono::milliseconds(30));
    QSignalSpy overdue(&watch, &CommandWatch::overdue);
    QSignalSpy confirmed(&watch, &CommandWatch::confirmed);
    watch.sent(toBarn(ControllerCommand::relay(2, true)), 0);
    QVERIFY(overdue.wait());
    QCOMPARE(overdue.count(), 1);
    // Running out of time is only announced; the command stays watched, so the late report below
    // can still confirm it.
    QVERIFY(watch.isWatching(Mac, CommandTarget::Relay2));
    watch.replied(Mac, state(ReplyCode::Relay2State, 1), 1);
    QCOMPARE(confirmed.count(), 1);
    // Said once only.
    QVERIFY(!overdue.wait(100));
}

void TestCommandWatch::newerPressReplacesTheOlderOne()
{
    CommandWatch watch(std::chrono::minutes(1));
    QSignalSpy confirmed(&watch, &CommandWatch::confirmed);
    watch.sent(toBarn(ControllerCommand::led(true)), 0);
    watch.sent(toBarn(ControllerCommand::led(false)), 0);
    // Sent between the LED commands and their reports to show that a restart does not push out the
    // command watched for the LED.
    watch.sent(toBarn(ControllerCommand::restart()), 0);
    // LED on would have confirmed the first command; since the second took its place, this report
    // matches nothing and leaves the watch running.
    watch.replied(Mac, state(ReplyCode::LedState, 1), 1);
    QCOMPARE(confirmed.count(), 0);
    watch.replied(Mac, state(ReplyCode::LedState, 0), 1);
    QCOMPARE(confirmed.count(), 1);
    // A restart is never watched; a forgotten controller's commands neither.
    QVERIFY(!watch.isWatching(Mac, CommandTarget::Door));
    watch.sent(toBarn(ControllerCommand::door(false)), 1);
    // Drops what is watched for this controller without a report having come.
    watch.forget(Mac);
    QVERIFY(!watch.isWatching(Mac, CommandTarget::Door));
}

void TestCommandWatch::texts_data()
{
    QTest::addColumn<ControllerCommand>("command");
    QTest::addColumn<CommandDoubt>("doubt");
    QTest::addColumn<int>("seconds");
    // Said in whole seconds, an hour or more in hours and minutes.
    QTest::addColumn<QString>("text");
    // The zero does not show up in the text, since a command that was not sent has no waiting time
    // to tell.
    QTest::newRow("not signed in")
        << ControllerCommand::door(false) << CommandDoubt::NotSignedIn << 0
        << QStringLiteral("\"door close\" was not sent to Barn: it is not signed in yet.");
    QTest::newRow("silent") << ControllerCommand::relay(1, true) << CommandDoubt::Silent << 12
                            << QStringLiteral("\"relay 1 on\" was sent to Barn, which has not "
                                              "answered for 12 s; it may not arrive.");
    // 60 s is not turned into 1 min; only from 3600 s on, as in the next row, does the text change
    // to hours. The command is quoted as pressed, while the state it asked for is put in words.
    QTest::newRow("not reported")
        << ControllerCommand::led(false) << CommandDoubt::NotReported << 60
        << QStringLiteral("Barn has not reported the LED off within 60 s of \"led off\"; the "
                          "command may not have taken. Look at the coop, or press the button "
                          "again.");
    QTest::newRow("an hour") << ControllerCommand::door(true) << CommandDoubt::NotReported << 3600
                             << QStringLiteral("Barn has not reported the door open within 1 h of "
                                               "\"door open\"; the command may not have taken. "
                                               "Look at the coop, or press the button again.");
}

void TestCommandWatch::texts()
{
    QFETCH(ControllerCommand, command);
    QFETCH(CommandDoubt, doubt);
    QFETCH(int, seconds);
    QFETCH(QString, text);
    // The text depends only on these three values, so no watch has to be set up or left to run
    // out.
    QCOMPARE(commandDoubtText(toBarn(command), doubt, std::chrono::seconds(seconds)), text);
}

// The overdue signal comes from a timer, which needs the event loop of a core application.
QTEST_GUILESS_MAIN(TestCommandWatch)

#include "tst_command_watch.moc"
