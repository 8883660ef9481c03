/*
 * Keeps a token for each watched controller and sends its requests from one timer. tick() hands an
 * entry that has an address and has rested for the courtesy time to serve(), which makes at most
 * one request: a sign-in without a token, else a waiting command, else a due status request.
 * send() opens the window in which take() accepts status replies, finding the entry by the
 * sender's address. m_byMac and m_byAddress share their entries, so watch() and forget() keep both
 * in step. Requests share m_frame: one is built and sent before the next is begun.
 */
#include "core/session/controller_poller.h"

#include "cipher/credential_cipher.h"
#include "core/settings/core_log.h"
#include "core/settings/secret_wipe.h"
#include "link/controller_requests.h"
#include "link/fixed_text.h"
#include "link/link_log.h"
#include "link/token_rule.h"
#include "link/udp_sender.h"

#include <cstring>

#include <string.h> // explicit_bzero

namespace {

// How often the poller looks for a controller that is due: fine enough
// that the courtesy second is kept to within a tenth.
constexpr std::chrono::milliseconds TickInterval{100};
// Commands waiting for one controller; more are refused.
constexpr std::size_t MaxPendingCommands = 4;

RequestCode commandCode(CommandTarget target)
{
    switch (target) {
    case CommandTarget::Door:
        return RequestCode::Door;
    case CommandTarget::Relay1:
        return RequestCode::Relay1;
    case CommandTarget::Relay2:
        return RequestCode::Relay2;
    case CommandTarget::Led:
        return RequestCode::Led;
    }
    return RequestCode::Status;
}

} // namespace

// The state of one controller. Both hashes point to the same object, so what is changed after a
// lookup by address is seen by a lookup by MAC.
struct ControllerPoller::Polled
{
    QByteArray mac;
    QByteArray address;
    QString name;
    // The token, NUL-terminated as it goes into a request; empty while
    // signed out.
    char token[80] = {};
    // Set once a sign-in has really been sent, and cleared by the first token reply judged to
    // answer it or by forgetToken().
    bool signInOutstanding = false;
    Clock::time_point lastRequest{};
    Clock::time_point signInSent{};
    Clock::time_point nextPoll{};
    // No sign-in before this time; the default lies in the past, so a new entry does not wait.
    Clock::time_point retryAfter{};
    // Replies count until then, this many more.
    Clock::time_point repliesUntil{};
    // Refilled by send() and counted down by take() for each status reply it accepts.
    int repliesLeft = 0;
    int unansweredPolls = 0;
    // Runs on across sign-ins and changes of address, so a count noted earlier can still be
    // compared with a later one.
    std::uint64_t statusRequests = 0;
    // When the token came and when a status reply last came with it; and
    // how many tokens in a row stopped working soon after their sign-in.
    Clock::time_point tokenSince{};
    Clock::time_point lastAnswer{};
    int shortTokens = 0;
    // The reason last given in signInRefused(), kept so that the same one is not signalled at each
    // attempt; a token clears it.
    QString refusal;
    StatusCollector status;
    struct Command
    {
        CommandTarget target;
        bool on;
    };
    // Sent in the order they were queued, and dropped together with the token.
    std::deque<Command> commands;

    bool signedIn() const { return token[0] != '\0'; }
};

ControllerPoller::ControllerPoller(Options options, Releaser releaser, QObject *parent)
    : QObject(parent), m_sender(std::make_unique<UdpSender>()), m_options(options),
      m_releaser(std::move(releaser))
{
    // The poller runs on without a socket: send() then returns false and no request goes out.
    if (!m_sender->Active())
        qCWarning(lcPoll).noquote() << "no socket for requests:" << m_sender->openError();
    m_tick.setInterval(TickInterval);
    connect(&m_tick, &QTimer::timeout, this, &ControllerPoller::tick);
    m_tick.start();
}

// Wipes the tokens before their memory is freed; explicit_bzero() is not optimised away as a plain
// memset() before a free may be.
ControllerPoller::~ControllerPoller()
{
    for (const std::shared_ptr<Polled> &polled : std::as_const(m_byMac))
        explicit_bzero(polled->token, sizeof polled->token);
}

