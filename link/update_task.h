#pragma once

#include "link/coop_info.h"
#include "link/frame_builder.h"
#include "link/link_config.h"
#include "link/link_problem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class UdpSender;

// The link worker. Once per cycle it has the main thread run the registry's
// aging step, then broadcasts discovery and, for the controller in focus,
// sends the authentication request (no token yet) or a status request (token
// held). The command operations run on the calling (main) thread. One lock,
// the link lock, guards the in-focus copy, its token, the frame builder and
// every send; the worker never holds it while it waits for the main thread.
class CUpdateTask : public QThread
{
    Q_OBJECT
public:
    // The problems the worker reports, each its own cause.
    using Problem = LinkProblem::Cause;
    static constexpr Problem DiscoverySendProblem = LinkProblem::DiscoverySend;
    static constexpr Problem ControllerSendProblem = LinkProblem::ControllerSend;
    static constexpr Problem CredentialsTooLongProblem = LinkProblem::CredentialsTooLong;
    static constexpr Problem TokenProblem = LinkProblem::Token;
    static QString problemKey(Problem which) { return linkProblemName(which); }

    // `agingStep` runs on the thread of `mainThreadContext` once per cycle;
    // the cycle waits for it. `client` must outlive the worker.
    CUpdateTask(bool CreateSuspended, const LinkConfig &config, UdpSender *client,
                QObject *mainThreadContext, std::function<void()> agingStep,
                std::chrono::milliseconds pause = std::chrono::milliseconds(1000));
    // Stops the loop (its pause and its wait for the aging step end at once)
    // and waits for the thread.
    ~CUpdateTask() override;

    // Commands for the controller in focus, sent at once on the calling
    // thread; nothing is sent while no token is held.
    void DoorOpenClose(bool open);
    void LedOnOff(char state);
    void RelayOnOff(int relay, char state);
    void Reboot();

    // Makes `coop` the controller in focus and forgets the token: the next
    // cycle authenticates with its user name and password.
    void SetInFocusCoop(const SCoopInfo *coop);

    enum class TokenTaken
    {
        Taken,      // the first token since an authentication request
        Emptied,    // an empty token: the token is forgotten, a new sign-in follows
        NotAwaited, // no sign-in outstanding, or nothing in focus: ignored
        TooLong,    // longer than 79 bytes: ignored, and reported
    };
    // Stores the token a controller returned, as judgeToken() (token_rule.h)
    // has it. A token counts only while a sign-in is outstanding (an
    // authentication request was sent and no token taken since), and only
    // the first: anyone on the network can send one.
    // Taking it wipes the user name and password from memory; an empty text
    // forgets the token at any time, and the next sign-in needs the
    // credentials again (credentialsHeld(), SetCredentials()).
    TokenTaken SetAuthenticateValue(const char *text);
    // Whether the user name and password of the controller in focus are
    // still held for a sign-in.
    bool credentialsHeld();
    // Whether a token of the controller in focus is held: only then does a
    // command go out.
    bool tokenHeld();
    // Gives the controller in focus its credentials again for the next
    // sign-in; ignored unless `address` is the address in focus.
    void SetCredentials(QByteArrayView address, QByteArrayView userName, QByteArrayView password);

    // Whether `address` is that of the controller in focus; never while there
    // is none.
    bool isInFocus(QByteArrayView address);

    // How many status requests the loop has sent: a front end that waits for
    // a state after a command counts only replies to requests sent after it.
    std::uint64_t statusRequestsSent();

    // The controller addresses of the settings as last resolved (dotted
    // decimal): each gets the discovery request every cycle, after the
    // broadcasts.
    void SetControllerAddresses(const QList<QByteArray> &addresses);

    // Asks the loop to end after the current step.
    void stop();

signals:
    // A problem the user should know about, and its end. Emitted from the
    // worker thread or the calling thread.
    void problem(const LinkProblem &problem);
    void problemGone(LinkProblem::Cause cause);

protected:
    void run() override;

private:
    void Execute();
    // The aging step on the main thread; false when stopped meanwhile.
    bool TimeoutNonResponsiveControllers();
    // Where this cycle's discovery requests go: the discovery addresses, the
    // interfaces' broadcast addresses (read now) when asked for, then the
    // controller addresses; each once. Called without the link lock: reading
    // the interfaces asks the system.
    QList<QByteArray> discoveryDestinations();
    void SendDiscover(const QList<QByteArray> &destinations);
    void RequestStatus();
    void Authenticate();
    // Builds and sends a request that carries the token and, when
    // `stateByte` is not negative, one more byte.
    void sendTokenRequest(char code, int stateByte, const char *what);

    // Frame builder calls; the caller holds the link lock.
    void StartData(char code, const char *host);
    void AddData(char value) { m_frame.AddData(value); }
    void AddData(unsigned short value) { m_frame.AddData(value); }
    void AddData(const char *text) { m_frame.AddData(text); }
    void AddData(const char *data, unsigned long count) { m_frame.AddData(data, count); }
    // Finishes and sends the frame; a failed send is reported as `failure`.
    bool EndData(Problem failure);

    // Tell the user once when a problem starts and once when it ends.
    void report(LinkProblem problem);
    void resolve(Problem which);

    // Guards the in-focus copy, the token, the frame builder and the sender.
    std::mutex m_linkLock;
    SCoopInfo m_inFocus{};
    // The user name and password are in m_inFocus; wiped once a token is
    // taken.
    bool m_credentialsHeld = false;
    // An authentication request went out and no token has been taken since.
    bool m_signInOutstanding = false;
    FrameBuilder m_frame;
    std::uint64_t m_statusRequestsSent = 0; // under the link lock
    UdpSender *m_client;
    unsigned m_openProblems = 0; // under the link lock

    const QList<QByteArray> m_discoveryAddresses;
    const bool m_discoverOnAllInterfaces;
    QList<QByteArray> m_controllerAddresses; // under the link lock
    const quint16 m_controllerPort;          // 0: nothing is sent

    const std::chrono::milliseconds m_pause;

    // The loop's pause and its wait for the aging step; shared with the
    // hand-off, which may still be queued when the worker is gone.
    struct Pacing
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;
        bool agingDone = false;
    };
    std::shared_ptr<Pacing> m_pacing;
    class AgingRelay;
    AgingRelay *m_agingRelay = nullptr;
};
