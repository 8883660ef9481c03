#pragma once

#include "core/alerts/tray_summary.h"
#include "core/settings/alert_switches.h"
#include "core/settings/settings.h"
#include "link/coop_info.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>

enum class AlertKind
{
    DoorChanged,
    ControllerGone,
    DoorOpenLate,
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
    // An open door counts as late only this long after the closing time; a
    // door open the next morning is the next day's schedule, not late.
    static constexpr int LateWindowHours = 12;

    // `lateMinutes`: how long after its closing time the focus controller's
    // door may still be open before the user is told (watch/lateMinutes).
    explicit DoorAlerts(AlertSwitches switches = {},
                        int lateMinutes = WatchSettings::DefaultLateMinutes)
        : m_switches(switches), m_lateMinutes(lateMinutes)
    {}
    // New switches from the settings, from the next alert on.
    void setSwitches(AlertSwitches switches) { m_switches = switches; }
    // A new margin from the settings, from the next report on.
    void setLateMinutes(int minutes) { m_lateMinutes = minutes; }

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

    // The user picked a controller: its door times are zero, not a schedule,
    // until an event record brings its closing time.
    void focusPicked(const QString &name);
    // An event record of the controller in focus carried its door's closing
    // time of the day. Values outside a day's clock are ignored.
    void closingTimeArrived(std::int32_t hour, std::int32_t minute);
    // Whether the time matters to a report of `state` for the controller in
    // focus. Reading the local time costs a look at the time zone file, and
    // polling reports the door every second.
    bool lateDoorWatched(std::int8_t state) const
    {
        return m_switches.doorOpenLate && m_closingKnown && state == DoorOpen;
    }
    // The door state of the controller in focus as polling reports it, at
    // local time `now`. At most one alert per closing time.
    QList<DoorAlert> focusDoorReported(std::int8_t state, const QDateTime &now);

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
    int m_lateMinutes;
    // Answered rows by address, as of the previous listChanged.
    QHash<QByteArray, Known> m_known;
    QList<QByteArray> m_order;

    QString m_focusName;
    bool m_closingKnown = false;
    QTime m_closing;
    // The closing instant the last lateness alert was about.
    QDateTime m_lateReported;
};
