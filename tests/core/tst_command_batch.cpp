// Commands confirmed by the state reported, to one controller and to many:
// scripted controllers of the test's own on loopback addresses answer the
// shared poller, whose replies the test hands on as a link session would.
#include "cipher/credential_cipher.h"
#include "core/session/command_batch.h"
#include "core/session/controller_poller.h"
#include "link/reply_parser.h"
#include "tests/support/fake_controller.h"
#include "tests/support/free_port.h"

#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

namespace {

// The global key pointer is set to this array in init(), so it needs static storage to outlast
// every test.
const char Key[] = "k3y-for-t3sts!AZ";

// How the scripted controller takes a command.
enum class Script
{
    AtOnce,      // the state changes as the command arrives
    SecondSend,  // the first command is lost, the second takes
    Never,       // the state never changes
    Moving,      // the door reports moving for a while, then the state
    AnswersNone, // signed in, then silent to every status request
    NotSignedIn, // silent to the sign-in, too
    Refuses,     // answers the sign-in with an empty token
};

// Shortened from the program's seconds; the recheck stays well above a
// round trip on loopback plus the courtesy, so that a report always
// answers a send before it is looked at.
constexpr std::chrono::milliseconds Courtesy{40};
constexpr std::chrono::milliseconds Recheck{300};
// Leaves room for four sends 300 ms apart, about 1200 ms. It is also the poller's wait for a
// sign-in, and the tests wait twice as long for a batch to finish.
constexpr std::chrono::milliseconds Travel{4000};

// Keep i to one digit: 3 gives a last group of "03", but 10 would give "010", which is no longer a
// MAC address.
QByteArray macOf(int i)
{
    return QByteArrayLiteral("02-52-57-00-00-0") + QByteArray::number(i);
}

QByteArray addressOf(int i)
{
    return QByteArrayLiteral("127.0.9.") + QByteArray::number(i);
}

} // namespace

// Both enums are columns of the data table and pass through QVariant.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(CommandBatch::Outcome)

class TestCommandBatch : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void confirmsByTheReportedState_data();
    void confirmsByTheReportedState();
    void aRestartIsSentOnce();
    void progressAndSummaryAsResultsCome();
    void cancelStopsWhatWasNotSent();

private:
    // A scripted controller `i`, watched by the poller.
    FakeDevice *controller(int i, Script script, const QByteArray &name);
    std::unique_ptr<CommandBatch> batch(const ControllerCommand &command, QList<int> targets);
    void pump();

    // Built in init() and dropped in cleanup() for each test, while the socket and the name table
    // below live as long as the test object and have to be emptied by hand.
    std::unique_ptr<FakeControllers> m_controllers;
    std::unique_ptr<ControllerPoller> m_poller;
    QUdpSocket m_replies;
    QHash<int, QString> m_names;
};

// The order matters: the reply socket is bound first because the controllers are opened with its
// port, and the poller comes last because it needs the port of the controllers.
void TestCommandBatch::init()
{
    pszSharedAesKey = Key;
    // Port 0 lets the system choose a free one, so parallel runs do not collide.
    QVERIFY(m_replies.bind(QHostAddress::LocalHost, 0));
    connect(&m_replies, &QUdpSocket::readyRead, this, &TestCommandBatch::pump);
    m_controllers = std::make_unique<FakeControllers>();
    QVERIFY(m_controllers->open(m_replies.localPort()));
    ControllerPoller::Options options;
    options.pollInterval = Courtesy;
    options.courtesy = Courtesy;
    options.signInWait = Travel;
    options.controllerPort = m_controllers->port();
    m_poller =
        std::make_unique<ControllerPoller>(options, [](const QByteArray &, const QByteArray &) {
            // The same sign-in for whichever controller asks; a refusal is scripted on the
            // controller's side, not by a wrong password here.
            return ControllerPoller::Release{"admin", "Fact0ry-Pw", {}};
        });
}

