#pragma once

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/exit_code.h"
#include "core/settings/settings.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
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

// "problem,problem-ended": names of historyKindName(), separated by commas,
// each once or more; nothing for anything else.
std::optional<QList<HistoryKind>> parseHistoryKinds(const QString &text);
// Why a --kind value was refused, without repeating it.
QString historyKindsRefusal();

// The most rows one run reads: a script asking for years of a busy coop
// gets the oldest part and is told so, rather than a client that swells
// without bound.
inline constexpr int HistoryReadLimit = 10000;

// history CONTROLLER: what the history database in `dataFolder` recorded of
// one controller, read without the network and without ever creating the
// database. CONTROLLER is found by a query of its own, however many others
// the history holds: by MAC, by the address it has now or an address only
// it has had, or by a name only it has had. Where several answer, the
// refusal names those of `vouched` (MACs as the list spells them) first,
// then a few of the others. Days are counted in `zone`.
Outcome historyCommand(const Invocation &invocation, const QString &dataFolder, qint64 nowMs,
                       const QTimeZone &zone, const QStringList &vouched = {},
                       int lateMinutes = WatchSettings::DefaultLateMinutes);

// The MACs vouched for in `dataFolder` (stored credentials, pins) and in
// `bridgeControllers`, as the list spells them.
QStringList vouchedControllers(const QString &dataFolder,
                               const QList<QByteArray> &bridgeControllers);

// The same as a command of the client's: this account's history, now, in
// this system's time zone.
class HistoryCommand : public Command
{
    Q_OBJECT
public:
    // `bridgeControllers`: bridge/controllers, which vouches for its MACs;
    // `lateMinutes`: watch/lateMinutes, the margin of a late close.
    HistoryCommand(Invocation invocation, QList<QByteArray> bridgeControllers, int lateMinutes,
                   Done done, QObject *parent = nullptr);

    void start() override;

private:
    const Invocation m_invocation;
    const QList<QByteArray> m_bridgeControllers;
    const int m_lateMinutes;
    const Done m_done;
};
