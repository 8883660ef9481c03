/*
 * Judges the farm once and hands the result to one callback. start() opens the link; where the
 * port is held, the run ends there with a judgement another program stored. Otherwise the watch is
 * seeded from history, and agingStep() counts the rounds while handing controllers to the poller,
 * which asks credentialsFor() for each sign-in. m_polled, m_refused and m_waiting, all keyed by
 * MAC text, record who was asked, who will not be read and who may still be. judge() runs once the
 * rounds are over and allRead() holds, or at the deadline. Each of these paths ends in finish(),
 * and m_finished turns away what arrives later.
 */
#include "cli/check_command.h"

#include "cli/check_output.h"
#include "cli/client_poller.h"
#include "core/history/history_store.h"
#include "core/session/door_history_seed.h"
#include "core/session/poller_release.h"
#include "core/session/recorded_commands.h"
#include "core/session/watch_state_file.h"
#include "core/settings/secret_wipe.h"
#include "core/system/data_folder.h"
#include "core/system/runtime_file.h"
#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"
#include "core/trust/credential_gate.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/identity_doubt.h"
#include "core/trust/known_controllers.h"
#include "core/trust/problem_texts.h"
#include "link/fixed_text.h"
#include "link/link_config.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

const QString Program = QStringLiteral("roostwick-cli");
// The main thread never waits long for a program writing the history.
constexpr int HistoryBusyTimeoutMs = 500;
// A judgement written this far ahead of this machine's clock is no
// judgement of now.
constexpr std::chrono::seconds MostAhead{60};

// A runtime file names its program: only one of our programs' names makes
// a state file's path, never a folder or anything else a file may hold.
bool isProgramName(const QString &name)
{
    // The first character must be a lower-case letter and at most 31 more may follow:
    // "roostwick-cli" passes, while "../x" fails at its first dot. Static, so the pattern is built
    // once for all entries.
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9-]{0,31}$"));
    return pattern.match(name).hasMatch();
}

bool sameListenAddress(const QByteArray &theirs, const QByteArray &ours)
{
    const QByteArray any("0.0.0.0");
    return theirs.isEmpty() || ours.isEmpty() || theirs == any || ours == any || theirs == ours;
}

} // namespace

CheckCommand::CheckCommand(Invocation invocation, AppSettings settings, Options options, Done done,
                           QObject *parent)
    : Command(parent), m_invocation(std::move(invocation)), m_settings(std::move(settings)),
      m_options(options), m_done(std::move(done)), m_dataFolder(dataFolderLocation())
{
    // Bounded as in the window: a flood of invented senders lists no more.
    m_registry.setCapacity(m_settings.link.maxControllers);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &CheckCommand::judge);
}

CheckCommand::~CheckCommand()
{
    // Stops the worker before the registry and the poller it reaches.
    m_link.reset();
}

// If the link does not open, m_done is called before start() returns, so the caller must be ready
// for the result by then. Everything judge() and the callbacks use is built before startWorker(),
// so the first round finds it in place.
void CheckCommand::start()
{
    m_link =
        std::make_unique<LinkSession>(m_settings.link, static_cast<LinkSession::Receiver &>(*this));
    m_link->nameInRuntimeFile(Program);
    if (const LinkOpening opening = m_link->open(); !opening) {
        if (opening.outcome == LinkOpening::Outcome::PortHeld)
            sayHeldJudgement(opening);
        else
            finish(Outcome::failure(ExitCode::Failed, linkOpeningText(opening)));
        return;
    }
    m_known = std::make_unique<KnownControllers>(m_dataFolder);
    // Without the file the gate refuses every controller, and says why.
    m_known->reload();
    // Takes m_known, so it follows the reload. pollStored() passes over a MAC that is not in
    // m_vouched, whatever credentials are stored for it.
    m_vouched.refresh(m_dataFolder, m_known.get(), m_settings.bridge.controllers);
    m_keys = new CredentialsKeyStore(
        CredentialsKeyStore::Options::fromSettings(m_settings, m_dataFolder), this);

    WatchFeed &watch = m_link->watch();
    watch.farm().setParameters(watchParameters(m_settings.watch));
    watch.honourPins(m_known.get(), m_settings.link.accessPointAddress);
    watch.followVouched(&m_vouched);
    watch.followList(&m_registry);
    seedFromHistory();
    m_registry.setObserver(&m_link->listObserver());

    // Each controller is read once, a courtesy after its sign-in.
    m_poller = std::make_unique<ControllerPoller>(
        clientPollerOptions(m_options.courtesy, m_settings.link.controllerPort),
        [this](const QByteArray &mac, const QByteArray &address) {
            return credentialsFor(mac, address);
        });
    watch.follow(*m_poller);
    connect(m_poller.get(), &ControllerPoller::signInResult, this,
            [this](const QByteArray &mac, bool succeeded) {
                // Only a failure is noted. Its entry in m_refused lets allRead() pass over the
                // controller; without it the run would wait for a status until the deadline. The
                // next agingStep() then sees that nothing is left to wait for.
                if (!succeeded)
                    m_refused.insert(mac, QStringLiteral("it refused the stored user name and "
                                                         "password, or link/sharedKey is not "
                                                         "its key."));
            });
    // The last status can arrive between two rounds, so the end is tested here as well as in
    // agingStep(). The call is queued so that judge() does not stop the worker from inside the
    // poller's own signal. Several calls may be queued; the first one judges and m_finished stops
    // the others.
    connect(m_poller.get(), &ControllerPoller::statusChanged, this, [this] {
        if (m_cycles >= m_options.rounds && allRead())
            QMetaObject::invokeMethod(this, &CheckCommand::judge, Qt::QueuedConnection);
    });
    m_link->startWorker([this] { agingStep(); });
    m_deadline.start(m_invocation.timeout);
}

