/*
 * Describes the network check's module file to loadProgramModule() and casts the root object to
 * the interface; a null root comes back as null.
 */
#include "app/network_check_module.h"

#include "app/program_module.h"

#include <QObject>

NetworkCheckModule *loadNetworkCheckModule(QString *error)
{
    const ProgramModuleFile file{
        "ROOSTWICK_NETWORK_CHECK_MODULE", QStringLiteral("roostwick_network_check.so"),
        NetworkCheckModule_iid,
        QStringLiteral("the network check module roostwick_network_check.so is not installed")};
    return qobject_cast<NetworkCheckModule *>(loadProgramModule(file, error));
}
