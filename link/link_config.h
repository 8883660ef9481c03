#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <optional>

// Where the link talks to. Built from the settings; a value that could not be
// used is left empty (null address, port 0) so that the link sends nothing
// to a guessed destination.
struct LinkConfig
{
    static constexpr const char *DefaultDiscoveryAddress = "192.168.5.255";
    static constexpr const char *DefaultAccessPointAddress = "192.168.4.1";
    static constexpr quint16 DefaultPort = 4444;

    QHostAddress discoveryAddress{QString::fromLatin1(DefaultDiscoveryAddress)};
    // Dotted-decimal text, compared byte for byte with the sender addresses
    // the registry stores.
    QByteArray accessPointAddress{DefaultAccessPointAddress};
    quint16 controllerPort = DefaultPort;
    quint16 listenPort = DefaultPort;
    QByteArray sharedKey;
    // The link worker's pause between cycles. Not a setting: controllers are
    // polled once a second; tests shorten it.
    std::chrono::milliseconds cyclePause{1000};
};

// Strict dotted-decimal IPv4: four decimal numbers 0..255 without leading
// zeros or surrounding space. Shorthand forms ("127.1") and octal-looking
// parts ("010") are refused, since the text is compared with sender addresses
// exactly.
std::optional<QHostAddress> parseDottedIPv4(const QString &text);

// A UDP port number 1..65535 written in decimal.
std::optional<quint16> parsePort(const QString &text);
