#pragma once

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/exit_code.h"
#include "core/session/command_batch.h"
#include "core/session/controller_poller.h"
#include "core/session/controller_status.h"
#include "core/session/link_session.h"
#include "core/settings/settings.h"
#include "core/trust/coop_registry.h"
#include "core/trust/vouched_controllers.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class CredentialsKeyStore;
class HistoryRecorder;
class HistoryWriter;
class KnownControllers;

// roostwick-cli door|relay|led ... to many: --all (every controller with
// stored credentials, never the access point; one not heard is said and fails
// the run), --group NAME, or several
// controllers named. It runs the link as the window does for a few discovery
// rounds, then signs in to each target through the one credential gate (a
// poller, as check does) and sends the command as a batch, each confirmed by
// the state its controller reports (core/session/command_batch.h). A line
// per result as it comes, then the summary; exit 0 when every one is
// confirmed, 6 when any is not, 4 when any named one was not found.
class ManyCommand : public Command, private LinkSession::Receiver
{
    Q_OBJECT
public:
    struct Options
    {
        // Discovery rounds heard before --all takes the listed controllers
        // with stored credentials: on farm Wi-Fi one reply in three may be
        // lost. One with stored credentials not heard by then is waited
        // for up to findRounds, then said not to answer.
        int rounds = 5;
        // The rounds a controller named (or in the group) has to answer
        // before it is said not to be found; the targets are taken as soon
        // as every one has.
        int findRounds = 10;
        // The least time between two requests to one controller.
        std::chrono::milliseconds courtesy{1000};
        // How long after a send its report is looked at.
        std::chrono::milliseconds recheck = CommandConfirmation::Options().recheck;
        // How long the run waits at its end for its history rows.
        std::chrono::milliseconds historyFlush{4000};
        // Hears each result line as it comes; null: the lines go with the
        // outcome.
        std::function<void(const QString &line)> progress;
    };

    // The settings must have passed blockingSettingsProblem().
    ManyCommand(Invocation invocation, AppSettings settings, Options options, Done done,
                QObject *parent = nullptr);
    ~ManyCommand() override;

    void start() override;

private:
    void discoveryReported(const Reply &reply, QByteArrayView sender) override;
    FocusReplies &focusReplies() override { return m_ignored; }
    std::optional<DropReason> unfocusedReply(const Reply &reply, QByteArrayView sender) override;

    ControllerCommand command() const;
    void agingStep();
    // Takes the targets from the list and starts the batch.
    void begin();
    // What the command line names: the controllers, or the group's MACs.
    QStringList asked() const;
    bool allAskedFound() const;
    // Whether every controller with stored credentials is listed.
    bool allCredentialedListed() const;
    ControllerPoller::Release credentialsFor(const QByteArray &mac, const QByteArray &address);
    void startHistory();
    void line(const QString &text);
    void deadlinePassed();
    void finish();

    const Invocation m_invocation;
    const AppSettings m_settings;
    const Options m_options;
    const Done m_done;
    const QString m_dataFolder;
    bool m_finished = false;
    bool m_begun = false;
    int m_cycles = 0;
    CoopRegistry m_registry;
    StatusCollector m_ignored;
    VouchedControllers m_vouched;
    std::unique_ptr<KnownControllers> m_known;
    CredentialsKeyStore *m_keys = nullptr;
    QStringList m_lines;
    QStringList m_warnings;
    // Named, or in the group, and not listed.
    QStringList m_notFound;
    // Found, but no credentials are stored for them.
    QStringList m_notSent;
    // With --all: stored credentials, but not heard in the rounds listened.
    QStringList m_notHeard;
    QTimer m_deadline;
    std::unique_ptr<HistoryWriter> m_historyWriter;
    std::unique_ptr<HistoryRecorder> m_historyRecorder;
    std::unique_ptr<ControllerPoller> m_poller;
    std::unique_ptr<CommandBatch> m_batch;
    // Last: it goes first, before the registry and the poller its hand-offs
    // reach.
    std::unique_ptr<LinkSession> m_link;
};
