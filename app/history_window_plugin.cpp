// The History window, built as a module that the program loads the first
// time the user asks for the history.
#include "app/history_window.h"
#include "app/history_window_module.h"

#include <QObject>

// Passes the interface's calls on to HistoryWindow. Callers hold the window as a plain QWidget, so
// each call casts it back first.
class HistoryWindowPlugin : public QObject, public HistoryWindowModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID HistoryWindowModule_iid)
    Q_INTERFACES(HistoryWindowModule)

public:
    // Keeps no pointer to the window, so one plugin object can serve several windows.
    QWidget *createWindow(const QString &databasePath, QWidget *parent) override
    {
        return new HistoryWindow(databasePath, parent);
    }

    void rowsWritten(QWidget *window) override
    {
        // qobject_cast gives null for a null pointer or another kind of widget, and the call then
        // does nothing.
        if (auto *history = qobject_cast<HistoryWindow *>(window))
            history->rowsWritten();
    }

    void setVouchedControllers(QWidget *window, const QStringList &macs) override
    {
        if (auto *history = qobject_cast<HistoryWindow *>(window))
            history->setVouchedControllers(macs);
    }

    void setLateMinutes(QWidget *window, int minutes) override
    {
        if (auto *history = qobject_cast<HistoryWindow *>(window))
            history->setLateMinutes(minutes);
    }
};

#include "history_window_plugin.moc"
