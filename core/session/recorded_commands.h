#pragma once

#include "core/history/history_store.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

class WatchFeed;

// The commands other Roostwick programs recorded in the same door history
// (the client on the same account, a bridge sharing the data folder), read
// every few seconds and handed to the watch: a door the client closed is
// judged by whether it closed, and a restart the client sent is no restart
// nobody asked for. Only rows of other programs count: this program's own
// commands reach the watch as they leave.
class RecordedCommands : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        std::chrono::milliseconds every{5000};
        // How far back the first read looks: a command older than this has
        // long been judged.
        std::chrono::milliseconds lookBack{10 * 60 * 1000};
        // The most rows taken at one read, so that a history filled with
        // commands costs bounded time on the main thread.
        int rowsPerRead = 500;
        // The main thread never waits long for a writer's lock.
        int busyTimeoutMs = 200;
    };

    RecordedCommands(QString program, WatchFeed &feed, QObject *parent = nullptr);
    RecordedCommands(QString program, WatchFeed &feed, Options options, QObject *parent = nullptr);
    ~RecordedCommands() override;

    // Reads the database at `path` from now on (empty: stops).
    void follow(const QString &path);
    // One read now.
    void readNow();

private:
    const QString m_program;
    WatchFeed &m_feed;
    const Options m_options;
    QString m_path;
    std::unique_ptr<HistoryStore> m_store;
    qint64 m_lastId = 0;
    bool m_firstRead = true;
    QTimer m_timer;
};
