// The settings dialog, built as a module that the program loads the first
// time the settings are asked for.
#include "app/settings_dialog.h"
#include "app/settings_dialog_module.h"

#include <QObject>

// Stands between the program and SettingsDialog: callers hold a plain QDialog, and each setter
// casts it back before forwarding, so they need not know the dialog's own type.
class SettingsDialogPlugin : public QObject, public SettingsDialogModule
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID SettingsDialogModule_iid)
    Q_INTERFACES(SettingsDialogModule)

public:
    QDialog *createDialog(const AppSettings &current, QWidget *parent,
                          std::function<void(const QList<SettingsChange> &)> saveRequested,
                          std::function<void()> networkCheckRequested) override
    {
        auto *dialog = new SettingsDialog(current, parent);
        // The dialog is also the context object of both connections, so Qt drops them when it is
        // destroyed and neither callback runs after that.
        connect(dialog, &SettingsDialog::saveRequested, dialog, std::move(saveRequested));
        connect(dialog, &SettingsDialog::networkCheckRequested, dialog,
                std::move(networkCheckRequested));
        return dialog;
    }

    void setSettings(QDialog *dialog, const AppSettings &current) override
    {
        // The cast gives null for a null pointer or another kind of dialog, and the call then does
        // nothing; the other setters work the same way.
        if (auto *settings = qobject_cast<SettingsDialog *>(dialog))
            settings->setSettings(current);
    }

    void setFirstStart(QDialog *dialog, bool firstStart) override
    {
        if (auto *settings = qobject_cast<SettingsDialog *>(dialog))
            settings->setFirstStart(firstStart);
    }

    void showSaveProblem(QDialog *dialog, const QString &problem) override
    {
        if (auto *settings = qobject_cast<SettingsDialog *>(dialog))
            settings->showSaveProblem(problem);
    }

    // The window calls this right after createDialog() and again once the key store's state
    // settles, possibly while the dialog is open.
    void setKeyStore(QDialog *dialog, const QString &keyStore, const QString &keyFile) override
    {
        if (auto *settings = qobject_cast<SettingsDialog *>(dialog))
            settings->setKeyStore(keyStore, keyFile);
    }

    void setInterfaces(QDialog *dialog, const QList<Ipv4Interface> &interfaces) override
    {
        if (auto *settings = qobject_cast<SettingsDialog *>(dialog))
            settings->setInterfaces(interfaces);
    }
};

#include "settings_dialog_plugin.moc"
