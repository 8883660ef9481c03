#include "link/update_task.h"

#include "cipher/credential_cipher.h"
#include "link/controller_requests.h"
#include "link/fixed_text.h"
#include "link/link_log.h"
#include "link/network_interfaces.h"
#include "link/request_code.h"
#include "link/token_rule.h"
#include "link/udp_sender.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>

#include <cstring>
#include <string.h> // explicit_bzero

namespace {

constexpr char code(RequestCode request)
{
    return static_cast<char>(request);
}

} // namespace

// Lives on the main thread and runs the aging step there when the worker
// posts it an event. The event carries nothing: the hand-over of the result
// goes through the pacing lock, which every thread (and ThreadSanitizer) sees.
class CUpdateTask::AgingRelay : public QObject
{
public:
    AgingRelay(std::shared_ptr<Pacing> pacing, std::function<void()> step, QObject *parent)
        : QObject(parent), m_pacing(std::move(pacing)), m_step(std::move(step))
    {}

protected:
    void customEvent(QEvent *) override
    {
        m_step();
        {
            std::lock_guard lock(m_pacing->mutex);
            m_pacing->agingDone = true;
        }
        m_pacing->wake.notify_all();
    }

private:
    std::shared_ptr<Pacing> m_pacing;
    std::function<void()> m_step;
};

CUpdateTask::CUpdateTask(bool CreateSuspended, const LinkConfig &config, UdpSender *client,
                         QObject *mainThreadContext, std::function<void()> agingStep,
                         std::chrono::milliseconds pause)
    : m_client(client), m_discoveryAddresses(config.discoveryAddresses),
      m_discoverOnAllInterfaces(config.discoverOnAllInterfaces),
      m_controllerPort(config.controllerPort), m_pause(pause), m_pacing(std::make_shared<Pacing>())
{
    // Created on the main thread, as a child of its context: the aging step
    // runs there.
    m_agingRelay = new AgingRelay(m_pacing, std::move(agingStep), mainThreadContext);
    if (!CreateSuspended)
        start();
}

CUpdateTask::~CUpdateTask()
{
    stop();
    wait();
    // Pairs with the end of run(): QThread::wait() synchronises through Qt's
    // own futex-based locks, which ThreadSanitizer cannot see, so the hand-over
    // of everything the thread touched is made explicit with our lock.
    std::lock_guard lock(m_pacing->mutex);
    // Drops a hand-off still queued for it.
    delete m_agingRelay;
    explicit_bzero(m_inFocus.szPassword, sizeof m_inFocus.szPassword);
}

void CUpdateTask::stop()
{
    requestInterruption();
    {
        std::lock_guard lock(m_pacing->mutex);
        m_pacing->stopping = true;
    }
    m_pacing->wake.notify_all();
}

void CUpdateTask::run()
{
    Execute();
    std::lock_guard lock(m_pacing->mutex);
}

void CUpdateTask::Execute()
{
    while (!isInterruptionRequested()) {
        if (!TimeoutNonResponsiveControllers())
            return;
        const QList<QByteArray> destinations = discoveryDestinations();
        {
            std::lock_guard lock(m_linkLock);
            // Every discovery request first, then the one request to the
            // controller in focus.
            SendDiscover(destinations);
            if (m_inFocus.szName[0] != '\0' && m_inFocus.szAuthenticateValue[0] == '\0') {
                // Without credentials the front end has been asked for them.
                if (m_credentialsHeld)
                    Authenticate();
            } else if (m_inFocus.szAuthenticateValue[0] != '\0')
                RequestStatus();
        }
        std::unique_lock lock(m_pacing->mutex);
        if (m_pacing->wake.wait_for(lock, m_pause, [this] { return m_pacing->stopping; }))
            return;
    }
}

bool CUpdateTask::TimeoutNonResponsiveControllers()
{
    {
        std::lock_guard lock(m_pacing->mutex);
        m_pacing->agingDone = false;
    }
    // Posted rather than a blocking call: the wait below also ends when the
    // worker is stopped, so a window that stops its worker never waits for a
    // hand-off it would have to serve itself.
    QCoreApplication::postEvent(m_agingRelay, new QEvent(QEvent::User));

    std::unique_lock lock(m_pacing->mutex);
    m_pacing->wake.wait(lock, [this] { return m_pacing->agingDone || m_pacing->stopping; });
    return !m_pacing->stopping;
}

void CUpdateTask::report(LinkProblem problem)
{
    // Logged when it starts, not at every cycle it goes on.
    if ((m_openProblems & problem.cause) == 0)
        qCWarning(lcLink).noquote() << "problem:" << linkProblemName(problem.cause) << "controller"
                                    << problem.controller << problem.host << problem.error;
    m_openProblems |= problem.cause;
    emit this->problem(problem);
}

void CUpdateTask::resolve(Problem which)
{
    if ((m_openProblems & which) == 0)
        return;
    m_openProblems &= ~unsigned(which);
    emit problemGone(which);
}

