/*
 * Carries one link in both directions. Received datagrams enter route(), which parses them, sorts
 * them by sender and kind, and feeds the front end, the history, the watch and the command judge.
 * Commands leave through sendCommand(), which hands them to the worker and notes them in the same
 * places, so that later replies can be matched to them. The count of status requests ties the two
 * directions together: a reply says something about a command only once that count has risen past
 * its value at the send. Starting and stopping the worker also sets and clears the global shared
 * key, which must stay valid while a worker runs.
 */
#include "core/session/link_session.h"

#include "cipher/credential_cipher.h"
#include "core/diagnostics/network_check.h"
#include "core/session/history_keeper.h"
#include "core/settings/settings.h"
#include "core/texts/control_texts.h"
#include "link/update_task.h"

#include <algorithm>
#include <limits>

LinkSession::LinkSession(const LinkConfig &config, Receiver &receiver,
                         ReplyListener::Handler onDatagram, QObject *parent)
    : QObject(parent), m_config(config), m_receiver(receiver),
      m_commands(std::chrono::seconds(WatchSettings::DefaultTravelSeconds))
{
    // Tested before the move into the listener, so the listener is never given an empty handler.
    if (!onDatagram)
        onDatagram = [this](QByteArrayView datagram, QByteArrayView sender) {
            route(datagram, sender);
        };
    m_listener = new ReplyListener(std::move(onDatagram), this);
    // Addresses that change while a worker runs reach it here. Without a worker nothing is lost,
    // since startWorker() hands over the current addresses itself.
    connect(&m_resolver, &AddressResolver::changed, this, [this] {
        if (m_worker)
            m_worker->SetControllerAddresses(m_resolver.addresses());
    });
    m_resolver.setEntries(m_config.controllerAddresses);
    m_watch.recordTo(&m_history);
    if (!m_sender.Active())
        qCWarning(lcLink).noquote() << "no socket for requests:" << m_sender.openError();
}

// List events reach the history first and the watch second, the same order the ticks, the status
// reports and the sent commands use.
void LinkSession::ListObserver::coopAppeared(const SCoopInfo &coop)
{
    m_history.coopAppeared(coop);
    m_watch.coopAppeared(coop);
}

void LinkSession::ListObserver::coopDoorChanged(const SCoopInfo &coop)
{
    m_history.coopDoorChanged(coop);
    m_watch.coopDoorChanged(coop);
}

void LinkSession::ListObserver::coopLeft(const SCoopInfo &coop)
{
    m_history.coopLeft(coop);
    m_watch.coopLeft(coop);
}

LinkSession::~LinkSession()
{
    // Destroying the members in order would end the worker in time, but would leave the global key
    // pointer aimed at freed bytes. This call clears it while m_sharedKey still exists.
    stopWorker();
}

LinkOpening LinkSession::open()
{
    if (!m_sender.Active()) {
        LinkOpening opening = openingAs(LinkOpening::Outcome::NoSocket);
        opening.error = m_sender.openError();
        return opening;
    }
    return listen();
}

LinkOpening LinkSession::listen()
{
    // A listener already at work is left alone, so a front end that keeps calling this neither
    // binds again nor rewrites the runtime file.
    if (m_listener->isListening())
        return openingAs(LinkOpening::Outcome::Open);
    return bindListener();
}

namespace {

// Three holders carry over by name. The rest end as Unknown, for which bindListener() leaves the
// program and the process id unset.
LinkOpening::Holder holderOf(ListenPortState::Holder holder)
{
    switch (holder) {
    case ListenPortState::Holder::ThisProgram:
        return LinkOpening::Holder::ThisProcess;
    case ListenPortState::Holder::OurProgram:
        return LinkOpening::Holder::OurProgram;
    case ListenPortState::Holder::OtherProcess:
        return LinkOpening::Holder::OtherProcess;
    case ListenPortState::Holder::Free: // let go since the bind: said as unknown
    case ListenPortState::Holder::Unknown:
    case ListenPortState::Holder::NotConfigured:
        break;
    }
    return LinkOpening::Holder::Unknown;
}

} // namespace

// Fills in what the settings ask for, so that a failed opening can still be described by port and
// address. The error and the holder are left to the caller.
LinkOpening LinkSession::openingAs(LinkOpening::Outcome outcome) const
{
    LinkOpening opening;
    opening.outcome = outcome;
    opening.port = m_config.listenPort;
    opening.address = m_config.listenAddress;
    return opening;
}

