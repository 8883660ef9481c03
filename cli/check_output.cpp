/*
 * Turns a judgement of the farm into text or JSON lines, and words the reasons why there is none
 * or why it rests on less. watchStateOf() brings this run's verdict into the form that a stored
 * judgement already has, so checkText() and checkJson() need only one path for both. They pass
 * over controllers with nothing to report and end with the farm as a whole. The functions share no
 * state; each result depends on the arguments alone.
 */
#include "cli/check_output.h"

#include "cli/output.h"
#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// UTC with milliseconds, so times from different machines can be compared as text. An invalid time
// gives an empty string, which keeps the field in the JSON object.
QString isoText(const QDateTime &at)
{
    return at.isValid() ? at.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// 59 seconds are told in seconds, 60 already in minutes. A negative age is told as 0 seconds.
QString ageText(std::chrono::seconds age)
{
    const std::chrono::seconds shown = std::max(age, std::chrono::seconds(0));
    return durationText(shown, shown < std::chrono::minutes(1) ? ShortDuration::SecondsInWords
                                                               : ShortDuration::MinutesInWords);
}

} // namespace

// Copies the totals as the verdict has them and filters only the judgements, so needingLook is not
// counted anew from the lists built here.
WatchState watchStateOf(const FarmVerdict &verdict, const QString &program, qint64 pid,
                        const QDateTime &at)
{
    WatchState state;
    state.program = program;
    state.pid = pid;
    state.judgedAt = at;
    state.sentence = verdict.sentence;
    state.needingLook = verdict.needingLook;
    state.notJudged = verdict.notJudged;
    for (const ControllerVerdict &controller : verdict.judged) {
        WatchStateController entry{controller.mac, controller.name, {}};
        // Judgements that do not hold are dropped. The controller is appended even if none is
        // left, and its empty list is what checkText() and checkJson() take as nothing to report.
        for (const Judgement &judgement : controller.judgements)
            if (judgement.holds)
                entry.holding.append(judgement);
        state.controllers.append(std::move(entry));
    }
    return state;
}

QString checkText(const WatchState &state, const CheckSource &source)
{
    QString text;
    for (const WatchStateController &controller : state.controllers) {
        if (controller.holding.isEmpty())
            continue;
        QStringList sentences;
        for (const Judgement &judgement : controller.holding)
            sentences.append(printable(judgement.sentence));
        // Two sentences of one controller share a line, parted by a space. The newline is added
        // after printable() has gone over each sentence, so it is not part of what that function
        // sees.
        text += sentences.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    text += printable(state.sentence) + QLatin1Char('\n');
    if (!source.ownJudgement)
        text += QStringLiteral("Judged by %1 (process %2) %3 ago; it holds the listen port.\n")
                    .arg(printable(state.program))
                    .arg(state.pid)
                    .arg(ageText(source.age));
    // Nothing is said for 0. One controller has its own wording, because verb and pronoun change
    // along with the number.
    if (state.notJudged == 1)
        text += QStringLiteral("1 other controller answered; nobody vouched for it, so it is not "
                               "judged.\n");
    else if (state.notJudged > 1)
        text += QStringLiteral("%1 other controllers answered; nobody vouched for them, so they "
                               "are not judged.\n")
                    .arg(state.notJudged);
    return text;
}

// Sentences and names go in without printable(), unlike in checkText(): JSON has its own escapes
// for quotes and control characters, and a reading program gets the text as it was recorded.
QString checkJson(const WatchState &state, const CheckSource &source)
{
    QString lines;
    for (const WatchStateController &controller : state.controllers) {
        if (controller.holding.isEmpty())
            continue;
        QJsonArray problems;
        for (const Judgement &judgement : controller.holding)
            problems.append(QJsonObject{{QStringLiteral("kind"), judgementKindName(judgement.kind)},
                                        {QStringLiteral("since"), isoText(judgement.since)},
                                        {QStringLiteral("sentence"), judgement.sentence}});
        lines += jsonLine(
            QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("controller")},
                                      {QStringLiteral("name"), controller.name},
                                      {QStringLiteral("mac"), QString::fromLatin1(controller.mac)},
                                      {QStringLiteral("problems"), problems}}));
    }
    // Written even when no controller has a problem, so a reader can take this object as the end
    // of the output. For this run's own judgement the default source makes ageSeconds 0.
    lines += jsonLine(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("farm")},
                                  {QStringLiteral("sentence"), state.sentence},
                                  {QStringLiteral("needingLook"), qint64(state.needingLook)},
                                  {QStringLiteral("notJudged"), qint64(state.notJudged)},
                                  {QStringLiteral("judgedBy"), state.program},
                                  {QStringLiteral("pid"), state.pid},
                                  {QStringLiteral("judgedAt"), isoText(state.judgedAt)},
                                  {QStringLiteral("ageSeconds"), qint64(source.age.count())}}));
    return lines;
}

QString heldJudgementUnreadableText(quint16 port, const QString &program, qint64 pid,
                                    const QString &why)
{
    // The reason is free text and goes in last, so a percent sign and digit within it are not
    // taken for a place still to be filled. It has to end as a sentence, since another one follows
    // it.
    return QStringLiteral("UDP port %1, where replies arrive, is held by %2 (process %3), and "
                          "its judgement of the farm cannot be read: %4 check judges by itself "
                          "once the port is free.")
        .arg(port)
        .arg(printable(program))
        .arg(pid)
        .arg(why);
}

QString heldJudgementStaleText(const QString &program, qint64 pid, std::chrono::seconds age,
                               std::chrono::seconds most)
{
    return QStringLiteral("The judgement of %1 (process %2), which holds the listen port, is %3 "
                          "old (more than %4): its watch has stopped or is stuck. check judges "
                          "by itself once the port is free.")
        .arg(printable(program))
        .arg(pid)
        .arg(ageText(age), ageText(most));
}

// Expects how far ahead as a positive span, so the caller turns the sign of the age; a negative
// one would be told as 0 seconds.
QString heldJudgementAheadText(const QString &program, qint64 pid, std::chrono::seconds ahead)
{
    return QStringLiteral("The judgement of %1 (process %2), which holds the listen port, is "
                          "dated %3 ahead of this machine's clock: it is no judgement of now.")
        .arg(printable(program))
        .arg(pid)
        .arg(ageText(ahead));
}

QString judgedOnDiscoveryWarning(const QString &name, const QString &mac, const QString &why)
{
    // All three go in with one arg() call, which does not look for places in the text it has just
    // put in: a controller named "Coop %2" keeps its name, where chained calls would write the MAC
    // into it.
    return QStringLiteral("%1 (%2) is judged on what discovery shows: %3")
        .arg(printable(name), mac, why);
}
