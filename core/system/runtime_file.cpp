#include "core/system/runtime_file.h"

#include "core/settings/core_log.h"
#include "core/settings/private_file.h"
#include "core/system/data_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <limits>
#include <optional>

#include <signal.h>
#include <unistd.h>

namespace {

// A handful of short lines; anything longer is not one of ours.
constexpr qint64 RuntimeFileMaxBytes = 4096;

QString fileName(const QString &program, qint64 pid)
{
    return program + QLatin1Char('-') + QString::number(pid);
}

bool isRunning(qint64 pid)
{
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // EPERM: a process of another user has the number, which a file of this
    // user's program cannot describe; it still is not stale.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

std::optional<RuntimeEntry> parseEntry(const QByteArray &data, const QString &path)
{
    RuntimeEntry entry;
    entry.path = path;
    for (const QByteArray &line : data.split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if (key == "program") {
            entry.program = QString::fromUtf8(value);
        } else if (key == "pid") {
            entry.pid = value.toLongLong();
        } else if (key == "listenAddress") {
            if (const auto address = parseDottedIPv4(QString::fromLatin1(value)))
                entry.listenAddress = dottedIPv4(*address);
        } else if (key == "listenPort") {
            entry.listenPort = parsePort(QString::fromLatin1(value)).value_or(0);
        } else if (key == "sendPort") {
            entry.sendPort = parsePort(QString::fromLatin1(value)).value_or(0);
        } else if (key == "started") {
            entry.started = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
        }
    }
    // The name says whose file it is; contents that say otherwise were not
    // written by that program.
    if (entry.program.isEmpty() || entry.pid <= 0 ||
        QFileInfo(path).fileName() != fileName(entry.program, entry.pid))
        return std::nullopt;
    return entry;
}

} // namespace

QString runtimeFilesFolder()
{
    // The runtime folder is $XDG_RUNTIME_DIR (QStandardPaths::RuntimeLocation),
    // read here directly: where it is unset, QStandardPaths makes up a folder
    // under /tmp instead, and there is nothing worth writing there.
    const QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (base.isEmpty() || !QFileInfo(base).isDir())
        return QString();
    return base + QStringLiteral("/roostwick");
}

RuntimeFile::RuntimeFile(QString program)
    : m_program(std::move(program)), m_started(QDateTime::currentDateTimeUtc())
{}

RuntimeFile::~RuntimeFile()
{
    remove();
}

QString RuntimeFile::path() const
{
    const QString folder = runtimeFilesFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + fileName(m_program, QCoreApplication::applicationPid());
}

bool RuntimeFile::write(const LinkConfig &config)
{
    const QString file = path();
    if (file.isEmpty())
        return false;
    const QString folder = QFileInfo(file).path();
    if (const QString why = makePrivateFolder(folder); !why.isEmpty()) {
        qCWarning(lcRuntime).noquote() << why;
        return false;
    }
    const QByteArray listenAddress =
        config.listenAddress.isEmpty() ? QByteArray("0.0.0.0") : config.listenAddress;
    const QByteArray contents = "program=" + m_program.toUtf8() +
                                "\npid=" + QByteArray::number(QCoreApplication::applicationPid()) +
                                "\nlistenAddress=" + listenAddress +
                                "\nlistenPort=" + QByteArray::number(config.listenPort) +
                                "\nsendPort=" + QByteArray::number(config.controllerPort) +
                                "\nstarted=" + m_started.toString(Qt::ISODate).toLatin1() + '\n';
    // It names a running process, which a crash ends, so waiting for the
    // disk would keep nothing of use; and the window writes it as it starts
    // listening, before its first paint.
    QString why;
    if (!writePrivateFile(file, contents, &why, ReplacedPermissions::OwnerOnly,
                          Durability::Unsynced)) {
        qCWarning(lcRuntime).noquote() << why;
        return false;
    }
    m_written = file;
    return true;
}

void RuntimeFile::remove()
{
    if (m_written.isEmpty())
        return;
    // Only a name goes: whatever might have been put there instead, nothing
    // is followed.
    ::unlink(QFile::encodeName(m_written).constData());
    m_written.clear();
}

QList<RuntimeEntry> readRuntimeFiles()
{
    QList<RuntimeEntry> entries;
    const QString folder = runtimeFilesFolder();
    if (folder.isEmpty() || (!QFileInfo(folder).isSymLink() && !QFileInfo::exists(folder)))
        return entries;
    if (const QString why = privateFolderProblem(folder); !why.isEmpty()) {
        qCWarning(lcRuntime).noquote() << why;
        return entries;
    }
    PrivateFileRules rules;
    rules.maxBytes = RuntimeFileMaxBytes;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::System |
                                                     QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const PrivateFileRead file = readPrivateFile(path, rules);
        if (!file.isRead()) {
            if (!file.problem.isEmpty())
                qCDebug(lcRuntime).noquote() << file.problem;
            continue;
        }
        const std::optional<RuntimeEntry> entry = parseEntry(file.data, path);
        if (!entry)
            continue;
        if (!isRunning(entry->pid)) {
            // Left by a program that ended without removing it.
            ::unlink(QFile::encodeName(path).constData());
            continue;
        }
        entries.append(*entry);
    }
    return entries;
}
