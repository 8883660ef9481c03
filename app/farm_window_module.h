#pragma once

#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtPlugin>

#include <functional>

class FarmTableModel;
class QWidget;

// The Farm window lives in a module loaded on first use (the tray, its
// shortcut), so that a program that never shows it neither links nor maps
// its widgets. The table's model stays the main window's.
class FarmWindowModule
{
public:
    virtual ~FarmWindowModule() = default;

    // What the window asks of the main window.
    struct Hooks
    {
        // Picks the controller at `address` as a double click on its row
        // does (the identity question included); false when it is no longer
        // listed.
        std::function<bool(const QByteArray &address)> pick;
        // Writes these group settings to the settings file and takes them;
        // empty when written, otherwise why not, in one sentence.
        std::function<QString(const QList<SettingsChange> &changes)> saveGroups;
        // The groups in use.
        std::function<QList<FarmGroup>()> groups;
    };

    // A new, hidden, non-modal top-level window over `model`, deleted with
    // `parent`. Its column layout (order, widths, sort) is read from
    // `layoutPath` when it is made, and written there when a column is moved,
    // the sort changes or the window is hidden.
    virtual QWidget *createWindow(FarmTableModel *model, Hooks hooks, const QString &layoutPath,
                                  QWidget *parent) = 0;
};

#define FarmWindowModule_iid "org.roostwick.FarmWindowModule/1"
Q_DECLARE_INTERFACE(FarmWindowModule, FarmWindowModule_iid)

// Loads the module: the file named by ROOSTWICK_FARM_MODULE, or
// roostwick_farm_window next to the program or in ../lib/roostwick. Null
// with `error` set when it cannot be loaded.
FarmWindowModule *loadFarmWindowModule(QString *error);