LinkOpening LinkSession::bindListener()
{
    LinkOpening opening = openingAs(LinkOpening::Outcome::NotConfigured);
    // The optional keeps two cases apart that a plain number would merge: an empty setting holds 0
    // and goes on to the bind, while text that does not parse holds nothing and ends as
    // NotConfigured.
    const std::optional<quint32> address =
        m_config.listenAddress.isEmpty()
            ? std::optional<quint32>(0) // every local address
            : parseDottedIPv4(QString::fromLatin1(m_config.listenAddress));
    if (m_config.listenPort == 0 || !address) {
        // Matters after reconfigure(): a listener still bound to the earlier port would otherwise
        // go on receiving there.
        m_listener->close();
        return opening; // the settings check has said why
    }
    if (m_listener->listen(m_config.listenPort, *address)) {
        // A success arms the warning again, so a later failure is logged once more.
        m_listenFailureLogged = false;
        if (m_runtimeFile)
            m_runtimeFile->write(m_config);
        opening.outcome = LinkOpening::Outcome::Open;
        return opening;
    }
    if (!m_listenFailureLogged)
        qCWarning(lcLink).noquote() << "cannot listen on UDP port" << m_config.listenPort << ":"
                                    << m_listener->listenError();
    m_listenFailureLogged = true;
    opening.error = m_listener->listenError();
    // Only a port in use has a holder to look for. Any other bind failure is put down to the
    // address and returns before the probe.
    if (!m_listener->portInUse()) {
        opening.outcome = LinkOpening::Outcome::AddressUnusable;
        opening.addressNotLocal = m_listener->addressNotLocal();
        return opening;
    }
    opening.outcome = LinkOpening::Outcome::PortHeld;
    // Binds once more and looks through /proc, within fixed bounds: only
    // when the port is taken, which a front end that keeps trying meets
    // once every few seconds at most.
    const ListenPortState state = probeListenPort(m_config.listenAddress, m_config.listenPort);
    opening.holder = holderOf(state.holder);
    if (opening.holder != LinkOpening::Holder::Unknown) {
        opening.program = state.program;
        opening.pid = state.pid;
    }
    return opening;
}

// The file is written in bindListener() after a successful bind. Since listen() returns early once
// listening, a name given later would wait for the next bind.
void LinkSession::nameInRuntimeFile(const QString &program)
{
    m_runtimeFile = std::make_unique<RuntimeFile>(program);
}

void LinkSession::removeRuntimeFile()
{
    if (m_runtimeFile)
        m_runtimeFile->remove();
}

// Points the global key into this session's own copy rather than into m_config, which
// reconfigure() replaces. The copy must not be assigned while a worker runs, because the pointer
// would not follow it.
void LinkSession::useSharedKey()
{
    // An unusable key is left unset: no controller could read a sign-in
    // made with it.
    m_sharedKey = m_config.sharedKey;
    const std::string_view key(m_sharedKey.constData(), std::size_t(m_sharedKey.size()));
    pszSharedAesKey = sharedKeyProblem(key).empty() ? m_sharedKey.constData() : nullptr;
}

void LinkSession::startWorker(std::function<void()> agingStep)
{
    // A second start replaces the worker. The old one has to be gone before the aging step and the
    // key change, since its cycles use both.
    stopWorker();
    m_agingStep = std::move(agingStep);
    // Before the worker starts, so that it never sees the pointer change.
    useSharedKey();
    // The history's minutes close with each step, whichever front end runs.
    const auto step = [this] {
        // Calling an empty std::function throws, so a front end may pass none and the history and
        // the watch still tick.
        if (m_agingStep)
            m_agingStep();
        m_history.tick();
        m_watch.tick();
    };
    m_worker =
        std::make_unique<CUpdateTask>(true, m_config, &m_sender, this, step, m_config.cyclePause);
    // Handed over before the start: names resolved while no worker existed had nobody to go to,
    // and no new changed() need follow.
    m_worker->SetControllerAddresses(m_resolver.addresses());
    m_worker->start();
}

void LinkSession::stopWorker()
{
    // The count is saved before the worker is destroyed, because a new worker counts for itself.
    // If the first sent 40 requests and the next has sent 3, statusRequestsSent() gives 43, so a
    // command noted at 40 still compares correctly.
    if (m_worker)
        m_statusRequestsBefore += m_worker->statusRequestsSent();
    m_worker.reset();
    // Cleared only after the worker is gone, and only if it is still this session's key; a pointer
    // set elsewhere stays.
    if (pszSharedAesKey == m_sharedKey.constData())
        pszSharedAesKey = nullptr;
}

