#include "app/credentials_dialog.h"

#include "app/tabbed_form.h"
#include "ui_credentials_dialog.h"

TIPAddressForm *IPAddressForm = nullptr;

namespace {

// What one controller record and one authentication request can carry.
constexpr qsizetype MaxFieldBytes = 79;
constexpr qsizetype MaxTogetherBytes = 70;

QString lengthProblem(const QByteArray &userName, const QByteArray &password)
{
    if (userName.size() > MaxFieldBytes)
        return QStringLiteral("The user name is %1 bytes long; a controller takes at most %2.")
            .arg(userName.size())
            .arg(MaxFieldBytes);
    if (password.size() > MaxFieldBytes)
        return QStringLiteral("The password is %1 bytes long; a controller takes at most %2.")
            .arg(password.size())
            .arg(MaxFieldBytes);
    if (userName.size() + password.size() > MaxTogetherBytes)
        return QStringLiteral("User name and password are %1 bytes together; a controller "
                              "takes at most %2.")
            .arg(userName.size() + password.size())
            .arg(MaxTogetherBytes);
    return {};
}

} // namespace

TIPAddressForm::TIPAddressForm(QWidget *owner, const QString &factoryPassword)
    : QDialog(owner), ui(std::make_unique<Ui::TIPAddressForm>())
{
    ui->setupUi(this);
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
    ui->PasswordEdit->setText(factoryPassword);
    connect(ui->Button1, &QPushButton::clicked, this, &TIPAddressForm::Button1Click);
    // Typing again takes back an earlier complaint.
    for (QLineEdit *edit : {ui->UsernameEdit, ui->PasswordEdit})
        connect(edit, &QLineEdit::textEdited, ui->ErrorLabel, &QWidget::hide);
}

TIPAddressForm::~TIPAddressForm() = default;

void TIPAddressForm::Button1Click()
{
    const QString userName = ui->UsernameEdit->text();
    const QString password = ui->PasswordEdit->text();
    const QString problem = lengthProblem(userName.toLocal8Bit(), password.toLocal8Bit());
    if (!problem.isEmpty()) {
        ui->ErrorLabel->setText(problem);
        ui->ErrorLabel->show();
        return;
    }
    ui->ErrorLabel->hide();
    hide();
    if (TabbedForm) {
        TabbedForm->saveCredentials(m_credentialsPath, userName, password);
        TabbedForm->ClickItem();
    }
}
