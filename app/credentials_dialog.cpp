/*
 * Takes a user name and password and passes them to TabbedForm to be saved. The controls come into
 * being in build(), so whatever touches `ui` either calls build() first or tests for null.
 */
#include "app/credentials_dialog.h"

#include "app/tabbed_form.h"
#include "app/widget_look.h"
#include "core/trust/credentials_file.h"
#include "ui_credentials_dialog.h"

TIPAddressForm *IPAddressForm = nullptr;

TIPAddressForm::TIPAddressForm(QWidget *owner, const QString &factoryPassword)
    : QDialog(owner), m_factoryPassword(factoryPassword)
{
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
}

TIPAddressForm::~TIPAddressForm() = default;

void TIPAddressForm::build()
{
    if (ui)
        return;
    ui = std::make_unique<Ui::TIPAddressForm>();
    ui->setupUi(this);
    applyLook(this);
    ui->PasswordEdit->setText(m_factoryPassword);
    connect(ui->Button1, &QPushButton::clicked, this, &TIPAddressForm::Button1Click);
    // Typing again takes back an earlier complaint.
    for (QLineEdit *edit : {ui->UsernameEdit, ui->PasswordEdit})
        connect(edit, &QLineEdit::textEdited, ui->ErrorLabel, &QWidget::hide);
}

void TIPAddressForm::setVisible(bool visible)
{
    // The controls must exist before the base class shows the dialog, or it would open empty.
    if (visible)
        build();
    QDialog::setVisible(visible);
}

void TIPAddressForm::setFactoryPassword(const QString &factoryPassword)
{
    // Not made yet: the edit will start from the new one.
    if (ui && ui->PasswordEdit->text() == m_factoryPassword)
        ui->PasswordEdit->setText(factoryPassword);
    // Replaced only after the comparison above, which needs the old password to tell whether the
    // edit was changed.
    m_factoryPassword = factoryPassword;
}

void TIPAddressForm::Button1Click()
{
    // Does nothing after a showing, but keeps `ui` from being null if this is called before one.
    build();
    const QString userName = ui->UsernameEdit->text();
    const QString password = ui->PasswordEdit->text();
    // The name's own rules come first, then the lengths, which are counted in encoded bytes: in
    // UTF-8 an "é" takes two.
    QString problem = userNameProblem(userName);
    if (problem.isEmpty())
        problem = credentialsLengthProblem(userName.toLocal8Bit(), password.toLocal8Bit());
    if (!problem.isEmpty()) {
        ui->ErrorLabel->setText(problem);
        ui->ErrorLabel->show();
        return;
    }
    ui->ErrorLabel->hide();
    hide();
    // Without a main form the dialog just closes and nothing is saved.
    if (TabbedForm) {
        TabbedForm->saveCredentials(m_credentialsPath, userName, password);
        TabbedForm->ClickItem();
    }
}
