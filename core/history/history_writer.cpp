#include "core/history/history_writer.h"

#include "core/history/history_store.h"
#include "core/history/idle_memory.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// A program killed at any moment shows in the timeline as running until at
// most this long before its end, while it writes; while it has nothing to
// write the database rests closed and is opened for the mark less often.
constexpr auto AliveInterval = std::chrono::seconds(60);
constexpr auto RestingAliveInterval = std::chrono::minutes(10);

constexpr auto TrimInterval = std::chrono::hours(24);
// Old rows go a few hundred at a time, with a pause between the steps in
// which other programs get the file.
constexpr int TrimRows = 500;
constexpr auto TrimPause = std::chrono::milliseconds(100);
// A flush interval of more than a second would lose more than the last
// second of a killed program.
constexpr int LongestFlushIntervalMs = 1000;

qint64 wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

HistoryEvent programRow(HistoryKind kind, qint64 atMs, std::int64_t value, const QString &detail,
                        const QString &program)
{
    HistoryEvent row;
    row.atMs = atMs;
    row.utcOffsetSeconds = std::int32_t(QDateTime::fromMSecsSinceEpoch(atMs).offsetFromUtc());
    row.kind = kind;
    row.value = value;
    row.detail = detail;
    row.program = program;
    return row;
}

// What the writer's thread alone touches: the connection, the rows it took
// over and could not write yet, the run, and what it last told the front end.
class WriterSession
{
public:
    WriterSession(HistoryWriter &writer, qint64 runStartMs)
        : m_writer(writer), m_options(writer.options()), m_store(m_options.busyTimeoutMs),
          m_runStartMs(runStartMs)
    {}

    QList<HistoryEvent> held;
    // Who is vouched for, as the front end last said.
    VouchedMacs vouched;
    // How many rows the last write stored; room is made for them.
    qsizetype lastWritten = 0;
    // Rows the memory bound kept out, said in one Unrecorded row.
    qint64 unrecorded = 0;
    // Once the thread is ending, nothing more is said: the writer is going.
    bool quiet = false;

    bool isOpen() const { return m_store.isOpen(); }

    // Closes the database until the next write and gives back what SQLite
    // held: its caches, and the pages of its code.
    void rest()
    {
        m_store.close();
        m_resting = true;
        releaseIdleMemory("libsqlite3");
    }
    qint64 runId() const { return m_runId; }
    bool nothingHeld() const { return held.isEmpty() && unrecorded == 0; }

    // Opens the file if need be, starts the run, writes what is held and
    // marks the run alive when `aliveDue` or rows went. True when all of it
    // was done.
    bool write(bool aliveDue)
    {
        // Nothing to write: a resting database stays closed.
        if (m_resting && nothingHeld() && !aliveDue)
            return true;
        m_resting = false;
        // A damaged file is moved aside and the next round goes on in the
        // new one; a second damaged file in a row is not tried again here.
        for (int round = 0; round < 3; ++round) {
            HistoryStore::Status status = HistoryStore::Status::Ok;
            bool wrote = false;
            if (!m_store.isOpen())
                status = m_store.open(m_options.path);
            if (status == HistoryStore::Status::Ok && m_options.watching && m_runId == 0)
                status = beginRun();
            if (status == HistoryStore::Status::Ok && m_marked != vouched)
                status = markVouched();
            if (status == HistoryStore::Status::Ok && !nothingHeld()) {
                QList<HistoryEvent> batch = held;
                if (unrecorded > 0)
                    batch.append(programRow(HistoryKind::Unrecorded, wallClockMs(), unrecorded,
                                            QStringLiteral("memory"), m_options.program));
                status = m_store.append(batch, vouched);
                if (status == HistoryStore::Status::Ok) {
                    lastWritten = batch.size();
                    held.clear();
                    unrecorded = 0;
                    wrote = true;
                }
            }
            if (status == HistoryStore::Status::Ok && m_runId != 0 && (wrote || aliveDue))
                status = m_store.markAlive(m_runId, wallClockMs());
            if (status == HistoryStore::Status::MovedAside) {
                movedAside();
                continue;
            }
            report(status);
            if (wrote && !quiet)
                emit m_writer.written();
            return status == HistoryStore::Status::Ok;
        }
        return false;
    }

    // The size bound after a batch: steps without a pause until the rows fit,
    // a few more than the batch needs at most (a bound just lowered is
    // reached by the paced steps of trimStep()). True when more is to go.
    bool makeRoom(bool *failed)
    {
        *failed = false;
        const qsizetype written = std::exchange(lastWritten, 0);
        if (m_options.maxMegabytes <= 0 || written == 0)
            return false;
        const qsizetype steps = 1 + 4 * ((written + TrimRows - 1) / TrimRows);
        for (qsizetype step = 0; step < steps; ++step) {
            int removed = 0;
            const HistoryStore::Status status = m_store.trim(
                wallClockMs(), 0, m_options.maxMegabytes, TrimRows, &removed, m_options.program);
            if (status == HistoryStore::Status::MovedAside) {
                movedAside();
                return false;
            }
            report(status);
            if (status != HistoryStore::Status::Ok) {
                *failed = true;
                return false;
            }
            if (removed == 0)
                return false;
        }
        return true;
    }

