#pragma once

#include "core/history/history_recorder.h"
#include "core/settings/settings.h"

#include <QObject>
#include <QString>

#include <memory>

class HistoryWriter;
class MessageBoard;
struct SCoopInfo;

// A listed controller as the history names it: its MAC, name and address.
HistoryRecorder::Controller historyController(const SCoopInfo &coop);

// The door history as a program keeps it: the writer on its own thread, the
// recorder that turns what the program observes into rows, and what goes
// wrong on the message bar. The window and the bridge keep it the same way.
class HistoryKeeper : public QObject
{
    Q_OBJECT
public:
    // `program` names the rows' source; a watching program also records
    // when it runs, so that the timeline tells "not heard" from "not
    // watching". `messages` may be null.
    HistoryKeeper(QString program, bool watching, MessageBoard *messages,
                  QObject *parent = nullptr);
    ~HistoryKeeper() override;

    // Records into history.sqlite in `dataFolder` with `settings` from now on;
    // called again with other settings it starts over with them. Does nothing
    // when neither changed. keepDays 0 stops recording.
    void start(const QString &dataFolder, const HistorySettings &settings);
    // Writes what is pending and the program's stop; for an exit that skips
    // destructors. Takes at most a few seconds on a database that is busy.
    void stop();

    HistoryRecorder &recorder() { return m_recorder; }
    bool recording() const { return m_writer != nullptr; }
    // Where it records; empty while it does not.
    QString databasePath() const;

signals:
    // Rows reached the database.
    void rowsWritten();

private:
    void showProblem(const QString &problem);
    void showMovedAside(const QString &newPath);

    const QString m_program;
    const bool m_watching;
    MessageBoard *const m_messages;
    QString m_dataFolder;
    HistorySettings m_settings;
    std::unique_ptr<HistoryWriter> m_writer;
    HistoryRecorder m_recorder;
};
