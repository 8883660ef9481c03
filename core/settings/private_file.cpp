#include "core/settings/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes a descriptor on every path out of a function.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Why a file with these attributes is not one of ours to read or replace, or
// empty.
QString foreignProblem(const QString &path, const struct stat &info, bool ownerOnly)
{
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a symbolic link; it is not followed. Remove it.")
            .arg(shown(path));
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is a folder, not a file. Remove or rename it.").arg(shown(path));
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1 is not a regular file (a FIFO, socket or device); it is not "
                              "used. Remove it.")
            .arg(shown(path));
    if (ownerOnly && info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user; it is not used. Remove it, or "
                              "give it to this user.")
            .arg(shown(path));
    return QString();
}

// Gives the new file at `fd` the permissions and group of the file at
// `path`, if there is one; returns the error number of what failed, or 0.
int keepPermissions(const QString &path, int fd)
{
    struct stat old;
    if (::lstat(QFile::encodeName(path).constData(), &old) != 0)
        return errno == ENOENT ? 0 : errno;
    mode_t mode = old.st_mode & 0777;
    struct stat fresh;
    if (::fstat(fd, &fresh) != 0)
        return errno;
    if (fresh.st_gid != old.st_gid && ::fchown(fd, uid_t(-1), old.st_gid) != 0)
        mode &= ~mode_t(S_IRWXG);
    return mode == (fresh.st_mode & 0777) || ::fchmod(fd, mode) == 0 ? 0 : errno;
}

} // namespace

PrivateFileRead readPrivateFile(const QString &path, const PrivateFileRules &rules)
{
    PrivateFileRead out;
    const QByteArray name = QFile::encodeName(path);
    const auto refuse = [&out](const QString &why) {
        out.outcome = PrivateFileRead::Outcome::Refused;
        out.problem = why;
        out.data.clear();
        return out;
    };
    const auto fail = [&out, &path](int error) {
        out.outcome = PrivateFileRead::Outcome::Failed;
        out.systemError = error;
        out.problem = QStringLiteral("%1 cannot be read: %2.").arg(shown(path), systemError(error));
        out.data.clear();
        return out;
    };

    // Looked at before it is opened: opening a device can do something of its
    // own (a terminal becomes the controlling one, a tape rewinds), and a
    // file of another user is refused the same way whether or not it is
    // readable. What is opened is looked at again below, since the name may
    // be changed in between.
    struct stat info;
    const int looked =
        rules.refuseLinks ? ::lstat(name.constData(), &info) : ::stat(name.constData(), &info);
    if (looked != 0) {
        if (errno == ENOENT)
            return out; // Missing; also a link that leads nowhere, when links are followed
        return fail(errno);
    }
    if (const QString why = foreignProblem(path, info, rules.ownerOnly); !why.isEmpty())
        return refuse(why);

    // O_NONBLOCK: a FIFO put there since would otherwise keep open() waiting
    // for a writer. Regular files ignore it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (rules.refuseLinks)
        flags |= O_NOFOLLOW;
    Descriptor file{::open(name.constData(), flags)};
    if (file.fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return out;
        if (error == ELOOP && ::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode))
            return refuse(foreignProblem(path, info, rules.ownerOnly));
        return fail(error);
    }
    if (::fstat(file.fd, &info) != 0)
        return fail(errno);
    if (const QString why = foreignProblem(path, info, rules.ownerOnly); !why.isEmpty())
        return refuse(why);
    const QString tooLarge = QStringLiteral("%1 is larger than %2 bytes; it is not read.")
                                 .arg(shown(path))
                                 .arg(rules.maxBytes);
    if (info.st_size > rules.maxBytes)
        return refuse(tooLarge);

    // Only the group's and others' permissions go; the owner keeps what the
    // owner had.
    out.permissions = info.st_mode & 07777;
    if (rules.tighten && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) &&
        ::fchmod(file.fd, info.st_mode & S_IRWXU) == 0) {
        out.tightened = true;
        out.permissions = info.st_mode & S_IRWXU;
    }

    // The size may change while it is read: read at most one byte past the
    // limit to notice. The buffer grows with what arrives, so that a large
    // limit costs nothing for a small file.
    const qsizetype limit =
        qsizetype(std::min<qint64>(rules.maxBytes, std::numeric_limits<qsizetype>::max() - 1)) + 1;
    out.data.resize(qsizetype(std::min<qint64>(qint64(info.st_size) + 1, limit)));
    qsizetype filled = 0;
    for (;;) {
        if (filled == out.data.size()) {
            if (filled >= limit)
                break;
            out.data.resize(std::min(limit, filled * 2));
        }
        const ssize_t got =
            ::read(file.fd, out.data.data() + filled, size_t(out.data.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(errno);
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > rules.maxBytes)
        return refuse(tooLarge);
    out.data.truncate(filled);
    out.outcome = PrivateFileRead::Outcome::Read;
    return out;
}

QString privateFileTightenedNotice(const QString &path)
{
    return QStringLiteral("%1 could be read by other users; it is now owner-only.")
        .arg(shown(path));
}

QString privateFileReplaceProblem(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return foreignProblem(path, info, true);
}

bool writePrivateFile(const QString &path, QByteArrayView data, QString *problem,
                      ReplacedPermissions permissions, Durability durability)
{
    const auto fail = [&](const QString &why) {
        if (problem)
            *problem = why;
        return false;
    };
    if (const QString refused = privateFileReplaceProblem(path); !refused.isEmpty())
        return fail(refused);

    QByteArray temporaryName = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp creates the file owner-only (0600) and never over an existing
    // name or through a link.
    Descriptor file{::mkostemp(temporaryName.data(), O_CLOEXEC)};
    if (file.fd < 0)
        return fail(
            QStringLiteral("%1 cannot be written: %2.").arg(shown(path), systemError(errno)));
    const auto failAndRemove = [&](int error) {
        ::unlink(temporaryName.constData());
        return fail(
            QStringLiteral("%1 cannot be written: %2.").arg(shown(path), systemError(error)));
    };
    if (permissions == ReplacedPermissions::Kept) {
        if (const int error = keepPermissions(path, file.fd); error != 0)
            return failAndRemove(error);
    }
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t put = ::write(file.fd, data.data() + written, size_t(data.size() - written));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return failAndRemove(put < 0 ? errno : ENOSPC);
        written += put;
    }
    const bool synced = durability == Durability::Synced;
    if (synced && ::fsync(file.fd) != 0)
        return failAndRemove(errno);
    if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0)
        return failAndRemove(errno);
    if (!synced)
        return true;
    // The rename itself reaches the disk with the folder.
    Descriptor folder{::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0)
        ::fsync(folder.fd);
    return true;
}

FileLock::FileLock(const QString &path, int waitMilliseconds)
{
    m_fd = ::open(QFile::encodeName(path).constData(),
                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (m_fd < 0) {
        m_problem = QStringLiteral("%1 cannot be locked: %2.").arg(shown(path), systemError(errno));
        return;
    }
    struct stat info;
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        m_problem = QStringLiteral("%1 is not a file of this user; it is not used as a lock.")
                        .arg(shown(path));
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    constexpr int StepMilliseconds = 20;
    for (int waited = 0;; waited += StepMilliseconds) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMilliseconds)
            break;
        QThread::msleep(StepMilliseconds);
    }
    m_problem = QStringLiteral("%1 is held by another program of this account; try again.")
                    .arg(shown(path));
    ::close(m_fd);
    m_fd = -1;
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor releases the lock
}