// Takes things down in the reverse order of init(). The batches hold on to the poller but are
// locals of the test functions, so they are already gone when this runs, even after a failed
// check.
void TestCommandBatch::cleanup()
{
    m_poller.reset();
    m_controllers.reset();
    m_replies.close();
    // The socket outlives the test, so without this each init() would add one more connection and
    // pump() would run several times for one signal.
    disconnect(&m_replies, nullptr, this, nullptr);
    m_names.clear();
    pszSharedAesKey = nullptr;
}

// Stands in for the link session: reads what the controllers sent, parses it and hands it to the
// poller with the sender's address in the same text form that addressOf() gave to watch().
void TestCommandBatch::pump()
{
    // Reads until nothing is left, because several datagrams may wait behind one readyRead and the
    // signal is not repeated for those left unread.
    while (m_replies.hasPendingDatagrams()) {
        QHostAddress from;
        QByteArray datagram(int(m_replies.pendingDatagramSize()), '\0');
        datagram.resize(m_replies.readDatagram(datagram.data(), datagram.size(), &from));
        DropReason why{};
        if (const std::optional<Reply> reply = parseReply(datagram, &why))
            m_poller->take(*reply, from.toString().toLatin1(), &why);
    }
}

// Adds a controller and fits it with its script before the poller starts to watch it, so that no
// request meets a half-scripted one. Returns null if it could not be added, which the callers
// check. It also records the name that batch() looks up, so it has to be called before batch() for
// the same number.
FakeDevice *TestCommandBatch::controller(int i, Script script, const QByteArray &name)
{
    FakeDevice *device = m_controllers->add(QHostAddress(QString::fromLatin1(addressOf(i))),
                                            QByteArray(6, char(i)), name);
    if (device == nullptr)
        return nullptr;
    // The batches here close doors, so each door starts open; otherwise the first report would
    // confirm a command that had done nothing.
    device->door = DoorOpen;
    m_names.insert(i, QString::fromLatin1(name));
    // Shared pointers, because the handlers run long after this function has returned; the
    // countdown is also shared by the door and the status handler.
    auto commands = std::make_shared<int>(0);
    auto movingPolls = std::make_shared<int>(0);
    device->answer(
        RequestCode::Door, [device, script, commands, movingPolls](const FakeRequest &request) {
            // Counted before the script is looked at: for SecondSend the first command makes 1 and
            // is ignored, the second makes 2 and moves the door.
            ++*commands;
            const std::uint8_t wanted = request.state.value_or(0) ? DoorOpen : DoorClosed;
            if (script == Script::AtOnce || (script == Script::SecondSend && *commands >= 2))
                device->door = wanted;
            if (script == Script::Moving) {
                // The countdown set below is 3 * 300 / 40 = 22 in whole numbers; at one poll each
                // 40 ms the door moves for about 880 ms, long enough for a wrong repeat to show up
                // in the count of sends.
                device->door = DoorMoving;
                // Moving through a few rechecks' worth of polls.
                *movingPolls = int(3 * Recheck / Courtesy);
            }
            // The command itself gets no answer; its effect is seen only in the replies to later
            // status requests.
            return QList<QByteArray>();
        });
    if (script == Script::Moving) {
        device->answer(RequestCode::Status, [device, movingPolls](const FakeRequest &request) {
            // The first test keeps the countdown at 0 once it is spent. The poll that brings it
            // from 1 to 0 closes the door before the answer is made, so that same answer already
            // reports it closed.
            if (*movingPolls > 0 && --*movingPolls == 0)
                device->door = DoorClosed;
            return device->usualAnswer(request);
        });
    }
    // The sign-in is still answered, so the command goes out and only the reports after it are
    // missing.
    if (script == Script::AnswersNone)
        device->silence(RequestCode::Status);
    if (script == Script::NotSignedIn)
        device->silence(RequestCode::Authenticate);
    if (script == Script::Refuses)
        device->token.clear();
    m_poller->watch(macOf(i), addressOf(i), m_names.value(i));
    return device;
}

