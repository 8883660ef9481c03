#include "cli/state_text.h"

#include "link/coop_info.h"

std::optional<QString> doorStateText(std::uint8_t state)
{
    switch (state) {
    case DoorClosed:
        return QStringLiteral("CLOSED");
    case DoorOpen:
        return QStringLiteral("OPENED");
    case DoorMoving:
        return QStringLiteral("MOVING");
    case DoorUnknown:
        return QStringLiteral("UNKNOWN");
    default:
        break;
    }
    return std::nullopt;
}

QString onOffText(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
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
