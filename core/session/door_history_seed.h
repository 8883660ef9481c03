#pragma once

#include "core/history/history_store.h"

#include <QDateTime>

#include <chrono>

class ObservationStore;

// What the door history recorded of the controllers a watch judges, from
// before this program watched them: each one's door states and door times
// of the last day or two, so that a watch that starts in the evening knows
// when a door closed, or that it was opened after its closing time, rather
// than only how it stands now. Run once, before anything live is observed:
// the store keeps its lists in time order.
struct DoorHistorySeeding
{
    // How far back it reads; the store's horizon is the most that counts.
    std::chrono::hours back{48};
    // Rows are read in batches of rowsPerRead, at most readsPerController
    // of them: a day of a door holds a handful, and the store keeps a few
    // hundred changes per list whatever it is given.
    int rowsPerRead = 512;
    int readsPerController = 4;
};

// Feeds the rows of every controller `observations` watches; a failing read
// is Busy, Unavailable or Damaged, and what was fed stays.
HistoryStore::Status seedFromDoorHistory(HistoryStore &store, ObservationStore &observations,
                                         const QDateTime &now,
                                         const DoorHistorySeeding &seeding = {});
