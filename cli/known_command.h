#pragma once

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/exit_code.h"
#include "core/trust/known_controllers.h"

#include <QDateTime>
#include <QList>
#include <QString>

// known list, known accept and known forget: what a headless machine has
// instead of the window's prompt when a controller really got a new address.
// They read and change the known-controllers file of `dataFolder` under its
// lock, as the window and every sign-in do, and need no network.
Outcome knownCommand(const Invocation &invocation, const QString &dataFolder, const QDateTime &now);

// The same as a command of the client's, on this account's data folder now.
class KnownCommand : public Command
{
    Q_OBJECT
public:
    KnownCommand(Invocation invocation, Done done, QObject *parent = nullptr);

    void start() override;

private:
    const Invocation m_invocation;
    const Done m_done;
};

// The list as an aligned table (MAC, ADDRESS, PINNED, CONFIRMED; times in UTC)
// or as one line of JSON.
QString knownListText(const QList<KnownController> &entries);
QString knownListJson(const QList<KnownController> &entries);