void CheckCommand::seedFromHistory()
{
    const QString path = historyDatabasePath(m_dataFolder);
    // Reading never starts a database: opening one creates it.
    const QFileInfo file(path);
    // exists() follows links and is false for a dangling one. Such a link still goes on to open(),
    // so that a problem there becomes a warning instead of the history being left out without a
    // word.
    if (!file.exists() && !file.isSymLink())
        return;
    WatchFeed &watch = m_link->watch();
    HistoryStore store(HistoryBusyTimeoutMs, HistoryStore::Damage::Leave);
    // The seeding is tried only once the store is open. A failure of either costs the history but
    // not the run: it becomes a warning, and the farm is judged on what this run hears.
    if (store.open(path) != HistoryStore::Status::Ok ||
        seedFromDoorHistory(store, watch.farm().observations(), watch.farm().now()) !=
            HistoryStore::Status::Ok) {
        m_warnings.append(
            QStringLiteral("The door history was not taken into account: %1").arg(store.problem()));
        return;
    }
    store.close();
    // The commands of every program, this one sends none; and who the
    // history last heard, for a controller silent since before this run.
    RecordedCommands::Options options;
    options.lookBack = std::chrono::hours(48);
    options.busyTimeoutMs = HistoryBusyTimeoutMs;
    m_recorded = std::make_unique<RecordedCommands>(QString(), watch, options);
    // One judgement needs one reading: the path is set, read at once and replaced by an empty one.
    m_recorded->follow(path);
    m_recorded->readNow();
    m_recorded->follow(QString());
}

void CheckCommand::discoveryReported(const Reply &reply, QByteArrayView sender)
{
    if (m_finished)
        return;
    QByteArray name = reply.text;
    // The value is narrowed to a signed byte, so 200 would be stored as -56.
    m_registry.add(name, sender, static_cast<std::int8_t>(reply.value), reply.mac);
}

std::optional<DropReason> CheckCommand::unfocusedReply(const Reply &reply, QByteArrayView sender)
{
    return pollerTakes(m_poller.get(), reply, sender);
}

void CheckCommand::agingStep()
{
    if (m_finished)
        return;
    // Aging comes before pollStored(), which then tests isAnswering() on the list as it stands
    // after this round.
    m_registry.age();
    ++m_cycles;
    pollStored();
    // With 3 rounds, the first two calls leave m_cycles at 1 and 2, and the third is the earliest
    // that can end the run. pollStored() has already run by then, so a controller first heard in
    // the third round is in m_polled and holds the judgement back until it is read or refused.
    if (m_cycles >= m_options.rounds && allRead())
        QMetaObject::invokeMethod(this, &CheckCommand::judge, Qt::QueuedConnection);
}

