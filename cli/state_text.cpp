/*
 * Reduces doorTexts() to its label, passing on a missing entry.
 */
#include "cli/state_text.h"

std::optional<QString> doorStateText(std::uint8_t state)
{
    if (const std::optional<DoorTexts> texts = doorTexts(state))
        return texts->label;
    return std::nullopt;
}
