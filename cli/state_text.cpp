#include "cli/state_text.h"

std::optional<QString> doorStateText(std::uint8_t state)
{
    if (const std::optional<DoorTexts> texts = doorTexts(state))
        return texts->label;
    return std::nullopt;
}

QString printable(const QString &text)
{
    QString shown = text;
    for (QChar &c : shown) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            c = u'?';
            break;
        default:
            break;
        }
    }
    return shown;
}
