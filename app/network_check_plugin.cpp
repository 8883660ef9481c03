// The network check window, built as a module that the program loads the
// first time the user asks for the check.
#include "app/network_check_module.h"
#include "app/network_check_window.h"

#include <QObject>

// Keeps nothing between calls: each window owns its callbacks and its findings, and the methods
// reach them through the pointer they are given.
class NetworkCheckPlugin : public QObject, public NetworkCheckModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID NetworkCheckModule_iid)
    Q_INTERFACES(NetworkCheckModule)

public:
    QWidget *createWindow(std::function<AppSettings()> settings,
                          std::function<NetworkCheckInputs()> figures,
                          std::chrono::milliseconds refresh, QWidget *parent) override
    {
        // The window gets the two callbacks as one function to run at each refresh: figures()
        // makes the inputs, and the settings and networks are then filled into the same object.
        return new NetworkCheckWindow(
            [settings = std::move(settings), figures = std::move(figures)] {
                NetworkCheckInputs inputs = figures();
                gatherSettingsAndNetworks(inputs, settings());
                return inputs;
            },
            refresh, parent);
    }

    QList<NetworkFinding> findings(const QWidget *window) const override
    {
        // Null, or a widget that is not a NetworkCheckWindow, gives an empty list.
        const auto *check = qobject_cast<const NetworkCheckWindow *>(window);
        return check ? check->findings() : QList<NetworkFinding>();
    }

    QString findingsText(const QWidget *window) const override
    {
        const auto *check = qobject_cast<const NetworkCheckWindow *>(window);
        return check ? check->findingsText() : QString();
    }
};

#include "network_check_plugin.moc"
