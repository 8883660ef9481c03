#pragma once

#include "core/session/command_target.h"
#include "core/session/controller_status.h"
#include "link/frame_builder.h"
#include "link/reply_parser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class UdpSender;

// Signs in to many controllers at once and polls each one's status in turn,
// on the thread that owns it. Where the window's link worker holds one
// controller in focus, this holds a token per controller; the courtesy per
// controller stays the same: at most one request a second to any one of
// them (discovery aside, which the link worker broadcasts). Each signed-in
// controller is asked for its status once every poll interval, the
// controllers spread over the interval, and a command goes before the next
// status request, which then follows a second later.
//
// Replies count only from the address a controller is polled at, a token
// only while a sign-in to it is outstanding, and only the first one; an
// empty token, too, only as the answer to the sign-in (token_rule.h).
class ControllerPoller : public QObject
{
    Q_OBJECT
public:
    // What the poller needs right before a sign-in: the controller's user
    // name and password, or why it may not have them now (its identity is
    // in doubt, no credentials are stored, the key store cannot open them).
    // The poller wipes the credentials once the request is built.
    struct Release
    {
        QByteArray userName;
        QByteArray password;
        QString refusal; // empty: released
        // The refusal ends by itself within a few discovery rounds (a first
        // pin waits for them): asked again after the courtesy second rather
        // than after retryAfterRefusal.
        bool askAgainSoon = false;
    };
    using Releaser = std::function<Release(const QByteArray &mac, const QByteArray &address)>;

    struct Options
    {
        std::chrono::milliseconds pollInterval{5000};
        // The least time between two requests to one controller.
        std::chrono::milliseconds courtesy{1000};
        // A sign-in unanswered this long is tried again; one refused or
        // failed waits longer.
        std::chrono::milliseconds signInWait{5000};
        std::chrono::milliseconds retryAfterRefusal{30000};
        // Status requests in a row without a state reply after which the
        // token is taken for stale (the controller restarted) and the
        // controller is signed in to again.
        int unansweredPolls = 3;
        // A token that stops working soon after its sign-in, within
        // tokenLasts, is most likely taken by another program signed in to
        // a controller that keeps one token. When it happens again the
        // sign-in that replaces it waits staleWait, twice as long each
        // further time, up to staleWaitMax: the two programs then take turns with the token,
        // each for a few polls, instead of taking it from each other every
        // few seconds. A token that lasts starts the wait over.
        std::chrono::milliseconds staleWait{5000};
        std::chrono::milliseconds staleWaitMax{20000};
        std::chrono::milliseconds tokenLasts{600000};
        // How long after a request its replies count, and how many: a status
        // request brings a few dozen (states, version, event records, up
        // time). Anything else from the controller's address is not taken,
        // so that a host sending in its name cannot make the bridge publish
        // without end.
        std::chrono::milliseconds replyWindow{5000};
        int repliesPerRequest = 64;
        quint16 controllerPort = 4444;
    };

    // Requests leave through a socket of the poller's own (the link
    // worker's belongs to its thread); the shared key is the link's
    // (pszSharedAesKey), read at each sign-in.
    ControllerPoller(Options options, Releaser releaser, QObject *parent = nullptr);
    ~ControllerPoller() override;

    // Polls the controller with `mac` at `address` from now on. A known MAC
    // at another address starts over there: its token is forgotten.
    void watch(const QByteArray &mac, const QByteArray &address, const QString &name);
    void forget(const QByteArray &mac);
    bool isWatched(const QByteArray &mac) const { return m_byMac.contains(mac); }
    qsizetype count() const { return m_byMac.size(); }

    // Takes a token or status reply from `sender`; false when no polled
    // controller awaits it from there (with `why` set): not signed in, no
    // request in the last replyWindow, or its replies used up.
    bool take(const Reply &reply, QByteArrayView sender, DropReason *why);

    bool isSignedIn(const QByteArray &mac) const;
    // Where and by which name the controller is polled; empty while it is
    // not watched.
    QByteArray addressOf(const QByteArray &mac) const;
    QString nameOf(const QByteArray &mac) const;
    // The MAC of the controller polled at `address`; empty when none is.
    QByteArray macAt(QByteArrayView address) const;
    // What the controller reported since it was signed in to; null while
    // it is not watched.
    const ControllerStatus *status(const QByteArray &mac) const;
    const StatusCollector *collector(const QByteArray &mac) const;

    // Sends a command before the next status request, at the next second
    // the courtesy allows. False while the controller is not signed in.
    bool queueCommand(const QByteArray &mac, CommandTarget target, bool on);
    // Takes back the commands for `target` that have not gone yet.
    void unqueueCommands(const QByteArray &mac, CommandTarget target);
    // Status requests sent to the controller so far: a reply counts as the
    // answer to a command only after a later one went.
    std::uint64_t statusRequests(const QByteArray &mac) const;

    // For the benchmark and the tests: requests sent so far.
    std::uint64_t requestsSent() const { return m_requestsSent; }

signals:
    // A sign-in was answered with a token (true) or an empty one (false).
    void signInResult(const QByteArray &mac, bool succeeded);
    // A sign-in could not be made; said once per change of reason.
    void signInRefused(const QByteArray &mac, const QString &why);
    // A status reply was taken from `mac`; statusChanged() follows.
    void replied(const QByteArray &mac, const Reply &reply);
    // A status reply changed what `mac` reports.
    void statusChanged(const QByteArray &mac);
    // A command went out.
    void commandSent(const QByteArray &mac, CommandTarget target, bool on);

private:
    struct Polled;
    using Clock = std::chrono::steady_clock;

    void tick();
    void serve(Polled &polled, Clock::time_point now);
    void signIn(Polled &polled, Clock::time_point now);
    bool send(Polled &polled, Clock::time_point now, const char *what);
    void forgetToken(Polled &polled);
    void scheduleFirstPoll(Polled &polled, Clock::time_point now);
    // How long the sign-in after this many short-lived tokens in a row waits.
    std::chrono::milliseconds staleWait(int shortTokens) const;

    std::unique_ptr<UdpSender> m_sender;
    const Options m_options;
    const Releaser m_releaser;
    QHash<QByteArray, std::shared_ptr<Polled>> m_byMac;
    QHash<QByteArray, std::shared_ptr<Polled>> m_byAddress;
    FrameBuilder m_frame;
    QTimer m_tick;
    std::uint64_t m_requestsSent = 0;
};

// What LinkSession::Receiver::unfocusedReply() answers for a front end whose
// poller (null: none yet) takes the replies of the controllers it polls:
// nothing when it took the reply, why it was dropped otherwise.
std::optional<DropReason> pollerTakes(ControllerPoller *poller, const Reply &reply,
                                      QByteArrayView sender);
