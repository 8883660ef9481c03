#include "cli/session.h"

#include "cli/known_command.h"
#include "cli/password_input.h"
#include "cli/settings_check.h"
#include "cli/state_text.h"
#include "core/history/history_recorder.h"
#include "core/history/history_store.h"
#include "core/history/history_writer.h"
#include "core/session/controller_command.h"
#include "core/session/history_keeper.h"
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
#include <QHash>

#include <algorithm>

#include <string.h> // explicit_bzero

namespace {

// Broadcasts that must have had a full cycle to be answered before a name
// is taken to mean one controller: a reply lost once must not let a command
// reach the wrong one of two coops with the same name. The same rounds go by
// before a controller's first credentials go out, before a pinned address
// is taken to be silent, and before a MAC is taken to answer from one
// address only.
constexpr int NameRounds = 2;

// The most names of other controllers a "not found" line lists.
constexpr qsizetype NamesShown = 8;

QString secondsText(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0, 'g', 9) + QStringLiteral(" s");
}

} // namespace

Session::Session(Invocation invocation, AppSettings settings, Options options, Done done,
                 QObject *parent)
    : QObject(parent), m_invocation(std::move(invocation)), m_settings(std::move(settings)),
      m_options(options), m_pick(controllerPick(m_invocation.controller)), m_done(std::move(done))
{
    // Bounded as in the window: a flood of invented senders lists no more.
    m_registry.setCapacity(m_settings.link.maxControllers);
    m_deadline.setSingleShot(true);
    m_listing.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &Session::deadlinePassed);
    connect(&m_listing, &QTimer::timeout, this, [this] {
        KnownControllers known(m_dataFolder);
        // Without the file, only a MAC claimed from two addresses shows.
        if (!known.reload())
            m_warnings.append(known.problem());
        QHash<QByteArray, IdentityDoubt> doubts;
        for (IdentityDoubt &doubt :
             identityDoubts(m_registry, known, m_settings.link.accessPointAddress))
            doubts.insert(doubt.mac, std::move(doubt));
        QList<DiscoveredController> controllers;
        for (qsizetype i = 0; i < m_registry.count(); ++i) {
            const SCoopInfo &coop = *m_registry.at(i);
            controllers.append({identityOf(coop), coop.cDoorState,
                                doubts.value(fieldView(coop.szMacAddress).toByteArray())});
        }
        finish(Outcome::success(m_invocation.json ? discoverJson(controllers)
                                                  : discoverText(controllers)));
    });
}

Session::~Session()
{
    // Stops the worker before the registry it ages.
    m_link.reset();
    explicit_bzero(m_target.szPassword, sizeof m_target.szPassword);
}

void Session::start()
{
    m_dataFolder = dataFolderLocation();

    if (isKnownCommand(m_invocation.command)) {
        finish(knownCommand(m_invocation, m_dataFolder, QDateTime::currentDateTimeUtc()));
        return;
    }
    if (!needsNetwork(m_invocation)) {
        // Storing credentials under a MAC needs no controller to answer.
        copyToField(m_target.szMacAddress, m_pick.text);
        m_identity = identityOf(m_target);
        m_deadline.start(m_invocation.timeout);
        continueWithKeys();
        return;
    }
    if (!startLink())
        return;
    if (m_invocation.command == CliCommand::Discover) {
        m_phase = Phase::Listing;
        m_listing.start(m_invocation.discoverWait);
    } else {
        m_phase = Phase::Finding;
        m_deadline.start(m_invocation.timeout);
    }
}

