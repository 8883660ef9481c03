// What the network check gathers from the system: who holds the listen port,
// the routes, the firewall's rules. Every source is read with a bound, since
// the machine may hold thousands of sockets and processes.

#include "core/diagnostics/network_check.h"

#include "core/system/runtime_file.h"
#include "core/texts/control_texts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// /proc/net/udp of a busy server runs to a few megabytes; past this the
// port's line is not looked for.
constexpr qsizetype ProcNetMaxBytes = 4 * 1024 * 1024;
constexpr qsizetype ProcSmallMaxBytes = 64 * 1024;
// How many processes and descriptors the search for a port's holder opens
// at most, so that a machine with a huge process table costs a bounded time.
constexpr int MaxProcessesScanned = 8192;
constexpr int MaxDescriptorsScanned = 65536;
// Sockets of the port: one per address it is bound to, and a few more.
constexpr qsizetype MaxPortSockets = 64;

constexpr qint64 FirewallMaxBytes = 4 * 1024 * 1024;
constexpr int FirewallMillis = 2500;
constexpr qsizetype MaxRuleLines = 8;
constexpr qsizetype RuleLineMaxChars = 160;

// The whole of a /proc file (whose size stat cannot tell), up to `cap`
// bytes. Opened without following links and without waiting.
QByteArray readProcText(const char *path, qsizetype cap)
{
    QByteArray data;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return data;
    char buffer[16384];
    while (data.size() < cap) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        data.append(buffer, qsizetype(got));
    }
    ::close(fd);
    data.truncate(cap);
    return data;
}

std::optional<quint64> hexNumber(QByteArrayView text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    quint64 value = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | quint64(digit);
    }
    return value;
}

std::optional<quint64> decimalNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 19)
        return std::nullopt;
    quint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
    }
    return value;
}

// The kernel writes an IPv4 address in /proc as the hexadecimal of the
// 32-bit word that holds it in network byte order.
std::optional<quint32> procAddress(QByteArrayView hex)
{
    const auto word = hexNumber(hex, 8);
    if (!word)
        return std::nullopt;
    return ntohl(quint32(*word));
}

QList<QByteArrayView> fields(QByteArrayView line, qsizetype most)
{
    QList<QByteArrayView> out;
    qsizetype i = 0;
    while (i < line.size() && out.size() < most) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.append(line.sliced(start, i - start));
    }
    return out;
}

template <typename Each> void forEachLine(QByteArrayView text, Each each)
{
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        if (!each(text.sliced(start, end - start)))
            return;
        start = end + 1;
    }
}

QString processName(qint64 pid)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/comm";
    return printable(QByteArrayView(readProcText(path.constData(), 256)).trimmed());
}