void CheckCommand::pollStored()
{
    for (qsizetype i = 0; i < m_registry.count(); ++i) {
        const SCoopInfo &coop = *m_registry.at(i);
        const QByteArray mac = fieldView(coop.szMacAddress).toByteArray();
        // The tests in memory come first, so the disk is asked only about controllers that could
        // be polled. One that fails here or has no credentials file is not entered in m_polled and
        // is looked at again in the next round.
        if (m_polled.contains(mac) || !CoopRegistry::isAnswering(coop) ||
            m_registry.isAccessPoint(coop) || isAccessPointMac(mac) || !m_vouched.contains(mac))
            continue;
        // The MAC text is the list's (six bytes written out), never a path
        // from the network.
        if (!QFileInfo::exists(CredentialsFilePath(m_dataFolder, QString::fromLatin1(mac))))
            continue;
        // From here on later rounds skip this MAC, and allRead() waits for it.
        m_polled.insert(mac);
        m_poller->watch(mac, fieldView(coop.szAddress).toByteArray(),
                        printable(fieldView(coop.szName)));
    }
}

// Answers the poller's request for one controller's credentials and keeps the books for the
// judgement: the gate's fact decides what is noted, and the refusal text becomes the reason a
// later warning gives.
ControllerPoller::Release CheckCommand::credentialsFor(const QByteArray &mac,
                                                       const QByteArray &address)
{
    PollerRelease released = releaseForPoller(
        CredentialGate(m_dataFolder, m_settings.link.accessPointAddress, *m_known, m_keys),
        m_registry, mac, address, m_keys->state() == CredentialsKeyStore::State::Pending);
    ControllerPoller::Release &release = released.release;
    switch (released.fact) {
    case CredentialGate::Fact::Release:
    case CredentialGate::Fact::ReleaseBesideClaimant:
        // An earlier passing refusal is over. Left in m_waiting, it would be given in judge() as
        // the reason for a controller that got its credentials and then merely answered too late.
        if (released.listed)
            m_waiting.remove(mac);
        break;
    case CredentialGate::Fact::TwoClaimants:
    case CredentialGate::Fact::PinnedElsewhere:
        // Added without a full stop, which the common step below supplies. %1 becomes the MAC,
        // while ADDRESS stays as a word for the user to replace.
        release.refusal +=
            QStringLiteral(" Its credentials go to neither until \"roostwick-cli known accept %1 "
                           "ADDRESS\" names the right one")
                .arg(QString::fromLatin1(mac));
        break;
    case CredentialGate::Fact::KeyStoreUnreachable:
        // A keyring that has not answered yet may still do so in this run.
        m_credentialsUnusable = !release.askAgainSoon;
        break;
    case CredentialGate::Fact::FileRefused:
        m_credentialsUnusable = true;
        break;
    default:
        break;
    }
    // askAgainSoon decides whether the run goes on waiting: a reason in m_waiting leaves the
    // controller unread for allRead(), one in m_refused settles it. An empty refusal is noted in
    // neither.
    if (!release.refusal.isEmpty()) {
        // The client's lines are sentences.
        if (!release.refusal.endsWith(QLatin1Char('.')))
            release.refusal += QLatin1Char('.');
        (release.askAgainSoon ? m_waiting : m_refused).insert(mac, release.refusal);
    }
    // release is a reference into the local released, so returning it plainly would copy; the move
    // takes the contents out.
    return std::move(release);
}

// True for an empty m_polled, so a farm without stored credentials is judged as soon as the rounds
// are over. A status that is missing or only partly reported counts as unread.
bool CheckCommand::allRead() const
{
    for (const QByteArray &mac : m_polled) {
        if (m_refused.contains(mac))
            continue;
        const ControllerStatus *status = m_poller->status(mac);
        if (status == nullptr || !status->complete())
            return false;
    }
    return true;
}

