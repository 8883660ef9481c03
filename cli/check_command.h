#pragma once

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/exit_code.h"
#include "core/session/controller_poller.h"
#include "core/session/controller_status.h"
#include "core/session/link_session.h"
#include "core/settings/settings.h"
#include "core/system/link_opening.h"
#include "core/trust/coop_registry.h"
#include "core/trust/vouched_controllers.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

class CredentialsKeyStore;
class KnownControllers;
class RecordedCommands;

// roostwick-cli check: the night watch's judgement of the whole farm, now.
// It runs the link as the window does for a few discovery rounds, signs in
// to every vouched-for controller with stored credentials through the one
// credential gate (a poller, as the bridge), reads each one's status once,
// takes the door history of the last two days (read only) into the watch,
// and judges once. Where another program of ours holds the listen port, it
// says that program's own judgement from its watch state file instead, if
// it is fresh.
class CheckCommand : public Command, private LinkSession::Receiver
{
    Q_OBJECT
public:
    struct Options
    {
        // Discovery rounds heard before the farm is judged: enough for every
        // controller to answer once a reply was lost, and for a first pin.
        int rounds = 3;
        // The least time between two requests to one controller; a real
        // one is never asked more often than once a second.
        std::chrono::milliseconds courtesy{1000};
        // A judgement of another program older than this is not said: its
        // watch writes one at least every minute while it runs.
        std::chrono::seconds mostStateAge{300};
    };

    // The settings must have passed blockingSettingsProblem().
    CheckCommand(Invocation invocation, AppSettings settings, Options options, Done done,
                 QObject *parent = nullptr);
    ~CheckCommand() override;

    void start() override;

private:
    void discoveryReported(const Reply &reply, QByteArrayView sender) override;
    FocusReplies &focusReplies() override { return m_ignored; }
    std::optional<DropReason> unfocusedReply(const Reply &reply, QByteArrayView sender) override;

    void agingStep();
    // Hands the listed controllers that have stored credentials to the
    // poller, once each.
    void pollStored();
    ControllerPoller::Release credentialsFor(const QByteArray &mac, const QByteArray &address);
    // Whether every controller handed to the poller was read or refused.
    bool allRead() const;
    void seedFromHistory();
    // Judges the farm, says it and ends the run.
    void judge();
    // The listen port is held: the judgement of the program of ours that
    // holds it, or why there is none to say.
    void sayHeldJudgement(const LinkOpening &opening);
    void finish(Outcome outcome);

    const Invocation m_invocation;
    const AppSettings m_settings;
    const Options m_options;
    const Done m_done;
    const QString m_dataFolder;
    bool m_finished = false;
    int m_cycles = 0;
    CoopRegistry m_registry;
    StatusCollector m_ignored;
    VouchedControllers m_vouched;
    std::unique_ptr<KnownControllers> m_known;
    CredentialsKeyStore *m_keys = nullptr;
    // Why a controller handed to the poller was not read, by MAC; and
    // whether a stored password could not be opened.
    QHash<QByteArray, QString> m_refused;
    // Refusals that end by themselves (a first pin, a keyring answering).
    QHash<QByteArray, QString> m_waiting;
    QStringList m_warnings;
    QSet<QByteArray> m_polled;
    bool m_credentialsUnusable = false;
    QTimer m_deadline;
    std::unique_ptr<ControllerPoller> m_poller;
    std::unique_ptr<RecordedCommands> m_recorded;
    // Last: it goes first, before the registry and the poller its hand-offs
    // reach.
    std::unique_ptr<LinkSession> m_link;
};