void ControllerPoller::watch(const QByteArray &mac, const QByteArray &address, const QString &name)
{
    // operator[] adds a null entry for a new MAC. The reference stays valid below because m_byMac
    // is not changed again here.
    std::shared_ptr<Polled> &polled = m_byMac[mac];
    if (!polled) {
        polled = std::make_shared<Polled>();
        polled->mac = mac;
    }
    polled->name = name;
    // Watching again at the same address updates the name at most: the token, the waiting commands
    // and the poll times stay.
    if (polled->address == address)
        return;
    // Without this, replies from the old address would still be taken for this controller.
    if (!polled->address.isEmpty())
        m_byAddress.remove(polled->address);
    // Another MAC that was polled at this address is there no longer.
    if (const std::shared_ptr<Polled> previous = m_byAddress.value(address)) {
        // The displaced controller stays watched, but without an address tick() passes it over
        // until watch() gives it a new one.
        forgetToken(*previous);
        previous->address.clear();
    }
    polled->address = address;
    m_byAddress.insert(address, polled);
    forgetToken(*polled);
    // Waits earned at the old address do not hold up the first sign-in at the new one.
    polled->retryAfter = {};
    polled->shortTokens = 0;
}

void ControllerPoller::forget(const QByteArray &mac)
{
    // take() removes the entry from the hash but hands over its pointer, so the object lives until
    // its token is wiped below.
    const std::shared_ptr<Polled> polled = m_byMac.take(mac);
    if (!polled)
        return;
    // The address is freed only if it still leads to this entry; another controller may be polled
    // there by now.
    if (m_byAddress.value(polled->address) == polled)
        m_byAddress.remove(polled->address);
    forgetToken(*polled);
}

// Signs the controller out here, without telling it, and drops what belonged to that token. The
// times and shortTokens are left alone: serve() reads them right after this call to judge how long
// the token worked.
void ControllerPoller::forgetToken(Polled &polled)
{
    explicit_bzero(polled.token, sizeof polled.token);
    polled.signInOutstanding = false;
    polled.unansweredPolls = 0;
    polled.commands.clear();
}

bool ControllerPoller::isSignedIn(const QByteArray &mac) const
{
    const std::shared_ptr<Polled> polled = m_byMac.value(mac);
    return polled && polled->signedIn();
}

QByteArray ControllerPoller::addressOf(const QByteArray &mac) const
{
    const std::shared_ptr<Polled> polled = m_byMac.value(mac);
    return polled ? polled->address : QByteArray();
}

QByteArray ControllerPoller::macAt(QByteArrayView address) const
{
    const std::shared_ptr<Polled> polled = m_byAddress.value(address.toByteArray());
    return polled ? polled->mac : QByteArray();
}

QString ControllerPoller::nameOf(const QByteArray &mac) const
{
    const std::shared_ptr<Polled> polled = m_byMac.value(mac);
    return polled ? polled->name : QString();
}

const ControllerStatus *ControllerPoller::status(const QByteArray &mac) const
{
    const StatusCollector *collector = this->collector(mac);
    return collector ? &collector->status() : nullptr;
}

// The pointer leads into the watched entry, which the hash keeps alive: do not hold it past
// forget().
const StatusCollector *ControllerPoller::collector(const QByteArray &mac) const
{
    const std::shared_ptr<Polled> polled = m_byMac.value(mac);
    return polled ? &polled->status : nullptr;
}

// Also refuses once four commands wait for this controller. A true result means queued, not sent:
// the token may be forgotten first, and the queue with it.
bool ControllerPoller::queueCommand(const QByteArray &mac, CommandTarget target, bool on)
{
    const std::shared_ptr<Polled> polled = m_byMac.value(mac);
    if (!polled || !polled->signedIn() || polled->commands.size() >= MaxPendingCommands)
        return false;
    polled->commands.push_back({target, on});
    return true;
}

