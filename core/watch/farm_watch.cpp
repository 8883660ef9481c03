/*
 * Turns repeated judgings of the farm into news. At each tick of the timer the store's
 * observations are judged afresh and compared with m_holding, the judgements that held last time,
 * so that a start or an end is said at the judging that finds it and not again. Feeders write
 * through observations(); judgeNow() prunes the store, judges it, updates m_holding and m_verdict,
 * and then emits. One episode is told from another by controller, kind and `since`, so a judge
 * must give the same `since` for as long as an episode lasts.
 */
#include "core/watch/farm_watch.h"

#include "core/texts/clock_texts.h"

#include <QSet>

namespace {

// How often what is older than the horizon is dropped.
constexpr qint64 PruneEverySeconds = 60;

} // namespace

FarmWatch::FarmWatch(QObject *parent) : FarmWatch(Options(), parent) {}

FarmWatch::FarmWatch(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_zone(m_options.zone.isValid() ? m_options.zone : QTimeZone::systemTimeZone()),
      m_store(m_options.limits)
{
    m_timer.setInterval(m_options.judgeEvery);
    connect(&m_timer, &QTimer::timeout, this, &FarmWatch::judgeNow);
}

void FarmWatch::setOptions(Options options)
{
    m_options = std::move(options);
    m_zone = m_options.zone.isValid() ? m_options.zone : QTimeZone::systemTimeZone();
    // Assigned in place, so a reference taken from observations() stays good, but the list of who
    // is vouched for goes with the rest and setVouched() has to be called again.
    m_store = ObservationStore(m_options.limits);
    m_timer.setInterval(m_options.judgeEvery);
}

void FarmWatch::start()
{
    m_timer.start();
    judgeNow();
}

void FarmWatch::stop()
{
    m_timer.stop();
}

QDateTime FarmWatch::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTimeUtc();
}

QList<Judgement> FarmWatch::holding(const QByteArray &mac) const
{
    QList<Judgement> found;
    for (const ControllerVerdict &verdict : m_verdict.judged)
        if (verdict.mac == mac)
            for (const Judgement &judgement : verdict.judgements)
                if (judgement.holds)
                    found.append(judgement);
    return found;
}

void FarmWatch::judgeNow()
{
    const QDateTime now = this->now();
    if (!m_firstJudged.isValid())
        m_firstJudged = now;
    if (!m_lastPruned.isValid() || m_lastPruned.secsTo(now) >= PruneEverySeconds) {
        m_store.prune(now);
        m_lastPruned = now;
    }
    FarmVerdict verdict = judgeFarm(m_store.members(), now, m_zone, m_parameters);
    // members() holds vouched-for controllers only, so the others are added here: with
    // silentMinutes at 10, a judging at 21:00 counts those last heard at 20:50 or later.
    verdict.notJudged +=
        m_store.othersHeardSince(now.addSecs(-qint64(m_parameters.silentMinutes) * 60));

    QList<JudgementChange> changes;
    QSet<Key> stillHolding;
    for (const ControllerVerdict &controller : verdict.judged) {
        for (const Judgement &judgement : controller.judgements) {
            const Key key{controller.mac, int(judgement.kind)};
            const auto was = m_holding.constFind(key);
            const bool held = was != m_holding.cend();
            if (judgement.holds) {
                stillHolding.insert(key);
                if (held && was->judgement.since == judgement.since) {
                    m_holding[key].judgement = judgement; // its sentence counts on
                    continue;
                }
                // The same kind with a new `since` is another episode: the old one ends at the
                // moment the new one begins, and its end goes into the list before the new start.
                if (held) {
                    JudgementChange ended = *was;
                    ended.started = false;
                    ended.judgement.holds = false;
                    ended.judgement.ended = judgement.since;
                    changes.append(ended);
                }
                const JudgementChange started{controller.mac, controller.name, judgement, true};
                changes.append(started);
                m_holding.insert(key, started);
            } else if (held) {
                changes.append({controller.mac, controller.name, judgement, false});
                m_holding.remove(key);
            } else if (m_lastJudged.isValid() && judgement.ended > m_lastJudged) {
                // Began and ended between two judgings: said all the same.
                changes.append({controller.mac, controller.name, judgement, true});
                // Both halves carry the same ended judgement, so a receiver tells start from end
                // by `started` and not by `holds`.
                changes.append({controller.mac, controller.name, judgement, false});
            }
        }
    }
    // What no longer holds and left no ended episode: the controller was
    // heard again, or is no longer watched.
    for (auto it = m_holding.begin(); it != m_holding.end();) {
        if (stillHolding.contains(it.key())) {
            ++it;
            continue;
        }
        JudgementChange ended = it.value();
        ended.started = false;
        ended.judgement.holds = false;
        ended.judgement.ended = now;
        const QString at = clockText(now.toTimeZone(m_zone).time());
        ended.judgement.sentence =
            ended.judgement.kind == JudgementKind::Silent
                ? QStringLiteral("%1 was heard again at %2.").arg(ended.name, at)
                : QStringLiteral("%1: %2 ended at %3.")
                      .arg(ended.name, judgementKindWords(ended.judgement.kind), at);
        changes.append(ended);
        it = m_holding.erase(it);
    }
    // Invalid until the first judging is through, which keeps episodes that were over before then
    // from being announced.
    m_lastJudged = now;

    const bool verdictDiffers = verdict.sentence != m_verdict.sentence ||
                                verdict.needingLook != m_verdict.needingLook ||
                                verdict.notJudged != m_verdict.notJudged;
    // Replaced after the comparison and before the signals, so that a slot calling verdict() or
    // holding() reads this judging.
    m_verdict = std::move(verdict);
    if (!changes.isEmpty())
        emit changed(changes);
    if (verdictDiffers || !changes.isEmpty())
        emit verdictChanged();
}
