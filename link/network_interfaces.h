#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One IPv4 address of one of this machine's network interfaces, as the
// system reports it at the moment of asking (getifaddrs). Addresses are in
// host byte order.
struct Ipv4Interface
{
    QString name;          // "eth0"
    quint32 address = 0;   // 192.168.5.10
    int prefixLength = 0;  // 24
    quint32 broadcast = 0; // 192.168.5.255; 0 where the interface has none
    bool up = false;
    bool loopback = false;

    quint32 netmask() const { return prefixLength == 0 ? 0 : ~quint32(0) << (32 - prefixLength); }
    quint32 network() const { return address & netmask(); }
    // Whether `other` lies in this interface's network (its broadcast
    // address included).
    bool contains(quint32 other) const { return (other & netmask()) == network(); }
    // "eth0 192.168.5.10/24, broadcast 192.168.5.255"
    QString description() const;
    // "192.168.5.0/24"
    QString networkText() const;
};

// Every IPv4 address of every interface, in the system's order; at most
// MaxInterfaces of them. Empty when the system cannot say.
inline constexpr qsizetype MaxInterfaces = 64;
QList<Ipv4Interface> readIpv4Interfaces();

// The broadcast addresses of the up, non-loopback interfaces of `interfaces`
// that have one, each once, in order, as dotted-decimal text: what the word
// `all` among the discovery addresses stands for.
QList<QByteArray> interfaceBroadcasts(const QList<Ipv4Interface> &interfaces);
