#pragma once

#include "core/history/history_recorder.h"
#include "core/trust/coop_registry.h"

#include <QByteArray>
#include <QObject>

#include <optional>

class CommandBatch;
class ControllerPoller;
class KnownControllers;
class VouchedControllers;
class StatusCollector;
struct ControllerCommand;

// What a link observes, turned into door-history rows in one place for
// every front end: the list's entries appearing, changing door and leaving;
// sign-ins; the door, door times and firmware a signed-in controller
// reports; the commands sent. A front end says only where the rows go (a
// recorder, or none while it keeps no history) and which pins hold.
class HistoryFeed : public QObject, public CoopRegistry::Observer
{
    Q_OBJECT
public:
    using Controller = HistoryRecorder::Controller;

    explicit HistoryFeed(QObject *parent = nullptr);

    // Null: nothing is recorded.
    void setRecorder(HistoryRecorder *recorder);
    HistoryRecorder *recorder() const { return m_recorder; }
    // A listed address that claims a MAC pinned at another address does not
    // speak for that controller: its announcements are not recorded as the
    // controller's. `known` (null: nothing is pinned) is read as it stands,
    // its owner keeps it fresh.
    void honourPins(const KnownControllers *known, QByteArray accessPointAddress);
    // Who is vouched for, told to the recorder now and after every aging
    // step (null: nobody). Read as it stands; its owner keeps it fresh.
    void followVouched(const VouchedControllers *vouched);

    // The list (CoopRegistry::Observer).
    void coopAppeared(const SCoopInfo &coop) override;
    void coopDoorChanged(const SCoopInfo &coop) override;
    void coopLeft(const SCoopInfo &coop) override;

    // A sign-in was answered with a token, or refused (an empty one).
    void signInResult(const Controller &coop, bool succeeded);
    // A signed-in controller reported: its door, door times and firmware as
    // they stand, recorded when they changed.
    void statusReported(const Controller &coop, const StatusCollector &status);
    void commandSent(const Controller &coop, const ControllerCommand &command);
    // What came of a confirmed command, as the batch says it.
    void commandResult(const Controller &coop, const ControllerCommand &command,
                       const QString &result, int sends);
    // The poller's sign-ins, status and commands, for as long as both exist.
    void follow(const ControllerPoller &poller);
    // The results of a batch over `poller`, for as long as both exist; its
    // sends come through follow(poller).
    void follow(const CommandBatch &batch, const ControllerPoller &poller);
    // Once per aging step.
    void tick();

private:
    bool speaksFor(const SCoopInfo &coop) const;
    void tellVouched();

    HistoryRecorder *m_recorder = nullptr;
    const KnownControllers *m_known = nullptr;
    const VouchedControllers *m_vouched = nullptr;
    // The set's generation the recorder last heard; none: not told yet.
    std::optional<quint64> m_toldGeneration;
    QByteArray m_accessPointAddress;
};
