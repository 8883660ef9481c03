#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>

// What one row of the history says happened.
enum class HistoryKind : std::int32_t
{
    Door = 1,           // value: the door state (0 closed, 1 open, 2 moving, 3 unknown)
    Appeared = 2,       // the controller entered the list
    Left = 3,           // the controller left the list: not heard for a while
    ProgramStarted = 4, // a watching program began; mac empty, value: its run id
    ProgramStopped = 5, // ... and ended; value: the same run id
    Command = 6,        // detail: what was sent ("door open", "relay 1 on", "reboot", ...)
    SignedIn = 7,       // signing in succeeded after having failed
    SignInFailed = 8,   // signing in failed after having succeeded (or at first)
    DoorTimes = 9,      // detail: "HH:MM HH:MM", the opening and closing times (24-hour)
    Firmware = 10,      // detail: the firmware text
    Unrecorded = 11,    // value: how many rows a bound kept out; detail: which bound
    // The night watch: a judgement of the door started or ended. value: its
    // kind (0 open late, 1 not opened, 2 command not carried out, 3 stuck,
    // 4 restarted, 5 schedule off, 6 silent); detail: the sentence.
    Problem = 12,
    ProblemEnded = 13,
    // What came of a command confirmed by the state reported. value: how
    // many times it was sent; detail: the command and its result ("door
    // close: confirmed", "door close: not confirmed (the door still reports
    // open)", "door close: not answering").
    CommandResult = 14,
};

// The kinds in the order the filters and the command line name them.
const QList<HistoryKind> &historyKinds();
// "door", "appeared", "left", "started", "stopped", "command", "signed-in",
// "sign-in-failed", "door-times", "firmware", "unrecorded", "problem",
// "problem-ended", "command-result": the names the
// command line, the CSV file and the JSON output use.
QString historyKindName(HistoryKind kind);
// The kind of a name above; false for anything else.
bool historyKindFromName(const QString &name, HistoryKind *kind);

// The judgement a Problem or ProblemEnded row is of (its value): in words,
// "open late", and by name, "open-late", as the night watch says them; a
// number this version does not know stays that number.
QString historyProblemWords(std::int64_t kind);
QString historyProblemName(std::int64_t kind);

// The controllers somebody vouched for (stored credentials, a pin, the
// bridge's list), by MAC in upper case. Which ones they are is decided
// outside the history (core/trust); the history only tells them apart: their
// rows have a bound of their own and are the last to make room.
using VouchedMacs = QSet<QString>;
// Whether `mac`, as a row or the list spells it (any case), is one of them.
bool isVouchedFor(const VouchedMacs &vouched, const QString &mac);

// One row of the history. Texts are as the controller sent them (names) or
// as the program wrote them; every screen passes them through the display
// function first.
struct HistoryEvent
{
    // Row id in the database; 0 before it is stored.
    qint64 id = 0;
    // When, in milliseconds since the epoch (UTC), and the local time's
    // offset from UTC at that moment, in seconds.
    qint64 atMs = 0;
    std::int32_t utcOffsetSeconds = 0;
    // The controller by its MAC as the list spells it ("02-52-57-00-00-01"), empty for
    // a program's own rows; its name and address at that moment.
    QString mac;
    QString name;
    QString address;
    HistoryKind kind = HistoryKind::Door;
    std::int64_t value = 0;
    QString detail;
    // Which program recorded it: "roostwick", "roostwick-cli", "roostwick-bridge".
    QString program;

    bool operator==(const HistoryEvent &) const = default;
};

// A run of a watching program: from its start to its stop, or, when it was
// killed, to the last moment it was known to run.
struct HistoryRun
{
    qint64 id = 0;
    QString program;
    qint64 startedMs = 0;
    // The last moment it was known to run: raised as it writes, at least
    // once a minute.
    qint64 aliveMs = 0;
    // 0 while it runs or when it was killed.
    qint64 stoppedMs = 0;

    qint64 endMs() const { return stoppedMs != 0 ? stoppedMs : aliveMs; }
    bool operator==(const HistoryRun &) const = default;
};

// A controller the history knows, for choosing one.
struct HistoryController
{
    QString mac;
    // Names and addresses it has had, the latest first.
    QStringList names;
    QStringList addresses;
    qint64 lastSeenMs = 0;
};