// Removes the waiting commands for the target whether they switch on or off; those for other
// targets keep their order.
void ControllerPoller::unqueueCommands(const QByteArray &mac, CommandTarget target)
{
    if (const std::shared_ptr<Polled> polled = m_byMac.value(mac))
        std::erase_if(polled->commands, [target](const Polled::Command &command) {
            return command.target == target;
        });
}

std::uint64_t ControllerPoller::statusRequests(const QByteArray &mac) const
{
    const std::shared_ptr<Polled> polled = m_byMac.value(mac);
    return polled ? polled->statusRequests : 0;
}

bool ControllerPoller::take(const Reply &reply, QByteArrayView sender, DropReason *why)
{
    // Held by value, so the entry outlives a slot that calls forget() during one of the signals
    // below.
    const std::shared_ptr<Polled> polled = m_byAddress.value(sender.toByteArray());
    if (!polled) {
        *why = DropReason::SenderNotInFocus;
        return false;
    }
    if (reply.code == ReplyCode::Token) {
        // An empty token counts only as the answer to this controller's own
        // sign-in: any host can send one in any polled controller's name,
        // and would otherwise sign them all out again and again.
        const TokenVerdict verdict =
            judgeToken({.length = std::size_t(reply.text.size()),
                        .inFocus = true, // polled at the sender's address, as looked up above
                        .signInOutstanding = polled->signInOutstanding,
                        .capacity = sizeof polled->token,
                        .emptyOutsideSignIn = EmptyTokenOutsideSignIn::NotAwaited});
        switch (verdict) {
        case TokenVerdict::NotAwaited:
            *why = DropReason::TokenNotAwaited;
            return false;
        case TokenVerdict::SignInAgain:
            // Not under the poller's rule above; were it, what it would
            // mean: signed out, and signed in to again as the courtesy allows.
            forgetToken(*polled);
            return true;
        case TokenVerdict::Refused:
        case TokenVerdict::TooLong:
            // Refused, or a token no request could carry: signed out, and
            // the next attempt waits.
            polled->signInOutstanding = false;
            polled->retryAfter = Clock::now() + m_options.retryAfterRefusal;
            qCInfo(lcPoll).noquote()
                << "sign-in to" << QString::fromLatin1(polled->mac) << "at"
                << QString::fromLatin1(polled->address)
                << (verdict == TokenVerdict::Refused ? "refused"
                                                     : "answered with a token too long to use");
            emit signInResult(polled->mac, false);
            // True although the sign-in failed: the reply was the awaited answer and has been
            // dealt with.
            return true;
        case TokenVerdict::Take:
            break;
        }
        polled->signInOutstanding = false;
        // The length was judged against the token's 80 bytes above; with the terminator the text
        // may take up 79 of them.
        std::memcpy(polled->token, reply.text.constData(), std::size_t(reply.text.size()));
        polled->token[reply.text.size()] = '\0';
        polled->refusal.clear();
        // Both times start equal, so a token that never brings a status reply counts as having
        // worked for zero time, which serve() treats as short-lived.
        polled->tokenSince = polled->lastAnswer = Clock::now();
        scheduleFirstPoll(*polled, Clock::now());
        emit signInResult(polled->mac, true);
        return true;
    }
    // With 64 replies allowed per request, the 65th before the next request is dropped, as is one
    // that comes after the window has closed.
    if (!polled->signedIn() || polled->repliesLeft <= 0 || Clock::now() > polled->repliesUntil) {
        *why = DropReason::SenderNotInFocus;
        return false;
    }
    --polled->repliesLeft;
    // A single reply is enough to show that the token works, even if others to the same poll are
    // lost.
    polled->unansweredPolls = 0;
    polled->lastAnswer = Clock::now();
    // Applied before the signals, so that a slot reading status() sees the new state.
    polled->status.apply(reply);
    const QByteArray mac = polled->mac;
    emit replied(mac, reply);
    emit statusChanged(mac);
    return true;
}