    // One step of the bounds; true when there is more to remove.
    bool trimStep(bool *failed)
    {
        int removed = 0;
        const HistoryStore::Status status =
            m_store.trim(wallClockMs(), m_options.keepDays, m_options.maxMegabytes, TrimRows,
                         &removed, m_options.program);
        if (status == HistoryStore::Status::MovedAside) {
            movedAside();
            return true;
        }
        report(status);
        *failed = status != HistoryStore::Status::Ok;
        return status == HistoryStore::Status::Ok && removed > 0;
    }

    // The run's end: the last rows, its stop row, then its stop time. Each
    // write gives up after the store's busy timeout, so that a program that
    // ends never waits long for a file another one holds.
    void stop()
    {
        if (!write(false) || m_runId == 0)
            return;
        held.append(programRow(HistoryKind::ProgramStopped, wallClockMs(), m_runId,
                               m_options.program, m_options.program));
        if (write(false) && m_runId != 0)
            m_store.stopRun(m_runId, wallClockMs());
    }

private:
    // The rows already in the file of those who became vouched for (or
    // stopped being) since the last batch.
    HistoryStore::Status markVouched()
    {
        const auto listed = [](const VouchedMacs &macs) {
            QStringList list(macs.cbegin(), macs.cend());
            list.sort();
            return list;
        };
        HistoryStore::Status status =
            m_store.markVouched(listed(VouchedMacs(vouched).subtract(m_marked)), true);
        if (status == HistoryStore::Status::Ok)
            status = m_store.markVouched(listed(VouchedMacs(m_marked).subtract(vouched)), false);
        if (status == HistoryStore::Status::Ok)
            m_marked = vouched;
        return status;
    }

    HistoryStore::Status beginRun()
    {
        qint64 id = 0;
        const HistoryStore::Status status = m_store.startRun(m_options.program, m_runStartMs, &id);
        if (status != HistoryStore::Status::Ok)
            return status;
        m_runId = id;
        held.prepend(programRow(HistoryKind::ProgramStarted, m_runStartMs, id, m_options.program,
                                m_options.program));
        return status;
    }

    void movedAside()
    {
        if (!quiet)
            emit m_writer.movedAside(m_store.movedAsidePath());
        // The run and its start row belonged to the old file; the new one
        // hears of the run from now on.
        const qint64 oldRun = m_runId;
        held.removeIf([&](const HistoryEvent &row) {
            return oldRun != 0 && row.mac.isEmpty() && row.value == oldRun &&
                   (row.kind == HistoryKind::ProgramStarted ||
                    row.kind == HistoryKind::ProgramStopped);
        });
        m_runId = 0;
        m_runStartMs = wallClockMs();
        m_marked.clear();
        lastWritten = 0;
    }

    // Tells the front end when the situation changed, not at every retry.
    void report(HistoryStore::Status status)
    {
        const QString problem = status == HistoryStore::Status::Ok ? QString() : m_store.problem();
        if (problem == m_reported)
            return;
        m_reported = problem;
        if (!quiet)
            emit m_writer.problemChanged(problem);
    }

    HistoryWriter &m_writer;
    const HistoryWriter::Options &m_options;
    HistoryStore m_store;
    qint64 m_runId = 0;
    qint64 m_runStartMs;
    // Who is marked vouched for in the file.
    VouchedMacs m_marked;
    // Closed by rest() and not needed since.
    bool m_resting = false;
    QString m_reported;
};

} // namespace

