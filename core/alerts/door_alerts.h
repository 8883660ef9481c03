#pragma once

#include "core/alerts/tray_summary.h"
#include "core/settings/alert_switches.h"
#include "link/coop_info.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

enum class AlertKind
{
    DoorChanged,
    ControllerGone,
    // The night watch's findings (core/alerts/watch_notices.h): a door
    // still open after its closing time, and every other judgement.
    DoorOpenLate,
    WatchJudgement,
};

// One notification to raise. Texts come from what discovery and polling
// report (names, addresses, door states, times), never from credentials.
struct DoorAlert
{
    AlertKind kind;
    QString title;
    QString body;
};

// Decides which notifications a sequence of observations calls for. It only
// reads what the window already receives and sends nothing anywhere.
class DoorAlerts
{
public:
    explicit DoorAlerts(AlertSwitches switches = {}) : m_switches(switches) {}
    // New switches from the settings, from the next alert on.
    void setSwitches(AlertSwitches switches) { m_switches = switches; }

    // A controller's door changes are told at most once in this time: a host
    // flipping its door state every millisecond is one notification a minute.
    static constexpr qint64 DoorChangeQuietMs = 60 * 1000;
    // More alerts of one kind than this from one change of the list are told
    // as one ("12 controllers left the list").
    static constexpr qsizetype OneByOne = 3;

    // The listed controllers after the list changed (a reply with a new
    // door state, a new controller, an aging step that removed some). A door
    // that starts moving is not reported: the state it settles in is.
    // `nowMs` is a monotonic clock in milliseconds.
    QList<DoorAlert> listChanged(const QList<CoopSighting> &coops, qint64 nowMs);
    QList<DoorAlert> listChanged(const QList<CoopSighting> &coops);

private:
    struct Known
    {
        QString name;
        // The last state other than moving; moving only while nothing else
        // was seen.
        std::int8_t settled;
        // When its door change was last told; none yet while unset.
        std::optional<qint64> toldAt;
    };

    AlertSwitches m_switches;
    // Answered rows by address, as of the previous listChanged.
    QHash<QByteArray, Known> m_known;
    QList<QByteArray> m_order;
};

// The names in a combined alert: a few, then how many more ("A, B, C, D, E
// and 7 more").
QString alertNames(const QStringList &names);
