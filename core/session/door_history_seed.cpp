#include "core/session/door_history_seed.h"

#include "core/watch/observation_store.h"
#include "link/coop_info.h"

#include <QTime>

#include <algorithm>

#include <optional>

namespace {

// "HH:MM HH:MM", as the recorder writes a controller's door times.
std::optional<std::pair<QTime, QTime>> doorTimesOf(const QString &detail)
{
    if (detail.size() != 11 || detail[5] != QLatin1Char(' '))
        return std::nullopt;
    const QTime opens = QTime::fromString(detail.left(5), QStringLiteral("HH:mm"));
    const QTime closes = QTime::fromString(detail.mid(6), QStringLiteral("HH:mm"));
    if (!opens.isValid() || !closes.isValid())
        return std::nullopt;
    return std::pair{opens, closes};
}

void feed(ObservationStore &observations, const QByteArray &mac, const HistoryEvent &row)
{
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(row.atMs, QTimeZone::utc());
    if (row.kind == HistoryKind::Door) {
        if (row.value >= DoorClosed && row.value <= DoorUnknown)
            observations.stateReported(mac, CommandTarget::Door, std::int32_t(row.value), at);
    } else if (row.kind == HistoryKind::DoorTimes) {
        if (const auto times = doorTimesOf(row.detail))
            observations.doorTimesReported(mac, times->first, times->second, at);
    }
}

} // namespace

HistoryStore::Status seedFromDoorHistory(HistoryStore &store, ObservationStore &observations,
                                         const QDateTime &now, const DoorHistorySeeding &seeding)
{
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const qint64 fromMs = nowMs - qint64(seeding.back.count()) * 3600 * 1000;
    const QList<HistoryKind> kinds{HistoryKind::Door, HistoryKind::DoorTimes};
    for (const FarmMember &member : observations.members()) {
        const QString mac = QString::fromLatin1(member.mac);
        // What held as the period began: a door closed the evening before
        // is closed at its start.
        QList<HistoryEvent> before;
        if (const HistoryStore::Status status = store.stateBefore(mac, fromMs, &before);
            status != HistoryStore::Status::Ok)
            return status;
        std::sort(before.begin(), before.end(),
                  [](const HistoryEvent &a, const HistoryEvent &b) { return a.atMs < b.atMs; });
        for (const HistoryEvent &row : std::as_const(before))
            feed(observations, member.mac, row);
        HistoryQuery query;
        query.mac = mac;
        query.kinds = kinds;
        query.fromMs = fromMs;
        query.toMs = nowMs;
        query.limit = seeding.rowsPerRead;
        // In batches, the oldest first, so that the latest rows arrive last
        // whatever the history holds; a bounded number of them.
        for (int read = 0; read < seeding.readsPerController; ++read) {
            QList<HistoryEvent> rows;
            if (const HistoryStore::Status status = store.events(query, &rows);
                status != HistoryStore::Status::Ok)
                return status;
            for (const HistoryEvent &row : std::as_const(rows))
                feed(observations, member.mac, row);
            if (rows.size() < seeding.rowsPerRead)
                break;
            query.afterId = rows.last().id;
            query.fromMs = rows.last().atMs;
        }
    }
    return HistoryStore::Status::Ok;
}
