// The Farm window, built as a module that the program loads the first time
// the user asks for it.
#include "app/farm_window.h"
#include "app/farm_window_module.h"

#include <QObject>

class FarmWindowPlugin : public QObject, public FarmWindowModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID FarmWindowModule_iid)
    Q_INTERFACES(FarmWindowModule)

public:
    QWidget *createWindow(FarmTableModel *model, Hooks hooks, const QString &layoutPath,
                          QWidget *parent) override
    {
        return new FarmWindow(model, std::move(hooks), layoutPath, parent);
    }
};

#include "farm_window_plugin.moc"