void CUpdateTask::StartData(char code, const char *host)
{
    m_frame.StartData(code, host);
}

bool CUpdateTask::EndData(Problem failure)
{
    if (!m_frame.finish())
        return false;
    if (m_controllerPort == 0 || !m_client || !m_client->Active())
        return false;
    const UdpSender::Result result = m_client->SendBuffer(
        m_frame.host(), m_controllerPort, m_frame.data(), std::size_t(m_frame.size()));
    if (!result.sent) {
        LinkProblem problem;
        problem.cause = failure;
        problem.controller = fieldText(m_inFocus.szName);
        problem.host = QString::fromLocal8Bit(m_frame.host());
        problem.port = m_controllerPort;
        problem.error = result.error;
        report(problem);
        return false;
    }
    resolve(failure);
    return true;
}

QList<QByteArray> CUpdateTask::discoveryDestinations()
{
    QList<QByteArray> destinations = m_discoveryAddresses;
    const auto add = [&destinations](const QList<QByteArray> &more) {
        for (const QByteArray &address : more) {
            if (!destinations.contains(address))
                destinations.append(address);
        }
    };
    if (m_discoverOnAllInterfaces)
        add(interfaceBroadcasts(readIpv4Interfaces()));
    std::lock_guard lock(m_linkLock);
    add(m_controllerAddresses);
    return destinations;
}

void CUpdateTask::SendDiscover(const QList<QByteArray> &destinations)
{
    if (m_controllerPort == 0 || !m_client || !m_client->Active())
        return;
    // One address that cannot be reached (a network that is down) must not
    // keep the others from being searched; the problem names every address
    // that failed in this cycle and ends when none does.
    QStringList failed;
    QString error;
    for (const QByteArray &destination : destinations) {
        StartData(code(RequestCode::Discovery), destination.constData());
        if (!m_frame.finish())
            continue;
        const UdpSender::Result result = m_client->SendBuffer(
            m_frame.host(), m_controllerPort, m_frame.data(), std::size_t(m_frame.size()));
        if (!result.sent) {
            failed.append(QString::fromLatin1(destination));
            if (error.isEmpty())
                error = result.error;
        }
    }
    if (failed.isEmpty()) {
        resolve(DiscoverySendProblem);
        return;
    }
    LinkProblem problem;
    problem.cause = DiscoverySendProblem;
    problem.host = failed.size() == 1
                       ? failed.first()
                       : failed.mid(0, failed.size() - 1).join(QStringLiteral(", ")) +
                             QStringLiteral(" and ") + failed.last();
    problem.port = m_controllerPort;
    problem.error = error;
    report(problem);
}

void CUpdateTask::SetControllerAddresses(const QList<QByteArray> &addresses)
{
    std::lock_guard lock(m_linkLock);
    m_controllerAddresses = addresses;
}

void CUpdateTask::RequestStatus()
{
    sendTokenRequest(code(RequestCode::Status), -1, "status");
    ++m_statusRequestsSent;
}

void CUpdateTask::Authenticate()
{
    const char *key = pszSharedAesKey;
    // Without a usable shared key no controller could read the request; the
    // settings check has already told the user.
    if (key == nullptr || !sharedKeyProblem(key).empty())
        return;

    const std::size_t usernameLength = std::strlen(m_inFocus.szUsername);
    const std::size_t passwordLength = std::strlen(m_inFocus.szPassword);
    if (!signInFits(usernameLength, passwordLength)) {
        LinkProblem problem;
        problem.cause = CredentialsTooLongProblem;
        problem.controller = fieldText(m_inFocus.szName);
        problem.length = qsizetype(usernameLength + passwordLength);
        problem.limit = qsizetype(FrameBuilder::MaxPayload - 4);
        report(problem);
        return;
    }
    resolve(CredentialsTooLongProblem);

    buildSignIn(m_frame, m_inFocus.szAddress, m_inFocus.szUsername, m_inFocus.szPassword, key);
    if (EndData(ControllerSendProblem))
        m_signInOutstanding = true;
}

void CUpdateTask::sendTokenRequest(char code, int stateByte, const char *what)
{
    if (m_inFocus.szAuthenticateValue[0] == '\0')
        return;
    const std::size_t tokenLength = std::strlen(m_inFocus.szAuthenticateValue);
    const std::size_t longest = longestToken(stateByte >= 0);
    if (tokenLength > longest) {
        LinkProblem problem;
        problem.cause = TokenProblem;
        problem.tokenTrouble = LinkProblem::TokenTrouble::TooLongToSend;
        problem.controller = fieldText(m_inFocus.szName);
        problem.length = qsizetype(tokenLength);
        problem.limit = qsizetype(longest);
        problem.request = QString::fromLatin1(what);
        report(problem);
        return;
    }
    buildTokenRequest(m_frame, RequestCode(std::uint8_t(code)), m_inFocus.szAddress,
                      m_inFocus.szAuthenticateValue, stateByte);
    EndData(ControllerSendProblem);
}

