#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Reading and writing the small files of the data folder (credentials, the
// sealing key, the known controllers). Anyone who can write into a folder on
// the way, or who shares the machine, may have put something else under the
// expected name: a symbolic link to another file, a FIFO that would block the
// reader forever, a directory, a file of another user. Such a path is refused
// with a sentence that names it, never followed or waited on.

struct PrivateFileRead
{
    enum class Outcome
    {
        Read,    // `data` holds the file's bytes
        Missing, // nothing under that name
        Refused, // a link, FIFO, directory, another user's file, or too large
        Failed,  // the system refused to open or read it
    };
    Outcome outcome = Outcome::Missing;
    QByteArray data;
    // One sentence naming the file and what is wrong; empty for Read and
    // Missing.
    QString problem;
    // The file could be read by the group or others, and was made owner-only
    // (0600) just now; the caller tells the user once.
    bool tightened = false;
    // The permission bits (07777) the file has after any tightening; 0 when
    // it was not read.
    unsigned permissions = 0;
    // For Failed: the system's error number (errno).
    int systemError = 0;

    bool isRead() const { return outcome == Outcome::Read; }
};

struct PrivateFileRules
{
    // Files larger than this are refused rather than read.
    qint64 maxBytes = 64 * 1024;
    // A symbolic link is refused rather than followed.
    bool refuseLinks = true;
    // A file of another user (root's, say) is refused rather than read.
    bool ownerOnly = true;
    // Group and other permissions on the user's own file are taken away.
    bool tighten = true;
};

PrivateFileRead readPrivateFile(const QString &path, const PrivateFileRules &rules = {});

// What the user is told, once, about a file that readPrivateFile() made
// owner-only: "<file> could be read by other users; it is now owner-only."
QString privateFileTightenedNotice(const QString &path);

// Why the file at `path` may not be replaced, or empty when it may: nothing
// there, or a regular file of this user. Does not follow a link.
QString privateFileReplaceProblem(const QString &path);

// What the permissions of a file that writePrivateFile() replaces become.
enum class ReplacedPermissions
{
    OwnerOnly, // 0600, whatever the old file had
    // The old file's, with its group where this user can give the new file
    // that group (otherwise the group's permissions go, since another group
    // would read it); a new file is owner-only. For a file an administrator
    // may have shared with a group on purpose.
    Kept,
};

// Whether writePrivateFile() waits for the new file to reach the disk.
enum class Durability
{
    // The bytes before the rename and the rename with its folder: after a
    // crash the file is the old one or the new one.
    Synced,
    // For a file that only describes the running process (the runtime
    // file), of no use after a crash: a reader still sees the old file or
    // the new one, and the writer does not wait for the disk.
    Unsynced,
};

// Replaces the file at `path` in one step: the bytes go to a new owner-only
// file beside it, are flushed to the disk (unless Unsynced) and renamed over
// it, so a failure at any moment leaves the old file. Refuses what
// privateFileReplaceProblem() refuses. On failure returns false and, with
// `problem`, says why in one sentence naming the file.
bool writePrivateFile(const QString &path, QByteArrayView data, QString *problem = nullptr,
                      ReplacedPermissions permissions = ReplacedPermissions::OwnerOnly,
                      Durability durability = Durability::Synced);

// An advisory lock held on `path` (created owner-only, never followed), for
// changes made by re-reading a file, changing it and replacing it: several
// programs of the account may change it at once. Waits at most
// `waitMilliseconds` for another holder, which only ever holds it for one
// read and one write.
class FileLock
{
public:
    explicit FileLock(const QString &path, int waitMilliseconds = 2000);
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    bool isLocked() const { return m_fd >= 0; }
    // Why the lock is not held; empty when it is.
    const QString &problem() const { return m_problem; }

private:
    int m_fd = -1;
    QString m_problem;
};
