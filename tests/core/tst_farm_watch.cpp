// The night watch over time: what the store keeps of each controller and
// what it lets go, each judgement's start and end said once, the link's
// list feeding it, and the state file another program's check reads.
#include "core/history/history_recorder.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"
#include "core/session/history_feed.h"
#include "core/session/recorded_commands.h"
#include "core/session/watch_feed.h"
#include "core/session/watch_state_file.h"
#include "core/trust/coop_registry.h"
#include "core/trust/known_controllers.h"
#include "core/trust/vouched_controllers.h"
#include "core/watch/farm_watch.h"

#include "link/coop_info.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <unistd.h>

namespace {

const QByteArray Mac1 = "02-52-57-00-00-01";
const QByteArray Mac2 = "02-52-57-00-00-02";
const QTimeZone Utc = QTimeZone::utc();

QDateTime at(int hour, int minute, int second = 0, int day = 3)
{
    return QDateTime(QDate(2024, 6, day), QTime(hour, minute, second), Utc);
}

// A watch on a clock the test moves, judged only when the test asks.
struct Watch
{
    QDateTime now = at(12, 0);
    FarmWatch farm;
    QSignalSpy changes{&farm, &FarmWatch::changed};

    Watch()
    {
        FarmWatch::Options options;
        options.clock = [this] { return now; };
        options.zone = Utc;
        farm.setOptions(options);
        WatchParameters parameters;
        parameters.travelSeconds = 60;
        parameters.silentMinutes = 10;
        farm.setParameters(parameters);
        farm.observations().setVouched({Mac1}, now);
    }

    // The changes of the last judging, as "started stuck", "ended silent".
    QStringList judge()
    {
        changes.clear();
        farm.judgeNow();
        QStringList said;
        if (changes.isEmpty())
            return said;
        for (const JudgementChange &change :
             changes.takeFirst().at(0).value<QList<JudgementChange>>())
            said.append(QStringLiteral("%1 %2").arg(change.started ? QStringLiteral("started")
                                                                   : QStringLiteral("ended"),
                                                    judgementKindName(change.judgement.kind)));
        return said;
    }
};

} // namespace

class TestFarmWatch : public QObject
{
    Q_OBJECT
private slots:
    void storeKeepsChangesOfTheVouchedFor();
    void storeIsBounded();
    void startsAndEndsAreSaidOnce();
    void briefProblemBetweenJudgingsIsSaid();
    void silenceEndsWhenHeardAgain();
    void recordedCommandsAreJudged();
    void neverHeardIsSilentAfterAWhile();
    void listFeedsTheWatch();
    void anotherAddressDoesNotSpeakForAPinnedController();
    void findingsAreRecordedFromWhenTheWatchBegan();
    void stateFileRoundTrip();
    void stateFileRefusesWhatIsNotOurs();
};

void TestFarmWatch::storeKeepsChangesOfTheVouchedFor()
{
    ObservationStore store;
    store.setVouched({Mac1}, at(12, 0));
    for (int i = 0; i < 10; ++i) {
        store.heard(Mac1, QStringLiteral("Coop 1"), at(12, i));
        store.stateReported(Mac1, CommandTarget::Door, DoorOpen, at(12, i));
        store.upTimeReported(Mac1, 600 + i * 60, at(12, i));
        store.heard(Mac2, QStringLiteral("Invented"), at(12, i));
        store.stateReported(Mac2, CommandTarget::Door, DoorOpen, at(12, i));
    }
    const ControllerObservations *seen = store.observations(Mac1);
    QVERIFY(seen);
    QCOMPARE(seen->states.size(), 1);  // a repeat says nothing new
    QCOMPARE(seen->upTimes.size(), 2); // a rising run: its first and its latest
    QCOMPARE(seen->upTimes.last().seconds, 600u + 9 * 60);
    QCOMPARE(seen->lastHeard, at(12, 9));
    QVERIFY(!store.observations(Mac2)); // nobody vouched for it
    QCOMPARE(store.othersHeardSince(at(12, 0)), 1);

    // The report after a command is kept even when it repeats the state: it
    // says the command took.
    store.commandSent(Mac1, CommandTarget::Door, DoorOpen, at(12, 20));
    store.stateReported(Mac1, CommandTarget::Door, DoorOpen, at(12, 21));
    store.stateReported(Mac1, CommandTarget::Door, DoorOpen, at(12, 22));
    QCOMPARE(store.observations(Mac1)->states.size(), 2);
    QCOMPARE(store.observations(Mac1)->states.last().at, at(12, 21));

    // No longer vouched for: forgotten.
    store.setVouched({}, at(12, 30));
    QVERIFY(!store.observations(Mac1));
}

