#pragma once

#include "core/watch/farm_summary.h"
#include "core/watch/watch_judgements.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What a running program's night watch last found, in a small owner-only
// file beside its runtime file, so that `roostwick-cli check` on the same
// machine can say it while that program holds the listen port:
//
//   $XDG_RUNTIME_DIR/roostwick/watch-<program>-<pid>.json
//
// The file is the program's own and goes with it; a reader takes it only
// while the program runs (its runtime file says so) and refuses links,
// FIFOs, other users' files and anything too large.

struct WatchStateController
{
    QByteArray mac;
    QString name;
    // The judgements that hold.
    QList<Judgement> holding;
};

struct WatchState
{
    QString program;
    qint64 pid = 0;
    QDateTime judgedAt;
    QString sentence;
    qsizetype needingLook = 0;
    qsizetype notJudged = 0;
    // Every judged controller, those needing a look among them.
    QList<WatchStateController> controllers;
};

// The file of `program` running as `pid`; empty without a runtime folder.
QString watchStatePath(const QString &program, qint64 pid);

// The file's contents for `verdict`, judged at `at`.
QByteArray watchStateContents(const QString &program, qint64 pid, const FarmVerdict &verdict,
                              const QDateTime &at);
// Parses what watchStateContents() wrote; nothing for anything else.
std::optional<WatchState> parseWatchState(const QByteArray &contents);

// Writes this process's file in one step; false (with `problem`, unless
// there is no runtime folder) when it could not.
bool writeWatchState(const QString &program, const FarmVerdict &verdict, const QDateTime &at,
                     QString *problem = nullptr);
// Removes this process's file of `program`.
void removeWatchState(const QString &program);
// The file of `program` running as `pid`, when there is one that may be
// read and parses; `problem` says why one that is there was not taken.
std::optional<WatchState> readWatchState(const QString &program, qint64 pid,
                                         QString *problem = nullptr);