// Reached from the deadline or from a queued call, possibly more than once. The worker is stopped
// first, so that no further round changes the list while the farm is judged.
void CheckCommand::judge()
{
    if (m_finished)
        return;
    m_link->stopWorker();
    m_deadline.stop();
    for (const QByteArray &mac : std::as_const(m_polled)) {
        const ControllerStatus *status = m_poller->status(mac);
        // A complete status settles it: no warning is given, even if a refusal was noted for this
        // controller on the way.
        if (status != nullptr && status->complete())
            continue;
        const QString timeout = durationText(m_invocation.timeout, ShortDuration::Seconds);
        const QString late =
            m_poller->isSignedIn(mac)
                ? QStringLiteral("it did not report its full status within %1.").arg(timeout)
                : QStringLiteral("it did not sign in within %1: the stored user name or password "
                                 "is wrong, or link/sharedKey is not its key.")
                      .arg(timeout);
        // The most definite reason wins: a lasting refusal, then a passing one that did not end in
        // time, and only without either the timeout text chosen above.
        const QString why = m_refused.value(mac, m_waiting.value(mac, late));
        m_warnings.append(
            judgedOnDiscoveryWarning(m_poller->nameOf(mac), QString::fromLatin1(mac), why));
    }
    FarmWatch &farm = m_link->watch().farm();
    // The rounds listened were its chance to be heard: a controller is
    // silent by the history's last word of it.
    farm.observations().forgetWatchStart();
    farm.judgeNow();
    const WatchState state =
        watchStateOf(farm.verdict(), Program, QCoreApplication::applicationPid(), farm.now());
    Outcome outcome;
    outcome.output = m_invocation.json ? checkJson(state, {}) : checkText(state, {});
    // A controller that needs a look outranks a password that could not be opened: with both, the
    // code is NeedsLook and the per-controller warnings still tell of the password. The judgement
    // is put out in either case.
    if (state.needingLook > 0) {
        outcome.code = ExitCode::NeedsLook;
    } else if (m_credentialsUnusable) {
        outcome.code = ExitCode::CredentialsUnusable;
        outcome.error = QStringLiteral("A stored password could not be opened: the controllers "
                                       "named above were judged on what discovery shows.");
    }
    finish(outcome);
}

// Looks through the runtime files for programs on our port and address and takes the newest
// judgement that can be read. One readable state is enough; the failures of other entries are told
// only when there is none.
void CheckCommand::sayHeldJudgement(const LinkOpening &opening)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::optional<WatchState> best;
    QString holder;
    qint64 holderPid = 0;
    QString why;
    for (const RuntimeEntry &entry : readRuntimeFiles()) {
        if (entry.listenPort != m_settings.link.listenPort ||
            !sameListenAddress(entry.listenAddress, m_settings.link.listenAddress) ||
            !isProgramName(entry.program))
            continue;
        QString problem;
        std::optional<WatchState> state = readWatchState(entry.program, entry.pid, &problem);
        if (!state) {
            // Keeps the first entry that comes with a reason. If the first program gives none and
            // the second does, the second is named, and a third no longer changes that.
            if (holder.isEmpty() || why.isEmpty()) {
                holder = entry.program;
                holderPid = entry.pid;
                why = problem;
            }
            continue;
        }
        if (!best || state->judgedAt > best->judgedAt)
            best = std::move(state);
    }
    if (!best) {
        // No runtime file fits, so no program can be named and the link's own text has to do.
        if (holder.isEmpty()) {
            finish(Outcome::failure(ExitCode::Failed, linkOpeningText(opening)));
            return;
        }
        if (why.isEmpty())
            why = QStringLiteral("it keeps no watch state file (it does not watch the farm: "
                                 "watch/enabled=false, or a program that never does).");
        else if (!why.endsWith(QLatin1Char('.')))
            why += QLatin1Char('.');
        finish(Outcome::failure(
            ExitCode::Failed,
            heldJudgementUnreadableText(m_settings.link.listenPort, holder, holderPid, why)));
        return;
    }
    const std::chrono::seconds age(best->judgedAt.secsTo(now));
    // The limit itself still passes: with the default of 300 seconds, an age of 300 is said and
    // 301 is refused as stale.
    if (age > m_options.mostStateAge) {
        finish(
            Outcome::failure(ExitCode::Failed, heldJudgementStaleText(best->program, best->pid, age,
                                                                      m_options.mostStateAge)));
        return;
    }
    // A negative age means a judgement dated ahead of this clock. 60 seconds ahead is still
    // accepted; at 61 the age is -61, and the text gets 61.
    if (age < -MostAhead) {
        finish(Outcome::failure(ExitCode::Failed,
                                heldJudgementAheadText(best->program, best->pid, -age)));
        return;
    }
    // A judgement 20 seconds ahead got through the tests with an age of -20 and is given as 0
    // seconds old.
    const CheckSource source{false, std::max(age, std::chrono::seconds(0))};
    Outcome outcome;
    outcome.output = m_invocation.json ? checkJson(*best, source) : checkText(*best, source);
    if (best->needingLook > 0)
        outcome.code = ExitCode::NeedsLook;
    finish(outcome);
}

// The flag is set before m_done runs, so a call coming back in from there returns at once. The
// warnings gathered during the run go before those of the outcome.
void CheckCommand::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    outcome.warnings = m_warnings + outcome.warnings;
    m_done(outcome);
}