// The process with a descriptor on one of the socket `inodes`, or 0. Only
// the processes this user may look into are searched.
qint64 socketOwner(const QList<quint64> &inodes)
{
    DIR *proc = ::opendir("/proc");
    if (proc == nullptr)
        return 0;
    QList<QByteArray> wanted;
    for (quint64 inode : inodes)
        wanted.append("socket:[" + QByteArray::number(inode) + ']');
    int processes = 0;
    int descriptors = 0;
    qint64 owner = 0;
    while (owner == 0 && processes < MaxProcessesScanned && descriptors < MaxDescriptorsScanned) {
        const dirent *entry = ::readdir(proc);
        if (entry == nullptr)
            break;
        const auto pid = decimalNumber(QByteArrayView(entry->d_name));
        if (!pid || *pid == 0)
            continue;
        ++processes;
        const QByteArray fdPath = "/proc/" + QByteArray(entry->d_name) + "/fd";
        DIR *fds = ::opendir(fdPath.constData());
        if (fds == nullptr)
            continue; // another user's process
        while (const dirent *fd = ::readdir(fds)) {
            if (fd->d_name[0] == '.')
                continue;
            if (++descriptors > MaxDescriptorsScanned)
                break;
            char target[64];
            const QByteArray link = fdPath + '/' + fd->d_name;
            const ssize_t length = ::readlink(link.constData(), target, sizeof target);
            if (length <= 0 || length >= qsizetype(sizeof target))
                continue;
            if (wanted.contains(QByteArrayView(target, length))) {
                owner = qint64(*pid);
                break;
            }
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return owner;
}

bool addressesOverlap(quint32 a, quint32 b)
{
    return a == 0 || b == 0 || a == b;
}

} // namespace

QList<UdpSocketEntry> parseProcNetUdp(QByteArrayView text, qsizetype limit)
{
    QList<UdpSocketEntry> entries;
    forEachLine(text, [&](QByteArrayView line) {
        //  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
        //  inode
        const QList<QByteArrayView> parts = fields(line, 10);
        if (parts.size() < 10 || !parts[0].endsWith(':'))
            return true;
        const qsizetype colon = parts[1].indexOf(':');
        if (colon < 0)
            return true;
        const auto address = procAddress(parts[1].first(colon));
        const auto port = hexNumber(parts[1].sliced(colon + 1), 4);
        const auto uid = decimalNumber(parts[7]);
        const auto inode = decimalNumber(parts[9]);
        if (!address || !port || !uid || !inode || *uid > 0xffffffffu)
            return true;
        entries.append({*address, quint16(*port), *inode, quint32(*uid)});
        return entries.size() < limit;
    });
    return entries;
}

QList<Ipv4Route> parseProcNetRoute(QByteArrayView text, qsizetype limit)
{
    QList<Ipv4Route> routes;
    forEachLine(text, [&](QByteArrayView line) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        const QList<QByteArrayView> parts = fields(line, 8);
        if (parts.size() < 8)
            return true;
        const auto destination = procAddress(parts[1]);
        const auto gateway = procAddress(parts[2]);
        const auto flags = hexNumber(parts[3], 4);
        const auto mask = procAddress(parts[7]);
        if (!destination || !gateway || !flags || !mask || parts[0].size() > 32)
            return true; // the heading, or not a route
        constexpr quint64 RouteUp = 0x1;
        constexpr quint64 RouteThroughGateway = 0x2;
        Ipv4Route route;
        route.interfaceName = printable(parts[0]);
        route.destination = *destination & *mask;
        route.mask = *mask;
        route.gateway = (*flags & RouteThroughGateway) != 0 ? *gateway : 0;
        route.up = (*flags & RouteUp) != 0;
        routes.append(route);
        return routes.size() < limit;
    });
    return routes;
}

QList<Ipv4Route> readIpv4Routes()
{
    return parseProcNetRoute(readProcText("/proc/net/route", ProcSmallMaxBytes * 4));
}

ListenPortState probeListenPort(const QByteArray &listenAddress, quint16 port)
{
    ListenPortState state;
    std::optional<quint32> address = quint32(0);
    if (!listenAddress.isEmpty())
        address = parseDottedIPv4(QString::fromLatin1(listenAddress));
    if (port == 0 || !address) {
        state.holder = ListenPortState::Holder::NotConfigured;
        return state;
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        state.error = QString::fromLocal8Bit(std::strerror(errno));
        return state;
    }
    // Without SO_REUSEADDR, as the listener binds: whatever stops this bind
    // stops the listener too.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(*address);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local);
    const int bindError = errno;
    ::close(fd);
    if (bound == 0) {
        state.holder = ListenPortState::Holder::Free;
        return state;
    }
    if (bindError != EADDRINUSE) {
        state.error = QString::fromLocal8Bit(std::strerror(bindError));
        return state;
    }

    // The sockets on the port that the bind collided with.
    QList<quint64> inodes;
    quint32 otherUser = 0;
    bool othersOnly = true;
    for (const UdpSocketEntry &entry :
         parseProcNetUdp(readProcText("/proc/net/udp", ProcNetMaxBytes))) {
        if (entry.localPort != port || !addressesOverlap(entry.localAddress, *address))
            continue;
        if (inodes.size() < MaxPortSockets)
            inodes.append(entry.inode);
        if (entry.uid == ::getuid())
            othersOnly = false;
        else
            otherUser = entry.uid;
    }
    const QList<RuntimeEntry> ours = readRuntimeFiles();
    const qint64 owner = inodes.isEmpty() ? 0 : socketOwner(inodes);
    if (owner != 0) {
        state.pid = owner;
        state.program = processName(owner);
        state.holder = ListenPortState::Holder::OtherProcess;
        if (owner == qint64(::getpid()))
            state.holder = ListenPortState::Holder::ThisProgram;
        for (const RuntimeEntry &entry : ours) {
            if (entry.pid == owner && state.holder != ListenPortState::Holder::ThisProgram) {
                state.holder = ListenPortState::Holder::OurProgram;
                state.program = printable(entry.program);
            }
        }
        return state;
    }
    // Our programs say which ports they hold even where /proc hides them.
    for (const RuntimeEntry &entry : ours) {
        const quint32 theirs =
            parseDottedIPv4(QString::fromLatin1(entry.listenAddress)).value_or(0);
        if (entry.listenPort == port && addressesOverlap(theirs, *address) &&
            entry.pid != qint64(::getpid())) {
            state.holder = ListenPortState::Holder::OurProgram;
            state.program = printable(entry.program);
            state.pid = entry.pid;
            return state;
        }
    }
    state.error = QString::fromLocal8Bit(std::strerror(bindError));
    state.inUse = true;
    if (!inodes.isEmpty() && othersOnly)
        state.error += QStringLiteral("; a process of user id %1 holds it").arg(otherUser);
    return state;
}

