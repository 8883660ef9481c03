#pragma once

#include "cli/arguments.h"
#include "cli/controller_pick.h"
#include "cli/exit_code.h"
#include "cli/output.h"
#include "core/session/command_confirmation.h"
#include "core/session/controller_command.h"
#include "core/session/controller_status.h"
#include "core/session/link_session.h"
#include "core/settings/settings.h"
#include "core/texts/clock_texts.h"
#include "core/trust/coop_registry.h"
#include "core/trust/credential_gate.h"
#include "core/trust/identity_doubt.h"
#include "core/trust/known_controllers.h"
#include "core/trust/vouched_controllers.h"
#include "link/coop_info.h"
#include "link/link_problem.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class CredentialsKeyStore;
class HistoryRecorder;
class HistoryWriter;
struct CoopCredentials;

// What the commands that talk to a controller stand on: one run of the
// window's own link. The link worker broadcasts discovery each cycle, signs
// in to the controller in focus and then polls its status, all paced and
// built exactly as for the window. The session finds the controller the
// command line names, puts it in focus once its identity is confirmed and its
// credentials are open, and reads the replies as the window does (state,
// token and texts count only from the controller in focus); the command on
// top (cli/*_command.h) says what to do once it is signed in.
//
// A controller's credentials go only to the address they first went to
// (core/trust/known_controllers.h): before they are handed to the worker, the
// session makes sure that no other address answers with the controller's MAC
// and that the one answering is the pinned one.
class Session : public QObject, private LinkSession::Receiver
{
    Q_OBJECT
public:
    using Done = std::function<void(const Outcome &outcome)>;

    // How the run waits where the command line says nothing. The link's
    // cycle (one discovery round, one sign-in or status request each) is the
    // settings' LinkConfig::cyclePause.
    struct Options
    {
        // How long the run waits at its end for its command's history row: a
        // database held by another program must not hold up a script for
        // long, yet the wait is a little longer than the store's own busy
        // timeout (3 s), so that the writer can say why the row did not go.
        std::chrono::milliseconds historyFlush{4000};
        // --wait-state: how long after a send its report is looked at.
        std::chrono::milliseconds recheck = CommandConfirmation::Options().recheck;
    };

    // What the command on top does at the session's steps.
    class Steps
    {
    public:
        virtual ~Steps() = default;
        // findForStoring(): the controller is known and the key store has
        // answered (keys()); nothing more goes out.
        virtual void keysAnswered() {}
        // signIn(): the controller is signed in to.
        virtual void signedIn() {}
        // After signedIn(): a status reply of the controller changed
        // status() and maybe sinceCommand().
        virtual void reported() {}
        // The run's timeout ended after signedIn() or keysAnswered(): the
        // command says why it fails.
        virtual void timedOut() {}
    };

    // `done` hears the outcome once; the session sends nothing after it.
    // The settings must have passed blockingSettingsProblem().
    Session(Invocation invocation, AppSettings settings, Options options, Steps &steps, Done done,
            QObject *parent = nullptr);
    ~Session() override;

    // Opens the link and lists whoever answers discovery; false, having
    // failed the run, when the link cannot be opened. With `recordHistory`
    // what the run sees goes into the door history, its command among it.
    bool openLink(bool recordHistory = false);
    // Finds the controller within the run's timeout, confirms its identity,
    // hands its credentials to the worker and signs in; then signedIn().
    void signIn();
    // Finds the controller (none needs to answer when it is named by its
    // MAC) and stops the link there; then opens the key store and
    // keysAnswered().
    void findForStoring();

    // Sends `command` to the controller signed in to, once per run whatever
    // arrives later: a door must never move twice.
    void send(const ControllerCommand &command);
    // Sends the command of send() again, as the confirmation rule asks
    // (core/session/command_confirmation.h): a door told again goes where it
    // was told. Never a restart. False when it did not go out.
    bool sendAgain(const ControllerCommand &command);
    // Whether the name asked for still names one controller: a coop with the
    // same name may have answered since it was taken. Another address
    // claiming the same MAC does not count: the credentials went to the
    // pinned one. False, having failed the run, when it does not.
    bool nameStillNamesOne();

    // Ends the run with `outcome` and the warnings gathered.
    void finish(Outcome outcome);
    void fail(ExitCode code, const QString &text) { finish(Outcome::failure(code, text)); }
    bool isFinished() const { return m_phase == Phase::Finished; }
    // A line for standard error that does not make the run fail.
    void warn(const QString &warning);
    // The user may take their time at the terminal.
    void stopTimeout() { m_deadline.stop(); }

