#pragma once

#include <QString>
#include <QStringList>
#include <QtPlugin>

class QWidget;

// The History window lives in a module loaded on first use (Ctrl+H, the
// tray), so that a program that never shows it neither links nor maps its
// widgets.
class HistoryWindowModule
{
public:
    virtual ~HistoryWindowModule() = default;

    // A new, non-modal top-level window showing the history database at
    // `databasePath` (which need not exist yet); deleted with `parent`.
    virtual QWidget *createWindow(const QString &databasePath, QWidget *parent) = 0;
    // New rows reached the database: `window` (one createWindow() made) reads
    // what is new if it is shown, or when it is shown next.
    virtual void rowsWritten(QWidget *window) = 0;
    // The controllers somebody vouched for (MACs as recorded): `window`
    // always lists them, however many others were heard.
    virtual void setVouchedControllers(QWidget *window, const QStringList &macs) = 0;
    // watch/lateMinutes: how long after its scheduled closing time a door
    // may close before `window` calls the day late.
    virtual void setLateMinutes(QWidget *window, int minutes) = 0;
};

#define HistoryWindowModule_iid "org.roostwick.HistoryWindowModule/3"
Q_DECLARE_INTERFACE(HistoryWindowModule, HistoryWindowModule_iid)

// Loads the module: the file named by ROOSTWICK_HISTORY_MODULE, or
// roostwick_history_window next to the program or in ../lib/roostwick. Null
// with `error` set when it cannot be loaded.
HistoryWindowModule *loadHistoryWindowModule(QString *error);
