#pragma once

#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "link/network_interfaces.h"

#include <QList>
#include <QString>
#include <QtPlugin>

#include <functional>

class QDialog;
class QWidget;

// The settings dialog lives in a module loaded on first use (Ctrl+comma, the
// tray, the message bar, a first start without a shared key), so that a
// program that never opens it neither links nor maps its fields and checks.
class SettingsDialogModule
{
public:
    virtual ~SettingsDialogModule() = default;

    // A new, hidden, non-modal dialog showing `current`, deleted with
    // `parent`. When the user saves, `saveRequested` gets the keys whose
    // field changed, as the file would hold them; the dialog stays open until
    // told otherwise. `networkCheckRequested` runs when the user asks for the
    // network check.
    virtual QDialog *createDialog(const AppSettings &current, QWidget *parent,
                                  std::function<void(const QList<SettingsChange> &)> saveRequested,
                                  std::function<void()> networkCheckRequested) = 0;
    // As SettingsDialog's functions of the same names, on `dialog` (one
    // createDialog() made).
    virtual void setSettings(QDialog *dialog, const AppSettings &current) = 0;
    virtual void setFirstStart(QDialog *dialog, bool firstStart) = 0;
    virtual void showSaveProblem(QDialog *dialog, const QString &problem) = 0;
    virtual void setKeyStore(QDialog *dialog, const QString &keyStore, const QString &keyFile) = 0;
    virtual void setInterfaces(QDialog *dialog, const QList<Ipv4Interface> &interfaces) = 0;
};

#define SettingsDialogModule_iid "org.roostwick.SettingsDialogModule/2"
Q_DECLARE_INTERFACE(SettingsDialogModule, SettingsDialogModule_iid)

// Loads the module: the file named by ROOSTWICK_SETTINGS_MODULE, or
// roostwick_settings_dialog next to the program or in ../lib/roostwick. Null
// with `error` set when it cannot be loaded.
SettingsDialogModule *loadSettingsDialogModule(QString *error);