void CUpdateTask::DoorOpenClose(bool open)
{
    std::lock_guard lock(m_linkLock);
    sendTokenRequest(code(RequestCode::Door), open ? 1 : 0, "door");
}

void CUpdateTask::LedOnOff(char state)
{
    std::lock_guard lock(m_linkLock);
    sendTokenRequest(code(RequestCode::Led), static_cast<unsigned char>(state), "LED");
}

void CUpdateTask::RelayOnOff(int relay, char state)
{
    std::lock_guard lock(m_linkLock);
    sendTokenRequest(relay == 1 ? code(RequestCode::Relay1) : code(RequestCode::Relay2),
                     static_cast<unsigned char>(state), "relay");
}

void CUpdateTask::Reboot()
{
    std::lock_guard lock(m_linkLock);
    sendTokenRequest(code(RequestCode::Reboot), -1, "reboot");
}

void CUpdateTask::SetInFocusCoop(const SCoopInfo *coop)
{
    std::lock_guard lock(m_linkLock);
    copyToField(m_inFocus.szName, fieldView(coop->szName));
    copyToField(m_inFocus.szAddress, fieldView(coop->szAddress));
    copyToField(m_inFocus.szUsername, fieldView(coop->szUsername));
    copyToField(m_inFocus.szPassword, fieldView(coop->szPassword));
    m_credentialsHeld = true;
    m_signInOutstanding = false;
    std::memset(m_inFocus.szAuthenticateValue, 0, sizeof m_inFocus.szAuthenticateValue);
    // Problems of the previous controller are not this one's.
    resolve(CredentialsTooLongProblem);
    resolve(TokenProblem);
}

bool CUpdateTask::isInFocus(QByteArrayView address)
{
    std::lock_guard lock(m_linkLock);
    return m_inFocus.szName[0] != '\0' && !address.isEmpty() &&
           fieldView(m_inFocus.szAddress) == address;
}

std::uint64_t CUpdateTask::statusRequestsSent()
{
    std::lock_guard lock(m_linkLock);
    return m_statusRequestsSent;
}

CUpdateTask::TokenTaken CUpdateTask::SetAuthenticateValue(const char *text)
{
    const std::size_t length = strnlen(text, sizeof m_inFocus.szAuthenticateValue);
    std::lock_guard lock(m_linkLock);
    switch (judgeToken({.length = length,
                        .inFocus = m_inFocus.szName[0] != '\0',
                        .signInOutstanding = m_signInOutstanding,
                        .capacity = sizeof m_inFocus.szAuthenticateValue})) {
    case TokenVerdict::NotAwaited:
        return TokenTaken::NotAwaited;
    case TokenVerdict::SignInAgain:
    case TokenVerdict::Refused:
        // The controller has dropped or refused the sign-in: sign in again.
        std::memset(m_inFocus.szAuthenticateValue, 0, sizeof m_inFocus.szAuthenticateValue);
        resolve(TokenProblem);
        return TokenTaken::Emptied;
    case TokenVerdict::TooLong: {
        LinkProblem problem;
        problem.cause = TokenProblem;
        problem.tokenTrouble = LinkProblem::TokenTrouble::TooLongToKeep;
        problem.controller = fieldText(m_inFocus.szName);
        problem.limit = qsizetype(sizeof m_inFocus.szAuthenticateValue - 1);
        report(problem);
        return TokenTaken::TooLong;
    }
    case TokenVerdict::Take:
        break;
    }
    std::memcpy(m_inFocus.szAuthenticateValue, text, length);
    std::memset(m_inFocus.szAuthenticateValue + length, 0,
                sizeof m_inFocus.szAuthenticateValue - length);
    m_signInOutstanding = false;
    // Signed in: the password is not needed until the next sign-in.
    explicit_bzero(m_inFocus.szUsername, sizeof m_inFocus.szUsername);
    explicit_bzero(m_inFocus.szPassword, sizeof m_inFocus.szPassword);
    m_credentialsHeld = false;
    resolve(TokenProblem);
    return TokenTaken::Taken;
}

bool CUpdateTask::credentialsHeld()
{
    std::lock_guard lock(m_linkLock);
    return m_credentialsHeld;
}

bool CUpdateTask::tokenHeld()
{
    std::lock_guard lock(m_linkLock);
    return m_inFocus.szAuthenticateValue[0] != '\0';
}

void CUpdateTask::SetCredentials(QByteArrayView address, QByteArrayView userName,
                                 QByteArrayView password)
{
    std::lock_guard lock(m_linkLock);
    if (m_inFocus.szName[0] == '\0' || address != fieldView(m_inFocus.szAddress))
        return;
    copyToField(m_inFocus.szUsername, userName);
    copyToField(m_inFocus.szPassword, password);
    m_credentialsHeld = true;
}
