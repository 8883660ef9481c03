/*
 * Has loadProgramModule() load the Farm window's plug-in and casts the result to its interface; a
 * failed load stays null.
 */
#include "app/farm_window_module.h"

#include "app/program_module.h"

#include <QObject>

FarmWindowModule *loadFarmWindowModule(QString *error)
{
    const ProgramModuleFile file{
        "ROOSTWICK_FARM_MODULE", QStringLiteral("roostwick_farm_window.so"), FarmWindowModule_iid,
        QStringLiteral("the Farm window module roostwick_farm_window.so is not installed")};
    return qobject_cast<FarmWindowModule *>(loadProgramModule(file, error));
}
