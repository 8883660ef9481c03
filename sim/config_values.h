#pragma once

#include "core/settings/setting_rules.h"
#include "sim/sim_config.h"

#include <QDate>
#include <QString>
#include <QTimeZone>

#include <array>
#include <cstdint>
#include <optional>

// Readers for the values the simulator's options and file take. Each returns
// nothing for a value it cannot use; the caller names the option in its
// message. Texts are taken as the user wrote them, without trimming.

// Strict dotted-decimal IPv4, as the program's settings take it.
std::optional<QHostAddress> parseAddress(const QString &text);
// 1..65535; with `allowZero`, also 0 for "any free port".
std::optional<quint16> parsePortValue(const QString &text, bool allowZero = false);
std::optional<qint64> parseWholeNumber(const QString &text, qint64 lowest, qint64 highest);
// A share of 0..1, as a decimal fraction ("0.25") or a percentage ("25%").
std::optional<double> parseShare(const QString &text);
// Degrees: parseDegrees() of the settings (core/settings/setting_rules.h).
// on/off, yes/no, true/false, 1/0.
std::optional<bool> parseSwitch(const QString &text);
// closed, open or unknown.
std::optional<std::uint8_t> parseDoorState(const QString &text);
// Six bytes in hexadecimal separated by "-" or ":".
std::optional<std::array<std::uint8_t, 6>> parseMac(const QString &text);
// YYYY-MM-DD.
std::optional<QDate> parseDate(const QString &text);
// An IANA name (Europe/London), UTC, or a fixed offset (UTC+01:00).
std::optional<QTimeZone> parseTimeZone(const QString &text);

// One relay event: space-separated key=value words,
//   relay=5 at=sunrise+15 duration=0 offWhenDoorShut=no
// where relay is 1..6 (5 opens the door, 6 closes it), at is HH:MM,
// sunrise, sunset, or either with +N or -N minutes (up to 720), duration
// is minutes (default 0) and offWhenDoorShut a switch (default no). On
// failure `error` says why.
std::optional<RelayEventConfig> parseRelayEvent(const QString &text, QString *error);
