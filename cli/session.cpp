#include "cli/session.h"

#include "cli/settings_check.h"
#include "core/history/history_recorder.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"
#include "core/settings/secret_wipe.h"
#include "core/system/data_folder.h"
#include "core/trust/credential_gate.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/problem_texts.h"
#include "link/fixed_text.h"
#include "link/update_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <string.h> // explicit_bzero

namespace {

// Broadcasts that must have had a full cycle to be answered before a name
// is taken to mean one controller: a reply lost once must not let a command
// reach the wrong one of two coops with the same name. The same rounds go by
// before a controller's first credentials go out, before a pinned address
// is taken to be silent, and before a MAC is taken to answer from one
// address only. They take as long as the link's cycles.
constexpr int NameRounds = 2;

} // namespace

Session::Session(Invocation invocation, AppSettings settings, Options options, Steps &steps,
                 Done done, QObject *parent)
    : QObject(parent), m_invocation(std::move(invocation)), m_settings(std::move(settings)),
      m_options(options), m_pick(controllerPick(m_invocation.controller)), m_steps(steps),
      m_done(std::move(done)), m_dataFolder(dataFolderLocation())
{
    // Bounded as in the window: a flood of invented senders lists no more.
    m_registry.setCapacity(m_settings.link.maxControllers);
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &Session::deadlinePassed);
}

Session::~Session()
{
    // Stops the worker before the registry it ages.
    m_link.reset();
    explicit_bzero(m_target.szPassword, sizeof m_target.szPassword);
}

bool Session::openLink(bool recordHistory)
{
    m_link =
        std::make_unique<LinkSession>(m_settings.link, static_cast<LinkSession::Receiver &>(*this));
    m_link->nameInRuntimeFile(QStringLiteral("roostwick-cli"));
    if (const LinkOpening opening = m_link->open(); !opening) {
        fail(ExitCode::Failed, linkOpeningText(opening));
        return false;
    }
    m_phase = Phase::Open;
    // The list's changes, the controller in focus and the command go into
    // the door history, once a command run has started it.
    m_link->history().honourPins(&knownControllers(), m_settings.link.accessPointAddress);
    m_registry.setObserver(&m_link->listObserver());
    m_recordsHistory = recordHistory;
    if (recordHistory)
        startHistory();
    // Commands that sign in have had the shared key checked with the
    // settings: 16 printable characters.
    m_link->startWorker([this] { agingStep(); });
    connect(m_link->worker(), &CUpdateTask::problem, this, &Session::workerProblem);
    return true;
}

void Session::signIn()
{
    m_purpose = Purpose::SignIn;
    if (!m_link && !openLink())
        return;
    m_phase = Phase::Finding;
    m_deadline.start(m_invocation.timeout);
}

void Session::findForStoring()
{
    m_purpose = Purpose::Store;
    if (!needsNetwork(m_invocation)) {
        // Storing credentials under a MAC needs no controller to answer.
        copyToField(m_target.szMacAddress, m_pick.text);
        m_identity = identityOf(m_target);
        m_deadline.start(m_invocation.timeout);
        continueWithKeys();
        return;
    }
    if (!openLink())
        return;
    m_phase = Phase::Finding;
    m_deadline.start(m_invocation.timeout);
}

void Session::makeKeyStore()
{
    // An unusable setting has stopped the run before this.
    m_keys = new CredentialsKeyStore(
        CredentialsKeyStore::Options::fromSettings(m_settings, m_dataFolder), this);
    // Queued: the key file answers inside start(), and continueWithKeys()
    // looks at the state itself after starting.
    connect(
        m_keys, &CredentialsKeyStore::stateChanged, this,
        [this] {
            if (m_phase == Phase::OpeningCredentials)
                continueWithKeys();
        },
        Qt::QueuedConnection);
}

