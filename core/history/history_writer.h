#pragma once

#include "core/history/history_event.h"
#include "core/history/history_store.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

// Writes history rows on a thread of its own, so that the thread that
// observes (the window's, say) only hands rows over: a lock and an append.
// The rows go to the database in one short transaction at least once a
// second, so that a killed program loses at most the last second. After
// every batch the size bound is looked at (two PRAGMAs) and room made at
// once, the rows of controllers nobody vouched for first; once a day (and at
// start) rows older than keepDays are removed in small steps between the
// writes.
//
// A database that is busy or unreadable is tried again every few seconds;
// the rows wait in memory meanwhile, at most MaxPendingRows of them (more are
// counted and recorded as one Unrecorded row when writing works again). A
// corrupt one is moved aside and a new one started. problemChanged() tells the
// front end in one sentence (empty when the problem is gone); movedAside()
// tells it where a corrupt file went. Both arrive on the writer's owner thread.
class HistoryWriter : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QString path;         // the database file
        QString program;      // "roostwick", "roostwick-cli", "roostwick-bridge"
        bool watching = true; // records a run (start, alive, stop) for the timeline
        int keepDays = 400;   // 0: nothing is recorded, nothing opened
        int maxMegabytes = 200;
        int flushIntervalMs = 1000;
        int retryIntervalMs = 5000;
        // With nothing written for this long the database is closed and
        // SQLite's memory given back until the next row: a watching window
        // spends most of its day without a door changing, and doors that
        // move write several rows within seconds, on one connection.
        int restAfterMs = 20000;
        // How long one attempt waits for a file another program holds.
        int busyTimeoutMs = HistoryStore::DefaultBusyTimeoutMs;
    };
    static constexpr int MaxPendingRows = 100000;

    explicit HistoryWriter(Options options, QObject *parent = nullptr);
    // Writes what is pending and the run's stop, then ends the thread; waits
    // a few seconds at most for a file another program holds. Rows handed
    // over without start() are dropped.
    ~HistoryWriter() override;

    // Starts the thread (and the run, for a watching program).
    void start();
    // Hands rows over; any thread. Returns at once.
    void record(HistoryEvent event);
    void record(QList<HistoryEvent> events);
    // Which controllers somebody vouched for, from now on; any thread. Their
    // rows written before are marked with the next batch.
    void setVouched(VouchedMacs vouched);
    // Writes what is pending now and waits for it (at most `waitMs`); for a
    // short-lived program such as the client. Returns whether it was written.
    bool flush(int waitMs = 5000);

    bool enabled() const { return m_options.keepDays > 0; }
    const Options &options() const { return m_options; }

signals:
    void problemChanged(const QString &problem);
    void movedAside(const QString &newPath);
    // Rows reached the database (for a window that shows them as they come).
    void written();
    // An attempt to write, or to remove old rows, failed; it is made again
    // after retryIntervalMs. problemChanged() tells only when the reason
    // changes; this comes at every attempt, after it.
    void attemptFailed();

private:
    void run();

    const Options m_options;
    std::mutex m_lock;
    std::condition_variable m_wake;
    QList<HistoryEvent> m_pending;
    VouchedMacs m_vouched;
    bool m_vouchedChanged = false;
    // Rows the thread took but could not write yet: they count against
    // MaxPendingRows with m_pending.
    qsizetype m_heldCount = 0;
    qint64 m_overflow = 0;
    // When start() was called: the run begins then, even if the file can be
    // opened only later.
    qint64 m_startedMs = 0;
    bool m_stopping = false;
    bool m_flushRequested = false;
    quint64 m_flushedGeneration = 0;
    quint64 m_requestedGeneration = 0;
    std::condition_variable m_flushed;
    std::thread m_thread;
};
