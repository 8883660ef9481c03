/*
 * Polls a history database on a timer and passes the commands that other programs wrote there to
 * the watch. follow() chooses the database and resets the reading position; readNow() opens the
 * store when needed, asks for rows after the last id seen and turns their words back into
 * commands. A failed open or query drops the store and leaves the position alone, so the next tick
 * tries the same rows again.
 */
#include "core/session/recorded_commands.h"

#include "core/session/controller_command.h"
#include "core/session/watch_feed.h"

#include <QDateTime>

#include <array>
#include <optional>

namespace {

// The command a history row's words name, as ControllerCommand::words()
// wrote them; nothing for anything else.
std::optional<ControllerCommand> commandOfWords(const QString &words)
{
    // Found by comparing words, so there is no parser to keep in step with words(). A command
    // missing from this list is passed over silently by readNow().
    static const std::array<ControllerCommand, 9> commands{
        ControllerCommand::door(true),     ControllerCommand::door(false),
        ControllerCommand::relay(1, true), ControllerCommand::relay(1, false),
        ControllerCommand::relay(2, true), ControllerCommand::relay(2, false),
        ControllerCommand::led(true),      ControllerCommand::led(false),
        ControllerCommand::restart()};
    for (const ControllerCommand &command : commands)
        if (command.words() == words)
            return command;
    return std::nullopt;
}

} // namespace

RecordedCommands::RecordedCommands(QString program, WatchFeed &feed, QObject *parent)
    : RecordedCommands(std::move(program), feed, Options(), parent)
{}

RecordedCommands::RecordedCommands(QString program, WatchFeed &feed, Options options,
                                   QObject *parent)
    : QObject(parent), m_program(std::move(program)), m_feed(feed), m_options(options)
{
    m_timer.setInterval(m_options.every);
    connect(&m_timer, &QTimer::timeout, this, &RecordedCommands::readNow);
}

RecordedCommands::~RecordedCommands() = default;

void RecordedCommands::follow(const QString &path)
{
    // Following the same path again keeps the position; a reset would hand rows to the watch a
    // second time.
    if (path == m_path)
        return;
    m_path = path;
    m_store.reset();
    // Ids belong to one database, so the last one seen means nothing in another.
    m_lastId = 0;
    m_firstRead = true;
    // The timer first fires after a full interval, 5 seconds by default; a caller that wants rows
    // sooner calls readNow().
    if (m_path.isEmpty())
        m_timer.stop();
    else
        m_timer.start();
}

void RecordedCommands::readNow()
{
    if (m_path.isEmpty())
        return;
    if (!m_store) {
        // Left as it is when damaged: the writer is the one to set it aside.
        m_store =
            std::make_unique<HistoryStore>(m_options.busyTimeoutMs, HistoryStore::Damage::Leave);
        if (m_store->open(m_path) != HistoryStore::Status::Ok) {
            m_store.reset();
            return;
        }
    }
    HistoryQuery query;
    query.kinds = {HistoryKind::Command};
    query.limit = m_options.rowsPerRead;
    query.afterId = m_lastId;
    // With the default look-back of 600000 ms, the first read leaves out commands recorded more
    // than ten minutes ago.
    if (m_firstRead)
        query.fromMs = QDateTime::currentMSecsSinceEpoch() - m_options.lookBack.count();
    QList<HistoryEvent> rows;
    if (m_store->events(query, &rows) != HistoryStore::Status::Ok) {
        m_store.reset(); // opened again at the next read
        return;
    }
    if (m_firstRead) {
        // Who the history last heard, and when: a controller that is
        // silent since before this program started is silent all the same.
        QList<HistoryController> known;
        // Observations are given before any command of this read. A controller without a time last
        // heard is skipped, since zero would otherwise become a date in 1970.
        if (m_store->controllers(&known) == HistoryStore::Status::Ok)
            for (const HistoryController &controller : known)
                if (controller.lastSeenMs > 0)
                    m_feed.farm().observations().lastKnown(
                        controller.mac.toLatin1(), controller.names.value(0),
                        QDateTime::fromMSecsSinceEpoch(controller.lastSeenMs, QTimeZone::utc()));
    }
    // Cleared only after the query succeeded, so a first read that fails is still a first read
    // next time, with its look-back and its list of known controllers.
    m_firstRead = false;
    for (const HistoryEvent &row : rows) {
        // Moves on before the filter, so this program's own rows and unknown words are not fetched
        // again. If row 41 is our own and row 42 another program's, the next read starts after 42.
        m_lastId = qMax(m_lastId, row.id);
        if (row.program == m_program || row.mac.isEmpty())
            continue;
        if (const std::optional<ControllerCommand> command = commandOfWords(row.detail))
            m_feed.commandRecorded(row.mac.toLatin1(), *command,
                                   QDateTime::fromMSecsSinceEpoch(row.atMs, QTimeZone::utc()));
    }
}
