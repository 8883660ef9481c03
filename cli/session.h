#pragma once

#include "cli/arguments.h"
#include "cli/controller_pick.h"
#include "cli/exit_code.h"
#include "cli/output.h"
#include "core/controller_status.h"
#include "core/coop_registry.h"
#include "core/link_session.h"
#include "core/settings.h"
#include "link/coop_info.h"
#include "link/link_problem.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class CredentialsKeyStore;

// One run of roostwick-cli against the controllers, on the window's own
// link: the link worker broadcasts discovery each cycle, signs in to the
// controller in focus and then polls its status, all paced and built exactly
// as for the window. The session only decides what to put in focus, reads
// the replies as the window does (state, token and texts count only from
// the controller in focus) and sends the one command it was asked for, once.
class Session : public QObject, private LinkSession::Receiver
{
    Q_OBJECT
public:
    using Done = std::function<void(const Outcome &outcome)>;

    // `done` hears the outcome once; the session sends nothing after it.
    // The settings must have passed blockingSettingsProblem().
    Session(Invocation invocation, AppSettings settings, Done done, QObject *parent = nullptr);
    ~Session() override;

    // Starts the run; call it from the running event loop.
    void start();

private:
    enum class Phase
    {
        Starting,
        Listing,            // discover: collecting answers
        Finding,            // waiting for the controller to answer discovery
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
    FocusReplies &focusReplies() override { return m_status; }
    // A status reply has changed the model: done when it holds what was asked.
    void focusReported() override;
    void agingStep();
    void found(const SCoopInfo &coop);
    void continueWithKeys();
    void openCredentials();
    void storeCredentials();
    void signedIn();
    void sendCommand();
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
    // Why the key store failed `consequence` ("Nothing is sent to Coop 1")
    // and how to choose the key-file store.
    QString keyStoreFailureText(const QString &consequence) const;
    QString storeAgainHint() const;

    const Invocation m_invocation;
    const AppSettings m_settings;
    const ControllerPick m_pick;
    const Done m_done;
    Phase m_phase = Phase::Starting;
    QString m_dataFolder;
    QStringList m_warnings;

    CoopRegistry m_registry;
    int m_cycles = 0;
    // The controller asked for, once found; its password only until it is
    // handed to the worker.
    SCoopInfo m_target{};
    ControllerIdentity m_identity;
    bool m_nothingStored = false;
    bool m_commandSent = false;
    StatusCollector m_status;

    QTimer m_deadline;
    QTimer m_listing;
    CredentialsKeyStore *m_keys = nullptr;
    // Last: it goes first, before the registry and the target its
    // hand-offs reach.
    std::unique_ptr<LinkSession> m_link;
};
