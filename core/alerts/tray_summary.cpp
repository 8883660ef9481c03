/*
 * Copies the registry's rows into plain sightings, counts them by state and words the counts for
 * the tray. The TraySummary texts are worked out from the counts on each call, so they follow
 * later changes to the fields. summarizeCoops leaves `farm` empty; it has to be filled in before
 * verdict() or toolTip() is called to have an effect.
 */
#include "core/alerts/tray_summary.h"

#include "core/texts/control_texts.h"

#include "core/trust/coop_registry.h"
#include "link/fixed_text.h"

QList<CoopSighting> sightingsOf(const CoopRegistry &registry, bool accessPointAnswered)
{
    QList<CoopSighting> out;
    out.reserve(registry.count());
    for (qsizetype i = 0; i < registry.count(); ++i) {
        const SCoopInfo &coop = *registry.at(i);
        out.append({printable(fieldView(coop.szName)), fieldView(coop.szAddress).toByteArray(),
                    coop.cDoorState, accessPointAnswered || !registry.isAccessPoint(coop),
                    CoopRegistry::isAnswering(coop)});
    }
    return out;
}

TraySummary summarizeCoops(const QList<CoopSighting> &coops)
{
    TraySummary summary;
    for (const CoopSighting &coop : coops) {
        if (!coop.answered)
            continue;
        ++summary.coops;
        summary.addresses.append(coop.address);
        // A silent coop adds to `coops` and `notAnswering` but to no door count. Each counted row
        // thus lands in exactly one count, which notClosed() relies on when it subtracts.
        if (!coop.answering) {
            ++summary.notAnswering;
            summary.lines.append(QStringLiteral("%1: not answering").arg(coop.name));
            continue;
        }
        switch (coop.doorState) {
        case DoorClosed:
            ++summary.closed;
            break;
        case DoorOpen:
            ++summary.open;
            break;
        case DoorMoving:
            ++summary.moving;
            break;
        // Any other value still has to be counted, or the counts would no longer add up to
        // `coops`.
        default:
            ++summary.unknown;
            break;
        }
        summary.lines.append(
            QStringLiteral("%1: %2").arg(coop.name, doorStateWord(coop.doorState)));
    }
    return summary;
}

QString TraySummary::text() const
{
    if (coops == 0)
        return QStringLiteral("No coops");
    QStringList parts;
    const auto add = [&parts](int count, const char *word) {
        // States with a count of zero are left out of the text.
        if (count > 0)
            parts.append(QStringLiteral("%1 %2").arg(count).arg(QLatin1String(word)));
    };
    add(closed, "closed");
    add(open, "open");
    add(moving, "moving");
    add(unknown, "unknown");
    add(notAnswering, "not answering");
    return QStringLiteral("%1 %2: %3")
        .arg(coops)
        .arg(coops == 1 ? QStringLiteral("coop") : QStringLiteral("coops"))
        .arg(parts.join(QStringLiteral(", ")));
}

QString TraySummary::verdict() const
{
    if (!farm.isEmpty())
        return farm;
    if (coops == 0)
        return QStringLiteral("No coop has answered yet");
    if (allClosed())
        return QStringLiteral("Every door is closed");
    QStringList parts;
    // With four coops, one closed and one silent, notClosed() is 4 - 1 - 1 = 2, giving "2 doors
    // are not closed; 1 coop is not answering".
    if (notClosed() > 0)
        parts.append(notClosed() == 1 ? QStringLiteral("1 door is not closed")
                                      : QStringLiteral("%1 doors are not closed").arg(notClosed()));
    if (notAnswering > 0)
        parts.append(notAnswering == 1
                         ? QStringLiteral("1 coop is not answering")
                         : QStringLiteral("%1 coops are not answering").arg(notAnswering));
    return parts.join(QStringLiteral("; "));
}

QString TraySummary::toolTip() const
{
    return QStringLiteral("Roostwick\n%1\n%2").arg(text(), verdict());
}

QString TraySummary::badge() const
{
    if (coops == 0)
        return QStringLiteral("?");
    if (allClosed())
        return QStringLiteral("OK");
    // Not all closed, yet no answering coop has a door that is not closed: only silent ones are
    // left, so "OK" would claim too much.
    if (notClosed() == 0)
        return QStringLiteral("?");
    return notClosed() > 99 ? QStringLiteral("99+") : QString::number(notClosed());
}
