#pragma once

#include "core/history/history_event.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct sqlite3;

// Which rows to read.
struct HistoryQuery
{
    // One controller by MAC; empty: every controller and the programs' rows.
    QString mac;
    // Only these kinds; empty: every kind.
    QList<HistoryKind> kinds;
    // [fromMs, toMs): milliseconds since the epoch, UTC. 0 for toMs: no end.
    qint64 fromMs = 0;
    qint64 toMs = 0;
    // Only rows with a larger id (what is new since the last read).
    qint64 afterId = 0;
    // At most this many rows, the oldest first.
    int limit = 100000;
};

// How one controller is looked for (roostwick-cli history CONTROLLER).
struct HistoryLookup
{
    enum class By
    {
        Mac,     // as recorded: "02-52-57-00-00-01"
        Address, // an address it has had
        Name,    // a name it has had
    };
    By by = By::Mac;
    QString text;
    // MACs listed before the others and never left out for the bound (the
    // controllers somebody vouched for).
    QStringList first;
    // At most this many of the others are listed.
    int limit = 8;
};

struct HistoryMatches
{
    // The controllers that answer: those of HistoryLookup::first, then the
    // others, the latest to have had the name or address first, as
    // HistoryStore::controllers() gives them.
    QList<HistoryController> controllers;
    // How many answer in all, listed or not.
    qint64 total = 0;
    // By address: of those that answer, the ones whose latest address it is
    // (at most two: one, or several).
    QList<HistoryController> holders;
};

// The history database (history.sqlite in the data folder): one connection,
// used by one thread at a time. Several programs of the account open the
// same file at once; SQLite's locking and a busy timeout keep their short
// transactions apart, and a "database is locked" never reaches a user: a
// write that still finds it busy reports Busy and is tried again later.
class HistoryStore
{
public:
    // Default bounds (settings history/keepDays and history/maxMegabytes).
    static constexpr int DefaultKeepDays = 400;
    static constexpr int DefaultMaxMegabytes = 200;

    enum class Status
    {
        Ok,
        // Another program holds the database longer than the busy timeout;
        // nothing was lost, the caller tries again.
        Busy,
        // The file cannot be opened or read (permissions, a link, not a
        // regular file of this user, a full disk); kept as it is, tried again.
        Unavailable,
        // SQLite said the file is corrupt or not a database: it was moved
        // aside (see movedAsidePath()) and a new one started. What the call
        // was to do was not done; the new file is open, so it can be asked
        // again at once.
        MovedAside,
        // The same finding for a store that leaves damaged files
        // (Damage::Leave): nothing was changed, problem() says so.
        Damaged,
    };

    // What a damaged file meets: a program that records the history moves it
    // aside and starts afresh; one that only reads it reports the damage and
    // leaves the file for someone to look at.
    enum class Damage
    {
        MoveAside,
        Leave,
    };

    // Long enough for another program's short transaction, short enough that
    // a program that ends never waits long for a file someone holds.
    static constexpr int DefaultBusyTimeoutMs = 3000;

    // `busyTimeoutMs`: how long a call waits for a file another connection
    // holds before it reports Busy.
    explicit HistoryStore(int busyTimeoutMs = DefaultBusyTimeoutMs,
                          Damage damage = Damage::MoveAside);
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // Opens (creating it owner-only when missing) the database at `path`,
    // never through a symbolic link, in WAL mode, and brings its schema to
    // the current version. A corrupt file or one that is not a database is
    // renamed to "history-corrupt-YYYY-MM-DDTHHMMSS.sqlite" beside it and a
    // new one started (MovedAside, then the store is open); with
    // Damage::Leave it stays as it is (Damaged, and the store is closed).
    Status open(const QString &path);
    bool isOpen() const;
    void close();
    const QString &path() const { return m_path; }
    // Why the last call did not return Ok, in one sentence naming the file.
    const QString &problem() const { return m_problem; }
    // Where a corrupt file went after open() returned MovedAside.
    const QString &movedAsidePath() const { return m_movedAside; }

    // The schema version this program writes (PRAGMA user_version).
    static constexpr int SchemaVersion = 3;