bool LinkSession::reconfigure(const LinkConfig &config)
{
    // Both answers are taken before stopWorker() and the assignment below destroy what they
    // compare.
    const bool portChanged =
        config.listenPort != m_config.listenPort || config.listenAddress != m_config.listenAddress;
    const bool wasRunning = m_worker != nullptr;
    stopWorker();
    // The new worker holds nobody until the front end picks again.
    m_focus = {};
    m_commandSent = false;
    m_config = config;
    m_resolver.setEntries(m_config.controllerAddresses);
    // With port and address unchanged this only reports the present state; a listener that is down
    // is not tried again here.
    bool listening = m_listener->isListening();
    // Goes to bindListener() directly, since listen() would find the old port still open and
    // report success without moving.
    if (portChanged)
        listening = bindListener().isOpen();
    if (wasRunning)
        startWorker(m_agingStep);
    return listening;
}

void LinkSession::drop(QByteArrayView sender, DropReason why)
{
    // Counted before the checks on logging, so the figures include drops that are never logged.
    m_counters.countDropped(sender, why, DatagramCounters::monotonicSeconds());
    if (!lcLink().isDebugEnabled())
        return;
    // The limiter is asked only while debug logging is on. When it lets a line through, this holds
    // how many it suppressed before.
    std::uint64_t heldBack = 0;
    if (!m_dropLog.allow(&heldBack))
        return;
    if (heldBack > 0)
        qCDebug(lcLink) << heldBack << "more datagrams dropped, not logged";
    qCDebug(lcLink).noquote() << "datagram from" << QString::fromLatin1(sender)
                              << "dropped:" << dropReasonText(why);
}

void LinkSession::route(QByteArrayView datagram, QByteArrayView sender)
{
    // From here each datagram is counted exactly once, as accepted or as dropped; a new branch has
    // to keep that up.
    DropReason why = DropReason::TooShort;
    const std::optional<Reply> reply = parseReply(datagram, &why);
    if (!reply) {
        drop(sender, why);
        return;
    }
    if (reply->code == ReplyCode::Discovery) {
        m_counters.countAccepted(sender, DatagramCounters::monotonicSeconds());
        m_receiver.discoveryReported(*reply, sender);
        return;
    }
    // Without a worker every reply other than discovery takes this way, so the code below may use
    // m_worker without testing it.
    if (!m_worker || !m_worker->isInFocus(sender)) {
        if (const std::optional<DropReason> why = m_receiver.unfocusedReply(*reply, sender)) {
            drop(sender, *why);
            return;
        }
        m_counters.countAccepted(sender, DatagramCounters::monotonicSeconds());
        return;
    }
    if (reply->code == ReplyCode::Token) {
        // Only a token the worker did not wait for counts as dropped. One that is too long was
        // still an answer and counts as accepted, but neither the history nor the front end hears
        // of it.
        const CUpdateTask::TokenTaken taken =
            m_worker->SetAuthenticateValue(reply->text.constData());
        if (taken == CUpdateTask::TokenTaken::NotAwaited) {
            drop(sender, DropReason::TokenNotAwaited);
            return;
        }
        m_counters.countAccepted(sender, DatagramCounters::monotonicSeconds());
        if (taken != CUpdateTask::TokenTaken::TooLong) { // the worker reports that one
            // Only Taken is a successful sign-in; an emptied token is recorded as a failed one,
            // though the front end is told of both.
            m_history.signInResult(m_focus, taken == CUpdateTask::TokenTaken::Taken);
            m_receiver.tokenReported(*reply);
        }
        if (taken == CUpdateTask::TokenTaken::Emptied && !m_worker->credentialsHeld())
            m_receiver.credentialsNeeded();
        return;
    }
    m_counters.countAccepted(sender, DatagramCounters::monotonicSeconds());
    routeFocusReply(*reply, m_receiver.focusReplies());
    m_focusStatus.apply(*reply);
    // Read once, so that both uses below judge this reply by the same count even if the worker
    // sends another request meanwhile.
    const std::uint64_t statusRequests = statusRequestsSent();
    // With the count at 12 when the command left, a reply seen at 12 may answer an older request
    // and is left out; at 13 a request has followed the command and the reply is collected.
    if (m_commandSent && statusRequests > m_statusRequestsAtCommand)
        m_sinceCommand.apply(*reply);
    if (!m_focus.mac.isEmpty())
        m_commands.replied(m_focus.mac.toLatin1(), *reply, statusRequests);
    // The door with its own reply; the door times and firmware with the
    // version, which follows the event records: not at each of the dozens
    // of replies a status request brings.
    if (reply->code == ReplyCode::DoorState || reply->code == ReplyCode::Version)
        m_history.statusReported(m_focus, m_focusStatus);
    // The watch keeps changes only, and the up time says a restart.
    if (reply->code != ReplyCode::EventRecord)
        m_watch.statusReported(m_focus, m_focusStatus);
    // Comes last, so that a front end reading sinceCommand(), commands() or the history from here
    // finds this reply already taken in.
    m_receiver.focusReported();
}

