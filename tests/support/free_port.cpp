#include "tests/support/free_port.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUdpSocket>

namespace {

// Ports below this are left to well-known services and to the program's own
// defaults (4444, 4445), which some tests send to.
constexpr int LowestPort = 10000;

struct PortRange
{
    int first = 32768; // Linux's default
    int last = 60999;
};

PortRange ephemeralPorts()
{
    PortRange range;
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!file.open(QIODevice::ReadOnly))
        return range;
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool firstRead = false;
    bool lastRead = false;
    const int first = fields.value(0).toInt(&firstRead);
    const int last = fields.value(1).toInt(&lastRead);
    if (firstRead && lastRead && first <= last)
        range = {first, last};
    return range;
}

} // namespace

quint16 freeUdpPort()
{
    // The candidates: from LowestPort to just below the range, and from just
    // above it to 65535.
    const PortRange ephemeral = ephemeralPorts();
    const int below = qMax(0, qMin(ephemeral.first, 65536) - LowestPort);
    const int aboveStart = qMax(ephemeral.last + 1, LowestPort);
    const int above = qMax(0, 65536 - aboveStart);
    if (below + above == 0)
        return 0;
    // Chosen at random, so that test programs running side by side seldom
    // probe the same port.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int pick = int(QRandomGenerator::global()->bounded(below + above));
        const auto port = quint16(pick < below ? LowestPort + pick : aboveStart + pick - below);
        // The program and the client listen on every address without sharing
        // the port; the probe binds the same way.
        QUdpSocket probe;
        if (probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress))
            return port;
    }
    return 0;
}