HistoryWriter::HistoryWriter(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{}

HistoryWriter::~HistoryWriter()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void HistoryWriter::start()
{
    if (!enabled() || m_thread.joinable())
        return;
    m_startedMs = wallClockMs();
    m_thread = std::thread([this] { run(); });
}

void HistoryWriter::record(HistoryEvent event)
{
    if (!enabled())
        return;
    std::lock_guard lock(m_lock);
    if (m_pending.size() + m_heldCount >= MaxPendingRows)
        ++m_overflow;
    else
        m_pending.append(std::move(event));
}

void HistoryWriter::record(QList<HistoryEvent> events)
{
    if (!enabled())
        return;
    std::lock_guard lock(m_lock);
    const qsizetype room = std::max<qsizetype>(0, MaxPendingRows - m_pending.size() - m_heldCount);
    const qsizetype taken = std::min(room, events.size());
    m_pending.append(QList<HistoryEvent>(std::make_move_iterator(events.begin()),
                                         std::make_move_iterator(events.begin() + taken)));
    m_overflow += events.size() - taken;
}

void HistoryWriter::setVouched(VouchedMacs vouched)
{
    std::lock_guard lock(m_lock);
    m_vouched = std::move(vouched);
    m_vouchedChanged = true;
}

bool HistoryWriter::flush(int waitMs)
{
    if (!enabled())
        return true;
    std::unique_lock lock(m_lock);
    if (!m_thread.joinable())
        return m_pending.isEmpty() && m_overflow == 0;
    const quint64 wanted = ++m_requestedGeneration;
    m_flushRequested = true;
    m_wake.notify_all();
    return m_flushed.wait_for(lock, std::chrono::milliseconds(std::max(waitMs, 0)),
                              [&] { return m_flushedGeneration >= wanted; });
}

void HistoryWriter::run()
{
    WriterSession session(*this, m_startedMs);
    const auto flushInterval =
        std::chrono::milliseconds(std::clamp(m_options.flushIntervalMs, 1, LongestFlushIntervalMs));
    const auto retryInterval = std::chrono::milliseconds(std::max(m_options.retryIntervalMs, 1));
    const auto restAfter = std::chrono::milliseconds(std::max(m_options.restAfterMs, 0));

    const auto started = Clock::now();
    auto nextAlive = started + AliveInterval;
    auto lastWrite = started;
    auto nextRetry = started;
    bool failing = false;
    // Old rows go at start, then once a day.
    auto nextTrimPass = started;
    bool trimming = false;
    auto nextTrimStep = started;

    // The first round at once: the run's start reaches the file without
    // waiting for the first interval.
    bool first = true;
    for (;;) {
        quint64 generation = 0;
        bool flushNow = false;
        {
            std::unique_lock lock(m_lock);
            auto wakeAt = first ? Clock::now() : Clock::now() + flushInterval;
            first = false;
            if (trimming && !failing)
                wakeAt = std::min(wakeAt, nextTrimStep);
            m_wake.wait_until(lock, wakeAt, [this] { return m_stopping || m_flushRequested; });
            if (m_stopping)
                break;
            flushNow = m_flushRequested;
            m_flushRequested = false;
            generation = m_requestedGeneration;
            session.held.append(std::move(m_pending));
            m_pending.clear();
            session.unrecorded += m_overflow;
            m_overflow = 0;
            m_heldCount = session.held.size();
            if (std::exchange(m_vouchedChanged, false))
                session.vouched = m_vouched;
        }

        const auto now = Clock::now();
        if (!failing || flushNow || now >= nextRetry) {
            const bool aliveDue = now >= nextAlive;
            const bool something = aliveDue || !session.nothingHeld();
            failing = !session.write(aliveDue);
            if (failing) {
                nextRetry = now + retryInterval;
                emit attemptFailed();
            } else if (something) {
                lastWrite = now;
                nextAlive = now + AliveInterval;
            }
        }

        if (!failing && session.isOpen()) {
            bool roomFailed = false;
            if (session.makeRoom(&roomFailed) && !trimming) {
                // The rest of the way at the paced steps of a pass.
                trimming = true;
                nextTrimStep = Clock::now() + TrimPause;
            } else if (roomFailed) {
                failing = true;
                nextRetry = Clock::now() + retryInterval;
                emit attemptFailed();
            }
        }

        if (!failing && session.isOpen()) {
            if (!trimming && now >= nextTrimPass) {
                trimming = true;
                nextTrimStep = now;
            }
            if (trimming && now >= nextTrimStep) {
                bool trimFailed = false;
                if (session.trimStep(&trimFailed)) {
                    nextTrimStep = Clock::now() + TrimPause;
                } else if (trimFailed) {
                    failing = true;
                    nextRetry = Clock::now() + retryInterval;
                    emit attemptFailed();
                } else {
                    trimming = false;
                    nextTrimPass = Clock::now() + TrimInterval;
                }
            }
        }

        if (!failing && !trimming && session.isOpen() && session.nothingHeld() &&
            Clock::now() - lastWrite >= restAfter) {
            session.rest();
            nextAlive = std::max(nextAlive, lastWrite + RestingAliveInterval);
        }

        std::lock_guard lock(m_lock);
        m_heldCount = session.held.size();
        if (!failing && session.nothingHeld()) {
            m_flushedGeneration = std::max(m_flushedGeneration, generation);
            m_flushed.notify_all();
        }
    }

    // The last rows, taken over with the stop.
    {
        std::lock_guard lock(m_lock);
        if (m_vouchedChanged)
            session.vouched = m_vouched;
        session.held.append(std::move(m_pending));
        m_pending.clear();
        session.unrecorded += m_overflow;
        m_overflow = 0;
    }
    session.quiet = true;
    session.stop();
    std::lock_guard lock(m_lock);
    if (session.nothingHeld())
        m_flushedGeneration = m_requestedGeneration;
    m_flushed.notify_all();
}
