#include "tests/support/temporary_home.h"

#include <QFile>

namespace {

const QString DataFolder = QStringLiteral("data");
const QString ConfigFolder = QStringLiteral("config");

} // namespace

void TemporaryHome::use() const
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(filePath(DataFolder)));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(filePath(ConfigFolder)));
    // The temporary folder is the owner's alone (0700), as a runtime folder
    // must be.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path()));
}

QProcessEnvironment TemporaryHome::environment() const
{
    // A copy: the changes below leave this process's own variables alone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), filePath(DataFolder));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), filePath(ConfigFolder));
    // The temporary folder is the owner's alone (0700), as a runtime folder
    // must be.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path());
    return environment;
}
