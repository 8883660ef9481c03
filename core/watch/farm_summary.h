#pragma once

#include "core/watch/watch_judgements.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>

// The night watch over the whole farm: which controllers are judged, and
// the one line a keeper reads at dusk.

// One controller the program knows, and whether somebody vouched for it
// (VouchedControllers). Any host can invent controllers by the thousand, so
// only the vouched-for are judged and the others only counted: they cannot
// bury a real open door.
struct FarmMember
{
    QByteArray mac;
    bool vouched = false;
    ControllerObservations seen;
};

struct ControllerVerdict
{
    QByteArray mac;
    QString name;
    // Each kind's latest episode, holding or ended.
    QList<Judgement> judgements;
    bool needsLook() const;
};

struct FarmVerdict
{
    QList<ControllerVerdict> judged;
    // Controllers heard but not judged: not vouched for, or the built-in
    // access point, which tells no controller from another.
    qsizetype notJudged = 0;
    qsizetype needingLook = 0;
    // "2 doors need a look", "All 37 doors closed by 21:14".
    QString sentence;
};

// Whether a controller of `mac` is judged at all.
bool isJudged(QByteArrayView mac, bool vouched);

FarmVerdict judgeFarm(const QList<FarmMember> &members, const QDateTime &now, const QTimeZone &zone,
                      const WatchParameters &parameters);
