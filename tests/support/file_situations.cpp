/*
 * Creates files, links, pipes and folders in chosen states for tests, and reads back modes and
 * contents without following a link or blocking on a pipe. A situation's name selects the branch
 * that builds it, and the regular files go through one helper that sets their exact mode. Failure
 * comes back as text, so an empty string means success.
 */
#include "tests/support/file_situations.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The conventional "nobody": a user no test runs as.
constexpr uid_t OtherUser = 65534;
constexpr gid_t OtherGroup = 65534;

} // namespace

bool writeWithMode(const QString &path, const QByteArray &contents, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(contents) != contents.size())
        return false;
    // Flushes the buffered contents before the mode is set.
    file.close();
    // Not through QFile: the umask must not decide.
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QStringList fileSituations()
{
    return {QStringLiteral("owner-only"),     QStringLiteral("group-readable"),
            QStringLiteral("world-readable"), QStringLiteral("symbolic link"),
            QStringLiteral("FIFO"),           QStringLiteral("other owner"),
            QStringLiteral("folder")};
}

QString linkTarget(const QString &path)
{
    return path + QStringLiteral(".target");
}

QString placeFileSituation(const QString &situation, const QString &path,
                           const QByteArray &contents)
{
    const QByteArray name = QFile::encodeName(path);
    // Reads errno, so it has to be called directly after the call that failed.
    const auto failed = [&](const char *what) {
        return QStringLiteral("%1 for \"%2\" failed: %3")
            .arg(QString::fromLatin1(what), situation,
                 QString::fromLocal8Bit(std::strerror(errno)));
    };
    if (situation == QLatin1String("owner-only"))
        return writeWithMode(path, contents, 0600) ? QString() : failed("writing");
    if (situation == QLatin1String("group-readable"))
        return writeWithMode(path, contents, 0640) ? QString() : failed("writing");
    if (situation == QLatin1String("world-readable"))
        return writeWithMode(path, contents, 0644) ? QString() : failed("writing");
    if (situation == QLatin1String("symbolic link")) {
        // The target is an owner-only file, so a reader that refuses this situation does so
        // because of the link.
        if (!writeWithMode(linkTarget(path), contents, 0600))
            return failed("writing the target");
        // Fails when the name is taken, as mkfifo() and mkdir() do; regular files are overwritten
        // instead.
        return ::symlink(QFile::encodeName(linkTarget(path)).constData(), name.constData()) == 0
                   ? QString()
                   : failed("symlink");
    }
    if (situation == QLatin1String("FIFO"))
        return ::mkfifo(name.constData(), 0600) == 0 ? QString() : failed("mkfifo");
    if (situation == QLatin1String("folder"))
        return ::mkdir(name.constData(), 0700) == 0 ? QString() : failed("mkdir");
    if (situation == QLatin1String("other owner")) {
        if (!writeWithMode(path, contents, 0600))
            return failed("writing");
        if (::chown(name.constData(), OtherUser, OtherGroup) != 0) {
            // The text is built before unlink(), which could change errno. The file is removed
            // because it still belongs to this user and would pass for another situation.
            const QString why = QStringLiteral("only root can give a file to another user (%1)")
                                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
            ::unlink(name.constData());
            return why;
        }
        return QString();
    }
    return QStringLiteral("no situation \"%1\"").arg(situation);
}

int permissionsOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // Drops the file type: 0100640 becomes 0640. Set-user-ID, set-group-ID and sticky bits stay.
    return int(info.st_mode & 07777);
}

QByteArray regularFileContents(const QString &path)
{
    struct stat info;
    // The type is checked before opening, since opening a FIFO would block. A link is not followed
    // and gives a null array too.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return QByteArray();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}