// Returns the batch not yet started, so that a test can attach its spies first. Entries keep the
// order of the targets. The limit on sends is left at its default, which the row with four sends
// relies on.
std::unique_ptr<CommandBatch> TestCommandBatch::batch(const ControllerCommand &command,
                                                      QList<int> targets)
{
    QList<CommandBatch::Target> list;
    for (int i : targets)
        list.append({macOf(i), m_names.value(i)});
    CommandBatch::Options options;
    options.confirmation.recheck = Recheck;
    options.confirmation.travel = Travel;
    return std::make_unique<CommandBatch>(*m_poller, command, list, options);
}

void TestCommandBatch::confirmsByTheReportedState_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<CommandBatch::Outcome>("outcome");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("sends");

    using O = CommandBatch::Outcome;
    QTest::newRow("reached at once") << Script::AtOnce << O::Confirmed << "confirmed" << 1;
    QTest::newRow("reached after a second send")
        << Script::SecondSend << O::Confirmed << "confirmed" << 2;
    QTest::newRow("never reached: four sends")
        << Script::Never << O::NotConfirmed << "not confirmed (the door still reports open)" << 4;
    // A moving door is an answer that the command took, so it must not use up sends although
    // several rechecks pass.
    QTest::newRow("moving: waited for, not sent again")
        << Script::Moving << O::Confirmed << "confirmed" << 1;
    QTest::newRow("silent after the send: not sent again")
        << Script::AnswersNone << O::NotAnswering << "not answering" << 1;
    // Zero sends sets this row apart from the one above: the outcome and text are the same, but
    // here no command may leave before the sign-in.
    QTest::newRow("never signed in: nothing sent")
        << Script::NotSignedIn << O::NotAnswering << "not answering" << 0;
    QTest::newRow("sign-in refused: nothing sent")
        << Script::Refuses << O::NotSent
        << "not sent: it refused the stored user name and password, or link/sharedKey is not its "
           "key"
        << 0;
}

void TestCommandBatch::confirmsByTheReportedState()
{
    QFETCH(Script, script);
    QFETCH(CommandBatch::Outcome, outcome);
    QFETCH(QString, text);
    QFETCH(int, sends);

    QVERIFY(controller(1, script, "Coop 1"));
    auto closing = batch(ControllerCommand::door(false), {1});
    QSignalSpy finished(closing.get(), &CommandBatch::finished);
    closing->start();
    // Up to 8 s, twice the travel time, so that the rows which end by a time limit finish well
    // inside the wait.
    QVERIFY(finished.wait(int(Travel.count()) * 2));

    const CommandBatch::Entry entry = closing->entries().constFirst();
    QCOMPARE(entry.outcome, outcome);
    QCOMPARE(entry.text, text);
    QCOMPARE(entry.sends, sends);
    // What reached the controller is what the batch counted.
    QCOMPARE(m_controllers->count(RequestCode::Door), qsizetype(sends));
    QCOMPARE(closing->allConfirmed(), outcome == CommandBatch::Outcome::Confirmed);
}

