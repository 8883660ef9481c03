/*
 * Lists messages in a popup sized to fit them. The width comes from the anchor and the height from
 * the texts as they wrap at that width, so setMessages() and showBelow() both end up in
 * fitHeight(): new texts and a new width each change the wrapping.
 */
#include "app/message_list_popup.h"

#include "ui_message_list_popup.h"

#include <QFontMetrics>
#include <QScrollBar>

#include <algorithm>

namespace {

// Taller lists scroll.
constexpr int TallestList = 320;

} // namespace

MessageListPopup::MessageListPopup(QWidget *parent)
    : QDialog(parent, Qt::Popup), ui(std::make_unique<Ui::MessageListPopup>())
{
    ui->setupUi(this);
    // remove() works on a copy, so the label keeps its mnemonic.
    ui->MessageList->setAccessibleName(QString(ui->MessageListLabel->text()).remove(u'&'));
}

// Defined here because unique_ptr needs the complete Ui class to delete it, and the header only
// declares it.
MessageListPopup::~MessageListPopup() = default;

void MessageListPopup::setMessages(const QStringList &texts)
{
    ui->MessageList->clear();
    ui->MessageList->addItems(texts);
    fitHeight();
}

QStringList MessageListPopup::messages() const
{
    QStringList texts;
    for (int i = 0; i < ui->MessageList->count(); ++i)
        texts.append(ui->MessageList->item(i)->text());
    return texts;
}

void MessageListPopup::showBelow(const QWidget *anchor)
{
    // The width has to be set first: fitHeight() reads width().
    setFixedWidth(anchor->width());
    fitHeight();
    move(anchor->mapToGlobal(QPoint(0, anchor->height())));
    show();
    raise();
    activateWindow();
    ui->MessageList->setFocus();
}

void MessageListPopup::fitHeight()
{
    // The rows' heights at the width they will have, so that a few short
    // messages take a small popup.
    QListWidget *list = ui->MessageList;
    const QMargins margins = layout()->contentsMargins();
    const int textWidth =
        std::max(1, width() - margins.left() - margins.right() - 2 * list->frameWidth() -
                        list->verticalScrollBar()->sizeHint().width() - 8);
    const QFontMetrics metrics(list->font());
    int rows = 0;
    for (int i = 0; i < list->count(); ++i)
        rows +=
            metrics.boundingRect(QRect(0, 0, textWidth, 0), Qt::TextWordWrap, list->item(i)->text())
                .height() +
            2 * list->spacing() + 4;
    // With a frame of 1, rows adding up to 60 give 62, and rows adding up to 400 give 320 and a
    // scroll bar.
    const int listHeight = std::min(TallestList, rows + 2 * list->frameWidth());
    list->setFixedHeight(listHeight);
    setFixedHeight(margins.top() + ui->MessageListLabel->sizeHint().height() + layout()->spacing() +
                   listHeight + margins.bottom());
}
