/*
 * Names where the History window's module is looked for and casts the loaded root object to its
 * interface, so a failed load comes out as null.
 */
#include "app/history_window_module.h"

#include "app/program_module.h"

#include <QObject>

HistoryWindowModule *loadHistoryWindowModule(QString *error)
{
    const ProgramModuleFile file{
        "ROOSTWICK_HISTORY_MODULE", QStringLiteral("roostwick_history_window.so"),
        HistoryWindowModule_iid,
        QStringLiteral("the History window module roostwick_history_window.so is not installed")};
    return qobject_cast<HistoryWindowModule *>(loadProgramModule(file, error));
}
