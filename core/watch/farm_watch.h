#pragma once

#include "core/watch/farm_summary.h"
#include "core/watch/observation_store.h"
#include "core/watch/watch_judgements.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimeZone>
#include <QTimer>

#include <chrono>
#include <functional>

// A judgement of one controller that started or ended since the farm was
// last judged.
struct JudgementChange
{
    QByteArray mac;
    QString name;
    // As judged: holding when it started, ended (with its closing sentence)
    // when it ended.
    Judgement judgement;
    bool started = false;
};

// The night watch of one program: what it saw of every controller, judged
// every few seconds, and each judgement's start and end said once. The
// window, the bridge and the client feed it through the link
// (core/session/watch_feed.h) and say what it finds in their own ways.
class FarmWatch : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // How often the farm is judged while started. A judgement that
        // holds for minutes is said within this, a command's within
        // travelSeconds and this.
        std::chrono::milliseconds judgeEvery{5000};
        // The time now; unset: the system's.
        std::function<QDateTime()> clock;
        // The farm's local days; invalid: the system's time zone.
        QTimeZone zone;
        ObservationStore::Limits limits;
    };

    explicit FarmWatch(QObject *parent = nullptr);
    explicit FarmWatch(Options options, QObject *parent = nullptr);
    // New options, before anything was observed: the store starts empty.
    void setOptions(Options options);

    ObservationStore &observations() { return m_store; }
    const ObservationStore &observations() const { return m_store; }

    // From the settings; taken at the next judging.
    void setParameters(const WatchParameters &parameters) { m_parameters = parameters; }
    const WatchParameters &parameters() const { return m_parameters; }

    // Judges now, then every judgeEvery.
    void start();
    void stop();
    // Judges the farm now: changes and verdictChanged() follow at once.
    void judgeNow();

    // As last judged.
    const FarmVerdict &verdict() const { return m_verdict; }
    // The holding judgements of one controller, as last judged.
    QList<Judgement> holding(const QByteArray &mac) const;

    QDateTime now() const;
    const QTimeZone &zone() const { return m_zone; }
    // When the farm was first judged; invalid before.
    const QDateTime &firstJudged() const { return m_firstJudged; }

signals:
    // What started and ended at a judging, in the order of the controllers
    // and kinds; never empty.
    void changed(const QList<JudgementChange> &changes);
    // The farm's sentence, the number needing a look or the not-judged
    // count changed.
    void verdictChanged();

private:
    using Key = QPair<QByteArray, int>;

    Options m_options;
    QTimeZone m_zone;
    ObservationStore m_store;
    WatchParameters m_parameters;
    FarmVerdict m_verdict;
    // The judgements that held at the last judging, by controller and kind.
    QHash<Key, JudgementChange> m_holding;
    QDateTime m_lastJudged;
    QDateTime m_firstJudged;
    QDateTime m_lastPruned;
    QTimer m_timer;
};
