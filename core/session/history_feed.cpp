#include "core/session/history_feed.h"

#include "core/session/command_batch.h"
#include "core/session/controller_command.h"
#include "core/session/controller_poller.h"
#include "core/session/controller_status.h"
#include "core/session/history_keeper.h"
#include "core/trust/identity_doubt.h"
#include "core/trust/vouched_controllers.h"
#include "link/coop_info.h"
#include "link/fixed_text.h"

#include <QDateTime>
#include <QTime>

namespace {

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

HistoryFeed::HistoryFeed(QObject *parent) : QObject(parent) {}

void HistoryFeed::setRecorder(HistoryRecorder *recorder)
{
    m_recorder = recorder;
    m_toldGeneration.reset();
    tellVouched();
}

void HistoryFeed::followVouched(const VouchedControllers *vouched)
{
    m_vouched = vouched;
    m_toldGeneration.reset();
    tellVouched();
}

void HistoryFeed::tellVouched()
{
    if (!m_recorder)
        return;
    // Once a second from the aging step: the set is copied over only when
    // a refresh changed it.
    const quint64 generation = m_vouched ? m_vouched->generation() : 0;
    if (m_toldGeneration == generation)
        return;
    m_toldGeneration = generation;
    VouchedMacs macs;
    if (m_vouched) {
        macs.reserve(m_vouched->size());
        for (const QByteArray &mac : m_vouched->macs())
            macs.insert(QString::fromLatin1(mac));
    }
    m_recorder->setVouched(macs);
}

void HistoryFeed::honourPins(const KnownControllers *known, QByteArray accessPointAddress)
{
    m_known = known;
    m_accessPointAddress = std::move(accessPointAddress);
}

bool HistoryFeed::speaksFor(const SCoopInfo &coop) const
{
    return speaksForItsMac(m_known, coop, m_accessPointAddress);
}

void HistoryFeed::coopAppeared(const SCoopInfo &coop)
{
    if (m_recorder && speaksFor(coop))
        m_recorder->appeared(historyController(coop), coop.cDoorState, nowMs());
}

void HistoryFeed::coopDoorChanged(const SCoopInfo &coop)
{
    if (m_recorder && speaksFor(coop))
        m_recorder->doorSeen(historyController(coop), coop.cDoorState, nowMs());
}

void HistoryFeed::coopLeft(const SCoopInfo &coop)
{
    if (m_recorder && speaksFor(coop))
        m_recorder->left(historyController(coop), nowMs());
}

void HistoryFeed::signInResult(const Controller &coop, bool succeeded)
{
    if (m_recorder && !coop.mac.isEmpty())
        m_recorder->signInResult(coop, succeeded, nowMs());
}

void HistoryFeed::statusReported(const Controller &coop, const StatusCollector &collector)
{
    if (!m_recorder || coop.mac.isEmpty())
        return;
    const qint64 now = nowMs();
    const ControllerStatus &status = collector.status();
    if (status.door && *status.door <= DoorUnknown)
        m_recorder->doorSeen(coop, std::int8_t(*status.door), now);
    if (status.firmware)
        m_recorder->firmware(coop, *status.firmware, now);
    // Zero times come before any event record carried the schedule: they
    // are no schedule.
    const bool schedule = collector.openHour != 0 || collector.openMinute != 0 ||
                          collector.closeHour != 0 || collector.closeMinute != 0;
    if (status.doorOpens && status.doorCloses && schedule)
        m_recorder->doorTimes(coop, QTime(collector.openHour, collector.openMinute),
                              QTime(collector.closeHour, collector.closeMinute), now);
}

void HistoryFeed::commandSent(const Controller &coop, const ControllerCommand &command)
{
    if (m_recorder && !coop.mac.isEmpty())
        m_recorder->commandSent(coop, command.words(), nowMs());
}

void HistoryFeed::commandResult(const Controller &coop, const ControllerCommand &command,
                                const QString &result, int sends)
{
    if (m_recorder && !coop.mac.isEmpty())
        m_recorder->commandResult(coop, QStringLiteral("%1: %2").arg(command.words(), result),
                                  sends, nowMs());
}

void HistoryFeed::follow(const CommandBatch &batch, const ControllerPoller &poller)
{
    connect(&batch, &CommandBatch::resulted, this,
            [this, &poller](const CommandBatch::Entry &entry, const ControllerCommand &command) {
                // A target cancelled before it was sent has no command to say
                // anything of.
                if (entry.sends == 0 && entry.outcome == CommandBatch::Outcome::Cancelled)
                    return;
                commandResult({QString::fromLatin1(entry.target.mac), entry.target.name,
                               QString::fromLatin1(poller.addressOf(entry.target.mac))},
                              command, entry.text, entry.sends);
            });
}

void HistoryFeed::follow(const ControllerPoller &poller)
{
    const auto controller = [&poller](const QByteArray &mac) {
        return Controller{QString::fromLatin1(mac), poller.nameOf(mac),
                          QString::fromLatin1(poller.addressOf(mac))};
    };
    connect(&poller, &ControllerPoller::signInResult, this,
            [this, controller](const QByteArray &mac, bool succeeded) {
                signInResult(controller(mac), succeeded);
            });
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

void HistoryFeed::tick()
{
    if (!m_recorder)
        return;
    tellVouched();
    m_recorder->tick(nowMs());
}
