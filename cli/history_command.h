#pragma once

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/exit_code.h"

#include <QDate>
#include <QString>
#include <QTimeZone>

#include <optional>

// Where `history --since` starts: so many days or hours before now, or a
// local date from its midnight.
struct HistorySince
{
    enum class Unit
    {
        Days,
        Hours,
        Date,
    };
    Unit unit = Unit::Days;
    int count = 7;
    QDate date;
};

// "7d", "24h" or "2026-12-01"; nothing for anything else (a zero, a sign,
// another unit, a date that does not exist).
std::optional<HistorySince> parseHistorySince(const QString &text);
// The first moment `since` takes in, in milliseconds since the epoch.
qint64 historySinceMs(const HistorySince &since, qint64 nowMs, const QTimeZone &zone);
// Why a --since value was refused, without repeating it.
QString historySinceRefusal();

// The most rows one run reads: a script asking for years of a busy coop
// gets the oldest part and is told so, rather than a client that swells
// without bound.
inline constexpr int HistoryReadLimit = 10000;

// history CONTROLLER: what the history database in `dataFolder` recorded of
// one controller, read without the network and without ever creating the
// database. CONTROLLER is found among the controllers the history knows: by
// MAC, by an address it has had, or by a name only it has had. Days are
// counted in `zone`.
Outcome historyCommand(const Invocation &invocation, const QString &dataFolder, qint64 nowMs,
                       const QTimeZone &zone);

// The same as a command of the client's: this account's history, now, in
// this system's time zone.
class HistoryCommand : public Command
{
    Q_OBJECT
public:
    HistoryCommand(Invocation invocation, Done done, QObject *parent = nullptr);

    void start() override;

private:
    const Invocation m_invocation;
    const Done m_done;
};