    const Invocation &invocation() const { return m_invocation; }
    const AppSettings &settings() const { return m_settings; }
    const Options &options() const { return m_options; }
    const QString &dataFolder() const { return m_dataFolder; }
    // Whoever answers discovery, bounded as in the window.
    const CoopRegistry &registry() const { return m_registry; }
    // The controller asked for, once found.
    const ControllerIdentity &identity() const { return m_identity; }
    QString macText() const;
    // What it reported since it was put in focus, and in answer to status
    // requests sent after the command.
    const ControllerStatus &status() const { return m_status.status(); }
    const ControllerStatus &sinceCommand() const;
    // Once keysAnswered().
    CredentialsKeyStore &keys() { return *m_keys; }
    // Why the key store failed `consequence` ("Nothing is sent to Coop 1")
    // and how to choose the key-file store.
    QString keyStoreFailure(const QString &consequence) const;
    QString timeoutText() const
    {
        return durationText(m_invocation.timeout, ShortDuration::Seconds);
    }

private:
    enum class Phase
    {
        Starting,
        Open,               // the link runs; nothing asked for yet
        Finding,            // waiting for the controller to answer discovery
        ConfirmingIdentity, // found; waiting until every claimant of its MAC could answer
        OpeningCredentials, // waiting for the key store, where a password needs it
        SigningIn,          // in focus, waiting for its token
        SignedIn,           // the command's own part
        Finished,
    };
    enum class Purpose
    {
        SignIn,
        Store,
    };

    // The key store of the run, not started: storing starts it, and the gate
    // does for a sealed password.
    void makeKeyStore();
    // A problem of a key store that has its key, as a warning, once.
    void noteKeyStoreProblem();
    // The routed replies (LinkSession::Receiver).
    void discoveryReported(const Reply &reply, QByteArrayView sender) override;
    void tokenReported(const Reply &reply) override;
    // The worker has wiped the credentials and must sign in again.
    void credentialsNeeded() override;
    FocusReplies &focusReplies() override { return m_status; }
    void focusReported() override;

    void agingStep();
    void found(const SCoopInfo &coop);
    // Decides whether m_target may be signed in to, may be once more
    // claimants had their rounds, or is refused; goes on when it may.
    void confirmIdentity();
    // The known-controllers file, read again when it changed; false, having
    // failed the run, when it cannot be read.
    bool knownControllersRead();
    KnownControllers &knownControllers();
    // The gate right before credentials go to the worker: true with the
    // stored credentials of m_target in `credentials`, false, having failed
    // the run, when they may not go to it, or, at the first sign-in, while
    // the keyring it asked for the key of a sealed password has not answered
    // (the run goes on from its answer).
    bool releaseToTarget(CoopCredentials &credentials);
    // The gate over this run's list, files and key store.
    CredentialGate credentialGate();
    QString identityRefusal(const IdentityDoubt &doubt, const QString &why = {}) const;
    void continueWithKeys();
    void openCredentials();
    void signedIn();
    // The door history of what a command run sees, the command among it.
    void startHistory();
    // Waits a little for the row to be written; a failure is a warning, never
    // the run's outcome.
    void flushHistory();
    void deadlinePassed();
    void workerProblem(const LinkProblem &problem);

    const Invocation m_invocation;
    const AppSettings m_settings;
    const Options m_options;
    const ControllerPick m_pick;
    Steps &m_steps;
    const Done m_done;
    Phase m_phase = Phase::Starting;
    Purpose m_purpose = Purpose::SignIn;
    QString m_dataFolder;
    QStringList m_warnings;

    CoopRegistry m_registry;
    int m_cycles = 0;
    // The controller asked for, once found; never its credentials, which go
    // from the file to the worker in a copy wiped at once.
    SCoopInfo m_target{};
    ControllerIdentity m_identity;
    std::unique_ptr<KnownControllers> m_known;
    // --accept-new-address: the address the credentials went to, and whether
    // it answered discovery while the run watched it.
    QByteArray m_oldAddress;
    bool m_oldAddressAnswered = false;
    bool m_nothingStored = false;
    bool m_commandSent = false;
    bool m_recordsHistory = false;
    StatusCollector m_status;

    QTimer m_deadline;
    CredentialsKeyStore *m_keys = nullptr;
    // The recorder goes before the writer it hands rows to.
    std::unique_ptr<HistoryWriter> m_historyWriter;
    std::unique_ptr<HistoryRecorder> m_historyRecorder;
    VouchedControllers m_vouched;
    QString m_historyProblem;
    // Last: it goes first, before the registry and the target its
    // hand-offs reach.
    std::unique_ptr<LinkSession> m_link;
};