void Session::agingStep()
{
    m_registry.age();
    ++m_cycles;
    if (m_phase == Phase::ConfirmingIdentity) {
        confirmIdentity();
        return;
    }
    // The access point answers no broadcast: as in the window's list, it is
    // known by its address alone.
    if (m_phase == Phase::Finding && m_pick.kind == ControllerPick::Kind::Address &&
        m_pick.text == m_settings.link.accessPointAddress) {
        m_registry.setAccessPointAddress(m_settings.link.accessPointAddress);
        m_registry.seedAccessPoint();
        const QList<const SCoopInfo *> matches = matchingControllers(m_registry, m_pick);
        if (!matches.isEmpty())
            found(*matches.front());
        return;
    }
    if (m_phase != Phase::Finding || m_pick.kind != ControllerPick::Kind::Name ||
        m_cycles <= NameRounds)
        return;
    const QList<const SCoopInfo *> matches = matchingControllers(m_registry, m_pick);
    // Addresses that answer with the name and one MAC claim one controller:
    // which of them may have its credentials is for the identity check.
    const bool oneMac = std::all_of(matches.begin(), matches.end(), [&](const SCoopInfo *coop) {
        return fieldView(coop->szMacAddress) == fieldView(matches.front()->szMacAddress);
    });
    if (!oneMac)
        fail(ExitCode::NotFound, ambiguityText(m_invocation.controller, matches));
    else if (!matches.isEmpty())
        found(*matches.front());
}

void Session::discoveryReported(const Reply &reply, QByteArrayView sender)
{
    if (m_phase == Phase::Finished)
        return;
    QByteArray name = reply.text;
    m_registry.add(name, sender, static_cast<std::int8_t>(reply.value), reply.mac);
    if (m_phase == Phase::ConfirmingIdentity) {
        if (!m_oldAddress.isEmpty() && sender == m_oldAddress)
            m_oldAddressAnswered = true;
        // The pinned address or a second claimant settles it at once.
        const qsizetype index = m_registry.indexOf(sender);
        if (sender == m_oldAddress ||
            (index >= 0 &&
             fieldView(m_registry.at(index)->szMacAddress) == fieldView(m_target.szMacAddress)))
            confirmIdentity();
        return;
    }
    // An address or a MAC names one controller: no need to wait for more.
    if (m_phase == Phase::Finding && m_pick.kind != ControllerPick::Kind::Name) {
        const QList<const SCoopInfo *> matches = matchingControllers(m_registry, m_pick);
        if (!matches.isEmpty())
            found(*matches.front());
    }
}

void Session::tokenReported(const Reply &reply)
{
    if (m_phase == Phase::SigningIn && !reply.text.isEmpty())
        signedIn();
}

void Session::focusReported()
{
    if (m_phase == Phase::SignedIn)
        m_steps.reported();
}

void Session::found(const SCoopInfo &coop)
{
    m_target = coop;
    m_identity = identityOf(m_target);
    if (m_purpose == Purpose::SignIn) {
        m_phase = Phase::ConfirmingIdentity;
        confirmIdentity();
        return;
    }
    // credentials set: nothing more goes out. Not from here: this may run
    // inside the worker's hand-off, which must return before the worker can
    // end.
    m_phase = Phase::OpeningCredentials;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_link->stopWorker();
            continueWithKeys();
        },
        Qt::QueuedConnection);
}

