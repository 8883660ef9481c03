/*
 * Describes the settings dialog's module file to the shared module loader and casts the object it
 * returns to the dialog's interface.
 */
#include "app/settings_dialog_module.h"

#include "app/program_module.h"

#include <QObject>

SettingsDialogModule *loadSettingsDialogModule(QString *error)
{
    const ProgramModuleFile file{
        "ROOSTWICK_SETTINGS_MODULE", QStringLiteral("roostwick_settings_dialog.so"),
        SettingsDialogModule_iid,
        QStringLiteral("the settings dialog module roostwick_settings_dialog.so is not installed")};
    return qobject_cast<SettingsDialogModule *>(loadProgramModule(file, error));
}