void LinkSession::focusOn(const SCoopInfo &coop)
{
    // A record without a name means nobody. It still goes to the worker below, which thereby gives
    // up its earlier focus.
    m_focus = coop.szName[0] != '\0' ? historyController(coop) : HistoryRecorder::Controller{};
    m_focusStatus.focusChanged();
    // Replies from the new controller say nothing about a command sent to the previous one, so
    // collecting stops until the next command.
    m_sinceCommand = StatusCollector();
    m_commandSent = false;
    // startWorker() does not pass a focus on, so the controller has to be picked after the worker
    // has started.
    if (m_worker)
        m_worker->SetInFocusCoop(&coop);
}

bool LinkSession::sendCommand(const ControllerCommand &command)
{
    if (!m_worker)
        return false;
    // Read before the send: the token can only be forgotten by a reply,
    // which this thread handles after it.
    const bool goesOut = !m_focus.mac.isEmpty() && m_worker->tokenHeld();
    // A reboot is looked at before the target, which then plays no part. The last branch treats
    // every target other than Door, Led and Relay1 as relay 2, so a new target needs a branch of
    // its own. Relay 2 switched on becomes RelayOnOff(2, 1).
    if (command.reboot)
        m_worker->Reboot();
    else if (command.target == CommandTarget::Door)
        m_worker->DoorOpenClose(command.on);
    else if (command.target == CommandTarget::Led)
        m_worker->LedOnOff(command.on ? 1 : 0);
    else
        m_worker->RelayOnOff(command.target == CommandTarget::Relay1 ? 1 : 2, command.on ? 1 : 0);
    // Read after the send: a request counted later went out after it.
    m_statusRequestsAtCommand = statusRequestsSent();
    // Collecting starts afresh whether or not the command went out; only the records below and the
    // return value depend on that.
    m_sinceCommand = StatusCollector();
    m_commandSent = true;
    // The history keeps what went out, not what was only asked for.
    if (goesOut) {
        m_history.commandSent(m_focus, command);
        m_watch.commandSent(m_focus, command);
    }
    // The MAC is converted the same way as in route(), so that later replies find this command,
    // and the count is the baseline they are judged against.
    if (goesOut)
        m_commands.sent({m_focus.mac.toLatin1(), printable(m_focus.name), command},
                        m_statusRequestsAtCommand);
    return goesOut;
}

std::uint64_t LinkSession::statusRequestsSent() const
{
    return m_statusRequestsBefore + (m_worker ? m_worker->statusRequestsSent() : 0);
}

void gatherLinkFigures(NetworkCheckInputs &inputs, const LinkSession &link)
{
    const DatagramCounters &counters = link.counters();
    // One reading of the clock serves all the ages, so they can be compared with each other.
    const std::int64_t now = DatagramCounters::monotonicSeconds();
    inputs.senders = counters.lastMinute(now);
    const auto secondsSince = [now](std::optional<std::int64_t> at) -> std::optional<int> {
        if (!at)
            return std::nullopt;
        // Keeps the narrowing to int within range. At 100, a datagram heard at 97 gives 3; a time
        // later than now gives 0 instead of a negative age. Never heard stays an empty optional,
        // distinct from 0.
        return int(std::clamp<std::int64_t>(now - *at, 0, std::numeric_limits<int>::max()));
    };
    inputs.secondsSinceAnswer = secondsSince(counters.lastAcceptedAt());
    inputs.secondsSinceDatagram = secondsSince(counters.lastReceivedAt());
    // The reason's number is the array index, so the DropReason values must run from 0 without
    // gaps up to DropReasonCount.
    for (int reason = 0; reason < DropReasonCount; ++reason)
        inputs.droppedByReason[std::size_t(reason)] = counters.dropped(DropReason(reason));
    inputs.resolvedControllerAddresses = link.controllerAddresses().addresses();
    inputs.unresolvedControllerNames = link.controllerAddresses().unresolved();
}