void TestFarmWatch::storeIsBounded()
{
    ObservationStore::Limits limits;
    limits.entriesPerList = 8;
    limits.controllers = 2;
    limits.othersCounted = 3;
    limits.horizon = std::chrono::hours(1);
    ObservationStore store(limits);
    store.setVouched({Mac1}, at(12, 0));
    // A door flapping without end keeps only the newest changes.
    for (int i = 0; i < 100; ++i)
        store.stateReported(Mac1, CommandTarget::Door, i % 2 ? DoorOpen : DoorClosed,
                            at(12, 0, 0).addSecs(i));
    QCOMPARE(store.observations(Mac1)->states.size(), 8);
    QCOMPARE(store.observations(Mac1)->states.last().at, at(12, 1, 39));
    // Vouching for more controllers than the cap watches the first of them.
    QSet<QByteArray> vouched;
    for (int i = 1; i <= 4; ++i)
        vouched.insert("02-52-57-00-00-0" + QByteArray::number(i));
    store.setVouched(vouched, at(12, 0));
    for (const QByteArray &mac : vouched)
        store.heard(mac, QStringLiteral("Coop"), at(12, 5));
    QCOMPARE(store.size(), 2);
    QVERIFY(store.observations(Mac1));
    for (int i = 0; i < 10; ++i)
        store.heard("0A-00-00-00-00-0" + QByteArray::number(i), {}, at(12, 5));
    QCOMPARE(store.othersHeardSince(at(12, 0)), 3);

    // Past the horizon only the state that held at its start stays.
    store.prune(at(14, 0));
    const ControllerObservations *seen = store.observations(Mac1);
    QCOMPARE(seen->states.size(), 1);
    QCOMPARE(seen->states.first().state, std::int32_t(DoorOpen));
    QCOMPARE(store.othersHeardSince(at(0, 0)), 0);
}

void TestFarmWatch::startsAndEndsAreSaidOnce()
{
    Watch watch;
    ObservationStore &store = watch.farm.observations();
    store.heard(Mac1, QStringLiteral("Coop 1"), watch.now);
    store.stateReported(Mac1, CommandTarget::Door, DoorMoving, watch.now);
    QCOMPARE(watch.judge(), QStringList());
    watch.now = watch.now.addSecs(90);
    store.heard(Mac1, {}, watch.now);
    QCOMPARE(watch.judge(), QStringList{"started stuck"});
    QCOMPARE(watch.farm.verdict().needingLook, 1);
    QCOMPARE(watch.farm.verdict().sentence, QStringLiteral("1 door needs a look"));
    QCOMPARE(watch.farm.holding(Mac1).size(), 1);
    watch.now = watch.now.addSecs(5);
    store.heard(Mac1, {}, watch.now);
    QCOMPARE(watch.judge(), QStringList()); // still the same episode
    store.stateReported(Mac1, CommandTarget::Door, DoorClosed, watch.now);
    QCOMPARE(watch.judge(), QStringList{"ended stuck"});
    QCOMPARE(watch.farm.verdict().needingLook, 0);
    QCOMPARE(watch.farm.verdict().sentence, QStringLiteral("The door closed by 12:01"));
}

void TestFarmWatch::briefProblemBetweenJudgingsIsSaid()
{
    Watch watch;
    ObservationStore &store = watch.farm.observations();
    store.heard(Mac1, QStringLiteral("Coop 1"), watch.now);
    watch.judge();
    store.commandSent(Mac1, CommandTarget::Door, DoorClosed, watch.now);
    watch.now = watch.now.addSecs(70);
    store.stateReported(Mac1, CommandTarget::Door, DoorClosed, watch.now);
    store.heard(Mac1, {}, watch.now);
    // Late, then done, before the next judging: said as it happened.
    QCOMPARE(watch.judge(),
             (QStringList{"started command-not-carried-out", "ended command-not-carried-out"}));
    QCOMPARE(watch.judge(), QStringList());
}

