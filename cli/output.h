#pragma once

#include "cli/exit_code.h"
#include "core/session/controller_status.h"
#include "core/trust/identity_doubt.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct SCoopInfo;

// What the output says about a controller. Name and address are empty when
// a controller was named by its MAC alone and never asked.
struct ControllerIdentity
{
    QString name;
    QString address;
    QString mac;
};

ControllerIdentity identityOf(const SCoopInfo &coop);
// "Coop 1 (127.0.0.2)", safe to print.
QString shownName(const ControllerIdentity &coop);

struct DiscoveredController
{
    ControllerIdentity identity;
    std::int8_t door = 0;
    // Why its MAC may not be the controller's (core/trust/identity_doubt.h).
    IdentityDoubt doubt;
};

// A command as it was sent and, with --wait-state, the state reached.
struct CommandReport
{
    QString command;   // "door", "relay 1", "relay 2", "led", "reboot"
    QString requested; // "open", "close", "on", "off"; empty for reboot
    std::optional<QString> state;
};

// Every text ends with a newline. Texts from controllers are made printable
// in the plain-text forms; JSON carries them as they are, escaped.
// A doubted identity adds a "note: " line after the table, once per MAC; in
// JSON every controller has "addressChanged", true where doubted, so that
// scripts always see the same keys.
QString discoverText(const QList<DiscoveredController> &controllers);
QString discoverJson(const QList<DiscoveredController> &controllers);

QString statusText(const ControllerIdentity &coop, const ControllerStatus &status);
QString statusJson(const ControllerIdentity &coop, const ControllerStatus &status);

QString commandText(const ControllerIdentity &coop, const CommandReport &report);
QString commandJson(const ControllerIdentity &coop, const CommandReport &report);

QString credentialsText(const ControllerIdentity &coop, const QString &path);
QString credentialsJson(const ControllerIdentity &coop, const QString &path);

// Rows of cells as text columns: every column but the last padded to its
// widest cell and two spaces.
QString alignedColumns(const QList<QStringList> &rows);

// A line for standard error: "roostwick-cli: ", `prefix`, then `text` with
// its line breaks made spaces, so that a cron mail or a log shows each whole.
QString errorLine(const QString &prefix, const QString &text);
// What the end of a run writes to standard error: a "warning: " line per
// warning, then the failure's line.
QString errorLines(const Outcome &outcome);