QStringList rulesMentioningPorts(QByteArrayView ruleset, const QList<quint16> &ports)
{
    QStringList lines;
    QStringList numbers;
    for (quint16 port : ports) {
        if (port != 0 && !numbers.contains(QString::number(port)))
            numbers.append(QString::number(port));
    }
    if (numbers.isEmpty())
        return lines;
    // A port number standing alone (not part of a longer number or an
    // address) on a line that speaks of ports.
    const QRegularExpression mention(
        QStringLiteral("(?<![0-9.:])(%1)(?![0-9.:])").arg(numbers.join(QLatin1Char('|'))));
    forEachLine(ruleset, [&](QByteArrayView raw) {
        const QString line = printable(raw.trimmed());
        if (!line.contains(QLatin1String("port")) || !mention.match(line).hasMatch())
            return true;
        lines.append(line.size() > RuleLineMaxChars
                         ? line.left(RuleLineMaxChars - 3) + QStringLiteral("...")
                         : line);
        return lines.size() < MaxRuleLines;
    });
    return lines;
}

FirewallState probeFirewall(const QList<quint16> &ports)
{
    FirewallState state;
    // Only where the system keeps it: a PATH of the user's choosing does not
    // pick what runs here.
    QString program;
    for (const char *candidate : {"/usr/sbin/nft", "/sbin/nft", "/usr/bin/nft", "/bin/nft"}) {
        const QFileInfo info(QString::fromLatin1(candidate));
        if (info.isFile() && info.isExecutable()) {
            program = info.filePath();
            break;
        }
    }
    if (program.isEmpty())
        return state;
    state.toolFound = true;

    QProcess nft;
    nft.setProgram(program);
    nft.setArguments({QStringLiteral("list"), QStringLiteral("ruleset")});
    nft.setStandardInputFile(QProcess::nullDevice());
    nft.setStandardErrorFile(QProcess::nullDevice());
    nft.start(QIODevice::ReadOnly);
    if (!nft.waitForStarted(FirewallMillis))
        return state;
    const QDeadlineTimer deadline(FirewallMillis);
    QByteArray output;
    bool cut = false;
    while (nft.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        nft.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        output += nft.readAllStandardOutput();
        if (output.size() > FirewallMaxBytes) {
            cut = true;
            break;
        }
    }
    if (nft.state() != QProcess::NotRunning) {
        nft.kill();
        nft.waitForFinished(1000);
        if (!cut)
            return state; // out of time: nothing is said rather than half of it
    } else {
        output += nft.readAllStandardOutput();
        if (nft.exitStatus() != QProcess::NormalExit || nft.exitCode() != 0)
            return state;
    }
    output.truncate(FirewallMaxBytes);
    state.readable = true;
    state.linesMentioningPorts = rulesMentioningPorts(output, ports);
    return state;
}