void ControllerPoller::scheduleFirstPoll(Polled &polled, Clock::time_point now)
{
    // A token that may be shared in turns is polled at once: its turn is
    // short.
    if (polled.shortTokens > 0) {
        polled.nextPoll = now + m_options.courtesy;
        return;
    }
    // Spread over the interval by the MAC, so that a bridge restarted with
    // many controllers does not ask them all in the same second.
    const auto interval = m_options.pollInterval.count();
    // An interval of zero would divide by zero, hence the check. With 5000 ms, a hash that leaves
    // 3200 puts the first poll 3.2 seconds after the token; one that leaves 400 is raised to the
    // courtesy of 1000 ms.
    const auto offset = interval > 0 ? qint64(qHash(polled.mac) % quint64(interval)) : 0;
    polled.nextPoll = now + std::max(m_options.courtesy, std::chrono::milliseconds(offset));
}

void ControllerPoller::tick()
{
    const Clock::time_point now = Clock::now();
    for (const std::shared_ptr<Polled> &polled : std::as_const(m_byMac))
        if (!polled->address.isEmpty() && now - polled->lastRequest >= m_options.courtesy)
            serve(*polled, now);
}

// Expects the courtesy time to have passed, which tick() has checked. Each branch returns after at
// most one request, and that keeps the courtesy.
void ControllerPoller::serve(Polled &polled, Clock::time_point now)
{
    if (!polled.signedIn()) {
        // Once signInWait is over another sign-in goes out; the flag stays set meanwhile, so a
        // late token from the earlier one is still taken.
        if (polled.signInOutstanding && now - polled.signInSent < m_options.signInWait)
            return;
        if (now >= polled.retryAfter)
            signIn(polled, now);
        return;
    }
    // Commands go one per courtesy second and each puts the poll off: four sent at 0, 1, 2 and 3
    // seconds are followed by a status request at about 4.
    if (!polled.commands.empty()) {
        const Polled::Command command = polled.commands.front();
        // Off the queue before the attempt: a command that cannot be built or sent is dropped, not
        // tried again.
        polled.commands.pop_front();
        if (buildTokenRequest(m_frame, commandCode(command.target), polled.address.constData(),
                              polled.token, command.on ? 1 : 0) &&
            send(polled, now, "command")) {
            emit commandSent(polled.mac, command.target, command.on);
            // The state reply that answers it comes with the next poll.
            polled.nextPoll = now + m_options.courtesy;
        }
        return;
    }
    if (now < polled.nextPoll)
        return;
    // With a limit of 3 and polls at 0, 5 and 10 seconds, the token is given up at 15, when the
    // fourth poll would be due.
    if (polled.unansweredPolls >= m_options.unansweredPolls) {
        forgetToken(polled);
        // Measured to the last answer rather than to now, so the silence that led here does not
        // make the token look longer-lived.
        if (polled.lastAnswer - polled.tokenSince >= m_options.tokenLasts) {
            // A restart, most likely: the token had worked for long.
            polled.shortTokens = 0;
            qCInfo(lcPoll).noquote() << QString::fromLatin1(polled.mac)
                                     << "did not answer its last status requests; signing in again";
            signIn(polled, now);
            return;
        }
        // Taken before the count goes up: with the default options, short tokens in a row wait 0,
        // 5, 10, 20 and then 20 seconds again.
        const std::chrono::milliseconds wait = staleWait(polled.shortTokens);
        ++polled.shortTokens;
        if (wait.count() == 0) {
            qCInfo(lcPoll).noquote() << QString::fromLatin1(polled.mac)
                                     << "did not answer its last status requests; signing in again";
            signIn(polled, now);
            return;
        }
        polled.retryAfter = now + wait;
        qCInfo(lcPoll).noquote()
            << QString::fromLatin1(polled.mac)
            << "did not answer its last status requests soon after a sign-in (another program "
               "signed in to it?); signing in again in"
            << wait.count() << "ms";
        return;
    }
    // Moved on before sending, so a status request that fails waits a whole interval too.
    polled.nextPoll = now + m_options.pollInterval;
    if (buildTokenRequest(m_frame, RequestCode::Status, polled.address.constData(), polled.token) &&
        send(polled, now, "status")) {
        // Counted only when sent: a fault of the local socket must not make a good token look
        // stale.
        ++polled.unansweredPolls;
        ++polled.statusRequests;
    }
}