void Session::confirmIdentity()
{
    if (m_phase != Phase::ConfirmingIdentity || !knownControllersRead())
        return;
    CredentialGate::Verdict verdict =
        credentialGate().judge(m_registry, m_target, CredentialGate::FirstPin::AfterRounds);
    const IdentityDoubt &doubt = verdict.doubt;
    // Every device claiming the MAC has had its full discovery rounds.
    const bool settled = m_cycles > NameRounds;
    const QByteArrayView address = fieldView(m_target.szAddress);
    switch (verdict.fact) {
    case CredentialGate::Fact::Release:
    case CredentialGate::Fact::ReleaseBesideClaimant:
    case CredentialGate::Fact::NoCredentials:
        break;
    case CredentialGate::Fact::NotYet:
        // The first sign-in pins the address it goes to: not before another
        // device claiming the MAC could have answered.
        return;
    case CredentialGate::Fact::TwoClaimants:
        fail(ExitCode::IdentityNotConfirmed,
             identityRefusal(doubt, acceptNewAddressNote(m_invocation.acceptNewAddress)));
        return;
    case CredentialGate::Fact::PinnedElsewhere:
        if (doubt.kind == IdentityDoubt::Kind::TwoClaim) {
            // Its credentials went to one of the claimants, and only that one
            // gets them again, if it is the one asked for.
            const qsizetype pinned = doubt.addresses.contains(doubt.pinnedAddress)
                                         ? m_registry.indexOf(doubt.pinnedAddress)
                                         : -1;
            const bool pinnedAsked =
                pinned >= 0 && (m_pick.kind == ControllerPick::Kind::Mac ||
                                (m_pick.kind == ControllerPick::Kind::Name &&
                                 fieldView(m_registry.at(pinned)->szName) == m_pick.text));
            if (!pinnedAsked) {
                fail(ExitCode::IdentityNotConfirmed,
                     identityRefusal(doubt, acceptNewAddressNote(m_invocation.acceptNewAddress)));
                return;
            }
            m_target = *m_registry.at(pinned);
            m_identity = identityOf(m_target);
            break;
        }
        if (m_invocation.acceptNewAddress && !isAccessPointMac(doubt.mac)) {
            if (m_oldAddress != doubt.pinnedAddress) {
                m_oldAddress = doubt.pinnedAddress;
                // Listed: it answered within the registry's last aging steps.
                m_oldAddressAnswered = m_registry.indexOf(m_oldAddress) >= 0;
            }
            if (m_oldAddressAnswered) {
                fail(ExitCode::IdentityNotConfirmed,
                     identityRefusal(doubt, oldAddressAnsweredNote(m_oldAddress)));
                return;
            }
            if (!settled)
                return;
            if (!m_known->accept(doubt.mac, address, QDateTime::currentDateTimeUtc())) {
                fail(ExitCode::Failed, m_known->problem());
                return;
            }
            warn(movedWarning(m_identity, address, m_oldAddress));
            break;
        }
        // Asked by name or MAC, the controller may yet answer from the
        // address its credentials went to; an address asked for stays wrong.
        if (m_pick.kind == ControllerPick::Kind::Address || settled)
            fail(ExitCode::IdentityNotConfirmed, identityRefusal(doubt));
        return;
    case CredentialGate::Fact::KnownFileUnusable:
        fail(ExitCode::Failed, verdict.problem);
        return;
    case CredentialGate::Fact::FolderNotPrivate:
    case CredentialGate::Fact::FileRefused:
    case CredentialGate::Fact::KeyStoreUnreachable:
        break; // the identity part says none of these
    }
    continueWithKeys();
}

CredentialGate Session::credentialGate()
{
    return CredentialGate(m_dataFolder, m_settings.link.accessPointAddress, knownControllers(),
                          m_keys);
}

KnownControllers &Session::knownControllers()
{
    if (!m_known)
        m_known = std::make_unique<KnownControllers>(m_dataFolder);
    return *m_known;
}

bool Session::knownControllersRead()
{
    knownControllers();
    const bool read = m_known->reloadIfChanged();
    if (const QString notice = m_known->takeNotice(); !notice.isEmpty())
        m_warnings.append(notice);
    if (read)
        return true;
    fail(ExitCode::Failed, m_known->problem());
    return false;
}

QString Session::identityRefusal(const IdentityDoubt &doubt, const QString &why) const
{
    return identityRefusalText(doubt, why, m_invocation.acceptNewAddress);
}

QString Session::keyStoreFailure(const QString &consequence) const
{
    return keyStoreFailureText(consequence, *m_keys, m_settings.filePath, macText());
}

QString Session::macText() const
{
    return fieldText(m_target.szMacAddress);
}

const ControllerStatus &Session::sinceCommand() const
{
    static const StatusCollector nothing;
    return m_link ? m_link->sinceCommand().status() : nothing.status();
}

void Session::warn(const QString &warning)
{
    m_warnings.append(warning);
}

void Session::continueWithKeys()
{
    if (m_phase == Phase::Finished)
        return;
    m_phase = Phase::OpeningCredentials;
    if (!m_keys)
        makeKeyStore();
    // Storing seals a password: the key is needed now. A sign-in needs it
    // only for a sealed password, and the gate asks for it then; a run that
    // opens none leaves the keyring and the settings file (which records
    // the first choice) alone.
    if (m_purpose == Purpose::Store)
        m_keys->start();
    if (m_keys->state() == CredentialsKeyStore::State::Pending)
        return; // stateChanged brings us back
    noteKeyStoreProblem();
    if (m_purpose == Purpose::Store) {
        m_phase = Phase::SignedIn;
        m_steps.keysAnswered();
    } else {
        openCredentials();
    }
}

void Session::noteKeyStoreProblem()
{
    // Ready with a problem: the key file was open to others and is no
    // longer, or the choice could not be recorded.
    const QString problem = m_keys->problem();
    if (m_keys->state() == CredentialsKeyStore::State::Ready && !problem.isEmpty() &&
        !m_warnings.contains(problem))
        m_warnings.append(problem);
}

