#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// The words the Control tab shows for what a controller reports. The window
// and the command-line client both use them, so that a script reads what an
// operator sees.

struct DoorTexts
{
    QString label;  // "CLOSED", "OPENED", "MOVING", "UNKNOWN"
    QString button; // what the door button offers: "OPEN", "CLOSE", "MOVING"
};

// Nothing for states outside 0..3: the Control tab leaves its display as it is.
std::optional<DoorTexts> doorTexts(std::uint8_t state);

// "ON" for true, "OFF" for false: a relay's or the LED's label shows its
// state, its button the opposite.
QString onOffText(bool on);

// "closed", "open", "moving", "unknown" (also for values outside 0..3): a
// door state in a sentence, as the tray, the notifications and the
// simulator's pages write it.
QString doorStateWord(std::int8_t state);

// Whether a terminal acts on `c` or a reader ends a line at it rather than
// showing it: controls (escape, line breaks, C1), format characters (the
// direction overrides, invisible tags) and the line and paragraph
// separators.
bool isUnprintable(char32_t c);

// Text that came from a controller or the network, made safe to print on a
// terminal: each unprintable character (escape sequences, line breaks)
// becomes "?".
QString printable(const QString &text);
// The same for 8-bit text as a controller sent it (a name, a firmware
// version): what every list row, label, tray menu, notification and message
// shows of it.
QString printable(QByteArrayView localText);
