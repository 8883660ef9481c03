/*
 * Turns successive controller lists and door reports into alerts, returned to the caller. Each
 * list is compared with what the previous one left in m_known and m_order, giving door changes and
 * departures. Separately, one focused controller is checked against its closing time: picking a
 * focus clears the old time, a valid closing time must then arrive, and later door reports are
 * measured against it.
 */
#include "core/door_alerts.h"

#include "core/control_texts.h"

#include "link/coop_info.h"

#include <QSet>

namespace {

QString coopLabel(const QString &name, const QByteArray &address)
{
    // Both texts go in through one arg call, so a name that itself contains "%2" is not filled in.
    return QStringLiteral("%1 (%2)").arg(name, QString::fromLatin1(address));
}

} // namespace

QList<DoorAlert> DoorAlerts::listChanged(const QList<CoopSighting> &coops)
{
    QList<DoorAlert> alerts;
    QHash<QByteArray, Known> next;
    QList<QByteArray> order;
    for (const CoopSighting &coop : coops) {
        if (!coop.answered)
            continue;
        const auto before = m_known.constFind(coop.address);
        Known known{coop.name, coop.doorState};
        if (before != m_known.cend()) {
            // The last resting state survives while the door moves: open, moving, closed gives one
            // alert saying it was open, and open, moving, open gives none.
            known.settled = before->settled;
            if (coop.doorState != DoorMoving && coop.doorState != before->settled) {
                if (m_switches.doorChanges)
                    alerts.append(
                        {AlertKind::DoorChanged,
                         QStringLiteral("%1: door %2")
                             .arg(coop.name, doorStateWord(coop.doorState)),
                         QStringLiteral("The door of %1 is now %2; it was %3.")
                             .arg(coopLabel(coop.name, coop.address), doorStateWord(coop.doorState),
                                  doorStateWord(before->settled))});
                // Updated even with the switch off, so turning it on later does not announce an
                // old change.
                known.settled = coop.doorState;
            }
        }
        next.insert(coop.address, known);
        order.append(coop.address);
    }

    if (m_switches.controllerGone) {
        // In list order, so that several removals read in a stable sequence.
        QSet<QByteArray> listed;
        // Unanswered entries count as listed too, so silence alone raises no alert while the
        // controller is still in the list.
        for (const CoopSighting &coop : coops)
            listed.insert(coop.address);
        for (const QByteArray &address : std::as_const(m_order)) {
            if (listed.contains(address))
                continue;
            const QString name = m_known.value(address).name;
            alerts.append({AlertKind::ControllerGone,
                           QStringLiteral("%1 stopped answering").arg(name),
                           QStringLiteral("%1 has not answered for a while and left the list.")
                               .arg(coopLabel(name, address))});
        }
    }
    // Replaced only now, because the removals above still need the old names and order.
    m_known = std::move(next);
    m_order = std::move(order);
    return alerts;
}

void DoorAlerts::focusPicked(const QString &name)
{
    m_focusName = name;
    m_closingKnown = false;
    m_closing = QTime();
    // Otherwise a new focus with the same closing time would be taken as already reported.
    m_lateReported = QDateTime();
}

void DoorAlerts::closingTimeArrived(std::int32_t hour, std::int32_t minute)
{
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return;
    m_closing = QTime(int(hour), int(minute));
    m_closingKnown = true;
}

QList<DoorAlert> DoorAlerts::focusDoorReported(std::int8_t state, const QDateTime &now)
{
    if (!lateDoorWatched(state))
        return {};
    // The latest closing time at or before now: yesterday's while today's is
    // still ahead, so that a door closing at 23:55 is late at 00:10.
    QDateTime closing = now;
    closing.setTime(m_closing);
    if (closing > now)
        closing = closing.addDays(-1);
    // Closing at 23:55 and now 00:10 gives 900 seconds, shown as 15 minutes.
    const qint64 late = closing.secsTo(now);
    if (late < qint64(LateMinutes) * 60 || late >= qint64(LateWindowHours) * 3600 ||
        closing == m_lateReported)
        return {};
    // Remembers the date as well as the time, so each closing alerts once and the next day's can
    // alert again.
    m_lateReported = closing;
    return {{AlertKind::DoorOpenLate, QStringLiteral("%1: door still open").arg(m_focusName),
             QStringLiteral("The door of %1 is still open %2 minutes after its closing time "
                            "of %3.")
                 .arg(m_focusName)
                 .arg(late / 60)
                 .arg(m_closing.toString(QStringLiteral("HH:mm")))}};
}
