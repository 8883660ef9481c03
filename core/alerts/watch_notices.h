#pragma once

#include "core/alerts/door_alerts.h"
#include "core/settings/alert_switches.h"
#include "core/watch/farm_watch.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QPair>
#include <QTimeZone>

// Which of the night watch's findings become desktop notifications. A
// judgement that starts is told; the same controller's judgement of the same
// kind is told once per farm day, again only after it ended and started
// anew, and at most RepeatsPerDay times a day however often it comes and
// goes: a door that flaps between open and closed at dusk is not a
// notification a minute. More starts at one judging than DoorAlerts::OneByOne
// are told as one.
class WatchNotices
{
public:
    static constexpr int RepeatsPerDay = 3;

    explicit WatchNotices(AlertSwitches switches = {}) : m_switches(switches) {}
    // From the settings, for the next change on; notifications/doorOpenLate
    // governs the open-late ones.
    void setSwitches(AlertSwitches switches) { m_switches = switches; }

    // What FarmWatch::changed said; `zone` is the farm's, whose local days
    // the bound counts.
    QList<DoorAlert> changed(const QList<JudgementChange> &changes, const QTimeZone &zone);

private:
    struct Told
    {
        QDate day;
        int times = 0;
        // It ended since it was last told: a new start is news.
        bool ended = false;
    };
    using Key = QPair<QByteArray, int>;

    AlertSwitches m_switches;
    QHash<Key, Told> m_told;
    QDate m_latestDay;
};
