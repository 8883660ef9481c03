#include "core/data_folder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

QString dataFolderLocation()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QDir::separator() + QStringLiteral("Roostwick");
}

bool makePrivateFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    // The folder holds credentials: nobody but its owner may list or enter it.
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return QDir(path).exists();
}
