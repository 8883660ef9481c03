#include "app/program_module.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QObject>
#include <QPluginLoader>
#include <QStringList>

QObject *loadProgramModule(const ProgramModuleFile &module, QString *error)
{
    QStringList candidates;
    const QString chosen = qEnvironmentVariable(module.environmentVariable);
    if (!chosen.isEmpty())
        candidates << chosen;
    const QString programDir = QCoreApplication::applicationDirPath();
    candidates << programDir + u'/' + module.fileName
               << programDir + QStringLiteral("/" ROOSTWICK_MODULE_DIR "/") + module.fileName;

    QString lastError = module.missing;
    for (const QString &path : std::as_const(candidates)) {
        if (!QFileInfo::exists(path))
            continue;
        QPluginLoader loader(path);
        QObject *root = loader.instance();
        // Another module of ours, or an older build of this one, loads fine
        // and must still be refused: the interface's id carries its version.
        if (root != nullptr && root->qt_metacast(module.interfaceId) != nullptr)
            return root;
        lastError = root == nullptr
                        ? loader.errorString()
                        : QStringLiteral("%1 is not the module expected here").arg(path);
    }
    if (error)
        *error = lastError;
    return nullptr;
}
