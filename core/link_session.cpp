/*
 * Ties one UDP listener, one request sender, an address resolver and a replaceable worker into a
 * session. Datagrams that the listener takes in go through route() unless the caller supplied a
 * handler; each one parsed there is counted as accepted or dropped, and the useful ones reach the
 * worker or the receiver. The worker runs with a config, an address table and a process-wide key
 * pointer that must stay put while it lives, so startWorker() and reconfigure() stop it before
 * they change these and build a new one afterwards.
 */
#include "core/link_session.h"

#include "cipher/credential_cipher.h"
#include "link/update_task.h"

LinkSession::LinkSession(const LinkConfig &config, Receiver &receiver,
                         ReplyListener::Handler onDatagram, QObject *parent)
    : QObject(parent), m_config(config), m_receiver(receiver)
{
    // A handler from the caller replaces route() completely; counting and dispatch then happen
    // only if that handler sees to them.
    if (!onDatagram)
        onDatagram = [this](QByteArrayView datagram, QByteArrayView sender) {
            route(datagram, sender);
        };
    m_listener = new ReplyListener(std::move(onDatagram), this);
    connect(&m_resolver, &AddressResolver::changed, this, [this] {
        if (m_worker)
            m_worker->SetControllerAddresses(m_resolver.addresses());
    });
    m_resolver.setEntries(m_config.controllerAddresses);
    if (!m_sender.Active())
        qCWarning(lcLink).noquote() << "no socket for requests:" << m_sender.openError();
}

LinkSession::~LinkSession()
{
    stopWorker();
}

bool LinkSession::listen()
{
    if (m_listener->isListening())
        return true;
    return bindListener();
}

bool LinkSession::bindListener()
{
    // Port 0 means no listening at all, so a socket left from earlier settings is closed too.
    if (m_config.listenPort == 0) {
        m_listener->close();
        return false; // the settings check has said why
    }
    const quint32 address =
        m_config.listenAddress.isEmpty()
            ? quint32(0) // every local address
            : parseDottedIPv4(QString::fromLatin1(m_config.listenAddress)).value_or(0);
    if (m_listener->listen(m_config.listenPort, address)) {
        m_listenFailureLogged = false;
        // Written only after a successful bind, so the file never names a port this session failed
        // to get. nameInRuntimeFile() has to come before listen() for the first bind to be
        // recorded.
        if (m_runtimeFile)
            m_runtimeFile->write(m_config);
        return true;
    }
    if (!m_listenFailureLogged)
        qCWarning(lcLink).noquote() << "cannot listen on UDP port" << m_config.listenPort << ":"
                                    << m_listener->listenError();
    // One warning for a row of failures, however often listen() is tried again; the next success
    // clears the flag.
    m_listenFailureLogged = true;
    return false;
}

void LinkSession::nameInRuntimeFile(const QString &program)
{
    m_runtimeFile = std::make_unique<RuntimeFile>(program);
}

void LinkSession::removeRuntimeFile()
{
    if (m_runtimeFile)
        m_runtimeFile->remove();
}

void LinkSession::useSharedKey()
{
    // An unusable key is left unset: no controller could read a sign-in
    // made with it.
    m_sharedKey = m_config.sharedKey;
    const std::string_view key(m_sharedKey.constData(), std::size_t(m_sharedKey.size()));
    // The global points straight into m_sharedKey, which therefore must not change while a worker
    // runs.
    pszSharedAesKey = sharedKeyProblem(key).empty() ? m_sharedKey.constData() : nullptr;
}

void LinkSession::startWorker(std::function<void()> agingStep)
{
    stopWorker();
    // agingStep was taken by value, so reconfigure() can safely pass m_agingStep itself.
    m_agingStep = std::move(agingStep);
    // Before the worker starts, so that it never sees the pointer change.
    useSharedKey();
    m_worker = std::make_unique<CUpdateTask>(true, m_config, &m_sender, this, m_agingStep,
                                             m_config.cyclePause);
    m_worker->SetControllerAddresses(m_resolver.addresses());
    m_worker->start();
}

void LinkSession::stopWorker()
{
    // The worker goes first, since it may use the key pointer until it is destroyed.
    m_worker.reset();
    // Another session may have set its own key meanwhile; only a pointer to this session's key is
    // cleared.
    if (pszSharedAesKey == m_sharedKey.constData())
        pszSharedAesKey = nullptr;
}

bool LinkSession::reconfigure(const LinkConfig &config)
{
    // Compared before m_config is overwritten; afterwards the old port and address are gone.
    const bool portChanged =
        config.listenPort != m_config.listenPort || config.listenAddress != m_config.listenAddress;
    const bool wasRunning = m_worker != nullptr;
    stopWorker();
    m_config = config;
    m_resolver.setEntries(m_config.controllerAddresses);
    bool listening = m_listener->isListening();
    if (portChanged)
        listening = bindListener();
    if (wasRunning)
        startWorker(m_agingStep);
    return listening;
}

void LinkSession::drop(QByteArrayView sender, DropReason why)
{
    // Every drop is counted, whether or not the log line below is printed.
    m_counters.countDropped(sender, why, DatagramCounters::monotonicSeconds());
    if (!lcLink().isDebugEnabled())
        return;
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
    DropReason why = DropReason::TooShort;
    const std::optional<Reply> reply = parseReply(datagram, &why);
    if (!reply) {
        drop(sender, why);
        return;
    }
    // Discovery replies are taken from any sender, even with no worker running.
    if (reply->code == ReplyCode::Discovery) {
        m_counters.countAccepted(sender, DatagramCounters::monotonicSeconds());
        m_receiver.discoveryReported(*reply, sender);
        return;
    }
    if (!m_worker || !m_worker->isInFocus(sender)) {
        // Outside the focus the receiver decides: a returned reason drops the reply, none accepts
        // it.
        if (const std::optional<DropReason> why = m_receiver.unfocusedReply(*reply, sender)) {
            drop(sender, *why);
            return;
        }
        m_counters.countAccepted(sender, DatagramCounters::monotonicSeconds());
        return;
    }
    if (reply->code == ReplyCode::Token) {
        const CUpdateTask::TokenTaken taken =
            m_worker->SetAuthenticateValue(reply->text.constData());
        if (taken == CUpdateTask::TokenTaken::NotAwaited) {
            drop(sender, DropReason::TokenNotAwaited);
            return;
        }
        m_counters.countAccepted(sender, DatagramCounters::monotonicSeconds());
        if (taken != CUpdateTask::TokenTaken::TooLong) // the worker reports that one
            m_receiver.tokenReported(*reply);
        // An emptied token calls for a new sign-in, which needs the user only if the worker holds
        // no credentials.
        if (taken == CUpdateTask::TokenTaken::Emptied && !m_worker->credentialsHeld())
            m_receiver.credentialsNeeded();
        return;
    }
    m_counters.countAccepted(sender, DatagramCounters::monotonicSeconds());
    // The receiver's reply data is filled before focusReported() tells it to look.
    routeFocusReply(*reply, m_receiver.focusReplies());
    m_receiver.focusReported();
}
