#include "core/history/history_event.h"

#include "core/watch/watch_judgements.h"

#include <iterator>
#include <optional>

namespace {

struct KindName
{
    HistoryKind kind;
    const char16_t *name;
};

// The order the filters and the command line list them in; the names are
// part of the CSV and JSON output, so they never change once written.
constexpr KindName KindNames[] = {
    {HistoryKind::Door, u"door"},
    {HistoryKind::Appeared, u"appeared"},
    {HistoryKind::Left, u"left"},
    {HistoryKind::ProgramStarted, u"started"},
    {HistoryKind::ProgramStopped, u"stopped"},
    {HistoryKind::Command, u"command"},
    {HistoryKind::SignedIn, u"signed-in"},
    {HistoryKind::SignInFailed, u"sign-in-failed"},
    {HistoryKind::DoorTimes, u"door-times"},
    {HistoryKind::Firmware, u"firmware"},
    {HistoryKind::Unrecorded, u"unrecorded"},
    {HistoryKind::Problem, u"problem"},
    {HistoryKind::ProblemEnded, u"problem-ended"},
    {HistoryKind::CommandResult, u"command-result"},
};

} // namespace

const QList<HistoryKind> &historyKinds()
{
    static const QList<HistoryKind> kinds = [] {
        QList<HistoryKind> all;
        all.reserve(qsizetype(std::size(KindNames)));
        for (const KindName &entry : KindNames)
            all.append(entry.kind);
        return all;
    }();
    return kinds;
}

QString historyKindName(HistoryKind kind)
{
    for (const KindName &entry : KindNames) {
        if (entry.kind == kind)
            return QString::fromUtf16(entry.name);
    }
    // A number the database holds but this version does not know (written by
    // a newer one): shown as the number rather than as nothing.
    return QString::number(std::int32_t(kind));
}

bool historyKindFromName(const QString &name, HistoryKind *kind)
{
    for (const KindName &entry : KindNames) {
        if (name == QStringView(entry.name)) {
            if (kind)
                *kind = entry.kind;
            return true;
        }
    }
    return false;
}

namespace {

std::optional<JudgementKind> judgementOf(std::int64_t kind)
{
    const QList<JudgementKind> &kinds = judgementKinds();
    if (kind < 0 || kind >= kinds.size())
        return std::nullopt;
    return kinds[qsizetype(kind)];
}

} // namespace

QString historyProblemWords(std::int64_t kind)
{
    const std::optional<JudgementKind> judgement = judgementOf(kind);
    return judgement ? judgementKindWords(*judgement) : QStringLiteral("problem %1").arg(kind);
}

QString historyProblemName(std::int64_t kind)
{
    const std::optional<JudgementKind> judgement = judgementOf(kind);
    return judgement ? judgementKindName(*judgement) : QString::number(kind);
}

bool isVouchedFor(const VouchedMacs &vouched, const QString &mac)
{
    return !mac.isEmpty() && !vouched.isEmpty() && vouched.contains(mac.toUpper());
}