bool Session::releaseToTarget(CoopCredentials &credentials)
{
    // The claims and the file may have changed while the key store answered.
    if (!knownControllersRead())
        return false;
    CredentialGate::Verdict verdict =
        credentialGate().pass(m_registry, m_target, CredentialGate::FirstPin::AfterRounds,
                              QDateTime::currentDateTimeUtc());
    if (!verdict.credentials.notice.isEmpty())
        warn(verdict.credentials.notice);
    noteKeyStoreProblem();
    switch (verdict.fact) {
    case CredentialGate::Fact::ReleaseBesideClaimant:
        // Said once, however often the worker signs in again.
        if (const QString warning = besideClaimantWarning(verdict.doubt);
            !m_warnings.contains(warning))
            warn(warning);
        [[fallthrough]];
    case CredentialGate::Fact::Release:
    case CredentialGate::Fact::NoCredentials:
        m_nothingStored = verdict.fact == CredentialGate::Fact::NoCredentials;
        credentials = std::move(verdict.credentials);
        return true;
    case CredentialGate::Fact::NotYet:
        // Its pin was forgotten by another program while this run waited.
        fail(ExitCode::IdentityNotConfirmed, pinForgottenText(m_identity));
        return false;
    case CredentialGate::Fact::TwoClaimants:
    case CredentialGate::Fact::PinnedElsewhere:
        fail(ExitCode::IdentityNotConfirmed, identityRefusal(verdict.doubt));
        return false;
    case CredentialGate::Fact::KeyStoreUnreachable:
        // The gate has just asked the keyring for the key that opens the
        // first sign-in's password: the file is read again once it answers.
        if (m_phase == Phase::OpeningCredentials &&
            m_keys->state() == CredentialsKeyStore::State::Pending)
            return false;
        // A sealed password that cannot be opened is no password: nothing
        // goes to the controller.
        fail(ExitCode::CredentialsUnusable, keyStoreFailure(nothingSentText(m_identity)));
        return false;
    case CredentialGate::Fact::FileRefused:
        // Named as this client names controllers: by name and address.
        fail(ExitCode::CredentialsUnusable,
             credentialsProblemText(verdict.credentials, shownName(m_identity), *m_keys) +
                 QLatin1Char(' ') + storeAgainHint(macText()));
        return false;
    case CredentialGate::Fact::FolderNotPrivate:
    case CredentialGate::Fact::KnownFileUnusable:
        fail(ExitCode::Failed, verdict.problem);
        return false;
    }
    return false;
}

void Session::openCredentials()
{
    CoopCredentials credentials;
    if (!releaseToTarget(credentials))
        return;
    // Only this copy holds the password on its way; the worker keeps its own
    // for signing in and wipes it once signed in.
    SCoopInfo handed = m_target;
    storeInRecord(credentials, handed);
    wipe(credentials.password);
    m_link->focusOn(handed);
    explicit_bzero(handed.szUsername, sizeof handed.szUsername);
    explicit_bzero(handed.szPassword, sizeof handed.szPassword);
    m_phase = Phase::SigningIn;
}

void Session::credentialsNeeded()
{
    // Asked only after a token was taken: the key store, if the password
    // needed it, has answered.
    if (m_phase == Phase::Finished || !m_keys || !m_link || !m_link->worker())
        return;
    // The same gate as the first sign-in: the file or the claims on the MAC
    // may have changed since.
    CoopCredentials credentials;
    if (releaseToTarget(credentials))
        m_link->worker()->SetCredentials(fieldView(m_target.szAddress), credentials.userName,
                                         credentials.password);
    wipe(credentials.userName);
    wipe(credentials.password);
}

void Session::signedIn()
{
    m_phase = Phase::SignedIn;
    m_steps.signedIn();
}

bool Session::nameStillNamesOne()
{
    if (m_pick.kind != ControllerPick::Kind::Name)
        return true;
    const QList<const SCoopInfo *> matches = matchingControllers(m_registry, m_pick);
    if (std::any_of(matches.begin(), matches.end(), [this](const SCoopInfo *coop) {
            return fieldView(coop->szMacAddress) != fieldView(m_target.szMacAddress);
        })) {
        fail(ExitCode::NotFound, ambiguityText(m_invocation.controller, matches));
        return false;
    }
    return true;
}

