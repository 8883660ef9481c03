/*
 * Turns a farm verdict into a line of JSON, keeps it in a file named after program and pid, and
 * reads it back. Writing and removing use the pid of the calling process, while reading takes the
 * pid of the process asked about. All three get their path from watchStatePath(), and an empty
 * path makes each of them stop without touching the disk. The keys written by watchStateContents()
 * must match those parseWatchState() looks up, since a missing key reads as a default rather than
 * as an error.
 */
#include "core/session/watch_state_file.h"

#include "core/settings/private_file.h"
#include "core/system/data_folder.h"
#include "core/system/runtime_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace {

// A farm's worth of controllers, each with a few sentences.
constexpr qint64 StateFileMaxBytes = 4 * 1024 * 1024;
// Controllers past this number in a file are dropped, and the ones before them are still returned.
constexpr qsizetype MostControllers = 4096;

QString isoText(const QDateTime &at)
{
    // UTC makes the text end in Z, so a reader in another time zone gets the same instant: 22:15
    // at UTC+2 is written as 20:15. An invalid time becomes an empty string.
    return at.toUTC().toString(Qt::ISODateWithMs);
}

} // namespace

QString watchStatePath(const QString &program, qint64 pid)
{
    const QString folder = runtimeFilesFolder();
    if (folder.isEmpty())
        return QString();
    // Program "x" with pid 4711 gives watch-x-4711.json; the pid keeps two running copies of one
    // program from sharing a file.
    return folder + QStringLiteral("/watch-") + program + QLatin1Char('-') + QString::number(pid) +
           QStringLiteral(".json");
}

QByteArray watchStateContents(const QString &program, qint64 pid, const FarmVerdict &verdict,
                              const QDateTime &at)
{
    QJsonArray controllers;
    for (const ControllerVerdict &controller : verdict.judged) {
        QJsonArray problems;
        for (const Judgement &judgement : controller.judgements) {
            // The file holds only what is wrong now, which lets the parser mark each judgement it
            // reads as holding.
            if (!judgement.holds)
                continue;
            problems.append(QJsonObject{{QStringLiteral("kind"), judgementKindName(judgement.kind)},
                                        {QStringLiteral("since"), isoText(judgement.since)},
                                        {QStringLiteral("sentence"), judgement.sentence}});
        }
        // A controller without problems is still added, with an empty array, so a reader can tell
        // it from one that was not judged.
        controllers.append(QJsonObject{{QStringLiteral("mac"), QString::fromLatin1(controller.mac)},
                                       {QStringLiteral("name"), controller.name},
                                       {QStringLiteral("problems"), problems}});
    }
    const QJsonObject state{{QStringLiteral("program"), program},
                            {QStringLiteral("pid"), pid},
                            {QStringLiteral("judgedAt"), isoText(at)},
                            {QStringLiteral("sentence"), verdict.sentence},
                            {QStringLiteral("needingLook"), qint64(verdict.needingLook)},
                            {QStringLiteral("notJudged"), qint64(verdict.notJudged)},
                            {QStringLiteral("controllers"), controllers}};
    return QJsonDocument(state).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<WatchState> parseWatchState(const QByteArray &contents)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(contents, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    WatchState state;
    state.program = object.value(QStringLiteral("program")).toString();
    state.pid = object.value(QStringLiteral("pid")).toInteger();
    state.judgedAt =
        QDateTime::fromString(object.value(QStringLiteral("judgedAt")).toString(), Qt::ISODate);
    state.sentence = object.value(QStringLiteral("sentence")).toString();
    state.needingLook = object.value(QStringLiteral("needingLook")).toInteger();
    state.notJudged = object.value(QStringLiteral("notJudged")).toInteger();
    // A missing program, pid or time has been read as empty, 0 or invalid and is refused here. A
    // missing count reads as 0 and passes.
    if (state.program.isEmpty() || state.pid <= 0 || !state.judgedAt.isValid() ||
        state.needingLook < 0 || state.notJudged < 0)
        return std::nullopt;
    const QJsonArray controllers = object.value(QStringLiteral("controllers")).toArray();
    for (const QJsonValue &value : controllers) {
        if (state.controllers.size() >= MostControllers)
            break;
        const QJsonObject entry = value.toObject();
        WatchStateController controller{entry.value(QStringLiteral("mac")).toString().toLatin1(),
                                        entry.value(QStringLiteral("name")).toString(),
                                        {}};
        for (const QJsonValue &problemValue : entry.value(QStringLiteral("problems")).toArray()) {
            const QJsonObject problem = problemValue.toObject();
            // Silent only fills the field until judgementKindFromName() sets the real kind.
            Judgement judgement{JudgementKind::Silent, true, {}, {}, {}};
            // A kind this program does not know costs that one problem, not the whole file. The
            // size test bounds the list to as many problems as there are kinds.
            if (!judgementKindFromName(problem.value(QStringLiteral("kind")).toString(),
                                       &judgement.kind) ||
                controller.holding.size() >= judgementKinds().size())
                continue;
            // Unlike judgedAt, this time is not checked: a malformed one leaves `since` invalid
            // and the problem is kept.
            judgement.since = QDateTime::fromString(
                problem.value(QStringLiteral("since")).toString(), Qt::ISODate);
            judgement.sentence = problem.value(QStringLiteral("sentence")).toString();
            controller.holding.append(judgement);
        }
        state.controllers.append(std::move(controller));
    }
    return state;
}

bool writeWatchState(const QString &program, const FarmVerdict &verdict, const QDateTime &at,
                     QString *problem)
{
    const qint64 pid = QCoreApplication::applicationPid();
    const QString path = watchStatePath(program, pid);
    // The one failure that leaves `problem` untouched.
    if (path.isEmpty())
        return false;
    // makePrivateFolder() answers with the reason it failed, so an empty string means the folder
    // is ready.
    if (const QString why = makePrivateFolder(QFileInfo(path).path()); !why.isEmpty()) {
        if (problem)
            *problem = why;
        return false;
    }
    // It describes the running process only: a crash ends what it says.
    return writePrivateFile(path, watchStateContents(program, pid, verdict, at), problem,
                            ReplacedPermissions::OwnerOnly, Durability::Unsynced);
}

void removeWatchState(const QString &program)
{
    const QString path = watchStatePath(program, QCoreApplication::applicationPid());
    // The result is ignored, so removing a file that was never written is no error.
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}

std::optional<WatchState> readWatchState(const QString &program, qint64 pid, QString *problem)
{
    const QString path = watchStatePath(program, pid);
    if (path.isEmpty())
        return std::nullopt;
    PrivateFileRules rules;
    rules.maxBytes = StateFileMaxBytes;
    rules.tighten = false;
    const PrivateFileRead read = readPrivateFile(path, rules);
    if (!read.isRead()) {
        if (problem)
            *problem = read.problem;
        return std::nullopt;
    }
    std::optional<WatchState> state = parseWatchState(read.data);
    // The contents must agree with the name: a file for pid 100 copied to the name of pid 200 is
    // refused. The null test comes first because the other two look inside the state.
    if (!state || state->program != program || state->pid != pid) {
        if (problem)
            *problem = QStringLiteral("%1 is not a watch state file of %2.").arg(path, program);
        return std::nullopt;
    }
    return state;
}
