#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Where the link talks to. Built from the settings; a value that could not be
// used is left empty (empty address, port 0) so that the link sends nothing
// to a guessed destination. Addresses are dotted-decimal text.
struct LinkConfig
{
    static constexpr const char *DefaultDiscoveryAddress = "192.168.5.255";
    static constexpr const char *DefaultAccessPointAddress = "192.168.4.1";
    static constexpr quint16 DefaultPort = 4444;
    static constexpr qsizetype DefaultMaxControllers = 4096;
    static constexpr qsizetype LargestMaxControllers = 1000000;
    static constexpr qsizetype MaxDiscoveryAddresses = 16;
    static constexpr qsizetype MaxControllerAddresses = 64;

    // Where each cycle's discovery request goes (link/discoveryAddress):
    // broadcast or unicast addresses, each once, in the order written.
    QList<QByteArray> discoveryAddresses{QByteArray(DefaultDiscoveryAddress)};
    // The word `all` stood among them: the broadcast address of every up,
    // non-loopback interface is added, read again every cycle.
    bool discoverOnAllInterfaces = false;
    // Controllers that no broadcast reaches (link/controllerAddresses):
    // unicast addresses or host names, each sent the discovery request every
    // cycle. Names are resolved off the main thread, once a minute.
    QStringList controllerAddresses;
    // Compared byte for byte with the sender addresses the registry stores.
    QByteArray accessPointAddress{DefaultAccessPointAddress};
    quint16 controllerPort = DefaultPort;
    quint16 listenPort = DefaultPort;
    // The local address replies are received on; empty: every address.
    QByteArray listenAddress;
    QByteArray sharedKey;
    // The most controllers listed at once (link/maxControllers).
    qsizetype maxControllers = DefaultMaxControllers;
    // The link worker's pause between cycles. Not a setting: controllers are
    // polled once a second; tests shorten it.
    std::chrono::milliseconds cyclePause{1000};

    friend bool operator==(const LinkConfig &, const LinkConfig &) = default;
};

// Where discovery goes, as the settings say it: "192.168.5.255, all,
// farm-gate" (the discovery addresses, `all`, then the controller addresses).
QString discoveryTargetsText(const LinkConfig &config);

// Strict dotted-decimal IPv4: four decimal numbers 0..255 without leading
// zeros or surrounding space. Shorthand forms ("127.1") and octal-looking
// parts ("010") are refused, since the text is compared with sender addresses
// exactly. The address in host byte order.
std::optional<quint32> parseDottedIPv4(const QString &text);

// The dotted-decimal text of an IPv4 address in host byte order, written to
// `text` without a NUL; returns its length (7 to 15).
qsizetype dottedIPv4(quint32 address, char (&text)[16]);
QByteArray dottedIPv4(quint32 address);

// A UDP port number 1..65535 written in decimal.
std::optional<quint16> parsePort(const QString &text);
