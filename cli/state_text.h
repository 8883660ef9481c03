#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// The words the Control tab shows for what a controller reports, so that a
// script reads what an operator sees.

// "CLOSED", "OPENED", "MOVING", "UNKNOWN"; nothing for other values, which
// the Control tab does not show either.
std::optional<QString> doorStateText(std::uint8_t state);
// "ON" for any nonzero value, "OFF" for zero.
QString onOffText(bool on);

// Text that came from a controller, made safe to print on a terminal: control
// and formatting characters (escape sequences, line breaks) become "?".
QString printable(const QString &text);
