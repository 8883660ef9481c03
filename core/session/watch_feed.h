#pragma once

#include "core/history/history_recorder.h"
#include "core/trust/coop_registry.h"
#include "core/watch/farm_watch.h"

#include <QByteArray>
#include <QObject>

#include <optional>

class ControllerPoller;
class HistoryFeed;
class KnownControllers;
class StatusCollector;
class VouchedControllers;
struct ControllerCommand;

// What a link observes, handed to the night watch in one place for every
// front end, as HistoryFeed hands it to the history: each listed
// controller's door and that it answers, what the controller in focus and a
// poller's controllers report, and the commands sent. Only controllers
// somebody vouched for are kept; an address that claims a MAC pinned at
// another address does not speak for that controller.
class WatchFeed : public QObject, public CoopRegistry::Observer
{
    Q_OBJECT
public:
    using Controller = HistoryRecorder::Controller;

    explicit WatchFeed(QObject *parent = nullptr);

    FarmWatch &farm() { return m_farm; }
    const FarmWatch &farm() const { return m_farm; }

    // Read as they stand; their owners keep them fresh (null: nothing is
    // pinned, nobody is vouched for, no list).
    void honourPins(const KnownControllers *known, QByteArray accessPointAddress);
    void followVouched(const VouchedControllers *vouched);
    // Each start and end of a judgement becomes a history row through the
    // feed's recorder (null: none).
    void recordTo(HistoryFeed *history) { m_historyFeed = history; }
    // The list whose answering entries are heard at each tick.
    void followList(const CoopRegistry *list) { m_list = list; }

    // The list (CoopRegistry::Observer).
    void coopAppeared(const SCoopInfo &coop) override;
    void coopDoorChanged(const SCoopInfo &coop) override;
    void coopLeft(const SCoopInfo &) override {}

    // A signed-in controller reported: what its replies say now.
    void statusReported(const Controller &coop, const StatusCollector &status);
    void commandSent(const Controller &coop, const ControllerCommand &command);
    // A command another program of ours sent at `at` (RecordedCommands).
    void commandRecorded(const QByteArray &mac, const ControllerCommand &command,
                         const QDateTime &at);
    // The poller's status and commands, for as long as both exist.
    void follow(const ControllerPoller &poller);
    // Once per aging step.
    void tick();

private:
    bool speaksFor(const SCoopInfo &coop) const;
    void listed(const SCoopInfo &coop, const QDateTime &at);
    void takeVouched();
    void record(const QList<JudgementChange> &changes);

    FarmWatch m_farm;
    const KnownControllers *m_known = nullptr;
    const VouchedControllers *m_vouched = nullptr;
    const CoopRegistry *m_list = nullptr;
    HistoryFeed *m_historyFeed = nullptr;
    std::optional<quint64> m_takenGeneration;
    QByteArray m_accessPointAddress;
};
