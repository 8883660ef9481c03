#pragma once

#include <QDialog>
#include <QStringList>

#include <memory>

namespace Ui {
class MessageListPopup;
}

// Every message of the message bar, which shows only the first: a popup
// under the bar that a click elsewhere or Escape closes.
class MessageListPopup : public QDialog
{
    Q_OBJECT
public:
    explicit MessageListPopup(QWidget *parent);
    ~MessageListPopup() override;

    // One row per message, as plain text.
    void setMessages(const QStringList &texts);
    QStringList messages() const;
    // Shows the popup under `anchor`, as wide as it.
    void showBelow(const QWidget *anchor);

private:
    void fitHeight();

    std::unique_ptr<Ui::MessageListPopup> ui;
};