void TestFarmWatch::silenceEndsWhenHeardAgain()
{
    Watch watch;
    ObservationStore &store = watch.farm.observations();
    store.heard(Mac1, QStringLiteral("Coop 1"), watch.now);
    watch.judge();
    watch.now = watch.now.addSecs(11 * 60);
    QCOMPARE(watch.judge(), QStringList{"started silent"});
    store.heard(Mac1, {}, watch.now);
    QSignalSpy spy(&watch.farm, &FarmWatch::changed);
    watch.farm.judgeNow();
    QCOMPARE(spy.size(), 1);
    const auto changes = spy.at(0).at(0).value<QList<JudgementChange>>();
    QCOMPARE(changes.size(), 1);
    QVERIFY(!changes[0].started);
    QCOMPARE(changes[0].judgement.sentence, QStringLiteral("Coop 1 was heard again at 12:11."));
}

// Another program's commands, read from the shared history a few seconds
// late: a restart it sent is no restart nobody asked for, and a close sent
// to a closed door is carried out.
void TestFarmWatch::recordedCommandsAreJudged()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("history.sqlite"));
    WatchFeed feed;
    QDateTime now = QDateTime::currentDateTimeUtc();
    FarmWatch::Options options;
    options.clock = [&now] { return now; };
    feed.farm().setOptions(options);
    feed.farm().observations().setVouched({Mac1}, now);
    ObservationStore &store = feed.farm().observations();
    store.heard(Mac1, QStringLiteral("Coop 1"), now);
    store.stateReported(Mac1, CommandTarget::Door, DoorClosed, now);
    store.upTimeReported(Mac1, 5000, now);

    HistoryStore history;
    QCOMPARE(history.open(path), HistoryStore::Status::Ok);
    const auto row = [&](const QString &program, const QString &words, qint64 atMs) {
        HistoryEvent event;
        event.atMs = atMs;
        event.mac = QString::fromLatin1(Mac1);
        event.kind = HistoryKind::Command;
        event.detail = words;
        event.program = program;
        return event;
    };
    const qint64 sentMs = now.toMSecsSinceEpoch() + 1000;
    QList<HistoryEvent> rows{
        row(QStringLiteral("roostwick-cli"), QStringLiteral("reboot"), sentMs),
        row(QStringLiteral("roostwick-cli"), QStringLiteral("door close"), sentMs),
        // This program's own rows reached the watch as they left.
        row(QStringLiteral("roostwick"), QStringLiteral("door open"), sentMs)};
    QCOMPARE(history.append(rows), HistoryStore::Status::Ok);

    RecordedCommands recorded(QStringLiteral("roostwick"), feed);
    recorded.follow(path);
    recorded.readNow();
    const ControllerObservations *seen = store.observations(Mac1);
    QCOMPARE(seen->restartsSent.size(), 1);
    QCOMPARE(seen->commands.size(), 1);
    QCOMPARE(seen->commands[0].requested, std::int32_t(DoorClosed));

    now = now.addSecs(90);
    store.heard(Mac1, {}, now);
    store.upTimeReported(Mac1, 20, now);
    feed.farm().judgeNow();
    QVERIFY2(!feed.farm().verdict().judged[0].needsLook(),
             qPrintable(feed.farm().holding(Mac1).value(0).sentence));
}

// A controller somebody vouched for that does not answer at all is silent
// once the watch has run long enough; the history's last word names when it
// was heard.
void TestFarmWatch::neverHeardIsSilentAfterAWhile()
{
    Watch watch;
    watch.farm.observations().setVouched({Mac1, Mac2}, watch.now);
    watch.farm.observations().lastKnown(Mac2, QStringLiteral("Coop 2"), at(9, 30, 0, 2));
    QCOMPARE(watch.judge(), QStringList());
    watch.now = watch.now.addSecs(10 * 60);
    QCOMPARE(watch.judge(), (QStringList{"started silent", "started silent"}));
    QStringList sentences;
    for (const ControllerVerdict &verdict : watch.farm.verdict().judged)
        sentences.append(verdict.judgements.value(0).sentence);
    QCOMPARE(sentences, (QStringList{"02-52-57-00-00-01 has not been heard since the watch began "
                                     "at 12:00.",
                                     "Coop 2 has not been heard since 2024-06-02 09:30."}));
}

