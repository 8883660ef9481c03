#include "app/credentials_dialog.h"

#include "ui_credentials_dialog.h"

TIPAddressForm *IPAddressForm = nullptr;

TIPAddressForm::TIPAddressForm(QWidget *owner)
    : QDialog(owner), ui(std::make_unique<Ui::TIPAddressForm>())
{
    ui->setupUi(this);
}

TIPAddressForm::~TIPAddressForm() = default;
