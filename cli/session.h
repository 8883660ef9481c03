#pragma once

#include "cli/arguments.h"
#include "cli/controller_pick.h"
#include "cli/exit_code.h"
#include "cli/output.h"
#include "core/session/controller_status.h"
#include "core/session/link_session.h"
#include "core/settings/settings.h"
#include "core/trust/coop_registry.h"
#include "core/trust/credential_gate.h"
#include "core/trust/identity_doubt.h"
#include "core/trust/known_controllers.h"
#include "link/coop_info.h"
#include "link/link_problem.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <unistd.h> // STDIN_FILENO

class CredentialsKeyStore;
class HistoryRecorder;
class HistoryWriter;
struct CoopCredentials;

// One run of roostwick-cli against the controllers, on the window's own
// link: the link worker broadcasts discovery each cycle, signs in to the
// controller in focus and then polls its status, all paced and built exactly
// as for the window. The session only decides what to put in focus, reads
// the replies as the window does (state, token and texts count only from
// the controller in focus) and sends the one command it was asked for, once.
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
        // Where credentials set reads the password.
        int secretInput = STDIN_FILENO;
    };

    // `done` hears the outcome once; the session sends nothing after it.
    // The settings must have passed blockingSettingsProblem().
    Session(Invocation invocation, AppSettings settings, Options options, Done done,
            QObject *parent = nullptr);
    ~Session() override;

    // Starts the run; call it from the running event loop.
    void start();

private:
    enum class Phase
    {
        Starting,
        Listing,            // discover: collecting answers
        Finding,            // waiting for the controller to answer discovery
        ConfirmingIdentity, // found; waiting until every claimant of its MAC could answer
        OpeningCredentials, // waiting for the key store
        SigningIn,          // in focus, waiting for its token
        Polling,            // status: waiting for the full status
        WaitingForState,    // command sent, waiting for the requested state
        Finished,
    };

    bool startLink();
    void startKeyStore();
    // The routed replies (LinkSession::Receiver).
    void discoveryReported(const Reply &reply, QByteArrayView sender) override;
    void tokenReported(const Reply &reply) override;
    // The worker has wiped the credentials and must sign in again.
    void credentialsNeeded() override;
    FocusReplies &focusReplies() override { return m_status; }
    // A status reply has changed the model: done when it holds what was asked.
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
    // the run, when they may not go to it.
    bool releaseToTarget(CoopCredentials &credentials);
    // The gate over this run's list, files and key store.
    CredentialGate credentialGate();
    // What a refusal adds when --accept-new-address was given.
    QString acceptNewAddressNote() const;
    void continueWithKeys();
    void openCredentials();
    void storeCredentials();
    void signedIn();
    // The command this run was asked to send; none for the other commands.
    std::optional<ControllerCommand> command() const;
    void sendCommand();
    // The door history of what a command run sees, the command among it;
    // a run that sends nothing leaves the database alone.
    void startHistory();
    // Waits a little for the row to be written; a failure is a warning, never
    // the run's outcome.
    void flushHistory();
    void deadlinePassed();
    void workerProblem(const LinkProblem &problem);

    void finish(Outcome outcome);
    void fail(ExitCode code, const QString &text) { finish(Outcome::failure(code, text)); }

    std::optional<QString> reachedState() const;
    QString requestedStateText() const;
    CommandReport commandReport(std::optional<QString> state) const;
    QString timeoutText() const;
    QString ambiguityText(const QList<const SCoopInfo *> &matches) const;
    QString notFoundText() const;
    // The one line for exit 8: the doubt, that nothing is sent, what to do.
    QString identityRefusal(const IdentityDoubt &doubt, const QString &why = {}) const;
    // Why the key store failed `consequence` ("Nothing is sent to Coop 1")
    // and how to choose the key-file store.
    QString keyStoreFailureText(const QString &consequence) const;
    QString storeAgainHint() const;

    const Invocation m_invocation;
    const AppSettings m_settings;
    const Options m_options;
    const ControllerPick m_pick;
    const Done m_done;
    Phase m_phase = Phase::Starting;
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
    StatusCollector m_status;

    QTimer m_deadline;
    QTimer m_listing;
    CredentialsKeyStore *m_keys = nullptr;
    // The recorder goes before the writer it hands rows to.
    std::unique_ptr<HistoryWriter> m_historyWriter;
    std::unique_ptr<HistoryRecorder> m_historyRecorder;
    QString m_historyProblem;
    // Last: it goes first, before the registry and the target its
    // hand-offs reach.
    std::unique_ptr<LinkSession> m_link;
};
