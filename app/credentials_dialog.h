#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class TIPAddressForm;
}

// The small non-modal dialog that sets one controller's user name and
// password. Created hidden at start-up and kept for the whole run.
class TIPAddressForm : public QDialog
{
    Q_OBJECT
public:
    explicit TIPAddressForm(QWidget *owner = nullptr);
    ~TIPAddressForm() override;

private:
    std::unique_ptr<Ui::TIPAddressForm> ui;
};

// The credentials dialog, set when the application creates it.
extern TIPAddressForm *IPAddressForm;
