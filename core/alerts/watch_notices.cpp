/*
 * Reduces the night watch's changes to the notifications worth raising. A record for each
 * controller and kind keeps the day, how often it was told and whether it has ended since; a start
 * is checked against that record, an end only marks it. Starts that pass are returned singly or
 * folded into one alert.
 */
#include "core/alerts/watch_notices.h"

#include <QSet>
#include <QStringList>

QList<DoorAlert> WatchNotices::changed(const QList<JudgementChange> &changes, const QTimeZone &zone)
{
    QList<DoorAlert> alerts;
    QStringList items;
    QSet<QByteArray> controllers;
    QString onlyName;
    for (const JudgementChange &change : changes) {
        const Judgement &judgement = change.judgement;
        const Key key{change.mac, int(judgement.kind)};
        if (!change.started) {
            // find() rather than operator[], so the end of a judgement that was never told creates
            // no record.
            if (const auto told = m_told.find(key); told != m_told.end())
                told->ended = true;
            continue;
        }
        // Checked before the record is touched, so a start that is switched off uses up none of
        // the day's count.
        if (judgement.kind == JudgementKind::OpenLate && !m_switches.doorOpenLate)
            continue;
        const QDate day = judgement.since.toTimeZone(zone).date();
        if (day > m_latestDay) {
            // Yesterday's counts still bound a start just after midnight;
            // older ones bound nothing and go.
            m_latestDay = day;
            m_told.removeIf(
                [day](const QHash<Key, Told>::iterator &it) { return it->day < day.addDays(-1); });
        }
        Told &told = m_told[key];
        // A new record or another day starts from zero, with `ended` set so that this start passes
        // the check below.
        if (told.day != day) {
            told = {day, 0, true};
        }
        if (!told.ended || told.times >= RepeatsPerDay)
            continue;
        ++told.times;
        told.ended = false;
        const QString words = judgementKindWords(judgement.kind);
        alerts.append({judgement.kind == JudgementKind::OpenLate ? AlertKind::DoorOpenLate
                                                                 : AlertKind::WatchJudgement,
                       QStringLiteral("%1: %2").arg(change.name, words), judgement.sentence});
        items.append(QStringLiteral("%1 %2").arg(change.name, words));
        controllers.insert(change.mac);
        onlyName = change.name;
    }
    if (alerts.size() <= DoorAlerts::OneByOne)
        return alerts;
    // Counts distinct controllers, not alerts: four alerts from three controllers read "3 doors
    // need a look".
    const QString title = controllers.size() == 1
                              ? QStringLiteral("%1 needs a look").arg(onlyName)
                              : QStringLiteral("%1 doors need a look").arg(controllers.size());
    return {{AlertKind::WatchJudgement, title,
             QStringLiteral("Found now: %1.").arg(alertNames(items))}};
}
