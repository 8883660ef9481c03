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
// Options::rowsPerMinute rows per controller per minute. The controllers
// nobody vouched for, which any host can invent by the thousand, share one
// budget of Options::othersRowsPerMinute besides. What a bound keeps out is
// counted and recorded as one Unrecorded row when the minute is over: the
// controller's own, or, for the shared budget, one row of no controller.
// Cheap enough to be told about every reply on the thread that receives
// them: the rows go to the writer's thread. Main thread only.
class HistoryRecorder
{
public:
    static constexpr int MaxRowsPerMinute = 60;
    // A farm's controllers appearing at once, before anybody signed in to
    // any of them, fit in one minute.
    static constexpr int OthersRowsPerMinute = 600;

    // The bounds, by the clock the calls pass in.
    struct Options
    {
        int rowsPerMinute = MaxRowsPerMinute;
        int othersRowsPerMinute = OthersRowsPerMinute;
    };

    // A controller as the program knows it at that moment.
    struct Controller
    {
        QString mac;
        QString name;
        QString address;
    };

    // `writer` null: nothing is recorded.
    HistoryRecorder(HistoryWriter *writer, QString program);
    HistoryRecorder(HistoryWriter *writer, QString program, Options options);

    // Also tells the writer who is vouched for.
    void setWriter(HistoryWriter *writer);
    bool recording() const { return m_writer != nullptr; }
    // Who is vouched for from now on; the writer hears of a change.
    void setVouched(const VouchedMacs &vouched);
    const VouchedMacs &vouched() const { return m_vouched; }

    // Its door state as a reply reported it (discovery or the state reply of
    // the controller in focus); a row only when it changed.
    void doorSeen(const Controller &coop, std::int8_t state, qint64 nowMs);
    // It entered the list, with its door state then.
    void appeared(const Controller &coop, std::int8_t state, qint64 nowMs);
    // It left the list; its next appearance starts afresh.
    void left(const Controller &coop, qint64 nowMs);
    // A command went to it: "door open", "relay 2 off", "reboot"...
    void commandSent(const Controller &coop, const QString &what, qint64 nowMs);
    // What came of a confirmed command: "door close: confirmed", after
    // `sends` sends.
    void commandResult(const Controller &coop, const QString &what, int sends, qint64 nowMs);
    // Signing in succeeded or failed; a row when that differs from the last
    // outcome (the first failure counts, a first success after a pick does not
    // unless a failure came before).
    void signInResult(const Controller &coop, bool succeeded, qint64 nowMs);
    // Its door times and firmware, as the controller in focus reported them;
    // a row when they changed.
    void doorTimes(const Controller &coop, QTime opens, QTime closes, qint64 nowMs);
    void firmware(const Controller &coop, const QString &text, qint64 nowMs);
    // The night watch found a problem with it (`kind` as HistoryKind::Problem
    // numbers them), or found that it ended; `sentence` says what.
    void problem(const Controller &coop, bool started, std::int64_t kind, const QString &sentence,
                 qint64 nowMs);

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
    // The minute of the controllers nobody vouched for, all of them.
    struct Shared
    {
        qint64 minuteStartMs = 0;
        int rowsThisMinute = 0;
        qint64 unrecorded = 0;
    };
    void emitRow(Known &known, const Controller &coop, HistoryKind kind, std::int64_t value,
                 const QString &detail, qint64 nowMs);
    void closeMinute(Known &known, qint64 nowMs);
    // Whether a row of a controller nobody vouched for still fits the shared
    // minute; counts it either way.
    bool othersAdmit(qint64 rows, qint64 nowMs);
    void closeSharedMinute(qint64 nowMs);
    void record(const Controller &coop, HistoryKind kind, std::int64_t value, const QString &detail,
                qint64 nowMs);
    std::int32_t offsetAt(qint64 nowMs);

    HistoryWriter *m_writer;
    QString m_program;
    const Options m_options;
    VouchedMacs m_vouched;
    Shared m_shared;
    QHash<QString, Known> m_known;
    qint64 m_offsetValidUntilMs = 0;
    std::int32_t m_offset = 0;
};
