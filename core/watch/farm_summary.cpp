/*
 * Judges each vouched controller of a farm and sums the result up in one sentence. judgeFarm()
 * collects the verdicts, the number that need a look and the latest closing time in one pass, then
 * picks the sentence by urgency: doors needing a look come before doors that closed.
 */
#include "core/watch/farm_summary.h"

#include "core/texts/clock_texts.h"

#include "link/coop_info.h"

#include <algorithm>

bool ControllerVerdict::needsLook() const
{
    return std::any_of(judgements.cbegin(), judgements.cend(),
                       [](const Judgement &judgement) { return judgement.holds; });
}

// The access point's own MAC is left out in any case of letters, even when it is vouched for.
bool isJudged(QByteArrayView mac, bool vouched)
{
    return vouched && mac.compare(QByteArrayView(AccessPointMacText), Qt::CaseInsensitive) != 0;
}

namespace {

// When the door last became closed, if its last report says closed.
QDateTime closedSince(const ControllerObservations &seen, const QDateTime &now)
{
    // Relies on the reports being in time order. Closed at 20:00 and 20:10, open at 20:15, closed
    // at 20:30 gives 20:30: a repeated report keeps the earlier time, and any other state clears
    // it.
    QDateTime since;
    for (const StateReport &report : seen.states) {
        // A report dated after `now` must not decide how the door stands at `now`.
        if (report.target != CommandTarget::Door || report.at > now)
            continue;
        if (report.state != DoorClosed)
            since = QDateTime();
        else if (!since.isValid())
            since = report.at;
    }
    return since;
}

} // namespace

FarmVerdict judgeFarm(const QList<FarmMember> &members, const QDateTime &now, const QTimeZone &zone,
                      const WatchParameters &parameters)
{
    FarmVerdict farm;
    QDateTime allClosedBy;
    bool allClosed = true;
    for (const FarmMember &member : members) {
        if (!isJudged(member.mac, member.vouched)) {
            ++farm.notJudged;
            continue;
        }
        ControllerVerdict verdict{member.mac, member.seen.name,
                                  judgeController(member.seen, now, zone, parameters)};
        if (verdict.needsLook())
            ++farm.needingLook;
        const QDateTime closed = closedSince(member.seen, now);
        // The latest closing counts, since only then were all doors shut: 20:05 and 20:30 give
        // 20:30. One door not known to be closed rules that sentence out.
        if (closed.isValid())
            allClosedBy = allClosedBy.isValid() ? qMax(allClosedBy, closed) : closed;
        else
            allClosed = false;
        farm.judged.append(std::move(verdict));
    }
    const qsizetype doors = farm.judged.size();
    // Has to come first: with no door judged, allClosed is still true and allClosedBy holds no
    // time.
    if (doors == 0)
        farm.sentence = QStringLiteral("No door is watched");
    else if (farm.needingLook == 1)
        farm.sentence = QStringLiteral("1 door needs a look");
    else if (farm.needingLook > 1)
        farm.sentence = QStringLiteral("%1 doors need a look").arg(farm.needingLook);
    else if (allClosed && doors == 1)
        farm.sentence = QStringLiteral("The door closed by %1")
                            .arg(clockText(allClosedBy.toTimeZone(zone).time()));
    else if (allClosed)
        farm.sentence = QStringLiteral("All %1 doors closed by %2")
                            .arg(doors)
                            .arg(clockText(allClosedBy.toTimeZone(zone).time()));
    else
        farm.sentence = QStringLiteral("No door needs a look");
    return farm;
}
