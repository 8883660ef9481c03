#pragma once

#include "core/session/watch_state_file.h"
#include "core/watch/farm_summary.h"

#include <QDateTime>
#include <QString>

#include <chrono>

// What roostwick-cli check says: the judgement of the farm, its own or the
// one another program of ours wrote (core/session/watch_state_file.h), in
// the one form both have.

// This run's own judgement, by `program` running as `pid`, at `at`.
WatchState watchStateOf(const FarmVerdict &verdict, const QString &program, qint64 pid,
                        const QDateTime &at);

// Where a judgement came from: this run, or the program holding the listen
// port, then with how long ago it judged.
struct CheckSource
{
    bool ownJudgement = true;
    std::chrono::seconds age{0};
};

// A line per controller that needs a look (its sentences, made printable),
// the farm's sentence, who judged when it was another program, and how many
// controllers answered that nobody vouched for. Newline-ended.
QString checkText(const WatchState &state, const CheckSource &source);
// One JSON object per line: {"type":"controller","name","mac","problems":
// [{"kind","since","sentence"}]} for each that needs a look, then
// {"type":"farm","sentence","needingLook","notJudged","judgedBy","pid",
// "judgedAt","ageSeconds"}.
QString checkJson(const WatchState &state, const CheckSource &source);

// The failures of a check while another program holds the listen port.
QString heldJudgementUnreadableText(quint16 port, const QString &program, qint64 pid,
                                    const QString &why);
QString heldJudgementStaleText(const QString &program, qint64 pid, std::chrono::seconds age,
                               std::chrono::seconds most);
QString heldJudgementAheadText(const QString &program, qint64 pid, std::chrono::seconds ahead);
// A controller whose own status could not be read: judged on what
// discovery showed.
QString judgedOnDiscoveryWarning(const QString &name, const QString &mac, const QString &why);
