/*
 * Describes the position module's file to loadProgramModule() and hands back the loaded object as
 * a LocationSensorModule.
 */
#include "app/location_sensor_module.h"

#include "app/program_module.h"

#include <QObject>

LocationSensorModule *loadLocationSensorModule(QString *error)
{
    const ProgramModuleFile file{
        "ROOSTWICK_LOCATION_MODULE", QStringLiteral("roostwick_location.so"),
        LocationSensorModule_iid,
        QStringLiteral("the position module roostwick_location.so is not installed")};
    // The cast yields null for a null object and for one lacking this interface.
    return qobject_cast<LocationSensorModule *>(loadProgramModule(file, error));
}
