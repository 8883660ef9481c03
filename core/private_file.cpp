/*
 * Reads, replaces and locks small files that belong to the current user. Reading opens the file
 * first and checks the open descriptor, so the checks and the data concern the same file even if
 * the name is changed meanwhile. Writing fills a temporary file beside the target and renames it
 * over the old one, so a reader sees either the old content or the new, never a part. FileLock
 * makes programs take turns through a lock on a file of its own. Failures come back as a sentence
 * for the user.
 */
#include "core/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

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
    // Matters for callers that used lstat(); fstat() on an opened file describes the target of a
    // link, never the link.
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a symbolic link; it is not followed. Remove it.")
            .arg(shown(path));
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is a folder, not a file. Remove or rename it.").arg(shown(path));
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("%1 is not a regular file (a FIFO or a device); it is not read. "
                              "Remove it.")
            .arg(shown(path));
    if (ownerOnly && info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user; it is not used. Remove it, or "
                              "give it to this user.")
            .arg(shown(path));
    return QString();
}

} // namespace

PrivateFileRead readPrivateFile(const QString &path, const PrivateFileRules &rules)
{
    PrivateFileRead out;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer. Regular files ignore it.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (rules.refuseLinks)
        flags |= O_NOFOLLOW;
    Descriptor file{::open(name.constData(), flags)};
    if (file.fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            out.outcome = PrivateFileRead::Outcome::Missing;
            return out;
        }
        struct stat info;
        // ELOOP also comes from a chain of too many links in the folders above, so lstat()
        // confirms that the last name itself is a link.
        if (error == ELOOP && ::lstat(name.constData(), &info) == 0 && S_ISLNK(info.st_mode)) {
            out.outcome = PrivateFileRead::Outcome::Refused;
            out.problem = foreignProblem(path, info, rules.ownerOnly);
            return out;
        }
        out.outcome = PrivateFileRead::Outcome::Failed;
        out.problem = QStringLiteral("%1 cannot be read: %2.").arg(shown(path), systemError(error));
        return out;
    }

    struct stat info;
    if (::fstat(file.fd, &info) != 0) {
        out.outcome = PrivateFileRead::Outcome::Failed;
        out.problem = QStringLiteral("%1 cannot be read: %2.").arg(shown(path), systemError(errno));
        return out;
    }
    out.problem = foreignProblem(path, info, rules.ownerOnly);
    if (out.problem.isEmpty() && info.st_size > rules.maxBytes)
        out.problem = QStringLiteral("%1 is larger than %2 bytes; it is not read.")
                          .arg(shown(path))
                          .arg(rules.maxBytes);
    if (!out.problem.isEmpty()) {
        out.outcome = PrivateFileRead::Outcome::Refused;
        return out;
    }
    // A file with mode 0644, for example, becomes 0600, while 0600 or 0400 is left alone. If the
    // change fails the file is still read, and tightened stays as it was.
    if (rules.tighten && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) &&
        ::fchmod(file.fd, S_IRUSR | S_IWUSR) == 0)
        out.tightened = true;

    // The size may change while it is read: read at most one byte past the
    // limit to notice.
    out.data.resize(qsizetype(rules.maxBytes) + 1);
    qsizetype filled = 0;
    // One read() may return less than asked, so it is repeated until the end of the file or a full
    // buffer. With maxBytes 10 the buffer holds 11 bytes: a file that grew to 12 after fstat()
    // fills all 11 and is refused below.
    while (filled < out.data.size()) {
        const ssize_t got =
            ::read(file.fd, out.data.data() + filled, size_t(out.data.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            out.outcome = PrivateFileRead::Outcome::Failed;
            out.problem =
                QStringLiteral("%1 cannot be read: %2.").arg(shown(path), systemError(errno));
            out.data.clear();
            return out;
        }
        if (got == 0)
            break;
        filled += got;
    }
    if (filled > rules.maxBytes) {
        out.outcome = PrivateFileRead::Outcome::Refused;
        out.problem = QStringLiteral("%1 is larger than %2 bytes; it is not read.")
                          .arg(shown(path))
                          .arg(rules.maxBytes);
        out.data.clear();
        return out;
    }
    out.data.truncate(filled);
    out.outcome = PrivateFileRead::Outcome::Read;
    return out;
}

QString privateFileReplaceProblem(const QString &path)
{
    struct stat info;
    // Nothing there means nothing to refuse. Other lstat() errors also count as no problem here;
    // the write that follows reports its own.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return foreignProblem(path, info, true);
}

bool writePrivateFile(const QString &path, QByteArrayView data, QString *problem)
{
    const auto fail = [&](const QString &why) {
        if (problem)
            *problem = why;
        return false;
    };
    if (const QString refused = privateFileReplaceProblem(path); !refused.isEmpty())
        return fail(refused);

    // The temporary file lies in the target's folder because rename() works only within one file
    // system.
    QByteArray temporaryName = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp creates the file owner-only (0600) and never over an existing
    // name or through a link.
    Descriptor file{::mkostemp(temporaryName.data(), O_CLOEXEC)};
    if (file.fd < 0)
        return fail(
            QStringLiteral("%1 cannot be written: %2.").arg(shown(path), systemError(errno)));
    // The error number arrives as an argument, read before unlink() can overwrite errno.
    const auto failAndRemove = [&](int error) {
        ::unlink(temporaryName.constData());
        return fail(
            QStringLiteral("%1 cannot be written: %2.").arg(shown(path), systemError(error)));
    };
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t put = ::write(file.fd, data.data() + written, size_t(data.size() - written));
        if (put < 0 && errno == EINTR)
            continue;
        // A write that takes nothing without an error is treated as a full disk; trying again
        // could loop forever.
        if (put <= 0)
            return failAndRemove(put < 0 ? errno : ENOSPC);
        written += put;
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(file.fd) != 0)
        return failAndRemove(errno);
    if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0)
        return failAndRemove(errno);
    // The rename itself reaches the disk with the folder.
    Descriptor folder{::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Not reported when it fails: the new content is already in place under its name.
    if (folder.fd >= 0)
        ::fsync(folder.fd);
    return true;
}

FileLock::FileLock(const QString &path, int waitMilliseconds)
{
    // A new lock file is created empty and owner-only; its content is never used, only the lock on
    // it.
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
    // The first attempt comes at once, then one every 20 ms. With a wait of 50 it tries at 0, 20,
    // 40 and 60 and then gives up; with 0 it tries once.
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
    // -1 marks that no lock is held, and keeps the destructor from closing the descriptor a second
    // time.
    m_fd = -1;
}

// The file itself stays. If it were removed, a program waiting on the old file and one creating a
// new file could both hold a lock.
FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the last descriptor releases the lock
}
