#pragma once

#include "core/settings/settings.h"
#include "link/datagram_counters.h"
#include "link/link_config.h"
#include "link/network_interfaces.h"
#include "link/reply_parser.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

// Why no controller shows up, in words an operator can act on: the network
// check looks at the settings, this machine's networks, the listen port, the
// firewall and what arrived, and says what it found, one line per finding.
// Gathering (probe...) and judging (networkFindings) are apart, so that the
// window and the client judge the same way and the judging can be tested on
// made-up situations.

struct NetworkFinding
{
    enum class Level
    {
        Fine,
        Note,
        Problem
    };
    Level level = Level::Fine;
    // Stable for scripts: "settings", "interfaces", "discovery", "controllerAddresses",
    // "listenPort", "firewall", "senders", "controllers", "focus".
    QString subject;
    QString text; // ONE line: what was found and what to do.
};
// "ok", "note", "problem"
const char *findingLevelName(NetworkFinding::Level level);

struct ListenPortState
{
    enum class Holder
    {
        Free,
        ThisProgram,
        OurProgram,
        OtherProcess,
        Unknown,
        NotConfigured
    };
    Holder holder = Holder::Unknown;
    QString program; // process name (ours: from the runtime file; others: /proc/PID/comm)
    qint64 pid = 0;
    QString error; // why it cannot be bound, when Unknown
    // Unknown: another socket holds the port (rather than the address not
    // being this machine's, or the port being reserved).
    bool inUse = false;
};
// Binds a UDP socket to listenAddress:port briefly (no SO_REUSEADDR/REUSEPORT)
// to see whether it is free; when taken, names the holder: our programs from
// their runtime files, others from /proc/net/udp and /proc/*/fd where this
// user may read them; otherwise Unknown. The scan of /proc stops after a
// fixed number of descriptors. A holder that is this very process is
// ThisProgram (with its name and pid). An empty listenAddress means every
// address; port 0 or an address that is none is NotConfigured.
ListenPortState probeListenPort(const QByteArray &listenAddress, quint16 port);

// One line of /proc/net/udp: a bound UDP socket.
struct UdpSocketEntry
{
    quint32 localAddress = 0; // host byte order
    quint16 localPort = 0;
    quint64 inode = 0;
    quint32 uid = 0;
};
// The sockets listed in the text of /proc/net/udp, at most `limit` of them;
// lines that do not parse are skipped.
QList<UdpSocketEntry> parseProcNetUdp(QByteArrayView text, qsizetype limit = 4096);

// One line of /proc/net/route (IPv4 routes), in host byte order.
struct Ipv4Route
{
    QString interfaceName;
    quint32 destination = 0;
    quint32 mask = 0;
    quint32 gateway = 0; // 0: the destination is on the link
    bool up = false;
    bool matches(quint32 address) const { return (address & mask) == destination; }
};
// The routes listed in the text of /proc/net/route, at most `limit`.
QList<Ipv4Route> parseProcNetRoute(QByteArrayView text, qsizetype limit = 1024);
// This machine's IPv4 routes; empty when they cannot be read.
QList<Ipv4Route> readIpv4Routes();

struct FirewallState
{
    // nft is installed here, and it ran and listed the rules.
    bool toolFound = false;
    bool readable = false;
    // Trimmed rule lines that mention one of the ports (bounded).
    QStringList linesMentioningPorts;
};
// Runs `nft list ruleset` with fixed arguments, never through a shell, never
// with sudo, with a time limit and an output cap; not finding nft or being
// refused is "not readable".
FirewallState probeFirewall(const QList<quint16> &ports);
// The rule lines of `ruleset` that mention one of `ports` as a port (bounded).
QStringList rulesMentioningPorts(QByteArrayView ruleset, const QList<quint16> &ports);

struct FocusState
{
    QString name;
    QByteArray address;
    bool signedIn = false;
    // How long sign-in requests have gone unanswered (0: none outstanding).
    int secondsUnanswered = 0;
    // Signed in: how long since its last reply.
    int secondsSilent = 0;
};

struct NetworkCheckInputs
{
    // The settings in use, and the file to name where to change them.
    LinkConfig link;
    QString settingsPath;
    // core/settings.h problems of the link keys, and its notices (said as
    // notes, never problems).
    QList<SettingsProblem> settingsProblems;
    QList<SettingsProblem> settingsNotices;
    // readIpv4Interfaces(), readIpv4Routes().
    QList<Ipv4Interface> interfaces;
    QList<Ipv4Route> routes;
    // The controller addresses as resolved (may be empty), and the names
    // that did not resolve, each with its reason (AddressResolver).
    QList<QByteArray> resolvedControllerAddresses;
    QStringList unresolvedControllerNames;
    ListenPortState listenPort;
    FirewallState firewall;
    // False: nothing was heard because nobody listened (port held).
    bool listened = false;
    int secondsListened = 0;
    // How long ago a controller's reply was last used, and a datagram of
    // any kind last arrived; nothing: none yet. A silence is counted from
    // there, or from the start of listening when that is later.
    std::optional<int> secondsSinceAnswer;
    std::optional<int> secondsSinceDatagram;
    // What arrived over the last minute (link/datagram_counters.h), and what
    // was dropped in all by reason (link/reply_parser.h dropReasonText()).
    QList<DatagramCounters::SourceCounts> senders;
    std::array<std::uint64_t, DropReasonCount> droppedByReason{};
    // Addresses of the controllers in the list.
    QList<QByteArray> listedAddresses;
    // How many controllers answered discovery while listening (the built-in
    // access point only when it did answer); -1: count listedAddresses.
    int controllersAnswered = -1;
    std::optional<FocusState> focus;
};
// Every finding, in a fixed order: settings, interfaces, each discovery
// address, controller addresses, listen port, firewall, senders, controllers,
// focus.
QList<NetworkFinding> networkFindings(const NetworkCheckInputs &inputs);

// What every front end gathers alike: the settings in use with their
// problems about the link and their notices, and this machine's networks
// and routes now.
void gatherSettingsAndNetworks(NetworkCheckInputs &inputs, const AppSettings &settings);
