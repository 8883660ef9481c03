#include "core/session/watch_feed.h"

#include "core/session/controller_command.h"
#include "core/session/controller_poller.h"
#include "core/session/controller_status.h"
#include "core/session/history_feed.h"
#include "core/texts/control_texts.h"
#include "core/trust/identity_doubt.h"
#include "core/trust/vouched_controllers.h"
#include "link/coop_info.h"
#include "link/fixed_text.h"

#include <QTime>

namespace {

// When a field was reported, on the watch's clock: the collector stamps
// replies with the system's, so its age is what carries over. `now` for a
// field with no time of its own.
QDateTime reportedAt(qint64 ms, const QDateTime &now)
{
    if (ms <= 0)
        return now;
    const qint64 age = QDateTime::currentMSecsSinceEpoch() - ms;
    return age > 0 ? now.addMSecs(-age) : now;
}

} // namespace

WatchFeed::WatchFeed(QObject *parent) : QObject(parent)
{
    connect(&m_farm, &FarmWatch::changed, this, &WatchFeed::record);
}

void WatchFeed::record(const QList<JudgementChange> &changes)
{
    HistoryRecorder *recorder = m_historyFeed ? m_historyFeed->recorder() : nullptr;
    if (!recorder)
        return;
    for (const JudgementChange &change : changes) {
        // A judgement found holding when the watch began (a door open late
        // when the program started in the night) is recorded from then: the
        // history shows what a program watched, not before.
        QDateTime at = change.started ? change.judgement.since : change.judgement.ended;
        if (!at.isValid() || at > m_farm.now())
            at = m_farm.now();
        if (m_farm.firstJudged().isValid() && at < m_farm.firstJudged())
            at = m_farm.firstJudged();
        const qint64 atMs = at.toMSecsSinceEpoch();
        // The row names the controller as the watch knows it; its address
        // is the list's business.
        recorder->problem({QString::fromLatin1(change.mac), change.name, QString()}, change.started,
                          std::int64_t(change.judgement.kind), change.judgement.sentence, atMs);
    }
}

void WatchFeed::honourPins(const KnownControllers *known, QByteArray accessPointAddress)
{
    m_known = known;
    m_accessPointAddress = std::move(accessPointAddress);
}

void WatchFeed::followVouched(const VouchedControllers *vouched)
{
    m_vouched = vouched;
    m_takenGeneration.reset();
    takeVouched();
}

void WatchFeed::takeVouched()
{
    const quint64 generation = m_vouched ? m_vouched->generation() : 0;
    if (m_takenGeneration == generation)
        return;
    m_takenGeneration = generation;
    m_farm.observations().setVouched(m_vouched ? m_vouched->macs() : QSet<QByteArray>(),
                                     m_farm.now());
}

bool WatchFeed::speaksFor(const SCoopInfo &coop) const
{
    return speaksForItsMac(m_known, coop, m_accessPointAddress);
}

void WatchFeed::listed(const SCoopInfo &coop, const QDateTime &at)
{
    if (!speaksFor(coop))
        return;
    const QByteArray mac = fieldView(coop.szMacAddress).toByteArray();
    ObservationStore &store = m_farm.observations();
    store.heard(mac, printable(fieldView(coop.szName)), at);
    if (coop.cDoorState >= DoorClosed && coop.cDoorState <= DoorUnknown)
        store.stateReported(mac, CommandTarget::Door, coop.cDoorState, at);
}

void WatchFeed::coopAppeared(const SCoopInfo &coop)
{
    listed(coop, m_farm.now());
}

void WatchFeed::coopDoorChanged(const SCoopInfo &coop)
{
    listed(coop, m_farm.now());
}

void WatchFeed::statusReported(const Controller &coop, const StatusCollector &collector)
{
    if (coop.mac.isEmpty())
        return;
    const QByteArray mac = coop.mac.toLatin1();
    ObservationStore &store = m_farm.observations();
    if (!store.isVouched(mac))
        return;
    const QDateTime now = m_farm.now();
    const ControllerStatus &status = collector.status();
    const ControllerStatus::ReportedAt &at = status.reportedAt;
    store.heard(mac, printable(coop.name), now);
    if (status.door && *status.door <= DoorUnknown)
        store.stateReported(mac, CommandTarget::Door, *status.door, reportedAt(at.door, now));
    if (status.relay1)
        store.stateReported(mac, CommandTarget::Relay1, *status.relay1, reportedAt(at.relay1, now));
    if (status.relay2)
        store.stateReported(mac, CommandTarget::Relay2, *status.relay2, reportedAt(at.relay2, now));
    if (status.led)
        store.stateReported(mac, CommandTarget::Led, *status.led, reportedAt(at.led, now));
    if (status.upTimeSeconds)
        store.upTimeReported(mac, *status.upTimeSeconds, reportedAt(at.upTime, now));
    // Zero times come before any event record carried the schedule: they
    // are no schedule.
    const bool schedule = collector.openHour != 0 || collector.openMinute != 0 ||
                          collector.closeHour != 0 || collector.closeMinute != 0;
    if (status.doorOpens && status.doorCloses && schedule)
        store.doorTimesReported(mac, QTime(collector.openHour, collector.openMinute),
                                QTime(collector.closeHour, collector.closeMinute),
                                reportedAt(at.firmware, now));
}

void WatchFeed::commandSent(const Controller &coop, const ControllerCommand &command)
{
    if (!coop.mac.isEmpty())
        commandRecorded(coop.mac.toLatin1(), command, m_farm.now());
}

void WatchFeed::commandRecorded(const QByteArray &mac, const ControllerCommand &command,
                                const QDateTime &at)
{
    ObservationStore &store = m_farm.observations();
    if (command.reboot)
        store.restartSent(mac, at);
    else if (command.target == CommandTarget::Door)
        store.commandSent(mac, command.target, command.on ? DoorOpen : DoorClosed, at);
    else
        store.commandSent(mac, command.target, command.on ? 1 : 0, at);
}

void WatchFeed::follow(const ControllerPoller &poller)
{
    const auto controller = [&poller](const QByteArray &mac) {
        return Controller{QString::fromLatin1(mac), poller.nameOf(mac),
                          QString::fromLatin1(poller.addressOf(mac))};
    };
    connect(&poller, &ControllerPoller::statusChanged, this,
            [this, controller, &poller](const QByteArray &mac) {
                if (const StatusCollector *status = poller.collector(mac))
                    statusReported(controller(mac), *status);
            });
    connect(&poller, &ControllerPoller::commandSent, this,
            [this, controller](const QByteArray &mac, CommandTarget target, bool on) {
                commandSent(controller(mac), ControllerCommand{target, on, false});
            });
}

void WatchFeed::tick()
{
    takeVouched();
    // Once a second: a list of thousands with nobody vouched for costs no
    // walk.
    if (!m_list || m_farm.observations().size() == 0)
        return;
    // Every entry that answered this round was heard: discovery is how a
    // controller without stored credentials is watched at all.
    const QDateTime now = m_farm.now();
    const ObservationStore &store = m_farm.observations();
    for (qsizetype i = 0; i < m_list->count(); ++i) {
        const SCoopInfo &coop = *m_list->at(i);
        if (!CoopRegistry::isAnswering(coop))
            continue;
        // With its door: one vouched for only now has had no change to tell.
        if (store.isVouched(fieldView(coop.szMacAddress).toByteArray()))
            listed(coop, now);
    }
}
