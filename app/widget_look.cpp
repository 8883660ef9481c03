/*
 * Turns dynamic properties into fonts and palettes, one widget at a time from the root down. A
 * property that is absent leaves that part of the widget's look alone.
 */
#include "app/widget_look.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace {

void applyOwnLook(QWidget *widget)
{
    const QVariant pixelSize = widget->property("fontPixelSize");
    const QVariant bold = widget->property("fontBold");
    if (pixelSize.isValid() || bold.isValid()) {
        // Starts from the current font, so a widget with only fontBold keeps its size.
        QFont font = widget->font();
        if (pixelSize.isValid())
            font.setPixelSize(pixelSize.toInt());
        if (bold.isValid())
            font.setBold(bold.toBool());
        widget->setFont(font);
    }
    if (const QVariant text = widget->property("textColor"); text.isValid()) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::WindowText, QColor(text.toString()));
        widget->setPalette(palette);
    }
    if (const QVariant background = widget->property("backgroundColor"); background.isValid()) {
        // Read afresh, so a text colour set just above survives.
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, QColor(background.toString()));
        widget->setPalette(palette);
        // Without this a plain child widget would not paint its Window colour.
        widget->setAutoFillBackground(true);
    }
}

} // namespace

void applyLook(QWidget *root)
{
    applyOwnLook(root);
    // The search is recursive but leaves out the root itself.
    const QList<QWidget *> widgets = root->findChildren<QWidget *>();
    for (QWidget *widget : widgets)
        applyOwnLook(widget);
}
