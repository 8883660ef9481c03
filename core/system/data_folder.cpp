#include "core/system/data_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

QString dataFolderLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QDir::separator() + QStringLiteral("Roostwick");
}

QString makePrivateFolder(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    if (!QDir().mkpath(path)) {
        // Something that is no folder may be in the way: say what.
        const QString why = privateFolderProblem(path);
        const QFileInfo there(path);
        return why.isEmpty() || (!there.exists() && !there.isSymLink())
                   ? QStringLiteral("The folder %1 cannot be created.").arg(shown)
                   : why;
    }
    // The folder holds credentials: nobody but its owner may list or enter it.
    // A link is not followed here: chmod on it would change the folder it
    // leads to, which the check below refuses anyway.
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & 07777) != S_IRWXU)
        ::chmod(name.constData(), S_IRWXU);
    return privateFolderProblem(path);
}

QString privateFolderProblem(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("The folder %1 cannot be used: %2.")
            .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
    // Whoever controls the folder, or the place a link leads to, can put
    // their own files under the names the programs read and write.
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("The folder %1 is a symbolic link; it is not followed. Replace it "
                              "with a folder of your own.")
            .arg(shown);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder. Remove or rename it.").arg(shown);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("The folder %1 belongs to another user; nothing private is kept "
                              "in it. Remove it, or give it to this user.")
            .arg(shown);
    if (info.st_mode & (S_IRWXG | S_IRWXO))
        return QStringLiteral("The folder %1 can be opened by other users (mode %2) and could "
                              "not be made owner-only; nothing private is kept in it.")
            .arg(shown)
            .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}
