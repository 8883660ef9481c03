#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class TIPAddressForm;
}

// The small non-modal dialog that sets one controller's user name and
// password. Created hidden at start-up and kept for the whole run; its
// controls are made when it is first shown, so that the start-up does not
// pay for a dialog that may never open. Its edits keep what was typed from
// one opening to the next.
class TIPAddressForm : public QDialog
{
    Q_OBJECT
public:
    // `factoryPassword` is what the password edit shows at first.
    explicit TIPAddressForm(QWidget *owner = nullptr, const QString &factoryPassword = {});
    ~TIPAddressForm() override;

    // A new factory password from the settings: shown unless the user has
    // typed another password meanwhile.
    void setFactoryPassword(const QString &factoryPassword);

    // The credentials file that OK writes; set each time the dialog is opened.
    void setCredentialsPath(const QString &path) { m_credentialsPath = path; }
    QString credentialsPath() const { return m_credentialsPath; }

    // OK: closes, saves the two texts to the credentials file and has the
    // main window pick the selected controller again. Texts that no
    // controller could take keep the dialog open with the reason.
    void Button1Click();

    void setVisible(bool visible) override;

private:
    // Makes the controls, once.
    void build();

    // Null until first shown.
    std::unique_ptr<Ui::TIPAddressForm> ui;
    QString m_credentialsPath;
    QString m_factoryPassword;
};

// The credentials dialog, set when the application creates it.
extern TIPAddressForm *IPAddressForm;