std::chrono::milliseconds ControllerPoller::staleWait(int shortTokens) const
{
    // The first one may be a controller that restarted: signed in to
    // again at once, as after a token that lasted.
    if (shortTokens <= 0)
        return std::chrono::milliseconds(0);
    std::chrono::milliseconds wait = m_options.staleWait;
    // Stops doubling at the limit, so a long run of short tokens cannot overflow the wait. The
    // min() below cuts a last step that overshoots: 6 seconds would go to 12, then 24, and come
    // out as 20.
    for (int i = 1; i < shortTokens && wait < m_options.staleWaitMax; ++i)
        wait *= 2;
    return std::min(wait, m_options.staleWaitMax);
}

void ControllerPoller::signIn(Polled &polled, Clock::time_point now)
{
    const char *key = pszSharedAesKey;
    // No wait is set here, so the key is looked at again in the next tick.
    if (key == nullptr || !sharedKeyProblem(key).empty())
        return; // the settings check has said why
    // Asked for only once the key is known to be usable, so that credentials are not opened for a
    // request that could not be built.
    Release release = m_releaser(polled.mac, polled.address);
    if (!release.refusal.isEmpty()) {
        // By default 1 second for a refusal that ends by itself and 30 seconds for any other.
        polled.retryAfter =
            now + (release.askAgainSoon ? m_options.courtesy : m_options.retryAfterRefusal);
        if (release.refusal != polled.refusal) {
            polled.refusal = release.refusal;
            emit signInRefused(polled.mac, release.refusal);
        }
        return;
    }
    // The result is kept rather than tested at once, so that the credentials are wiped whether or
    // not the request was built.
    const bool built = buildSignIn(m_frame, polled.address.constData(),
                                   release.userName.constData(), release.password.constData(), key);
    wipe(release.userName);
    wipe(release.password);
    if (!built) {
        // The same credentials would fail again, so this waits as long as a refusal.
        polled.retryAfter = now + m_options.retryAfterRefusal;
        const QString why = QStringLiteral("its user name and password are too long for one "
                                           "sign-in request");
        if (why != polled.refusal) {
            polled.refusal = why;
            emit signInRefused(polled.mac, why);
        }
        return;
    }
    // If sending fails, no token is awaited and the next attempt comes after the courtesy time.
    if (send(polled, now, "sign-in")) {
        polled.signInOutstanding = true;
        polled.signInSent = now;
    }
}

bool ControllerPoller::send(Polled &polled, Clock::time_point now, const char *what)
{
    // Set before anything can fail: otherwise a request that cannot be sent would be tried again
    // at each tick, ten times a second.
    polled.lastRequest = now;
    if (!m_frame.finish() || !m_sender->Active())
        return false;
    const UdpSender::Result result = m_sender->SendBuffer(
        m_frame.host(), m_options.controllerPort, m_frame.data(), std::size_t(m_frame.size()));
    if (!result.sent) {
        qCWarning(lcPoll).noquote()
            << what << "request to" << QString::fromLatin1(polled.mac) << "at"
            << QString::fromLatin1(polled.address) << "not sent:" << result.error;
        return false;
    }
    ++m_requestsSent;
    // A new request replaces the window and the allowance; replies left over from the last one are
    // not added.
    polled.repliesUntil = now + m_options.replyWindow;
    polled.repliesLeft = m_options.repliesPerRequest;
    return true;
}

std::optional<DropReason> pollerTakes(ControllerPoller *poller, const Reply &reply,
                                      QByteArrayView sender)
{
    // This reason stands when there is no poller; take() sets its own whenever it returns false.
    DropReason why = DropReason::SenderNotInFocus;
    if (poller && poller->take(reply, sender, &why))
        return std::nullopt;
    return why;
}
