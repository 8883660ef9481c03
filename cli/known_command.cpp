#include "cli/known_command.h"

#include "cli/output.h"
#include "core/system/data_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Converted to UTC first, so the output does not depend on the time zone of the machine: 14:30 at
// two hours ahead of UTC is written as 12:30:00Z.
QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate);
}

// An entry that was not there becomes null, so the key is present either way and a script can tell
// a first pin from a changed one.
QJsonValue addressOrNull(const std::optional<KnownController> &entry)
{
    return entry ? QJsonValue(QString::fromLatin1(entry->address)) : QJsonValue(QJsonValue::Null);
}

Outcome listed(KnownControllers &known, bool json)
{
    if (!known.reload())
        return Outcome::failure(ExitCode::Failed, known.problem());
    const QList<KnownController> entries = known.entries();
    return Outcome::success(json ? knownListJson(entries) : knownListText(entries));
}

Outcome accepted(KnownControllers &known, const Invocation &invocation, const QString &dataFolder,
                 const QDateTime &now)
{
    // The first pin may come before any credentials were stored.
    if (!QFileInfo::exists(dataFolder)) {
        if (const QString problem = makePrivateFolder(dataFolder); !problem.isEmpty())
            return Outcome::failure(ExitCode::Failed, problem);
    }
    if (!known.reload())
        return Outcome::failure(ExitCode::Failed, known.problem());
    const std::optional<KnownController> before = known.find(invocation.knownMac);
    if (!known.accept(invocation.knownMac, invocation.knownAddress, now))
        return Outcome::failure(ExitCode::Failed, known.problem());

    const QString mac = QString::fromLatin1(invocation.knownMac);
    const QString address = QString::fromLatin1(invocation.knownAddress);
    if (invocation.json) {
        QJsonObject object;
        object.insert(QStringLiteral("mac"), mac);
        object.insert(QStringLiteral("address"), address);
        object.insert(QStringLiteral("previousAddress"), addressOrNull(before));
        object.insert(QStringLiteral("accepted"), true);
        return Outcome::success(jsonLine(QJsonDocument(object)));
    }
    const QString was = before
                            ? QStringLiteral("before: %1").arg(QString::fromLatin1(before->address))
                            : QStringLiteral("not known before");
    return Outcome::success(
        QStringLiteral("%1: its credentials go to %2 from now on (%3)\n").arg(mac, address, was));
}

Outcome forgotten(KnownControllers &known, const Invocation &invocation)
{
    if (!known.reload())
        return Outcome::failure(ExitCode::Failed, known.problem());
    const std::optional<KnownController> before = known.find(invocation.knownMac);
    const QString mac = QString::fromLatin1(invocation.knownMac);
    const auto notKnown = [&] {
        return Outcome::failure(ExitCode::NotFound,
                                QStringLiteral("%1 is not among the known controllers in %2.")
                                    .arg(mac, QDir::toNativeSeparators(known.path())));
    };
    // Not known: no lock is taken, and a missing data folder is no failure.
    if (!before)
        return notKnown();
    if (!known.forget(invocation.knownMac)) {
        // Also false when the file could not be changed; then it says why.
        if (!known.problem().isEmpty())
            return Outcome::failure(ExitCode::Failed, known.problem());
        return notKnown(); // forgotten by another program meanwhile
    }
    if (invocation.json) {
        QJsonObject object;
        object.insert(QStringLiteral("mac"), mac);
        object.insert(QStringLiteral("previousAddress"), addressOrNull(before));
        object.insert(QStringLiteral("forgotten"), true);
        return Outcome::success(jsonLine(QJsonDocument(object)));
    }
    return Outcome::success(QStringLiteral("%1: forgotten; the next sign-in sends its credentials "
                                           "to the address it answers from\n")
                                .arg(mac));
}

} // namespace

// The command picks the function; a command of another kind falls through to the usage failure at
// the end and touches no file.
Outcome knownCommand(const Invocation &invocation, const QString &dataFolder, const QDateTime &now)
{
    KnownControllers known(dataFolder);
    switch (invocation.command) {
    case CliCommand::KnownList:
        return listed(known, invocation.json);
    case CliCommand::KnownAccept:
        return accepted(known, invocation, dataFolder, now);
    case CliCommand::KnownForget:
        return forgotten(known, invocation);
    default:
        break;
    }
    return Outcome::failure(ExitCode::Usage, QStringLiteral("not a known command"));
}

KnownCommand::KnownCommand(Invocation invocation, Done done, QObject *parent)
    : Command(parent), m_invocation(std::move(invocation)), m_done(std::move(done))
{}

void KnownCommand::start()
{
    m_done(knownCommand(m_invocation, dataFolderLocation(), QDateTime::currentDateTimeUtc()));
}

// An empty list gives a sentence instead of a header without rows.
QString knownListText(const QList<KnownController> &entries)
{
    if (entries.isEmpty())
        return QStringLiteral("No controller is known yet: one is known from the first time its "
                              "credentials go to it.\n");
    // The header is a row like the others, so its words count towards the column widths too.
    QList<QStringList> rows{{QStringLiteral("MAC"), QStringLiteral("ADDRESS"),
                             QStringLiteral("PINNED"), QStringLiteral("CONFIRMED")}};
    for (const KnownController &entry : entries)
        rows.append({QString::fromLatin1(entry.mac), QString::fromLatin1(entry.address),
                     timeText(entry.pinnedAt), timeText(entry.confirmedAt)});
    return alignedColumns(rows);
}

QString knownListJson(const QList<KnownController> &entries)
{
    QJsonArray array;
    for (const KnownController &entry : entries) {
        QJsonObject object;
        object.insert(QStringLiteral("mac"), QString::fromLatin1(entry.mac));
        object.insert(QStringLiteral("address"), QString::fromLatin1(entry.address));
        object.insert(QStringLiteral("pinned"), timeText(entry.pinnedAt));
        object.insert(QStringLiteral("confirmed"), timeText(entry.confirmedAt));
        array.append(object);
    }
    return jsonLine(QJsonDocument(array));
}
