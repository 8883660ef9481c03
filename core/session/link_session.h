#pragma once

#include "core/session/command_watch.h"
#include "core/session/controller_command.h"
#include "core/session/controller_status.h"
#include "core/session/history_feed.h"
#include "core/session/watch_feed.h"
#include "core/system/address_resolver.h"
#include "core/system/link_opening.h"
#include "core/system/runtime_file.h"
#include "link/datagram_counters.h"
#include "link/link_config.h"
#include "link/link_log.h"
#include "link/reply_listener.h"
#include "link/udp_sender.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class CUpdateTask;
struct NetworkCheckInputs;

// The link to the controllers as every front end runs it: the socket
// requests leave through, the socket replies arrive on, the link worker,
// the shared key the worker signs in with, the one routing of replies, the
// one way to send a command to the controller in focus, and the door
// history of all of it (history()).
//
// Discovery replies count from any sender; everything else only from the
// controller in focus, since anyone on the network can send a datagram (or,
// for a front end that polls several, from one it has asked). The
// token goes to the worker, which takes only the one it waits for; the status replies go to the
// front end's model (or its setters), one call per reply. What is dropped is counted and, at a
// limited rate, logged with its reason.
//
// One session serves one process: the listen port can be held only once, so
// a front end that watches several controllers does so through one session.
class LinkSession : public QObject
{
    Q_OBJECT
public:
    // What a front end does with the replies the session routes.
    class Receiver
    {
    public:
        virtual ~Receiver() = default;
        // A discovery reply; `sender` is its address in dotted-decimal text.
        virtual void discoveryReported(const Reply &reply, QByteArrayView sender) = 0;
        // The controller in focus sent a token the worker took: the first
        // one after an authentication request, or an empty one.
        virtual void tokenReported(const Reply &reply) { Q_UNUSED(reply) }
        // The controller in focus must be signed in to again, and the worker
        // no longer holds its credentials (wiped once the token came): read
        // them again and hand them over with CUpdateTask::SetCredentials().
        virtual void credentialsNeeded() {}
        // Where the status replies of the controller in focus go, one call
        // per reply; then focusReported() follows.
        virtual FocusReplies &focusReplies() = 0;
        virtual void focusReported() {}
        // Any other reply than discovery from a sender that is not the
        // controller in focus. A front end that talks to several controllers
        // at once takes those of its own and returns nothing; what it
        // returns is why the datagram was dropped.
        virtual std::optional<DropReason> unfocusedReply(const Reply &reply, QByteArrayView sender)
        {
            Q_UNUSED(reply)
            Q_UNUSED(sender)
            return DropReason::SenderNotInFocus;
        }
    };

    // Opens the socket for requests and makes the listener; neither the
    // listening nor the worker starts yet. `onDatagram` receives what the
    // listener reads and should hand it to route(); by default the session
    // routes it itself.
    LinkSession(const LinkConfig &config, Receiver &receiver,
                ReplyListener::Handler onDatagram = {}, QObject *parent = nullptr);
    // Stops the worker first, before the socket and the key it uses.
    ~LinkSession() override;

    const LinkConfig &config() const { return m_config; }

    // The socket requests leave through; see Active() and openError().
    UdpSender &sender() { return m_sender; }
    // The socket replies arrive on.
    ReplyListener *listener() const { return m_listener; }
    // The link worker; null until startWorker(). reconfigure() starts a new
    // one: a front end that keeps the pointer takes it again then.
    CUpdateTask *worker() const { return m_worker.get(); }

    // Opens the link: the socket requests leave through (made with the
    // session, so only looked at here), then the listen port of the
    // settings. Says the first cause that stops it, for
    // linkOpeningText(); the listen port is not bound without a socket to
    // send the requests its replies would answer.
    LinkOpening open();
    // The listen port alone, for a front end that keeps trying it. A port
    // held by another socket names the holder where the system shows it.
    LinkOpening listen();

    // While it listens, `program` is named with its ports in its runtime
    // file (core/system/runtime_file.h), so that a network check can tell which of
    // our programs holds the port. Call before open().
    void nameInRuntimeFile(const QString &program);
    // Removes the runtime file, for an exit that skips destructors.
    void removeRuntimeFile();

    // Sets the shared key the worker signs in with (left unset when it is not
    // usable: the settings check has said why) and starts the worker, which
    // runs `agingStep` on this thread once per cycle, with the settings'
    // pause between cycles.
    void startWorker(std::function<void()> agingStep);
    // Stops the worker and waits for it; nothing is sent afterwards.
    void stopWorker();