    // Stores the rows in one transaction; ids are set on success. A row of
    // a MAC in `vouched`, or of no MAC (a program's own), is kept by the size
    // bound until no other row is left.
    Status append(QList<HistoryEvent> &events, const VouchedMacs &vouched = {});
    // Marks the rows of `macs` as vouched for or not, for a controller whose
    // credentials were stored (or removed) after its rows were written.
    Status markVouched(const QStringList &macs, bool vouched);

    // Runs of watching programs (see HistoryRun).
    Status startRun(const QString &program, qint64 nowMs, qint64 *runId);
    Status markAlive(qint64 runId, qint64 nowMs);
    Status stopRun(qint64 runId, qint64 nowMs);

    // One small step of the bounds: removes at most `maxRows` rows older than
    // `keepDays` days before `nowMs`, or, while the rows take more than
    // `maxMegabytes` (usedBytes()), the oldest rows of controllers nobody
    // vouched for, then, with none of those left, the oldest of the rest,
    // recording one Unrecorded row that says how many went and why.
    // `removed` hears how many rows went; nothing left to do when it is 0.
    // `program` names the program in that Unrecorded row. A keepDays or
    // maxMegabytes of 0 or less is no bound.
    Status trim(qint64 nowMs, int keepDays, int maxMegabytes, int maxRows, int *removed,
                const QString &program = QString());

    // Reading (any thread that owns this connection). Rows come the oldest
    // first: by time, then by id.
    Status events(const HistoryQuery &query, QList<HistoryEvent> *out);
    // The last row of `mac` before `beforeMs` of one of `kinds`: the state a
    // period starts in.
    Status lastBefore(const QString &mac, const QList<HistoryKind> &kinds, qint64 beforeMs,
                      std::optional<HistoryEvent> *out);
    // The rows that set the state of `mac` at `atMs`, as buildTimeline()
    // takes them: its last Door row, its last Appeared or Left row and its
    // last DoorTimes row before that moment (those there are), and the
    // Problem row of each judgement that still held then.
    Status stateBefore(const QString &mac, qint64 atMs, QList<HistoryEvent> *out);
    // The runs that overlap [fromMs, toMs) (toMs 0: no end), the earliest first.
    Status runs(qint64 fromMs, qint64 toMs, QList<HistoryRun> *out);
    // The controllers of `first` (those somebody vouched for) that the
    // history knows, however many others were heard, then at most `limit`
    // others, the one heard last first; each with at most MaxControllerNames
    // names and as many addresses. Of `first`, MaxControllers are looked at.
    Status controllers(QList<HistoryController> *out, const QStringList &first = {},
                       int limit = MaxControllers);
    static constexpr int MaxControllers = 1000;
    static constexpr int MaxControllerNames = 20;
    // The controllers that answer to `lookup`, found with a query of their
    // own, whatever else the history holds.
    Status lookUp(const HistoryLookup &lookup, HistoryMatches *out);
    // The size of the database file and its journal, in bytes.
    qint64 sizeBytes() const;
    // What the rows take in the file: its pages in use, without the free
    // ones and the write-ahead log. Two PRAGMAs, cheap after every write.
    Status usedBytes(qint64 *bytes);

private:
    Status connect();
    Status prepareFile();
    int configure(qint64 version);
    int migrate();
    // Names, addresses and the last time heard of each of `controllers`.
    int describe(QList<HistoryController> *controllers);
    int inTransaction(const std::function<int()> &work);
    int recordSizeBound(qint64 nowMs, int count, const QString &program);
    int readUsedBytes(qint64 *bytes);
    // The status of an SQLite result: moves a corrupt file aside, rolls back
    // what a failure left open, and words problem().
    Status finish(int result);
    Status moveAside();
    Status damaged();
    Status unavailable(const QString &problem);
    Status notOpen();
    // Whether the name still leads to the file this connection has open.
    bool stillAtPath() const;
    // Before each call: a file moved aside or removed by another program is
    // left for what is under the name now.
    Status followPath();

    sqlite3 *m_db = nullptr;
    QString m_path;
    QString m_problem;
    QString m_movedAside;
    // The file this connection opened, to tell it from one put under the
    // same name since (by another program that moved it aside, say).
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_movingAside = false;
    const int m_busyTimeoutMs;
    const Damage m_damage;
};

// history.sqlite in `dataFolder`.
QString historyDatabasePath(const QString &dataFolder);
