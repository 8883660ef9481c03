#include "core/history/history_store.h"

#include "core/settings/private_file.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A row's size is bounded whatever the network sends: names and addresses
// by bytes, the program's own details by characters.
constexpr int NameBytes = 80;
constexpr int MacBytes = 32;
constexpr int ProgramBytes = 40;
constexpr int DetailCharacters = 200;
constexpr qint64 DayMs = 24 * 60 * 60 * 1000;
constexpr qint64 MebiByte = 1024 * 1024;
constexpr int MaxRuns = 100000;
// The judgements one controller can have holding at once are a handful; a
// database that says more is not believed past this.
constexpr int MaxProblemsHolding = 64;
// The size bound removes rows one small step after another; the steps of
// one pass add to one Unrecorded row rather than leaving one each.
constexpr qint64 UnrecordedMergeMs = 10 * 60 * 1000;
constexpr auto SizeBoundDetail = "history/maxMegabytes";
// A checkpoint leaves the write-ahead log at most this large, so that the
// file's size stays near what it holds.
constexpr auto JournalSizeLimit = "PRAGMA journal_size_limit=4194304";

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isCorrupt(int result)
{
    const int primary = result & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool isBusy(int result)
{
    const int primary = result & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Names come from the network: at most `maxBytes` of UTF-8, never cutting a
// character in half.
QByteArray cappedBytes(const QString &text, int maxBytes)
{
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype end = maxBytes;
    while (end > 0 && (uchar(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

QByteArray cappedCharacters(const QString &text, int maxCharacters)
{
    if (text.size() <= maxCharacters)
        return text.toUtf8();
    qsizetype end = maxCharacters;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return QStringView(text).left(end).toUtf8();
}

// One prepared statement, finalized on every way out, so that a connection
// can always be closed at once (with a statement left open it would linger,
// holding the file).
class Statement
{
public:
    Statement(sqlite3 *db, const char *sql)
        : m_db(db), m_result(sqlite3_prepare_v3(db, sql, -1, 0, &m_statement, nullptr))
    {}
    Statement(sqlite3 *db, const QByteArray &sql) : Statement(db, sql.constData()) {}
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    void bind(int index, qint64 value)
    {
        keep(sqlite3_bind_int64(m_statement, index, sqlite3_int64(value)));
    }
    void bind(int index, const QByteArray &text)
    {
        keep(sqlite3_bind_text(m_statement, index, text.isNull() ? "" : text.constData(),
                               int(text.size()), SQLITE_TRANSIENT));
    }
    // SQLITE_ROW, SQLITE_DONE or what failed (preparing, binding or the step).
    int step() { return m_result == SQLITE_OK ? sqlite3_step(m_statement) : m_result; }
    // Steps to the end; SQLITE_OK when it got there.
    int run()
    {
        int result;
        do
            result = step();
        while (result == SQLITE_ROW);
        return result == SQLITE_DONE ? SQLITE_OK : result;
    }
    void reset() { sqlite3_reset(m_statement); }
    qint64 integer(int column) const { return sqlite3_column_int64(m_statement, column); }
    QString text(int column) const
    {
        const auto *bytes =
            reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
    }
    QByteArray bytes(int column) const
    {
        const auto *data = reinterpret_cast<const char *>(sqlite3_column_blob(m_statement, column));
        return QByteArray(data, sqlite3_column_bytes(m_statement, column));
    }
    bool isNull(int column) const
    {
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
    }
    int changes() const { return sqlite3_changes(m_db); }

private:
    void keep(int result)
    {
        if (m_result == SQLITE_OK)
            m_result = result;
    }

    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    int m_result;
};

int run(sqlite3 *db, const char *sql)
{
    return Statement(db, sql).run();
}

int readInteger(sqlite3 *db, const char *sql, qint64 *value)
{
    Statement statement(db, sql);
    const int result = statement.step();
    if (result == SQLITE_ROW) {
        *value = statement.integer(0);
        return SQLITE_OK;
    }
    return result == SQLITE_DONE ? SQLITE_ERROR : result;
}

// The schema, one function per version: step N brings a database of version
// N to version N + 1, inside the transaction that then sets user_version.
int createVersion1(sqlite3 *db)
{
    static const char *const statements[] = {
        "CREATE TABLE events(id INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL,"
        " utc_offset INTEGER NOT NULL, mac TEXT NOT NULL, name TEXT NOT NULL,"
        " address TEXT NOT NULL, kind INTEGER NOT NULL, value INTEGER NOT NULL,"
        " detail TEXT NOT NULL, program TEXT NOT NULL)",
        "CREATE INDEX events_by_mac ON events(mac, at_ms)",
        "CREATE INDEX events_by_time ON events(at_ms)",
        "CREATE TABLE runs(id INTEGER PRIMARY KEY, program TEXT NOT NULL,"
        " started_ms INTEGER NOT NULL, alive_ms INTEGER NOT NULL,"
        " stopped_ms INTEGER NOT NULL DEFAULT 0)",
    };
    for (const char *sql : statements) {
        if (const int result = run(db, sql); result != SQLITE_OK)
            return result;
    }
    return SQLITE_OK;
}

// Which rows are of a controller somebody vouched for: the size bound takes
// the others first. The rows of a program of its own (no MAC) are kept with
// them; the rest of the rows already written count as nobody's until the
// writer is told who is vouched for, which it then marks by MAC.
int addVouched(sqlite3 *db)
{
    static const char *const statements[] = {
        "ALTER TABLE events ADD COLUMN vouched INTEGER NOT NULL DEFAULT 0",
        "UPDATE events SET vouched = 1 WHERE mac = ''",
        // The oldest of nobody's rows in one step, however many vouched-for
        // rows are older.
        "CREATE INDEX events_unvouched ON events(at_ms) WHERE vouched = 0",
    };
    for (const char *sql : statements) {
        if (const int result = run(db, sql); result != SQLITE_OK)
            return result;
    }
    return SQLITE_OK;
}

// The controllers the history knows, one row for each MAC, name and address
// they were heard with: lookups and the list read this small table instead
// of the events. The store keeps it in the transaction that adds or removes
// the events (see keepControllers()); `rows` counts the events of a row, so
// that it goes with the last of them. Kept by the store's code rather than
// by triggers: a trigger's statements each journal the pages they touch
// again, which made a step of the bounds write megabytes.
int addControllers(sqlite3 *db)
{
    static const char *const statements[] = {
        "CREATE TABLE controllers(mac TEXT NOT NULL, name TEXT NOT NULL,"
        " address TEXT NOT NULL, last_at_ms INTEGER NOT NULL, rows INTEGER NOT NULL,"
        " PRIMARY KEY(mac, name, address)) WITHOUT ROWID",
        "INSERT INTO controllers(mac, name, address, last_at_ms, rows)"
        " SELECT mac, name, address, max(at_ms), count(*) FROM events WHERE mac != ''"
        " GROUP BY mac, name, address",
        // Lookups never look for an empty name or address.
        "CREATE INDEX controllers_by_name ON controllers(name) WHERE name != ''",
        "CREATE INDEX controllers_by_address ON controllers(address) WHERE address != ''",
        // What the lookups ran on before: two covering indexes of the events
        // that made the file some 70% larger.
        "DROP INDEX IF EXISTS events_by_name",
        "DROP INDEX IF EXISTS events_by_address",
    };
    for (const char *sql : statements) {
        if (const int result = run(db, sql); result != SQLITE_OK)
            return result;
    }
    return SQLITE_OK;
}

using MigrationStep = int (*)(sqlite3 *);
constexpr MigrationStep Migrations[] = {createVersion1, addVouched, addControllers};
static_assert(std::size(Migrations) == HistoryStore::SchemaVersion,
              "every schema version needs the step that leads to it");

// The sentence for what SQLite reported, in words a user can act on; never
// SQLite's own "database is locked".
QString failureSentence(sqlite3 *db, int result, const QString &path)
{
    const QString file = shown(path);
    const int system = db ? sqlite3_system_errno(db) : 0;
    switch (result & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("%1 is held by another program for longer than a few seconds; "
                              "the history waits and is written when it is free.")
            .arg(file);
    case SQLITE_FULL:
        return QStringLiteral("%1 cannot grow: the disk is full.").arg(file);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("%1 cannot be written: this user may not change it or its folder.")
            .arg(file);
    case SQLITE_CANTOPEN:
        return system > 0
                   ? QStringLiteral("%1 cannot be opened: %2.").arg(file, systemError(system))
                   : QStringLiteral("%1 cannot be opened.").arg(file);
    case SQLITE_IOERR:
        return system > 0 ? QStringLiteral("%1 cannot be read or written: %2.")
                                .arg(file, systemError(system))
                          : QStringLiteral("%1 cannot be read or written.").arg(file);
    case SQLITE_NOMEM:
        return QStringLiteral("%1 cannot be used: there is not enough memory.").arg(file);
    default:
        return QStringLiteral("%1 cannot be used: %2.")
            .arg(file, db ? QString::fromUtf8(sqlite3_errmsg(db))
                          : QString::fromUtf8(sqlite3_errstr(result)));
    }
}

// Takes the group's and others' permissions away without following a link.
bool makeOwnerOnly(const QByteArray &name, const struct stat &info)
{
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return true;
    const mode_t mode = info.st_mode & S_IRWXU;
    if (::fchmodat(AT_FDCWD, name.constData(), mode, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    // Without /proc the C library cannot change a file's mode without
    // following a link; it was looked at just now and was none.
    return (errno == EOPNOTSUPP || errno == ENOTSUP) && ::chmod(name.constData(), mode) == 0;
}

bool exists(const QByteArray &name)
{
    struct stat info;
    return ::lstat(name.constData(), &info) == 0 || errno != ENOENT;
}

// Renames without ever replacing what is there; false with errno EEXIST when
// something is.
bool renameNew(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot rename without replacing: look first.
    if (exists(to)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

std::int32_t utcOffsetAt(qint64 ms)
{
    return std::int32_t(QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc());
}

QByteArray kindsPlaceholders(const QList<HistoryKind> &kinds, QList<qint64> *values)
{
    QSet<qint64> seen;
    QByteArray sql = " AND kind IN (";
    for (HistoryKind kind : kinds) {
        if (seen.contains(qint64(kind)))
            continue;
        sql += seen.isEmpty() ? "?" : ",?";
        seen.insert(qint64(kind));
        values->append(qint64(kind));
    }
    return sql + ')';
}

constexpr auto EventColumns =
    "SELECT id, at_ms, utc_offset, mac, name, address, kind, value, detail, program FROM events";

HistoryEvent readEvent(const Statement &row)
{
    HistoryEvent event;
    event.id = row.integer(0);
    event.atMs = row.integer(1);
    event.utcOffsetSeconds = std::int32_t(row.integer(2));
    event.mac = row.text(3);
    event.name = row.text(4);
    event.address = row.text(5);
    event.kind = HistoryKind(row.integer(6));
    event.value = row.integer(7);
    event.detail = row.text(8);
    event.program = row.text(9);
    return event;
}

// What a batch adds to (or takes from) one row of the controllers table.
struct Heard
{
    qint64 lastAtMs = 0;
    qint64 rows = 0;
};
using ControllerKey = std::tuple<QByteArray, QByteArray, QByteArray>;
using HeardControllers = std::map<ControllerKey, Heard>;

void noteHeard(HeardControllers *heard, const QByteArray &mac, const QByteArray &name,
               const QByteArray &address, qint64 atMs)
{
    if (mac.isEmpty())
        return;
    Heard &entry = (*heard)[ControllerKey{mac, name, address}];
    entry.lastAtMs = entry.rows == 0 ? atMs : std::max(entry.lastAtMs, atMs);
    ++entry.rows;
}

// Runs a DELETE of events that returns the MAC, name, address and time of
// each row it removes; `count` hears how many went.
int removeEvents(Statement &remove, int *count, HeardControllers *heard)
{
    int stepped;
    while ((stepped = remove.step()) == SQLITE_ROW) {
        ++*count;
        noteHeard(heard, remove.bytes(0), remove.bytes(1), remove.bytes(2), remove.integer(3));
    }
    return stepped == SQLITE_DONE ? int(SQLITE_OK) : stepped;
}

// One statement for each row of the table a batch touched, in the order of
// its key, whatever the number of events.
int addHeard(sqlite3 *db, const HeardControllers &heard)
{
    Statement upsert(db, "INSERT INTO controllers(mac, name, address, last_at_ms, rows)"
                         " VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT DO UPDATE SET"
                         " last_at_ms = max(last_at_ms, excluded.last_at_ms),"
                         " rows = rows + excluded.rows");
    for (const auto &[key, entry] : heard) {
        upsert.reset();
        upsert.bind(1, std::get<0>(key));
        upsert.bind(2, std::get<1>(key));
        upsert.bind(3, std::get<2>(key));
        upsert.bind(4, entry.lastAtMs);
        upsert.bind(5, entry.rows);
        if (const int ran = upsert.run(); ran != SQLITE_OK)
            return ran;
    }
    return SQLITE_OK;
}

// After events were removed: a row goes with its last event; one whose
// latest event went gets the time of the latest left. A MAC without events
// loses every row, whatever the counts say.
int forgetHeard(sqlite3 *db, const HeardControllers &gone)
{
    Statement lessen(db, "UPDATE controllers SET rows = rows - ?4"
                         " WHERE mac = ?1 AND name = ?2 AND address = ?3"
                         " RETURNING rows, last_at_ms");
    Statement remove(db, "DELETE FROM controllers WHERE mac = ?1 AND name = ?2 AND address = ?3");
    Statement latest(db, "SELECT at_ms FROM events WHERE mac = ?1 AND name = ?2 AND address = ?3"
                         " ORDER BY at_ms DESC LIMIT 1");
    Statement relast(db, "UPDATE controllers SET last_at_ms = ?4"
                         " WHERE mac = ?1 AND name = ?2 AND address = ?3");
    Statement anyLeft(db, "SELECT 1 FROM events WHERE mac = ?1 LIMIT 1");
    Statement removeMac(db, "DELETE FROM controllers WHERE mac = ?1");
    const auto bindKey = [](Statement &statement, const ControllerKey &key) {
        statement.reset();
        statement.bind(1, std::get<0>(key));
        statement.bind(2, std::get<1>(key));
        statement.bind(3, std::get<2>(key));
    };
    QList<QByteArray> emptied;
    const auto removeRow = [&](const ControllerKey &key) {
        if (emptied.isEmpty() || emptied.constLast() != std::get<0>(key))
            emptied.append(std::get<0>(key));
        bindKey(remove, key);
        return remove.run();
    };
    for (const auto &[key, entry] : gone) {
        bindKey(lessen, key);
        lessen.bind(4, entry.rows);
        int stepped = lessen.step();
        if (stepped == SQLITE_ROW) {
            const qint64 left = lessen.integer(0);
            const qint64 lastAtMs = lessen.integer(1);
            lessen.reset();
            if (left <= 0) {
                stepped = removeRow(key);
            } else if (lastAtMs <= entry.lastAtMs) {
                bindKey(latest, key);
                stepped = latest.step();
                if (stepped == SQLITE_ROW) {
                    const qint64 atMs = latest.integer(0);
                    latest.reset();
                    bindKey(relast, key);
                    relast.bind(4, atMs);
                    stepped = relast.run();
                } else if (stepped == SQLITE_DONE) {
                    stepped = removeRow(key);
                }
            } else {
                stepped = SQLITE_OK;
            }
        } else if (stepped == SQLITE_DONE) {
            stepped = SQLITE_OK;
        }
        if (stepped != SQLITE_OK)
            return stepped;
    }
    // Looked at only for the MACs that lost a row of the table: the others
    // still have events, as their counts say.
    for (const QByteArray &mac : std::as_const(emptied)) {
        anyLeft.reset();
        anyLeft.bind(1, mac);
        int stepped = anyLeft.step();
        if (stepped == SQLITE_DONE) {
            removeMac.reset();
            removeMac.bind(1, mac);
            stepped = removeMac.run();
        } else if (stepped == SQLITE_ROW) {
            stepped = SQLITE_OK;
        }
        if (stepped != SQLITE_OK)
            return stepped;
    }
    return SQLITE_OK;
}

} // namespace

HistoryStore::HistoryStore(int busyTimeoutMs, Damage damage)
    : m_busyTimeoutMs(std::max(busyTimeoutMs, 0)), m_damage(damage)
{}

HistoryStore::~HistoryStore()
{
    close();
}

HistoryStore::Status HistoryStore::open(const QString &path)
{
    close();
    m_path = path;
    m_problem.clear();
    m_movedAside.clear();
    return connect();
}

bool HistoryStore::isOpen() const
{
    return m_db != nullptr;
}

void HistoryStore::close()
{
    if (!m_db)
        return;
    // Every statement is finalized where it was made, so the connection
    // closes now rather than lingering.
    if (sqlite3_close(m_db) != SQLITE_OK)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool HistoryStore::stillAtPath() const
{
    struct stat info;
    return ::lstat(QFile::encodeName(m_path).constData(), &info) == 0 &&
           quint64(info.st_dev) == m_device && quint64(info.st_ino) == m_inode;
}

HistoryStore::Status HistoryStore::followPath()
{
    if (!m_db)
        return notOpen();
    if (stillAtPath())
        return Status::Ok;
    // Moved aside by another program, or removed: what is under the name
    // now is the history.
    close();
    return connect();
}

HistoryStore::Status HistoryStore::unavailable(const QString &problem)
{
    close();
    m_problem = problem;
    return Status::Unavailable;
}

HistoryStore::Status HistoryStore::notOpen()
{
    if (m_problem.isEmpty())
        m_problem = m_path.isEmpty() ? QStringLiteral("The history database is not open.")
                                     : QStringLiteral("%1 is not open.").arg(shown(m_path));
    return Status::Unavailable;
}

HistoryStore::Status HistoryStore::prepareFile()
{
    // SQLite opens its journal files beside it by name: they must be ours
    // too, and owner-only. Looked at first, so that a refusal changes
    // nothing.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        const QString companion = m_path + QLatin1String(suffix);
        const QByteArray companionName = QFile::encodeName(companion);
        struct stat info;
        if (::lstat(companionName.constData(), &info) != 0)
            continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
            const QString why = privateFileReplaceProblem(companion);
            return unavailable(
                why.isEmpty() ? QStringLiteral("%1 is not a file of this user; %2 is not used.")
                                    .arg(shown(companion), shown(m_path))
                              : why);
        }
        if (!makeOwnerOnly(companionName, info))
            return unavailable(
                QStringLiteral("%1 can be read by other users and cannot be made owner-only: %2.")
                    .arg(shown(companion), systemError(errno)));
    }
    const QByteArray name = QFile::encodeName(m_path);
    bool ready = false;
    // Another program may create it between the look and the creation: then
    // it is looked at again.
    for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
        struct stat info;
        if (::lstat(name.constData(), &info) == 0) {
            if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
                const QString why = privateFileReplaceProblem(m_path);
                return unavailable(
                    why.isEmpty() ? QStringLiteral("%1 is not a file of this user; it is not used.")
                                        .arg(shown(m_path))
                                  : why);
            }
            if (!makeOwnerOnly(name, info))
                return unavailable(
                    QStringLiteral("%1 can be read by other users and cannot be made owner-only: "
                                   "%2.")
                        .arg(shown(m_path), systemError(errno)));
            m_device = quint64(info.st_dev);
            m_inode = quint64(info.st_ino);
            ready = true;
            continue;
        }
        if (errno != ENOENT)
            return unavailable(
                QStringLiteral("%1 cannot be used: %2.").arg(shown(m_path), systemError(errno)));
        // Created here rather than by SQLite, so that it is owner-only from
        // its first moment; SQLite gives its journal files the same mode.
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              S_IRUSR | S_IWUSR);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return unavailable(
                QStringLiteral("%1 cannot be created: %2.").arg(shown(m_path), systemError(errno)));
        }
        // Closed before SQLite opens it: no lock is held on it yet, and
        // closing a descriptor later would drop SQLite's locks on the file.
        const bool looked = ::fstat(fd, &info) == 0;
        ::close(fd);
        if (!looked)
            return unavailable(
                QStringLiteral("%1 cannot be used: %2.").arg(shown(m_path), systemError(errno)));
        m_device = quint64(info.st_dev);
        m_inode = quint64(info.st_ino);
        ready = true;
    }
    if (!ready)
        return unavailable(QStringLiteral("%1 keeps changing; it is not used.").arg(shown(m_path)));

    return Status::Ok;
}

HistoryStore::Status HistoryStore::connect()
{
    if (const Status prepared = prepareFile(); prepared != Status::Ok)
        return prepared;

    int result = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &m_db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    qint64 version = 0;
    if (result == SQLITE_OK) {
        sqlite3_busy_timeout(m_db, m_busyTimeoutMs);
        // Read before anything is changed: a file of a newer program is left
        // exactly as it is.
        result = readInteger(m_db, "PRAGMA user_version", &version);
    }
    if (result == SQLITE_OK && version > SchemaVersion)
        return unavailable(QStringLiteral("%1 was written by a newer version of Roostwick "
                                          "(history format %2; this one knows up to %3); it is "
                                          "left as it is.")
                               .arg(shown(m_path))
                               .arg(version)
                               .arg(SchemaVersion));
    if (result == SQLITE_OK)
        result = configure(version);
    if (result == SQLITE_OK && version < SchemaVersion)
        result = migrate();
    if (result != SQLITE_OK) {
        const Status failed = finish(result);
        if (failed != Status::MovedAside)
            close();
        return failed;
    }

    // The name was looked at before SQLite opened it: it must still lead to
    // the same file.
    if (!stillAtPath())
        return unavailable(QStringLiteral("%1 was replaced while it was being opened; it is "
                                          "tried again.")
                               .arg(shown(m_path)));
    return Status::Ok;
}

int HistoryStore::configure(qint64 version)
{
    // Only a file without tables can still take this; it lets the bounds give
    // the space of removed rows back to the disk.
    if (version == 0) {
        if (const int result = run(m_db, "PRAGMA auto_vacuum=INCREMENTAL"); isCorrupt(result))
            return result;
    }
    static const char *const pragmas[] = {
        "PRAGMA journal_mode=WAL",
        // In WAL mode a commit is safe against a crash of the program; only
        // a power cut may lose the last commits.
        "PRAGMA synchronous=NORMAL",
        // The window keeps its connection all day.
        "PRAGMA cache_size=-512",
        JournalSizeLimit,
    };
    for (const char *sql : pragmas) {
        int result = run(m_db, sql);
        // Two programs that start on a new file both switch it to WAL; the
        // switch takes the file whole and SQLite does not wait for it, so
        // it is asked again for as long as the busy timeout allows.
        QElapsedTimer waited;
        waited.start();
        while ((result & 0xff) == SQLITE_BUSY && waited.elapsed() < m_busyTimeoutMs) {
            sqlite3_sleep(10);
            result = run(m_db, sql);
        }
        if (result != SQLITE_OK)
            return result;
    }
    return SQLITE_OK;
}

int HistoryStore::migrate()
{
    return inTransaction([this] {
        // Looked at again under the write lock: another program may have
        // made the schema since.
        qint64 version = 0;
        if (const int result = readInteger(m_db, "PRAGMA user_version", &version);
            result != SQLITE_OK)
            return result;
        if (version >= SchemaVersion)
            return int(SQLITE_OK);
        for (qint64 step = std::max<qint64>(version, 0); step < SchemaVersion; ++step) {
            if (const int result = Migrations[step](m_db); result != SQLITE_OK)
                return result;
        }
        const QByteArray setVersion = "PRAGMA user_version=" + QByteArray::number(SchemaVersion);
        return run(m_db, setVersion.constData());
    });
}

int HistoryStore::inTransaction(const std::function<int()> &work)
{
    // IMMEDIATE: the write lock is taken (or waited for) at the start, never
    // in the middle, where waiting could not help.
    int result = run(m_db, "BEGIN IMMEDIATE");
    if (result != SQLITE_OK)
        return result;
    result = work();
    // On failure finish() rolls back, once it has read what went wrong.
    return result != SQLITE_OK ? result : run(m_db, "COMMIT");
}

HistoryStore::Status HistoryStore::finish(int result)
{
    if (result == SQLITE_OK) {
        m_problem.clear();
        return Status::Ok;
    }
    if (isCorrupt(result) && !m_movingAside)
        return m_damage == Damage::Leave ? damaged() : moveAside();
    m_problem = failureSentence(m_db, result, m_path);
    if (m_db && !sqlite3_get_autocommit(m_db))
        run(m_db, "ROLLBACK");
    return isBusy(result) ? Status::Busy : Status::Unavailable;
}

HistoryStore::Status HistoryStore::moveAside()
{
    const QByteArray name = QFile::encodeName(m_path);
    const auto reconnect = [this] {
        m_movingAside = true;
        const Status status = connect();
        m_movingAside = false;
        return status;
    };

    if (!stillAtPath()) {
        // Another program found it damaged too and moved it first: what is
        // under the name now is its new file.
        close();
        const Status status = reconnect();
        if (status != Status::Ok)
            return status;
        m_problem = QStringLiteral("%1 was replaced by another program while it was in use; "
                                   "it is tried again.")
                        .arg(shown(m_path));
        return Status::Busy;
    }

    const QFileInfo file(m_path);
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHHmmss"));
    const QString stem =
        file.dir().filePath(file.completeBaseName() + QStringLiteral("-corrupt-") + stamp);
    QString target;
    for (int number = 1; number <= 1000 && target.isEmpty(); ++number) {
        const QString candidate =
            (number == 1 ? stem : stem + QLatin1Char('-') + QString::number(number)) +
            QStringLiteral(".sqlite");
        const QByteArray candidateName = QFile::encodeName(candidate);
        if (exists(candidateName + "-wal"))
            continue;
        if (renameNew(name, candidateName)) {
            target = candidate;
            break;
        }
        if (errno != EEXIST)
            return unavailable(QStringLiteral("%1 is damaged and cannot be moved aside: %2.")
                                   .arg(shown(m_path), systemError(errno)));
    }
    if (target.isEmpty())
        return unavailable(
            QStringLiteral("%1 is damaged and no free name beside it is left to move it to.")
                .arg(shown(m_path)));
    // Its log goes with it as it is; the shared-memory index is rebuilt from
    // the log by whoever opens the file moved aside.
    renameNew(name + "-wal", QFile::encodeName(target) + "-wal");
    ::unlink((name + "-shm").constData());
    // Closed only now: SQLite sees that its file has moved, and neither
    // copies the log into it nor deletes anything under the old names, which
    // belong to the new file from here on.
    close();
    m_movedAside = target;

    const Status status = reconnect();
    if (status != Status::Ok) {
        m_problem = QStringLiteral("%1 was damaged and was moved to %2; a new one cannot be "
                                   "started: %3")
                        .arg(shown(m_path), shown(target), m_problem);
        return status;
    }
    m_problem = QStringLiteral("%1 was damaged; it was moved to %2 and a new history was started.")
                    .arg(shown(m_path), shown(target));
    return Status::MovedAside;
}

HistoryStore::Status HistoryStore::damaged()
{
    if (m_db && !sqlite3_get_autocommit(m_db))
        run(m_db, "ROLLBACK");
    m_problem = QStringLiteral("%1 is damaged and cannot be read; it is left as it is (the next "
                               "program that records the door history moves it aside and starts "
                               "a new one).")
                    .arg(shown(m_path));
    return Status::Damaged;
}

HistoryStore::Status HistoryStore::append(QList<HistoryEvent> &events, const VouchedMacs &vouched)
{
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    QList<qint64> ids;
    ids.reserve(events.size());
    const int result = inTransaction([&] {
        Statement insert(m_db, "INSERT INTO events(at_ms, utc_offset, mac, name, address, kind,"
                               " value, detail, program, vouched)"
                               " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        HeardControllers heard;
        for (const HistoryEvent &event : std::as_const(events)) {
            const QByteArray mac = cappedBytes(event.mac, MacBytes);
            const QByteArray name = cappedBytes(event.name, NameBytes);
            const QByteArray address = cappedBytes(event.address, NameBytes);
            noteHeard(&heard, mac, name, address, event.atMs);
            insert.bind(10, qint64(event.mac.isEmpty() || isVouchedFor(vouched, event.mac)));
            insert.bind(1, event.atMs);
            insert.bind(2, qint64(event.utcOffsetSeconds));
            insert.bind(3, mac);
            insert.bind(4, name);
            insert.bind(5, address);
            insert.bind(6, qint64(event.kind));
            insert.bind(7, qint64(event.value));
            insert.bind(8, cappedCharacters(event.detail, DetailCharacters));
            insert.bind(9, cappedBytes(event.program, ProgramBytes));
            if (const int stepped = insert.step(); stepped != SQLITE_DONE)
                return stepped;
            ids.append(sqlite3_last_insert_rowid(m_db));
            insert.reset();
        }
        return addHeard(m_db, heard);
    });
    const Status status = finish(result);
    if (status == Status::Ok) {
        for (qsizetype i = 0; i < events.size(); ++i)
            events[i].id = ids.at(i);
    }
    return status;
}

HistoryStore::Status HistoryStore::markVouched(const QStringList &macs, bool vouched)
{
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    if (macs.isEmpty())
        return finish(SQLITE_OK);
    const int result = inTransaction([&] {
        // Through the index by MAC: only that controller's rows are read.
        Statement update(m_db, "UPDATE events SET vouched = ?1 WHERE mac = ?2 AND vouched != ?1");
        for (const QString &mac : macs) {
            if (mac.isEmpty())
                continue;
            // A row keeps the MAC as the controller spelled it.
            const QStringList spellings = mac.toLower() == mac.toUpper()
                                              ? QStringList{mac}
                                              : QStringList{mac.toUpper(), mac.toLower()};
            for (const QString &spelling : spellings) {
                update.reset();
                update.bind(1, qint64(vouched));
                update.bind(2, cappedBytes(spelling, MacBytes));
                if (const int ran = update.run(); ran != SQLITE_OK)
                    return ran;
            }
        }
        return int(SQLITE_OK);
    });
    return finish(result);
}

int HistoryStore::readUsedBytes(qint64 *bytes)
{
    // What the rows take, not the file: the space of removed rows is reused
    // before the file grows, and the write-ahead log is not the history.
    qint64 pages = 0;
    qint64 freePages = 0;
    qint64 pageSize = 0;
    int read = readInteger(m_db, "PRAGMA page_count", &pages);
    if (read == SQLITE_OK)
        read = readInteger(m_db, "PRAGMA freelist_count", &freePages);
    if (read == SQLITE_OK)
        read = readInteger(m_db, "PRAGMA page_size", &pageSize);
    if (read == SQLITE_OK)
        *bytes = (pages - freePages) * pageSize;
    return read;
}

HistoryStore::Status HistoryStore::usedBytes(qint64 *bytes)
{
    *bytes = 0;
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    return finish(readUsedBytes(bytes));
}

HistoryStore::Status HistoryStore::startRun(const QString &program, qint64 nowMs, qint64 *runId)
{
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    qint64 id = 0;
    // Each statement is gone before finish() may close the connection.
    const int result = [&] {
        Statement insert(m_db,
                         "INSERT INTO runs(program, started_ms, alive_ms) VALUES(?1, ?2, ?2)");
        insert.bind(1, cappedBytes(program, ProgramBytes));
        insert.bind(2, nowMs);
        const int ran = insert.run();
        id = sqlite3_last_insert_rowid(m_db);
        return ran;
    }();
    const Status status = finish(result);
    if (status == Status::Ok && runId)
        *runId = id;
    return status;
}

HistoryStore::Status HistoryStore::markAlive(qint64 runId, qint64 nowMs)
{
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    const int result = [&] {
        Statement update(m_db, "UPDATE runs SET alive_ms = max(alive_ms, ?2) WHERE id = ?1");
        update.bind(1, runId);
        update.bind(2, nowMs);
        return update.run();
    }();
    return finish(result);
}

HistoryStore::Status HistoryStore::stopRun(qint64 runId, qint64 nowMs)
{
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    const int result = [&] {
        Statement update(m_db, "UPDATE runs SET alive_ms = max(alive_ms, ?2), stopped_ms = ?2"
                               " WHERE id = ?1");
        update.bind(1, runId);
        update.bind(2, nowMs);
        return update.run();
    }();
    return finish(result);
}

HistoryStore::Status HistoryStore::trim(qint64 nowMs, int keepDays, int maxMegabytes, int maxRows,
                                        int *removed, const QString &program)
{
    if (removed)
        *removed = 0;
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    if (maxRows <= 0 || (keepDays <= 0 && maxMegabytes <= 0))
        return finish(SQLITE_OK);
    int gone = 0;
    const int result = inTransaction([&] {
        HeardControllers heard;
        if (keepDays > 0) {
            const qint64 cutoffMs = nowMs - qint64(keepDays) * DayMs;
            {
                Statement old(m_db, "DELETE FROM events WHERE id IN (SELECT id FROM events"
                                    " WHERE at_ms < ?1 ORDER BY at_ms, id LIMIT ?2)"
                                    " RETURNING mac, name, address, at_ms");
                old.bind(1, cutoffMs);
                old.bind(2, qint64(maxRows));
                if (const int ran = removeEvents(old, &gone, &heard); ran != SQLITE_OK)
                    return ran;
            }
            if (gone < maxRows) {
                Statement old(m_db, "DELETE FROM runs WHERE id IN (SELECT id FROM runs WHERE"
                                    " (CASE stopped_ms WHEN 0 THEN alive_ms ELSE stopped_ms END)"
                                    " < ?1 LIMIT ?2)");
                old.bind(1, cutoffMs);
                old.bind(2, qint64(maxRows - gone));
                if (const int ran = old.run(); ran != SQLITE_OK)
                    return ran;
                gone += old.changes();
            }
        }
        if (gone == 0 && maxMegabytes > 0) {
            qint64 used = 0;
            if (const int read = readUsedBytes(&used); read != SQLITE_OK)
                return read;
            if (used > qint64(maxMegabytes) * MebiByte) {
                // Nobody's rows first, the oldest of them first; the rows of
                // controllers somebody vouched for only when none are left.
                int oldest = 0;
                for (const char *sql : {"DELETE FROM events WHERE id IN (SELECT id FROM events"
                                        " WHERE vouched = 0 ORDER BY at_ms, id LIMIT ?1)"
                                        " RETURNING mac, name, address, at_ms",
                                        "DELETE FROM events WHERE id IN (SELECT id FROM events"
                                        " ORDER BY at_ms, id LIMIT ?1)"
                                        " RETURNING mac, name, address, at_ms"}) {
                    Statement old(m_db, sql);
                    old.bind(1, qint64(maxRows));
                    if (const int ran = removeEvents(old, &oldest, &heard); ran != SQLITE_OK)
                        return ran;
                    if (oldest > 0)
                        break;
                }
                if (oldest > 0) {
                    if (const int said = recordSizeBound(nowMs, oldest, program); said != SQLITE_OK)
                        return said;
                }
                gone += oldest;
            }
        }
        if (const int forgot = forgetHeard(m_db, heard); forgot != SQLITE_OK)
            return forgot;
        if (gone > 0) {
            // Only the pages this step freed: a step stays short.
            if (const int ran = run(m_db, "PRAGMA incremental_vacuum"); ran != SQLITE_OK)
                return ran;
        }
        return int(SQLITE_OK);
    });
    const Status status = finish(result);
    if (status == Status::Ok && removed)
        *removed = gone;
    return status;
}

int HistoryStore::recordSizeBound(qint64 nowMs, int count, const QString &program)
{
    {
        Statement merge(m_db, "UPDATE events SET value = value + ?1 WHERE id ="
                              " (SELECT max(id) FROM events) AND kind = ?2 AND mac = ''"
                              " AND detail = ?3 AND at_ms >= ?4");
        merge.bind(1, qint64(count));
        merge.bind(2, qint64(HistoryKind::Unrecorded));
        merge.bind(3, QByteArray(SizeBoundDetail));
        merge.bind(4, nowMs - UnrecordedMergeMs);
        if (const int ran = merge.run(); ran != SQLITE_OK)
            return ran;
        if (merge.changes() > 0)
            return SQLITE_OK;
    }
    Statement insert(m_db, "INSERT INTO events(at_ms, utc_offset, mac, name, address, kind,"
                           " value, detail, program, vouched)"
                           " VALUES(?1, ?2, '', '', '', ?3, ?4, ?5, ?6, 1)");
    insert.bind(1, nowMs);
    insert.bind(2, qint64(utcOffsetAt(nowMs)));
    insert.bind(3, qint64(HistoryKind::Unrecorded));
    insert.bind(4, qint64(count));
    insert.bind(5, QByteArray(SizeBoundDetail));
    insert.bind(6, cappedBytes(program, ProgramBytes));
    return insert.run();
}

HistoryStore::Status HistoryStore::events(const HistoryQuery &query, QList<HistoryEvent> *out)
{
    out->clear();
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    if (query.limit <= 0)
        return finish(SQLITE_OK);
    // Only the conditions asked for, so that SQLite picks the index that
    // fits; every value is bound.
    QByteArray sql = QByteArray(EventColumns) + " WHERE 1";
    QList<qint64> numbers;
    int macIndex = 0;
    if (!query.mac.isEmpty()) {
        numbers.append(0); // placeholder for the MAC's position
        macIndex = int(numbers.size());
        sql += " AND mac = ?";
    }
    if (query.fromMs != 0) {
        numbers.append(query.fromMs);
        sql += " AND at_ms >= ?";
    }
    if (query.toMs != 0) {
        numbers.append(query.toMs);
        sql += " AND at_ms < ?";
    }
    if (query.afterId > 0) {
        numbers.append(query.afterId);
        sql += " AND id > ?";
    }
    if (!query.kinds.isEmpty())
        sql += kindsPlaceholders(query.kinds, &numbers);
    numbers.append(query.limit);
    sql += " ORDER BY at_ms, id LIMIT ?";

    const int result = [&] {
        Statement select(m_db, sql);
        for (int i = 0; i < numbers.size(); ++i) {
            if (i + 1 == macIndex)
                select.bind(i + 1, cappedBytes(query.mac, MacBytes));
            else
                select.bind(i + 1, numbers.at(i));
        }
        int stepped;
        while ((stepped = select.step()) == SQLITE_ROW)
            out->append(readEvent(select));
        return stepped == SQLITE_DONE ? int(SQLITE_OK) : stepped;
    }();
    const Status status = finish(result);
    if (status != Status::Ok)
        out->clear();
    return status;
}

HistoryStore::Status HistoryStore::lastBefore(const QString &mac, const QList<HistoryKind> &kinds,
                                              qint64 beforeMs, std::optional<HistoryEvent> *out)
{
    out->reset();
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    QList<qint64> numbers;
    QByteArray sql = QByteArray(EventColumns) + " WHERE mac = ?1 AND at_ms < ?2";
    numbers.append(beforeMs);
    if (!kinds.isEmpty()) {
        sql += kindsPlaceholders(kinds, &numbers);
    }
    sql += " ORDER BY at_ms DESC, id DESC LIMIT 1";
    const int result = [&] {
        Statement select(m_db, sql);
        select.bind(1, cappedBytes(mac, MacBytes));
        for (int i = 0; i < numbers.size(); ++i)
            select.bind(i + 2, numbers.at(i));
        const int stepped = select.step();
        if (stepped == SQLITE_ROW)
            *out = readEvent(select);
        return stepped == SQLITE_ROW || stepped == SQLITE_DONE ? int(SQLITE_OK) : stepped;
    }();
    const Status status = finish(result);
    if (status != Status::Ok)
        out->reset();
    return status;
}

HistoryStore::Status HistoryStore::stateBefore(const QString &mac, qint64 atMs,
                                               QList<HistoryEvent> *out)
{
    out->clear();
    const QList<QList<HistoryKind>> kindsOfState{
        {HistoryKind::Door}, {HistoryKind::Appeared, HistoryKind::Left}, {HistoryKind::DoorTimes}};
    for (const QList<HistoryKind> &kinds : kindsOfState) {
        std::optional<HistoryEvent> last;
        if (const Status status = lastBefore(mac, kinds, atMs, &last); status != Status::Ok) {
            out->clear();
            return status;
        }
        if (last)
            out->append(*last);
    }
    // The judgements that held then: of each, the last row said a start.
    // SQLite takes the other columns from the row max() picked.
    const int result = [&] {
        Statement select(m_db, "SELECT id, at_ms, utc_offset, mac, name, address, kind, value,"
                               " detail, program, max(id) FROM events"
                               " WHERE mac = ?1 AND at_ms < ?2 AND kind IN (?3, ?4)"
                               " GROUP BY value LIMIT ?5");
        select.bind(1, cappedBytes(mac, MacBytes));
        select.bind(2, atMs);
        select.bind(3, qint64(HistoryKind::Problem));
        select.bind(4, qint64(HistoryKind::ProblemEnded));
        select.bind(5, qint64(MaxProblemsHolding));
        int stepped;
        while ((stepped = select.step()) == SQLITE_ROW) {
            HistoryEvent row = readEvent(select);
            if (row.kind == HistoryKind::Problem)
                out->append(std::move(row));
        }
        return stepped == SQLITE_DONE ? int(SQLITE_OK) : stepped;
    }();
    const Status status = finish(result);
    if (status != Status::Ok)
        out->clear();
    return status;
}

HistoryStore::Status HistoryStore::runs(qint64 fromMs, qint64 toMs, QList<HistoryRun> *out)
{
    out->clear();
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    const int result = [&] {
        Statement select(m_db, "SELECT id, program, started_ms, alive_ms, stopped_ms FROM runs"
                               " WHERE (CASE stopped_ms WHEN 0 THEN alive_ms ELSE stopped_ms END)"
                               " >= ?1 AND (?2 = 0 OR started_ms < ?2)"
                               " ORDER BY started_ms, id LIMIT ?3");
        select.bind(1, fromMs);
        select.bind(2, toMs);
        select.bind(3, qint64(MaxRuns));
        int stepped;
        while ((stepped = select.step()) == SQLITE_ROW) {
            HistoryRun run;
            run.id = select.integer(0);
            run.program = select.text(1);
            run.startedMs = select.integer(2);
            run.aliveMs = select.integer(3);
            run.stoppedMs = select.integer(4);
            out->append(run);
        }
        return stepped == SQLITE_DONE ? int(SQLITE_OK) : stepped;
    }();
    const Status status = finish(result);
    if (status != Status::Ok)
        out->clear();
    return status;
}

HistoryStore::Status HistoryStore::controllers(QList<HistoryController> *out,
                                               const QStringList &first, int limit)
{
    out->clear();
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    const int result = [&] {
        // One look in the table of controllers for each of those vouched
        // for, so that no number of others heard since can push them out.
        QSet<QString> listed;
        {
            Statement last(m_db, "SELECT max(last_at_ms) FROM controllers WHERE mac = ?1");
            qsizetype looked = 0;
            for (const QString &mac : first) {
                if (mac.isEmpty() || listed.contains(mac))
                    continue;
                if (++looked > MaxControllers)
                    break;
                listed.insert(mac);
                last.reset();
                last.bind(1, cappedBytes(mac, MacBytes));
                const int stepped = last.step();
                if (stepped != SQLITE_ROW)
                    return stepped;
                if (!last.isNull(0))
                    out->append(HistoryController{mac, {}, {}, last.integer(0)});
            }
            std::stable_sort(out->begin(), out->end(),
                             [](const HistoryController &a, const HistoryController &b) {
                                 return a.lastSeenMs > b.lastSeenMs;
                             });
        }
        if (limit > 0) {
            Statement macs(m_db, "SELECT mac, max(last_at_ms) AS last FROM controllers"
                                 " GROUP BY mac ORDER BY last DESC LIMIT ?1");
            macs.bind(1, qint64(limit) + qint64(out->size()));
            int others = 0;
            int stepped = SQLITE_DONE;
            while (others < limit && (stepped = macs.step()) == SQLITE_ROW) {
                const QString mac = macs.text(0);
                if (listed.contains(mac))
                    continue;
                out->append(HistoryController{mac, {}, {}, macs.integer(1)});
                ++others;
            }
            if (others < limit && stepped != SQLITE_DONE)
                return stepped;
        }
        return describe(out);
    }();
    const Status status = finish(result);
    if (status != Status::Ok)
        out->clear();
    return status;
}

int HistoryStore::describe(QList<HistoryController> *controllers)
{
    Statement last(m_db, "SELECT max(last_at_ms) FROM controllers WHERE mac = ?1");
    Statement names(m_db, "SELECT name FROM controllers WHERE mac = ?1 AND name != ''"
                          " GROUP BY name ORDER BY max(last_at_ms) DESC LIMIT ?2");
    Statement addresses(m_db, "SELECT address FROM controllers WHERE mac = ?1 AND address != ''"
                              " GROUP BY address ORDER BY max(last_at_ms) DESC LIMIT ?2");
    for (HistoryController &controller : *controllers) {
        const QByteArray mac = cappedBytes(controller.mac, MacBytes);
        if (controller.lastSeenMs == 0) {
            last.reset();
            last.bind(1, mac);
            const int stepped = last.step();
            if (stepped != SQLITE_ROW)
                return stepped;
            controller.lastSeenMs = last.isNull(0) ? 0 : last.integer(0);
        }
        for (auto [statement, list] :
             {std::pair{&names, &controller.names}, {&addresses, &controller.addresses}}) {
            list->clear();
            statement->reset();
            statement->bind(1, mac);
            statement->bind(2, qint64(MaxControllerNames));
            int stepped;
            while ((stepped = statement->step()) == SQLITE_ROW)
                list->append(statement->text(0));
            if (stepped != SQLITE_DONE)
                return stepped;
        }
    }
    return SQLITE_OK;
}

HistoryStore::Status HistoryStore::lookUp(const HistoryLookup &lookup, HistoryMatches *out)
{
    *out = HistoryMatches();
    if (const Status followed = followPath(); followed != Status::Ok)
        return followed;
    if (lookup.text.isEmpty())
        return finish(SQLITE_OK);
    QList<HistoryController> &found = out->controllers;
    const int result = [&] {
        if (lookup.by == HistoryLookup::By::Mac) {
            Statement last(m_db, "SELECT max(last_at_ms) FROM controllers WHERE mac = ?1");
            last.bind(1, cappedBytes(lookup.text, MacBytes));
            const int stepped = last.step();
            if (stepped != SQLITE_ROW)
                return stepped;
            if (!last.isNull(0)) {
                found.append(HistoryController{lookup.text, {}, {}, last.integer(0)});
                out->total = 1;
            }
            return describe(&found);
        }

        // In the table of controllers along its own index: a flood of rows
        // under one name costs one entry for each MAC that had it, never a
        // pass over the rows.
        const bool byAddress = lookup.by == HistoryLookup::By::Address;
        const QByteArray column = byAddress ? "address" : "name";
        // Spelled out for SQLite to take the index, which leaves out empty
        // names and addresses.
        const QByteArray matches = column + " = ?1 AND " + column + " != ''";
        const QByteArray text = cappedBytes(lookup.text, NameBytes);
        QSet<QString> listed;
        {
            Statement had(m_db,
                          "SELECT max(last_at_ms) FROM controllers WHERE mac = ?2 AND " + matches);
            qsizetype looked = 0;
            for (const QString &mac : lookup.first) {
                if (mac.isEmpty() || listed.contains(mac))
                    continue;
                if (++looked > MaxControllers)
                    break;
                listed.insert(mac);
                had.reset();
                had.bind(1, text);
                had.bind(2, cappedBytes(mac, MacBytes));
                const int stepped = had.step();
                if (stepped != SQLITE_ROW)
                    return stepped;
                if (!had.isNull(0))
                    found.append(HistoryController{mac, {}, {}, had.integer(0)});
            }
            std::stable_sort(found.begin(), found.end(),
                             [](const HistoryController &a, const HistoryController &b) {
                                 return a.lastSeenMs > b.lastSeenMs;
                             });
        }
        {
            Statement count(m_db, "SELECT count(DISTINCT mac) FROM controllers WHERE " + matches);
            count.bind(1, text);
            const int stepped = count.step();
            if (stepped != SQLITE_ROW)
                return stepped;
            out->total = count.integer(0);
        }
        if (lookup.limit > 0) {
            Statement others(m_db, "SELECT mac, max(last_at_ms) AS last FROM controllers WHERE " +
                                       matches + " GROUP BY mac ORDER BY last DESC LIMIT ?2");
            others.bind(1, text);
            others.bind(2, qint64(lookup.limit) + qint64(found.size()));
            int taken = 0;
            int stepped = SQLITE_DONE;
            while (taken < lookup.limit && (stepped = others.step()) == SQLITE_ROW) {
                const QString mac = others.text(0);
                if (listed.contains(mac))
                    continue;
                found.append(HistoryController{mac, {}, {}, others.integer(1)});
                ++taken;
            }
            if (taken < lookup.limit && stepped != SQLITE_DONE)
                return stepped;
        }
        if (byAddress) {
            // Addresses are handed out again: whose latest address it is
            // matters, not only who had it. A row of another address after
            // its last one at this address says it moved on.
            Statement holders(
                m_db, "SELECT mac, last FROM (SELECT mac, max(last_at_ms) AS last FROM controllers"
                      " WHERE address = ?1 AND address != '' GROUP BY mac) AS had"
                      " WHERE NOT EXISTS (SELECT 1 FROM controllers AS later"
                      " WHERE later.mac = had.mac AND later.last_at_ms > had.last"
                      " AND later.address != '' AND later.address != ?1)"
                      " ORDER BY last DESC LIMIT 2");
            holders.bind(1, text);
            int stepped;
            while ((stepped = holders.step()) == SQLITE_ROW)
                out->holders.append(HistoryController{holders.text(0), {}, {}, 0});
            if (stepped != SQLITE_DONE)
                return stepped;
            if (const int described = describe(&out->holders); described != SQLITE_OK)
                return described;
        }
        // The time each was heard last at all, not only under this name.
        for (HistoryController &controller : found)
            controller.lastSeenMs = 0;
        return describe(&found);
    }();
    const Status status = finish(result);
    if (status != Status::Ok)
        *out = HistoryMatches();
    return status;
}

qint64 HistoryStore::sizeBytes() const
{
    qint64 total = 0;
    for (const QString &name : {m_path, m_path + QStringLiteral("-wal")}) {
        struct stat info;
        if (!name.isEmpty() && ::lstat(QFile::encodeName(name).constData(), &info) == 0 &&
            S_ISREG(info.st_mode))
            total += qint64(info.st_size);
    }
    return total;
}

QString historyDatabasePath(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/history.sqlite");
}