    // Takes new settings while running: the worker restarts with them (the
    // controller in focus must then be picked again), and the listener moves
    // when the listen port changed. Returns whether it is listening now.
    bool reconfigure(const LinkConfig &config);

    // Makes `coop` the worker's controller in focus, with the user name and
    // password its record holds (an empty record: nobody). Its next cycle
    // signs in to it; the history names it by its MAC from now on.
    void focusOn(const SCoopInfo &coop);
    // Sends `command` to the controller in focus at once: one frame, under
    // the link lock, and nothing while no token is held. Its history row
    // goes with it, and what the controller reports from then on in answer
    // to a status request sent after it is collected in sinceCommand() and
    // judged by commands(). Returns whether it went out: false while the
    // controller in focus is not signed in, or nothing is in focus.
    bool sendCommand(const ControllerCommand &command);
    // Whether the commands sent through this session took.
    CommandWatch &commands() { return m_commands; }
    // What the controller in focus reported in answer to status requests
    // sent after the last command. A reply cannot say which request it
    // answers: one that arrives before any status request followed the
    // command may be older than the command.
    const StatusCollector &sinceCommand() const { return m_sinceCommand; }

    // The door history of what this link sees: the list (when a front end
    // makes it its list's observer), the controller in focus, the commands,
    // and a poller it follows. Rows go nowhere until a recorder is set.
    HistoryFeed &history() { return m_history; }
    // The night watch of what this link sees, fed as the history is: the
    // list (through listObserver()), the controller in focus, the commands
    // and a poller it follows. Judged only once a front end starts it.
    WatchFeed &watch() { return m_watch; }
    // What a front end makes its list's observer: the history and the watch
    // both hear of the list through it.
    CoopRegistry::Observer &listObserver() { return m_listObserver; }

    // Routes one received datagram (see the class comment).
    void route(QByteArrayView datagram, QByteArrayView sender);

    // What arrived and what was dropped, and why.
    const DatagramCounters &counters() const { return m_counters; }

    // The controller addresses of the settings as resolved; its changed()
    // signal says when a name resolved or failed to.
    const AddressResolver &controllerAddresses() const { return m_resolver; }

private:
    LinkOpening bindListener();
    // An opening of the settings' port and address with `outcome`.
    LinkOpening openingAs(LinkOpening::Outcome outcome) const;
    void drop(QByteArrayView sender, DropReason why);
    // Counted over every worker the session has run, so that a command sent
    // before a restart of the worker is judged by the requests after it.
    std::uint64_t statusRequestsSent() const;
    void useSharedKey();

    LinkConfig m_config;
    Receiver &m_receiver;
    UdpSender m_sender;
    ReplyListener *m_listener = nullptr;
    // Stays where pszSharedAesKey points while the worker runs.
    QByteArray m_sharedKey;
    std::function<void()> m_agingStep;
    // A port held by another program is tried again and again; said once.
    bool m_listenFailureLogged = false;
    DatagramCounters m_counters;
    std::unique_ptr<RuntimeFile> m_runtimeFile;
    AddressResolver m_resolver;
    LogRateLimit m_dropLog;
    HistoryFeed m_history;
    WatchFeed m_watch;
    class ListObserver : public CoopRegistry::Observer
    {
    public:
        ListObserver(HistoryFeed &history, WatchFeed &watch) : m_history(history), m_watch(watch) {}
        void coopAppeared(const SCoopInfo &coop) override;
        void coopDoorChanged(const SCoopInfo &coop) override;
        void coopLeft(const SCoopInfo &coop) override;

    private:
        HistoryFeed &m_history;
        WatchFeed &m_watch;
    } m_listObserver{m_history, m_watch};
    // The controller in focus as the history names it; empty: nobody.
    HistoryRecorder::Controller m_focus;
    StatusCollector m_focusStatus;
    // Since the last command to it; see sinceCommand().
    StatusCollector m_sinceCommand;
    CommandWatch m_commands;
    bool m_commandSent = false;
    std::uint64_t m_statusRequestsAtCommand = 0;
    std::uint64_t m_statusRequestsBefore = 0;
    // Last: it goes first, before the sender, the key and the history its
    // cycles use.
    std::unique_ptr<CUpdateTask> m_worker;
};

// What a running link session has heard over the last minute and when it
// last heard anything, dropped by reason, and resolved of the controller
// addresses.
void gatherLinkFigures(NetworkCheckInputs &inputs, const LinkSession &link);
