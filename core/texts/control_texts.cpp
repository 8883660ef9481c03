/*
 * Words door and switch states for display and replaces characters that should not reach a screen
 * as they are. The state functions are plain lookups that differ in how they treat an unlisted
 * value. Both printable() overloads end in the same loop, which asks isUnprintable() about one
 * whole character at a time.
 */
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
    // An unlisted state gives nothing here, while doorStateWord() calls it "unknown".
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
    // Decoded first, because the check works on characters and not on bytes.
    return printable(QString::fromLocal8Bit(localText));
}

bool isUnprintable(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    // printable() joins valid pairs before asking, so only a lone half gets here.
    case QChar::Other_Surrogate: // one without its pair
        return true;
    default:
        return false;
    }
}

QString printable(const QString &text)
{
    QString shown;
    // The result is never longer than the input: a character is copied or shrinks to one "?".
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A character beyond the first plane is a pair of units: judged and
        // replaced whole.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            if (isUnprintable(c))
                shown.append(u'?');
            else
                shown.append(text.mid(i, 2));
            // Steps over the low half, which would otherwise be judged again as a lone surrogate
            // and add a second "?".
            ++i;
            continue;
        }
        shown.append(isUnprintable(text[i].unicode()) ? QChar(u'?') : text[i]);
    }
    return shown;
}