bool Session::startLink()
{
    m_link =
        std::make_unique<LinkSession>(m_settings.link, static_cast<LinkSession::Receiver &>(*this));
    m_link->nameInRuntimeFile(QStringLiteral("roostwick-cli"));
    if (const LinkOpening opening = m_link->open(); !opening) {
        fail(ExitCode::Failed, linkOpeningText(opening));
        return false;
    }
    // The list's changes, the controller in focus and the command go into
    // the door history, once a command run has started it.
    m_link->history().honourPins(&knownControllers(), m_settings.link.accessPointAddress);
    m_registry.setObserver(&m_link->history());
    if (command().has_value())
        startHistory();
    // Commands that sign in have had the shared key checked with the
    // settings: 16 printable characters.
    m_link->startWorker([this] { agingStep(); });
    connect(m_link->worker(), &CUpdateTask::problem, this, &Session::workerProblem);
    return true;
}

void Session::startKeyStore()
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
    m_keys->start();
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
        fail(ExitCode::NotFound, ambiguityText(matches));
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
    if (m_phase == Phase::Polling && m_status.status().complete()) {
        finish(Outcome::success(m_invocation.json ? statusJson(m_identity, m_status.status())
                                                  : statusText(m_identity, m_status.status())));
    } else if (m_phase == Phase::WaitingForState) {
        if (const std::optional<QString> state = reachedState()) {
            const CommandReport report = commandReport(state);
            finish(Outcome::success(m_invocation.json ? commandJson(m_identity, report)
                                                      : commandText(m_identity, report)));
        }
    }
}

void Session::found(const SCoopInfo &coop)
{
    m_target = coop;
    m_identity = identityOf(m_target);
    if (m_invocation.command != CliCommand::CredentialsSet) {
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
        fail(ExitCode::IdentityNotConfirmed, identityRefusal(doubt, acceptNewAddressNote()));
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
                     identityRefusal(doubt, acceptNewAddressNote()));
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
                     identityRefusal(doubt, QStringLiteral("--accept-new-address takes a new "
                                                           "address only while the old one stays "
                                                           "silent, and %1 answered.")
                                                .arg(QString::fromLatin1(m_oldAddress))));
                return;
            }
            if (!settled)
                return;
            if (!m_known->accept(doubt.mac, address, QDateTime::currentDateTimeUtc())) {
                fail(ExitCode::Failed, m_known->problem());
                return;
            }
            m_warnings.append(QStringLiteral("%1 moved: its credentials go to %2 from now on, no "
                                             "longer to %3 (--accept-new-address).")
                                  .arg(shownName(m_identity), QString::fromLatin1(address),
                                       QString::fromLatin1(m_oldAddress)));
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