void TestCommandBatch::aRestartIsSentOnce()
{
    // Driven by hand, without a batch or network. Four sends are allowed, so the single send
    // checked below comes from the command being a restart and not from the limit.
    CommandConfirmation restart(ControllerCommand::restart(), {Recheck, Travel, 4});
    QSignalSpy again(&restart, &CommandConfirmation::sendAgain);
    QSignalSpy finished(&restart, &CommandConfirmation::finished);
    restart.sent(0);
    Reply door{ReplyCode::DoorState, {}};
    door.value = DoorOpen;
    // The request number 1 is later than the 0 given to sent(). A door state proves nothing about
    // a restart, so the result is Sent and not Confirmed, and it is there as soon as this call
    // returns.
    restart.replied(door, 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(restart.result(), CommandConfirmation::Result::Sent);
    QCOMPARE(restart.sends(), 1);
    QCOMPARE(again.count(), 0);
}

void TestCommandBatch::progressAndSummaryAsResultsCome()
{
    QVERIFY(controller(1, Script::AtOnce, "Coop 1"));
    QVERIFY(controller(2, Script::Never, "Coop 2"));
    QVERIFY(controller(3, Script::AtOnce, "Coop 3"));
    QVERIFY(controller(4, Script::NotSignedIn, "Coop 4"));
    auto closing = batch(ControllerCommand::door(false), {1, 2, 3, 4});
    // A fixed time makes the age in the summary exact: 180 s before it is "3 min ago".
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    closing->setLastHeard(
        [now](const QByteArray &mac) { return mac == macOf(4) ? now.addSecs(-180) : QDateTime(); });
    QSignalSpy progress(closing.get(), &CommandBatch::progress);
    QSignalSpy finished(closing.get(), &CommandBatch::finished);
    closing->start();
    QVERIFY(finished.wait(int(Travel.count()) * 2));

    QCOMPARE(progress.count(), 4);
    for (qsizetype i = 0; i < progress.count(); ++i) {
        // The first argument counts the results so far, 1 to 4; the second stays at the total.
        QCOMPARE(progress.at(i).at(0).value<qsizetype>(), i + 1);
        QCOMPARE(progress.at(i).at(1).value<qsizetype>(), 4);
    }
    // The confirmed ones come first, the others once their sends or the
    // travel time ran out.
    const auto namesAt = [&](qsizetype from) {
        // Compared as a set of two, since either controller of a pair may finish first.
        return QSet<QString>{progress.at(from).at(2).value<CommandBatch::Entry>().target.name,
                             progress.at(from + 1).at(2).value<CommandBatch::Entry>().target.name};
    };
    QCOMPARE(namesAt(0), QSet<QString>({QStringLiteral("Coop 1"), QStringLiteral("Coop 3")}));
    QCOMPARE(namesAt(2), QSet<QString>({QStringLiteral("Coop 2"), QStringLiteral("Coop 4")}));
    QCOMPARE(closing->summary(now),
             QStringLiteral("2 closed; 1 not confirmed: Coop 2 (the door still reports open); "
                            "1 not answering: Coop 4 (last heard 3 min ago)"));
}

void TestCommandBatch::cancelStopsWhatWasNotSent()
{
    QVERIFY(controller(1, Script::Never, "Coop 1"));
    QVERIFY(controller(2, Script::NotSignedIn, "Coop 2"));
    auto closing = batch(ControllerCommand::door(false), {1, 2});
    QSignalSpy finished(closing.get(), &CommandBatch::finished);
    // The batch does not report single sends, so the poller's own signal tells when Coop 1 has
    // been sent its command.
    QSignalSpy sent(m_poller.get(), &ControllerPoller::commandSent);
    closing->start();
    // wait() sees only signals emitted while it runs. That holds here because the sign-in needs
    // replies, which are read only once the event loop turns.
    QVERIFY(sent.wait());
    closing->cancel();
    // The one not signed in is cancelled at once; the one sent to is still
    // followed, and sent nothing more.
    QCOMPARE(closing->done(), 1);
    QCOMPARE(closing->entries().at(1).outcome, CommandBatch::Outcome::Cancelled);
    QVERIFY(finished.wait(int(Travel.count()) * 2));
    // Cancelling does not rewrite the outcome of a command already sent; it only ends the repeats,
    // so the count below is 1 and not the 4 of the table.
    QCOMPARE(closing->entries().at(0).outcome, CommandBatch::Outcome::NotConfirmed);
    QCOMPARE(m_controllers->count(RequestCode::Door), 1);
    QCOMPARE(closing->summary(), QStringLiteral("1 not confirmed: Coop 1 (the door still reports "
                                                "open); 1 cancelled: Coop 2"));
}

// Sockets and timers need an event loop, so a core application is created, but no GUI.
QTEST_GUILESS_MAIN(TestCommandBatch)
#include "tst_command_batch.moc"