void TestFarmWatch::listFeedsTheWatch()
{
    QTemporaryDir data;
    VouchedControllers vouched;
    vouched.refresh(data.path(), nullptr, {Mac1});
    CoopRegistry list;
    WatchFeed feed;
    QDateTime now = at(12, 0);
    FarmWatch::Options options;
    options.clock = [&now] { return now; };
    options.zone = Utc;
    feed.farm().setOptions(options);
    feed.followVouched(&vouched);
    feed.followList(&list);
    list.setObserver(&feed);

    const std::uint8_t mac1[6] = {0x02, 0x52, 0x57, 0, 0, 1};
    const std::uint8_t mac2[6] = {0x02, 0x52, 0x57, 0, 0, 2};
    QByteArray name = "Coop 1";
    list.add(name, "127.0.0.21", DoorOpen, mac1);
    QByteArray other = "Invented";
    list.add(other, "127.0.0.22", DoorOpen, mac2);
    now = now.addSecs(30);
    feed.tick();
    const ControllerObservations *seen = feed.farm().observations().observations(Mac1);
    QVERIFY(seen);
    QCOMPARE(seen->name, QStringLiteral("Coop 1"));
    QCOMPARE(seen->lastHeard, now); // answering at the tick
    QCOMPARE(seen->states.size(), 1);
    QVERIFY(!feed.farm().observations().observations(Mac2));
    feed.farm().judgeNow();
    QCOMPARE(feed.farm().verdict().judged.size(), 1);
    QCOMPARE(feed.farm().verdict().notJudged, 1);
    list.setObserver(nullptr);
}

// A second host announcing the MAC of a controller whose credentials went
// elsewhere cannot open or close its door in the watch's eyes.
void TestFarmWatch::anotherAddressDoesNotSpeakForAPinnedController()
{
    QTemporaryDir data;
    KnownControllers known(data.path());
    QVERIFY(known.accept(Mac1, "127.0.0.21", QDateTime::currentDateTimeUtc()));
    VouchedControllers vouched;
    vouched.refresh(data.path(), &known);
    CoopRegistry list;
    WatchFeed feed;
    feed.honourPins(&known, "192.168.4.1");
    feed.followVouched(&vouched);
    feed.followList(&list);
    list.setObserver(&feed);
    const std::uint8_t mac1[6] = {0x02, 0x52, 0x57, 0, 0, 1};
    QByteArray name = "Coop 1";
    list.add(name, "127.0.0.21", DoorClosed, mac1);
    QByteArray liar = "Coop 1";
    list.add(liar, "127.0.0.99", DoorOpen, mac1);
    list.add(liar, "127.0.0.99", DoorMoving, mac1);
    feed.tick();
    const ControllerObservations *seen = feed.farm().observations().observations(Mac1);
    QVERIFY(seen);
    QCOMPARE(seen->states.size(), 1);
    QCOMPARE(seen->states[0].state, std::int32_t(DoorClosed));
    list.setObserver(nullptr);
}

