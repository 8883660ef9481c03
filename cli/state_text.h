#pragma once

#include <QString>

#include <cstdint>
#include <optional>

#include "core/texts/control_texts.h"

// The Control tab's word for a door state ("CLOSED", "OPENED", "MOVING",
// "UNKNOWN"); nothing for other values, which the Control tab does not show
// either. Relays and the LED use onOffText() of the window's own texts.
std::optional<QString> doorStateText(std::uint8_t state);
