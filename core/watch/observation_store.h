#pragma once

#include "core/watch/farm_summary.h"
#include "core/watch/watch_judgements.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QTime>

#include <chrono>
#include <cstdint>

// What the watch has seen of each controller, kept for the judgements and
// bounded against a network that says anything: only controllers somebody
// vouched for are kept whole, each list holds changes rather than every
// report, nothing older than the horizon stays (but the state that held at
// its start), and each list and the number of controllers have a cap.
// Controllers nobody vouched for are only counted.
class ObservationStore
{
public:
    struct Limits
    {
        // The judgements look back a night and a day at most: a closing
        // time, the next morning's opening, a restart shown for a day.
        std::chrono::hours horizon{48};
        qsizetype entriesPerList = 256;
        qsizetype controllers = 1024;
        // Controllers nobody vouched for, remembered only to be counted.
        qsizetype othersCounted = 4096;
    };

    ObservationStore();
    explicit ObservationStore(Limits limits) : m_limits(limits) {}

    // Who is vouched for, by MAC as the list spells it (upper case), as of
    // `now`. The observations of anyone else are dropped; each newcomer is
    // watched from `now` on, heard or not: one that never answers is
    // silent after a while.
    void setVouched(const QSet<QByteArray> &macs, const QDateTime &now);
    bool isVouched(const QByteArray &mac) const { return m_vouched.contains(mac); }

    // Any reply of the controller, with the name it goes by.
    void heard(const QByteArray &mac, const QString &name, const QDateTime &at);
    // What the door history last knew of a controller this program has not
    // heard yet: its name and when it was last heard.
    void lastKnown(const QByteArray &mac, const QString &name, const QDateTime &at);
    // A door, relay or LED state, from discovery or polling.
    void stateReported(const QByteArray &mac, CommandTarget target, std::int32_t state,
                       const QDateTime &at);
    void upTimeReported(const QByteArray &mac, std::uint32_t seconds, const QDateTime &at);
    // The door's times of the day; invalid times: no schedule.
    void doorTimesReported(const QByteArray &mac, QTime opening, QTime closing,
                           const QDateTime &at);
    void commandSent(const QByteArray &mac, CommandTarget target, std::int32_t requested,
                     const QDateTime &at);
    void restartSent(const QByteArray &mac, const QDateTime &at);

    // For a judgement made once, after listening a while (the client's
    // check): silence counts from the last word alone, not from a start of
    // watching that was only moments ago.
    void forgetWatchStart();

    // Drops what is older than the horizon.
    void prune(const QDateTime &now);

    // Every controller for the farm's judgement: the vouched-for with what
    // was seen of them, and the others heard since `othersSince`, counted.
    QList<FarmMember> members() const;
    qsizetype othersHeardSince(const QDateTime &since) const;

    const ControllerObservations *observations(const QByteArray &mac) const;
    qsizetype size() const { return m_seen.size(); }

private:
    struct Entry
    {
        ControllerObservations seen;
        // The last command per target: the report after it is kept even
        // when it repeats the state before, since it says the command took.
        QHash<int, QDateTime> commandAt;
    };

    // The entry of a vouched-for controller, made when there is room; null
    // for anyone else.
    Entry *entryFor(const QByteArray &mac);
    template <typename Item> void capped(QList<Item> &list);

    Limits m_limits;
    QSet<QByteArray> m_vouched;
    QHash<QByteArray, Entry> m_seen;
    QHash<QByteArray, QDateTime> m_others;
};
