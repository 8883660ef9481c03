#pragma once

#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "link/network_interfaces.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;

namespace Ui {
class SettingsDialog;
}

// The settings a user changes by hand, as one non-modal dialog: each field is
// checked as it is typed by the same rules the reader and the client apply,
// and Save hands the window the keys that changed, as the file would hold
// them; the window writes them and closes the dialog once that worked.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(const AppSettings &current, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // Fills the fields; changes() compares with these values from now on.
    void setSettings(const AppSettings &current);
    // Only the keys whose field differs from what was loaded, in the order of
    // settingRules(); an emptied field takes its key out of the file.
    QList<SettingsChange> changes() const;
    // Whether every field holds a value that can be saved.
    bool canSave() const;

    // At first start the dialog says where the shared key comes from.
    void setFirstStart(bool firstStart);
    // The writer failed: the reason stays shown, and so does what was typed,
    // until the next Save or setSettings().
    void showSaveProblem(const QString &problem);
    // "secret-service", "file", or empty when not chosen yet; shown only,
    // with where the passwords' key is or will be kept. `keyFile` is the
    // key file of the "file" store.
    void setKeyStore(const QString &keyStore, const QString &keyFile);
    // This machine's networks, offered for discovery and compared with its
    // entries. Read when the dialog is made; the window may hand fresh ones
    // when it opens the dialog again.
    void setInterfaces(const QList<Ipv4Interface> &interfaces);

signals:
    void saveRequested(const QList<SettingsChange> &changes);
    void networkCheckRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    struct Field
    {
        QString key;
        QLabel *label = nullptr;
        // Where the reason goes; null for a field that cannot be wrong.
        QLabel *problem = nullptr;
        // The field's value as the file would hold it.
        std::function<QString()> value;
    };

    void addField(const char *key, QLabel *label, QLabel *help, QLabel *problem,
                  std::function<QString()> value);
    QString fieldProblem(const Field &field) const;
    void check();
    void showDiscoveryNote();
    void addEntries(QListWidget *list, QLineEdit *edit, const QString &key);
    void addChosenNetwork();
    void maskSecrets();
    // The groups as typed, one a line: each name with its MACs as the file
    // would hold them; `problem` says what the first unusable line is.
    struct TypedGroup
    {
        QString name;
        QString macs;
    };
    QList<TypedGroup> typedGroups(QString *problem) const;
    void save();

    std::unique_ptr<Ui::SettingsDialog> ui;
    QList<Field> m_fields;
    // Each key's value as loaded, in the form value() gives.
    QHash<QString, QString> m_loaded;
    QList<Ipv4Interface> m_interfaces;
    QString m_keyFile;
    QList<FarmGroup> m_loadedGroups;
};
