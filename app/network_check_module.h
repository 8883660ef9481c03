#pragma once

#include "core/diagnostics/network_check.h"
#include "core/settings/settings.h"

#include <QList>
#include <QString>
#include <QtPlugin>

#include <chrono>
#include <functional>

class QWidget;

// The network check lives in a module loaded on first use (the message bar,
// the tray, the settings dialog), so that a program that never opens it
// neither links nor maps its window and its judging.
class NetworkCheckModule
{
public:
    virtual ~NetworkCheckModule() = default;

    // A new, hidden top-level window, deleted with `parent`. At every refresh
    // (every `refresh` while it is shown) it asks `settings` for the settings
    // in use and `figures` for what only the main window knows (its listener,
    // its counters, its list and the controller in focus); this machine's
    // networks it reads itself.
    virtual QWidget *createWindow(std::function<AppSettings()> settings,
                                  std::function<NetworkCheckInputs()> figures,
                                  std::chrono::milliseconds refresh, QWidget *parent) = 0;
    // What `window` (one createWindow() made) found at its last refresh,
    // and the same as text, one line each: what Copy puts on the clipboard.
    virtual QList<NetworkFinding> findings(const QWidget *window) const = 0;
    virtual QString findingsText(const QWidget *window) const = 0;
};

#define NetworkCheckModule_iid "org.roostwick.NetworkCheckModule/1"
Q_DECLARE_INTERFACE(NetworkCheckModule, NetworkCheckModule_iid)

// Loads the module: the file named by ROOSTWICK_NETWORK_CHECK_MODULE, or
// roostwick_network_check next to the program or in ../lib/roostwick. Null
// with `error` set when it cannot be loaded.
NetworkCheckModule *loadNetworkCheckModule(QString *error);
