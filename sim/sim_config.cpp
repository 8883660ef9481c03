/*
 * Supplies the default settings and schedule of a generated controller, and the text form of a
 * MAC.
 */
#include "sim/sim_config.h"

#include "link/event_records.h"

QByteArray macText(const std::array<std::uint8_t, 6> &mac)
{
    // toHex writes lower-case digits, hence the toUpper after it.
    return QByteArray(reinterpret_cast<const char *>(mac.data()), qsizetype(mac.size()))
        .toHex('-')
        .toUpper();
}

QList<RelayEventConfig> defaultSchedule()
{
    return {
        {DoorOpeningRelay, EventAnchor::Sunrise, 15, 0, false},
        {DoorClosingRelay, EventAnchor::Sunset, 30, 0, false},
        {1, EventAnchor::Sunset, -30, 120, true},
        {2, EventAnchor::ClockTime, 6 * 60, 60, false},
    };
}

ControllerConfig defaultController(int number)
{
    ControllerConfig controller;
    controller.name = QByteArrayLiteral("Coop ") + QByteArray::number(number);
    // The number fills the last two bytes: 300 is 0x012C and ends in 01-2C. Above 65535 the
    // addresses repeat.
    controller.mac = {0x02, 0x52, 0x57, 0x00, std::uint8_t(number >> 8), std::uint8_t(number)};
    controller.username = DefaultUsername;
    controller.firmware = DefaultFirmware;
    controller.events = defaultSchedule();
    return controller;
}
