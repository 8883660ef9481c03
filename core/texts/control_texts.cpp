#include "core/texts/control_texts.h"

#include "link/coop_info.h"

std::optional<DoorTexts> doorTexts(std::uint8_t state)
{
    switch (state) {
    case DoorClosed:
        return DoorTexts{QStringLiteral("CLOSED"), QStringLiteral("OPEN")};
    case DoorOpen:
        return DoorTexts{QStringLiteral("OPENED"), QStringLiteral("CLOSE")};
    case DoorMoving:
        return DoorTexts{QStringLiteral("MOVING"), QStringLiteral("MOVING")};
    case DoorUnknown:
        return DoorTexts{QStringLiteral("UNKNOWN"), QStringLiteral("OPEN")};
    default:
        return std::nullopt;
    }
}

QString onOffText(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

QString doorStateWord(std::int8_t state)
{
    switch (state) {
    case DoorClosed:
        return QStringLiteral("closed");
    case DoorOpen:
        return QStringLiteral("open");
    case DoorMoving:
        return QStringLiteral("moving");
    default:
        return QStringLiteral("unknown");
    }
}

QString printable(QByteArrayView localText)
{
    return printable(QString::fromLocal8Bit(localText));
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