QString Session::acceptNewAddressNote() const
{
    return m_invocation.acceptNewAddress
               ? QStringLiteral("--accept-new-address takes a new address only when no other "
                                "address claims the controller.")
               : QString();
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

bool Session::releaseToTarget(CoopCredentials &credentials)
{
    // The claims and the file may have changed while the key store answered.
    if (!knownControllersRead())
        return false;
    CredentialGate::Verdict verdict =
        credentialGate().pass(m_registry, m_target, CredentialGate::FirstPin::AfterRounds,
                              QDateTime::currentDateTimeUtc());
    if (!verdict.credentials.notice.isEmpty())
        m_warnings.append(verdict.credentials.notice);
    switch (verdict.fact) {
    case CredentialGate::Fact::ReleaseBesideClaimant: {
        const QString warning =
            QStringLiteral("%1 Its credentials go only to %2, where they went before.")
                .arg(identityDoubtText(verdict.doubt),
                     QString::fromLatin1(verdict.doubt.pinnedAddress));
        if (!m_warnings.contains(warning))
            m_warnings.append(warning);
        [[fallthrough]];
    }
    case CredentialGate::Fact::Release:
    case CredentialGate::Fact::NoCredentials:
        m_nothingStored = verdict.fact == CredentialGate::Fact::NoCredentials;
        credentials = std::move(verdict.credentials);
        return true;
    case CredentialGate::Fact::NotYet:
        // Its pin was forgotten by another program while this run waited.
        fail(ExitCode::IdentityNotConfirmed,
             QStringLiteral("%1 is no longer pinned to an address, and other devices have not "
                            "had two discovery rounds to claim its MAC since: nothing is sent. "
                            "Run the command again.")
                 .arg(shownName(m_identity)));
        return false;
    case CredentialGate::Fact::TwoClaimants:
    case CredentialGate::Fact::PinnedElsewhere:
        fail(ExitCode::IdentityNotConfirmed, identityRefusal(verdict.doubt));
        return false;
    case CredentialGate::Fact::KeyStoreUnreachable:
        // A sealed password that cannot be opened is no password: nothing
        // goes to the controller.
        fail(ExitCode::CredentialsUnusable,
             keyStoreFailureText(
                 QStringLiteral("Nothing is sent to %1").arg(shownName(m_identity))));
        return false;
    case CredentialGate::Fact::FileRefused:
        // Named as this client names controllers: by name and address.
        fail(ExitCode::CredentialsUnusable,
             credentialsProblemText(verdict.credentials, shownName(m_identity), *m_keys) +
                 QLatin1Char(' ') + storeAgainHint());
        return false;
    case CredentialGate::Fact::FolderNotPrivate:
    case CredentialGate::Fact::KnownFileUnusable:
        fail(ExitCode::Failed, verdict.problem);
        return false;
    }
    return false;
}

void Session::continueWithKeys()
{
    if (m_phase == Phase::Finished)
        return;
    m_phase = Phase::OpeningCredentials;
    // Started only now: a run that never gets this far leaves the keyring
    // and the settings file (which records the first choice) alone.
    if (!m_keys)
        startKeyStore();
    const CredentialsKeyStore::State state = m_keys->state();
    if (state == CredentialsKeyStore::State::Pending ||
        state == CredentialsKeyStore::State::NotStarted)
        return; // stateChanged brings us back
    if (!m_keys->problem().isEmpty() && state == CredentialsKeyStore::State::Ready)
        m_warnings.append(m_keys->problem());
    if (m_invocation.command == CliCommand::CredentialsSet)
        storeCredentials();
    else
        openCredentials();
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
    // Asked only after a token was taken, so the key store has answered.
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

void Session::storeCredentials()
{
    if (m_keys->state() != CredentialsKeyStore::State::Ready) {
        fail(ExitCode::CredentialsUnusable,
             keyStoreFailureText(
                 QStringLiteral("Nothing was stored for %1").arg(shownName(m_identity))));
        return;
    }
    // The user may take their time at the terminal.
    m_deadline.stop();
    PasswordInput input = readPassword(shownName(m_identity), m_options.secretInput);
    if (!input.ok) {
        fail(ExitCode::Usage, input.problem);
        return;
    }
    if (const QString problem = makePrivateFolder(m_dataFolder); !problem.isEmpty()) {
        wipe(input.password);
        fail(ExitCode::Failed, QStringLiteral("Nothing was stored: %1").arg(problem));
        return;
    }
    if (const QString tooLong = credentialsLengthProblem(m_invocation.userName.toLocal8Bit(),
                                                         QByteArrayView(input.password).trimmed());
        !tooLong.isEmpty()) {
        wipe(input.password);
        fail(ExitCode::Usage, QStringLiteral("Nothing was stored: %1").arg(tooLong));
        return;
    }
    const QString path = CredentialsFilePath(m_dataFolder, fieldText(m_target.szMacAddress));
    QString password = QString::fromLocal8Bit(input.password);
    wipe(input.password);
    QString problem;
    const SaveStatus saved =
        SaveCoopCredentials(path, m_invocation.userName, password, *m_keys, &problem);
    password.fill(QChar(u'\0'));

    switch (saved) {
    case SaveStatus::Saved:
        finish(Outcome::success(m_invocation.json ? credentialsJson(m_identity, path)
                                                  : credentialsText(m_identity, path)));
        return;
    case SaveStatus::KeyPending:
    case SaveStatus::KeyUnavailable:
        fail(ExitCode::CredentialsUnusable,
             keyStoreFailureText(
                 QStringLiteral("Nothing was stored for %1").arg(shownName(m_identity))));
        return;
    case SaveStatus::WriteFailed:
        fail(ExitCode::Failed, QStringLiteral("Nothing was stored: %1").arg(problem));
        return;
    }
}

void Session::signedIn()
{
    if (m_invocation.command == CliCommand::Status) {
        m_phase = Phase::Polling;
        return;
    }
    // A coop with the same name may have answered since the name was
    // taken; the command goes nowhere then. Another address claiming the
    // same MAC does not count: the credentials went to the pinned one.
    if (m_pick.kind == ControllerPick::Kind::Name) {
        const QList<const SCoopInfo *> matches = matchingControllers(m_registry, m_pick);
        if (std::any_of(matches.begin(), matches.end(), [this](const SCoopInfo *coop) {
                return fieldView(coop->szMacAddress) != fieldView(m_target.szMacAddress);
            })) {
            fail(ExitCode::NotFound, ambiguityText(matches));
            return;
        }
    }
    m_phase = Phase::WaitingForState;
    sendCommand();
    if (m_phase == Phase::Finished)
        return; // the send failed and was reported
    if (!m_invocation.waitState) {
        const CommandReport report = commandReport(std::nullopt);
        finish(Outcome::success(m_invocation.json ? commandJson(m_identity, report)
                                                  : commandText(m_identity, report)));
    }
}

std::optional<ControllerCommand> Session::command() const
{
    switch (m_invocation.command) {
    case CliCommand::Door:
        return ControllerCommand::door(m_invocation.on);
    case CliCommand::Relay:
        return ControllerCommand::relay(m_invocation.relay, m_invocation.on);
    case CliCommand::Led:
        return ControllerCommand::led(m_invocation.on);
    case CliCommand::Reboot:
        return ControllerCommand::restart();
    case CliCommand::Help:
    case CliCommand::Version:
    case CliCommand::Discover:
    case CliCommand::Status:
    case CliCommand::CredentialsSet:
    case CliCommand::KnownList:
    case CliCommand::KnownAccept:
    case CliCommand::KnownForget:
    case CliCommand::Doctor:
    case CliCommand::ConfigShow:
    case CliCommand::ConfigSet:
    case CliCommand::History:
        break;
    }
    return std::nullopt;
}

void Session::sendCommand()
{
    // Once per run, whatever arrives later: a door must never move twice.
    if (m_commandSent)
        return;
    m_commandSent = true;
    if (const std::optional<ControllerCommand> wanted = command())
        m_link->sendCommand(*wanted);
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
    const QString why = !m_historyProblem.isEmpty()
                            ? m_historyProblem
                            : QStringLiteral("the history %1 did not take it within %2.")
                                  .arg(QDir::toNativeSeparators(historyDatabasePath(m_dataFolder)),
                                       secondsText(m_options.historyFlush));
    m_warnings.append(
        QStringLiteral("The command was sent but not recorded in the history: %1").arg(why));
}

std::optional<QString> Session::reachedState() const
{
    const std::optional<ControllerCommand> wanted = command();
    if (!m_link || !wanted || !wanted->reachedIn(m_link->sinceCommand().status()))
        return std::nullopt;
    return requestedStateText();
}

QString Session::requestedStateText() const
{
    if (m_invocation.command == CliCommand::Door)
        return *doorStateText(m_invocation.on ? DoorOpen : DoorClosed);
    return onOffText(m_invocation.on);
}

CommandReport Session::commandReport(std::optional<QString> state) const
{
    CommandReport report;
    report.state = std::move(state);
    switch (m_invocation.command) {
    case CliCommand::Door:
        report.command = QStringLiteral("door");
        report.requested = m_invocation.on ? QStringLiteral("open") : QStringLiteral("close");
        break;
    case CliCommand::Relay:
        report.command = QStringLiteral("relay %1").arg(m_invocation.relay);
        report.requested = m_invocation.on ? QStringLiteral("on") : QStringLiteral("off");
        break;
    case CliCommand::Led:
        report.command = QStringLiteral("led");
        report.requested = m_invocation.on ? QStringLiteral("on") : QStringLiteral("off");
        break;
    default:
        report.command = QStringLiteral("reboot");
        break;
    }
    return report;
}

void Session::deadlinePassed()
{
    switch (m_phase) {
    case Phase::Finding:
        fail(ExitCode::NotFound, notFoundText());
        return;
    case Phase::ConfirmingIdentity: {
        const IdentityDoubt doubt =
            identityDoubt(m_registry, *m_known, m_target, m_settings.link.accessPointAddress);
        if (doubt.isDoubted())
            fail(ExitCode::IdentityNotConfirmed,
                 identityRefusal(doubt, m_invocation.acceptNewAddress
                                            ? QStringLiteral("The timeout of %1 ended before the "
                                                             "old address had been silent for "
                                                             "two discovery rounds.")
                                                  .arg(timeoutText())
                                            : QString()));
        else
            fail(ExitCode::IdentityNotConfirmed,
                 QStringLiteral("%1 answers for the first time, and the timeout of %2 ended "
                                "before other devices had two discovery rounds to claim its MAC: "
                                "nothing is sent. Give a longer --timeout.")
                     .arg(shownName(m_identity), timeoutText()));
        return;
    }
    case Phase::OpeningCredentials:
        fail(ExitCode::CredentialsUnusable,
             keyStoreFailureText(
                 QStringLiteral("Nothing is sent to %1").arg(shownName(m_identity))));
        return;
    case Phase::SigningIn:
        if (m_nothingStored)
            fail(ExitCode::NotAuthenticated,
                 QStringLiteral("%1 did not sign in within %2: no user name or password is "
                                "stored for it. %3")
                     .arg(shownName(m_identity), timeoutText(), storeAgainHint()));
        else
            fail(ExitCode::NotAuthenticated,
                 QStringLiteral("%1 did not sign in within %2: the stored user name or password "
                                "is wrong, or link/sharedKey is not the controllers' key.")
                     .arg(shownName(m_identity), timeoutText()));
        return;
    case Phase::Polling:
        fail(ExitCode::StateTimeout,
             QStringLiteral("%1 did not report its full status within %2 (missing: %3).")
                 .arg(shownName(m_identity), timeoutText(),
                      m_status.status().missing().join(QStringLiteral(", "))));
        return;
    case Phase::WaitingForState: {
        const CommandReport report = commandReport(std::nullopt);
        const ControllerStatus &status = m_status.status();
        std::optional<QString> last;
        if (m_invocation.command == CliCommand::Door && status.door)
            last = doorStateText(*status.door);
        const std::optional<bool> &on = m_invocation.command == CliCommand::Led ? status.led
                                        : m_invocation.relay == 1               ? status.relay1
                                                                                : status.relay2;
        if (m_invocation.command != CliCommand::Door && on)
            last = onOffText(*on);
        fail(ExitCode::StateTimeout,
             QStringLiteral("%1: %2 %3 was sent, but it did not report %4 within %5 (last "
                            "reported: %6).")
                 .arg(shownName(m_identity), report.command, report.requested, requestedStateText(),
                      timeoutText(), last.value_or(QStringLiteral("nothing"))));
        return;
    }
    case Phase::Starting:
    case Phase::Listing:
    case Phase::Finished:
        return;
    }
}

void Session::workerProblem(const LinkProblem &problem)
{
    const QString text = linkProblemText(problem);
    if (problem.cause == LinkProblem::CredentialsTooLong)
        fail(ExitCode::CredentialsUnusable,
             QStringLiteral("The user name and password stored for %1 are longer together than "
                            "a controller accepts (70 bytes). %2")
                 .arg(shownName(m_identity), storeAgainHint()));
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
    m_listing.stop();
    flushHistory();
    outcome.warnings = m_warnings;
    m_done(outcome);
}

QString Session::timeoutText() const
{
    return secondsText(m_invocation.timeout);
}

QString Session::ambiguityText(const QList<const SCoopInfo *> &matches) const
{
    QStringList listed;
    for (const SCoopInfo *coop : matches)
        listed.append(QStringLiteral("%1 (%2)").arg(fieldText(coop->szAddress),
                                                    fieldText(coop->szMacAddress)));
    return QStringLiteral("%1 controllers answer to the name \"%2\": %3; name one by its "
                          "address or MAC.")
        .arg(matches.size())
        .arg(printable(m_invocation.controller), listed.join(QStringLiteral(", ")));
}

QString Session::notFoundText() const
{
    const QString asked = printable(m_invocation.controller);
    QString text;
    switch (m_pick.kind) {
    case ControllerPick::Kind::Address:
        text = QStringLiteral("No controller at %1 answered within %2.");
        break;
    case ControllerPick::Kind::Mac:
        text = QStringLiteral("No controller with the MAC %1 answered within %2.");
        break;
    case ControllerPick::Kind::Name:
        text = QStringLiteral("No controller named \"%1\" answered within %2.");
        break;
    }
    text = text.arg(asked, timeoutText());
    if (m_registry.count() == 0)
        return text + QStringLiteral(" None answered at all (discovery goes to %1, UDP port %2: "
                                     "the settings link/discoveryAddress, "
                                     "link/controllerAddresses and link/controllerPort; "
                                     "roostwick-cli doctor says what is in the way).")
                          .arg(discoveryTargetsText(m_settings.link))
                          .arg(m_settings.link.controllerPort);
    QStringList names;
    for (qsizetype i = 0; i < m_registry.count() && i < NamesShown; ++i)
        names.append(shownName(identityOf(*m_registry.at(i))));
    if (m_registry.count() > NamesShown)
        names.append(QStringLiteral("..."));
    return text + QStringLiteral(" These answered: %1.").arg(names.join(QStringLiteral(", ")));
}

QString Session::identityRefusal(const IdentityDoubt &doubt, const QString &why) const
{
    QString text = identityDoubtText(doubt) + QStringLiteral(" Nothing is sent.");
    if (!why.isEmpty())
        text += QLatin1Char(' ') + why;
    if (isAccessPointMac(doubt.mac))
        return text + QStringLiteral(" The access point's credentials go only to its address, "
                                     "the setting link/accessPointAddress.");
    if (m_invocation.acceptNewAddress)
        return text + QStringLiteral(" If the controller really moved, use roostwick-cli known "
                                     "accept MAC ADDRESS.");
    return text + QStringLiteral(" If the controller really moved, run again with "
                                 "--accept-new-address, or use roostwick-cli known accept MAC "
                                 "ADDRESS.");
}

QString Session::keyStoreFailureText(const QString &consequence) const
{
    // Not chosen yet and unavailable: the keyring did not answer and the
    // key file, tried next, failed.
    const bool keyFile = m_keys->choice() == KeyStoreChoice::File ||
                         (m_keys->choice() == KeyStoreChoice::NotChosen &&
                          m_keys->state() == CredentialsKeyStore::State::Unavailable);
    if (keyFile)
        return QStringLiteral("%1: the key file for stored passwords cannot be used. %2")
            .arg(consequence, m_keys->problem());
    return QStringLiteral("%1: the key for stored passwords is kept in the desktop keyring "
                          "(Secret Service), which this session cannot reach. Where no desktop "
                          "session runs (cron, SSH), use the key-file store: set "
                          "credentials/keyStore=file in %2 and store the password with: "
                          "roostwick-cli credentials set %3 --user NAME")
        .arg(consequence,
             QDir::toNativeSeparators(QFileInfo(m_settings.filePath).absoluteFilePath()),
             fieldText(m_target.szMacAddress));
}

QString Session::storeAgainHint() const
{
    return QStringLiteral("Store them with: roostwick-cli credentials set %1 --user NAME")
        .arg(fieldText(m_target.szMacAddress));
}