// A door found open late when the watch starts in the night is recorded
// from then, not from before the program ran.
void TestFarmWatch::findingsAreRecordedFromWhenTheWatchBegan()
{
    QTemporaryDir data;
    const QString path = data.filePath("history.sqlite");
    const QDateTime start = QDateTime::currentDateTimeUtc();
    {
        HistoryWriter::Options options;
        options.path = path;
        options.program = QStringLiteral("roostwick");
        options.watching = false;
        HistoryWriter writer(options);
        writer.start();
        HistoryRecorder recorder(&writer, options.program);
        HistoryFeed history;
        history.setRecorder(&recorder);
        WatchFeed feed;
        feed.recordTo(&history);
        QDateTime now = start;
        FarmWatch::Options watchOptions;
        watchOptions.clock = [&now] { return now; };
        watchOptions.zone = Utc;
        feed.farm().setOptions(watchOptions);
        ObservationStore &store = feed.farm().observations();
        store.setVouched({Mac1}, now);
        store.heard(Mac1, QStringLiteral("Coop 1"), now);
        store.stateReported(Mac1, CommandTarget::Door, DoorOpen, now);
        const QTime closing = start.time().addSecs(-3 * 3600);
        store.doorTimesReported(Mac1, closing.addSecs(-10 * 3600), closing, now);
        feed.farm().judgeNow();
        QCOMPARE(feed.farm().verdict().needingLook, 1);
        QVERIFY(writer.flush());
    }
    HistoryStore store;
    QCOMPARE(store.open(path), HistoryStore::Status::Ok);
    HistoryQuery query;
    query.kinds = {HistoryKind::Problem};
    QList<HistoryEvent> rows;
    QCOMPARE(store.events(query, &rows), HistoryStore::Status::Ok);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].atMs, start.toMSecsSinceEpoch());
    QCOMPARE(rows[0].value, std::int64_t(JudgementKind::OpenLate));
    QVERIFY2(rows[0].detail.contains(QStringLiteral("first heard")), qPrintable(rows[0].detail));
}

void TestFarmWatch::stateFileRoundTrip()
{
    FarmVerdict verdict;
    verdict.sentence = QStringLiteral("1 door needs a look");
    verdict.needingLook = 1;
    verdict.notJudged = 4;
    verdict.judged.append(
        {Mac1,
         QStringLiteral("Coop 1"),
         {{JudgementKind::Stuck, true, at(21, 0), {}, QStringLiteral("Stuck.")},
          {JudgementKind::Silent, false, at(20, 0), at(20, 5), QStringLiteral("Was silent.")}}});
    verdict.judged.append({Mac2, QStringLiteral("Coop 2"), {}});
    QString problem;
    QVERIFY2(writeWatchState(QStringLiteral("roostwick-bridge"), verdict, at(21, 5), &problem),
             qPrintable(problem));
    const QString path = watchStatePath(QStringLiteral("roostwick-bridge"), ::getpid());
    QCOMPARE(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    const std::optional<WatchState> state =
        readWatchState(QStringLiteral("roostwick-bridge"), ::getpid(), &problem);
    QVERIFY2(state, qPrintable(problem));
    QCOMPARE(state->judgedAt, at(21, 5));
    QCOMPARE(state->sentence, verdict.sentence);
    QCOMPARE(state->needingLook, 1);
    QCOMPARE(state->notJudged, 4);
    QCOMPARE(state->controllers.size(), 2);
    QCOMPARE(state->controllers[0].holding.size(), 1); // only what holds
    QCOMPARE(state->controllers[0].holding[0].kind, JudgementKind::Stuck);
    QCOMPARE(state->controllers[0].holding[0].since, at(21, 0));
    removeWatchState(QStringLiteral("roostwick-bridge"));
    QVERIFY(!QFile::exists(path));
}

void TestFarmWatch::stateFileRefusesWhatIsNotOurs()
{
    const qint64 pid = ::getpid();
    const QString path = watchStatePath(QStringLiteral("roostwick-bridge"), pid);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath("state.json");
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(watchStateContents(QStringLiteral("roostwick-bridge"), pid, {}, at(21, 0)));
    file.close();
    // A link is not followed.
    QVERIFY(QFile::link(target, path));
    QString problem;
    QVERIFY(!readWatchState(QStringLiteral("roostwick-bridge"), pid, &problem));
    QVERIFY(!problem.isEmpty());
    QVERIFY(QFile::remove(path));
    // Another program's contents under this name are not taken.
    const QString mine = watchStatePath(QStringLiteral("roostwick"), pid);
    QVERIFY(QFile::copy(target, mine));
    problem.clear();
    QVERIFY(!readWatchState(QStringLiteral("roostwick"), pid, &problem));
    QVERIFY(problem.contains(QStringLiteral("not a watch state file")));
    QFile::remove(mine);
}

QTEST_GUILESS_MAIN(TestFarmWatch)
#include "tst_farm_watch.moc"
