/*
 * Reads the system's IPv4 interfaces, words them for display and picks the broadcast addresses to
 * use. readIpv4Interfaces makes one entry per IPv4 address, so an interface with two addresses
 * appears twice, and interfaceBroadcasts filters such a list and drops repeats. Addresses are
 * numbers in host byte order until they become text, and a broadcast of 0 means there is none.
 */
#include "link/network_interfaces.h"

#include "link/link_config.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>

namespace {

quint32 hostOrder(const sockaddr *address)
{
    if (address == nullptr || address->sa_family != AF_INET)
        return 0;
    return ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
}

} // namespace

QString Ipv4Interface::description() const
{
    QString text = QStringLiteral("%1 %2/%3")
                       .arg(name, QString::fromLatin1(dottedIPv4(address)))
                       .arg(prefixLength);
    if (broadcast != 0)
        text += QStringLiteral(", broadcast %1").arg(QString::fromLatin1(dottedIPv4(broadcast)));
    if (!up)
        text += QStringLiteral(", down");
    return text;
}

QString Ipv4Interface::networkText() const
{
    return QStringLiteral("%1/%2")
        .arg(QString::fromLatin1(dottedIPv4(network())))
        .arg(prefixLength);
}

QList<Ipv4Interface> readIpv4Interfaces()
{
    QList<Ipv4Interface> interfaces;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return interfaces;
    // The limit applies to the entries kept; those skipped below do not count towards it.
    for (const ifaddrs *entry = list; entry != nullptr && interfaces.size() < MaxInterfaces;
         entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        Ipv4Interface interface;
        interface.name = QString::fromLocal8Bit(entry->ifa_name);
        interface.address = hostOrder(entry->ifa_addr);
        // A contiguous mask is all Linux accepts for IPv4; counting its bits
        // gives the prefix.
        interface.prefixLength = std::popcount(hostOrder(entry->ifa_netmask));
        // The broadcast address shares its storage with the peer address of a point-to-point link,
        // so it may be read as a broadcast only when this flag is set.
        if ((entry->ifa_flags & IFF_BROADCAST) != 0) {
            interface.broadcast = hostOrder(entry->ifa_broadaddr);
            // An address added without one ("ip addr add 10.0.0.5/24") is
            // reported with itself as its broadcast address; the network's
            // is the one every host of it hears. Point-to-point sized
            // networks have none.
            if ((interface.broadcast == 0 || interface.broadcast == interface.address) &&
                interface.prefixLength <= 30)
                interface.broadcast = interface.address | ~interface.netmask();
            else if (interface.broadcast == interface.address)
                interface.broadcast = 0;
        }
        // IFF_UP says that the interface is switched on, IFF_RUNNING that it is operational; one
        // without a carrier counts as down.
        interface.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        interface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        interfaces.append(interface);
    }
    // Names and addresses have been copied by now, so nothing in the result points into the list.
    freeifaddrs(list);
    return interfaces;
}

QList<QByteArray> interfaceBroadcasts(const QList<Ipv4Interface> &interfaces)
{
    QList<QByteArray> broadcasts;
    for (const Ipv4Interface &interface : interfaces) {
        if (!interface.up || interface.loopback || interface.broadcast == 0)
            continue;
        const QByteArray text = dottedIPv4(interface.broadcast);
        // Two addresses in the same network share one broadcast address, which should be listed
        // once.
        if (!broadcasts.contains(text))
            broadcasts.append(text);
    }
    return broadcasts;
}