void Session::send(const ControllerCommand &command)
{
    if (m_commandSent || !m_link)
        return;
    m_commandSent = true;
    m_link->sendCommand(command);
}

bool Session::sendAgain(const ControllerCommand &command)
{
    if (!m_commandSent || !m_link || command.reboot || isFinished())
        return false;
    return m_link->sendCommand(command);
}

void Session::startHistory()
{
    if (m_settings.history.keepDays <= 0)
        return;
    if (!QFileInfo::exists(m_dataFolder)) {
        if (const QString problem = makePrivateFolder(m_dataFolder); !problem.isEmpty()) {
            m_historyProblem = problem;
            return;
        }
    }
    HistoryWriter::Options options;
    options.path = historyDatabasePath(m_dataFolder);
    options.program = QStringLiteral("roostwick-cli");
    // A client runs for seconds: no run of its own on the timeline.
    options.watching = false;
    options.keepDays = m_settings.history.keepDays;
    options.maxMegabytes = m_settings.history.maxMegabytes;
    m_historyWriter = std::make_unique<HistoryWriter>(options);
    connect(m_historyWriter.get(), &HistoryWriter::problemChanged, this,
            [this](const QString &problem) { m_historyProblem = problem; });
    m_historyWriter->start();
    m_historyRecorder =
        std::make_unique<HistoryRecorder>(m_historyWriter.get(), QStringLiteral("roostwick-cli"));
    // A run lasts seconds: who is vouched for is read once.
    m_vouched.refresh(m_dataFolder, &knownControllers());
    m_link->history().followVouched(&m_vouched);
    m_link->history().setRecorder(m_historyRecorder.get());
}

void Session::flushHistory()
{
    // What a run that sent nothing saw is no loss worth a warning.
    if (!m_commandSent || m_settings.history.keepDays <= 0)
        return;
    if (m_historyWriter && m_historyWriter->flush(int(m_options.historyFlush.count())))
        return;
    // The writer says why from its thread through queued calls; take them
    // now that nothing else of the run is waiting.
    if (m_historyWriter)
        QCoreApplication::sendPostedEvents(m_historyWriter.get(), QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    const QString why =
        !m_historyProblem.isEmpty()
            ? m_historyProblem
            : historyTooSlowText(historyDatabasePath(m_dataFolder), m_options.historyFlush);
    m_warnings.append(historyNotRecordedWarning(why));
}

void Session::deadlinePassed()
{
    switch (m_phase) {
    case Phase::Finding:
        fail(ExitCode::NotFound, notFoundText(m_invocation.controller, m_pick.kind, timeoutText(),
                                              m_registry, m_settings.link));
        return;
    case Phase::ConfirmingIdentity: {
        const IdentityDoubt doubt =
            identityDoubt(m_registry, *m_known, m_target, m_settings.link.accessPointAddress);
        if (doubt.isDoubted())
            fail(ExitCode::IdentityNotConfirmed,
                 identityRefusal(doubt, m_invocation.acceptNewAddress
                                            ? oldAddressNotSilentLongEnoughNote(timeoutText())
                                            : QString()));
        else
            fail(ExitCode::IdentityNotConfirmed, firstAnswerTooLateText(m_identity, timeoutText()));
        return;
    }
    case Phase::OpeningCredentials:
        fail(ExitCode::CredentialsUnusable, keyStoreFailure(nothingSentText(m_identity)));
        return;
    case Phase::SigningIn:
        fail(ExitCode::NotAuthenticated,
             notSignedInText(m_identity, timeoutText(), m_nothingStored, macText()));
        return;
    case Phase::SignedIn:
        m_steps.timedOut();
        return;
    case Phase::Starting:
    case Phase::Open:
    case Phase::Finished:
        return;
    }
}

void Session::workerProblem(const LinkProblem &problem)
{
    const QString text = linkProblemText(problem);
    if (problem.cause == LinkProblem::CredentialsTooLong)
        fail(ExitCode::CredentialsUnusable, credentialsTooLongText(m_identity, macText()));
    else if (problem.cause == LinkProblem::Token)
        fail(ExitCode::NotAuthenticated, text);
    else
        fail(ExitCode::Failed, text);
}

void Session::finish(Outcome outcome)
{
    if (m_phase == Phase::Finished)
        return;
    m_phase = Phase::Finished;
    m_deadline.stop();
    flushHistory();
    outcome.warnings = m_warnings + outcome.warnings;
    m_done(outcome);
}
