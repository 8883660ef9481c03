/*
 * Compares the listed controllers with those remembered from the previous call and turns the
 * differences into notifications. listChanged builds a new map of answered rows, collects door
 * changes and removals apart, folds each group into one alert when it is large, and then replaces
 * the remembered map and order. Calls therefore build on each other: the first has nothing to
 * compare with and only records a baseline.
 */
#include "core/alerts/door_alerts.h"

#include "core/texts/control_texts.h"

#include "link/coop_info.h"

#include <QSet>

#include <chrono>

namespace {

QString coopLabel(const QString &name, const QByteArray &address)
{
    return QStringLiteral("%1 (%2)").arg(name, QString::fromLatin1(address));
}

// `alerts` as they are, or as one when there are more than `oneByOne`.
void combine(const QList<DoorAlert> &alerts, qsizetype oneByOne, const QStringList &names,
             const QString &title, const QString &body, QList<DoorAlert> &out)
{
    // Three alerts stay separate; four become one titled, for example, "4 doors changed". The
    // combined alert takes the kind of the first, so each call must pass alerts of a single kind.
    if (alerts.size() > oneByOne)
        out.append({alerts.first().kind, title.arg(alerts.size()), body.arg(alertNames(names))});
    else
        out.append(alerts);
}

} // namespace

QString alertNames(const QStringList &names)
{
    constexpr qsizetype Shown = 5;
    // qMin keeps first() within the list. Seven names give the first five and " and 2 more".
    QString text = names.first(qMin(names.size(), Shown)).join(QStringLiteral(", "));
    if (names.size() > Shown)
        text += QStringLiteral(" and %1 more").arg(names.size() - Shown);
    return text;
}

QList<DoorAlert> DoorAlerts::listChanged(const QList<CoopSighting> &coops)
{
    // A steady clock, so that setting the system time neither stretches nor cuts the quiet time.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return listChanged(coops, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

QList<DoorAlert> DoorAlerts::listChanged(const QList<CoopSighting> &coops, qint64 nowMs)
{
    QList<DoorAlert> doorAlerts;
    QStringList doorNames;
    QHash<QByteArray, Known> next;
    QList<QByteArray> order;
    for (const CoopSighting &coop : coops) {
        // A row that has not answered is not remembered either, so its first real state becomes
        // the baseline and not a door change.
        if (!coop.answered)
            continue;
        const auto before = m_known.constFind(coop.address);
        Known known{coop.name, coop.doorState, std::nullopt};
        if (before != m_known.cend()) {
            known.settled = before->settled;
            known.toldAt = before->toldAt;
            // Moving leaves `settled` alone: closed, moving, closed tells nothing, while closed,
            // moving, open tells one change from closed to open.
            if (coop.doorState != DoorMoving && coop.doorState != before->settled) {
                // Told at 10000 ms, a change at 69999 stays quiet and one at 70000 is told.
                const bool quiet = !known.toldAt || nowMs - *known.toldAt >= DoorChangeQuietMs;
                if (m_switches.doorChanges && quiet) {
                    doorAlerts.append(
                        {AlertKind::DoorChanged,
                         QStringLiteral("%1: door %2")
                             .arg(coop.name, doorStateWord(coop.doorState)),
                         QStringLiteral("The door of %1 is now %2; it was %3.")
                             .arg(coopLabel(coop.name, coop.address), doorStateWord(coop.doorState),
                                  doorStateWord(before->settled))});
                    doorNames.append(
                        QStringLiteral("%1 %2").arg(coop.name, doorStateWord(coop.doorState)));
                    known.toldAt = nowMs;
                }
                // Updated even when the change was not told, so a suppressed change is not
                // reported later; the next one is compared with the newest settled state.
                known.settled = coop.doorState;
            }
        }
        next.insert(coop.address, known);
        order.append(coop.address);
    }

    QList<DoorAlert> goneAlerts;
    QStringList goneNames;
    if (m_switches.controllerGone) {
        // In list order, so that several removals read in a stable sequence.
        QSet<QByteArray> listed;
        // Unanswered rows count as listed too: a controller is gone only when its address has left
        // the list.
        for (const CoopSighting &coop : coops)
            listed.insert(coop.address);
        for (const QByteArray &address : std::as_const(m_order)) {
            if (listed.contains(address))
                continue;
            const QString name = m_known.value(address).name;
            goneAlerts.append({AlertKind::ControllerGone,
                               QStringLiteral("%1 stopped answering").arg(name),
                               QStringLiteral("%1 has not answered for a while and left the list.")
                                   .arg(coopLabel(name, address))});
            goneNames.append(name);
        }
    }
    QList<DoorAlert> alerts;
    combine(doorAlerts, OneByOne, doorNames, QStringLiteral("%1 doors changed"),
            QStringLiteral("Doors now: %1."), alerts);
    combine(goneAlerts, OneByOne, goneNames, QStringLiteral("%1 controllers left the list"),
            QStringLiteral("These have not answered for a while: %1."), alerts);
    // Replaced last, because the removals above still read the old names and order.
    m_known = std::move(next);
    m_order = std::move(order);
    return alerts;
}
