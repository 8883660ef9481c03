#pragma once

#include "core/history/history_event.h"

#include <QHash>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>

class HistoryWriter;

// How a command is named in the history ("door open", "relay 2 off",
// "led on", "reboot"): the same words from every program.
QString doorCommandText(bool open);
QString relayCommandText(int relay, bool on);
QString ledCommandText(bool on);
QString rebootCommandText();

// Turns what a program observes, once a second for every listed controller,
// into history rows: changes only, never the repetitions, and at most
// MaxRowsPerMinute rows per controller per minute (the rest are counted and
// recorded as one Unrecorded row when the minute is over). Cheap enough to be
// told about every reply on the thread that receives them: the rows go to
// the writer's thread. Main thread only.
class HistoryRecorder
{
public:
    static constexpr int MaxRowsPerMinute = 60;

    // A controller as the program knows it at that moment.
    struct Controller
    {
        QString mac;
        QString name;
        QString address;
    };

    // `writer` null: nothing is recorded.
    HistoryRecorder(HistoryWriter *writer, QString program);

    void setWriter(HistoryWriter *writer) { m_writer = writer; }
    bool recording() const { return m_writer != nullptr; }

    // Its door state as a reply reported it (discovery or the state reply of
    // the controller in focus); a row only when it changed.
    void doorSeen(const Controller &coop, std::int8_t state, qint64 nowMs);
    // It entered the list, with its door state then.
    void appeared(const Controller &coop, std::int8_t state, qint64 nowMs);
    // It left the list; its next appearance starts afresh.
    void left(const Controller &coop, qint64 nowMs);
    // A command went to it: "door open", "relay 2 off", "reboot"...
    void commandSent(const Controller &coop, const QString &what, qint64 nowMs);
    // Signing in succeeded or failed; a row when that differs from the last
    // outcome (the first failure counts, a first success after a pick does not
    // unless a failure came before).
    void signInResult(const Controller &coop, bool succeeded, qint64 nowMs);
    // Its door times and firmware, as the controller in focus reported them;
    // a row when they changed.
    void doorTimes(const Controller &coop, QTime opens, QTime closes, qint64 nowMs);
    void firmware(const Controller &coop, const QString &text, qint64 nowMs);

    // Once a second or so: closes the minutes that are over (their Unrecorded
    // rows) and forgets controllers that left long ago.
    void tick(qint64 nowMs);

private:
    struct Known
    {
        std::optional<std::int8_t> door;
        std::optional<bool> signedIn;
        QString doorTimes;
        QString firmware;
        qint64 minuteStartMs = 0;
        int rowsThisMinute = 0;
        qint64 unrecorded = 0;
        Controller last;
        bool listed = false;
    };
    void emitRow(Known &known, const Controller &coop, HistoryKind kind, std::int64_t value,
                 const QString &detail, qint64 nowMs);
    void closeMinute(Known &known, qint64 nowMs);
    std::int32_t offsetAt(qint64 nowMs);

    HistoryWriter *m_writer;
    QString m_program;
    QHash<QString, Known> m_known;
    qint64 m_offsetValidUntilMs = 0;
    std::int32_t m_offset = 0;
};
