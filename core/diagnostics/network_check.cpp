// The judging half of the network check: what the gathered facts mean for
// an operator who sees no controller, one line each, with what to do.

#include "core/diagnostics/network_check.h"

#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"

#include <QDir>

#include <algorithm>

namespace {

// Findings per sender past which the rest are summed up: a flood of
// invented senders must not make a report of thousands of lines.
constexpr qsizetype MaxSenderFindings = 16;
// Further matching rules are only counted, so five of them give three lines and "2 more".
constexpr qsizetype MaxRuleLinesShown = 3;
// The limit includes the three dots: a rule of 100 characters is cut to 77 and "..." is added.
constexpr qsizetype RuleLineShownChars = 80;
// A sign-in unanswered this long is no longer slow, it is refused.
constexpr int SignInSilenceSeconds = 10;
// A controller in focus polled once a second and silent this long is gone
// quiet, as the message bar says.
constexpr int FocusSilenceSeconds = 5;

using Level = NetworkFinding::Level;

QString dotted(quint32 address)
{
    return QString::fromLatin1(dottedIPv4(address));
}

QString datagrams(std::uint64_t count)
{
    return count == 1 ? QStringLiteral("1 datagram") : QStringLiteral("%1 datagrams").arg(count);
}

// Addresses and other 8-bit text from outside.
QString shownBytes(QByteArrayView text)
{
    return printable(text);
}

// "40 s", "2 h 5 min".
QString secondsText(int seconds)
{
    return durationText(std::chrono::seconds(seconds), ShortDuration::Seconds);
}

// "40 seconds", "2 h 5 min".
QString secondsInWords(int seconds)
{
    return durationText(std::chrono::seconds(seconds), ShortDuration::SecondsInWords);
}

bool isLoopback(quint32 address)
{
    return (address >> 24) == 127;
}

// What goes into the text: no line breaks, nothing a terminal would obey.
QString oneLine(const QString &text)
{
    // Line breaks become spaces before printable() would make them "?".
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // simplified() then joins runs of spaces, so the two spaces left by a "\r\n" end up as one.
    return printable(line).simplified();
}

// Turns one set of inputs into a list of findings. Each check appends to m_out, and those that
// find a reason for silence also leave a phrase in m_causes, which controllers() reads near the
// end. The inputs are held by reference, so they must outlive the object.
class Findings
{
public:
    explicit Findings(const NetworkCheckInputs &inputs) : m_in(inputs)
    {
        m_file = inputs.settingsPath.isEmpty() ? QStringLiteral("the settings file")
                                               : QDir::toNativeSeparators(inputs.settingsPath);
    }

    QList<NetworkFinding> all()
    {
        // The order is also the order of the report. controllers() has to come after the checks
        // from settings() to firewall(), because it names the causes they collected; moved up, it
        // would say that nothing explains the silence. Meant to run once per object, as a second
        // call would append everything again.
        settings();
        interfaces();
        discovery();
        controllerAddresses();
        listenPort();
        firewall();
        senders();
        controllers();
        focus();
        return m_out;
    }

private:
    // The finished text passes through oneLine() here, so a finding stays on one line whatever
    // name or rule was put into it.
    void add(Level level, const char *subject, const QString &text)
    {
        m_out.append({level, QString::fromLatin1(subject), oneLine(text)});
    }

    // The up interfaces that lead somewhere else than this machine, or,
    // where there are none, the loopback ones: what "the networks here" are.
    QList<Ipv4Interface> networksHere() const
    {
        // With eth0 and lo both up only eth0 is returned; with lo alone, lo is. The fallback keeps
        // suggestions possible on a machine that talks only to itself.
        QList<Ipv4Interface> outside;
        QList<Ipv4Interface> loopback;
        for (const Ipv4Interface &interface : m_in.interfaces) {
            if (!interface.up)
                continue;
            (interface.loopback ? loopback : outside).append(interface);
        }
        return outside.isEmpty() ? loopback : outside;
    }

    // Asks about outside interfaces alone. networksHere() cannot answer this, since it hands back
    // loopback when there is nothing else.
    bool anyOutsideUp() const
    {
        return std::any_of(m_in.interfaces.cbegin(), m_in.interfaces.cend(),
                           [](const Ipv4Interface &i) { return i.up && !i.loopback; });
    }

    QString networksText() const
    {
        QStringList texts;
        for (const Ipv4Interface &interface : networksHere())
            texts.append(
                QStringLiteral("%1 (%2)").arg(interface.networkText(), printable(interface.name)));
        return texts.isEmpty() ? QStringLiteral("no network at all")
                               : texts.join(QStringLiteral(", "));
    }

    // The broadcast address to offer for link/discoveryAddress.
    QStringList suggestedBroadcasts() const
    {
        // Two interfaces on the same network lead to one suggestion, not to the same address
        // twice.
        QStringList addresses;
        for (const Ipv4Interface &interface : networksHere()) {
            const quint32 broadcast = interface.broadcast != 0
                                          ? interface.broadcast
                                          : interface.network() | ~interface.netmask();
            const QString text = dotted(broadcast);
            if (!addresses.contains(text))
                addresses.append(text);
        }
        return addresses;
    }

    // Returns the first match in list order, or null. The pointer leads into the inputs' own list.
    // With `upOnly` false, interfaces that are up match as well, so a caller looking for one that
    // is down must ask with true first.
    const Ipv4Interface *interfaceFor(quint32 address, bool upOnly) const
    {
        for (const Ipv4Interface &interface : m_in.interfaces) {
            // A prefix length of 0 would take in every address there is and hide the real answer,
            // so such an interface is passed over.
            if ((interface.up || !upOnly) && interface.prefixLength > 0 &&
                interface.contains(address))
                return &interface;
        }
        return nullptr;
    }

    // Text that is no dotted address, such as the empty one of the summed-up senders, gives false.
    // Interfaces that are down count too.
    bool isOwnAddress(const QByteArray &text) const
    {
        const std::optional<quint32> address = parseDottedIPv4(QString::fromLatin1(text));
        return address &&
               std::any_of(m_in.interfaces.cbegin(), m_in.interfaces.cend(),
                           [&](const Ipv4Interface &i) { return i.address == *address; });
    }

    // The most specific up route to `address`.
    const Ipv4Route *routeFor(quint32 address) const
    {
        const Ipv4Route *best = nullptr;
        for (const Ipv4Route &route : m_in.routes) {
            if (route.up && route.matches(address) && (best == nullptr || route.mask > best->mask))
                best = &route;
        }
        return best;
    }

    void settings()
    {
        for (const SettingsProblem &problem : m_in.settingsProblems)
            add(Level::Problem, "settings", problem.text);
        for (const SettingsProblem &notice : m_in.settingsNotices)
            add(Level::Note, "settings", notice.text);
        // Notices do not stand in the way of this line; only problems do.
        if (m_in.settingsProblems.isEmpty())
            add(Level::Fine, "settings",
                QStringLiteral("The link settings in %1 can be used.").arg(m_file));
        // Only the settings that decide where requests go and where replies
        // arrive explain silence; a bad shared key does not keep discovery
        // from being answered.
        static const QStringList reachKeys{
            QStringLiteral("link/discoveryAddress"), QStringLiteral("link/controllerAddresses"),
            QStringLiteral("link/controllerPort"), QStringLiteral("link/listenPort"),
            QStringLiteral("link/listenAddress")};
        for (const SettingsProblem &problem : m_in.settingsProblems) {
            // Keys arrive with a leading part, as "settings/link/listenPort"; dropping it gives
            // "link/listenPort", the form used in reachKeys. "settings/file" becomes "file" and so
            // is reported above but does not become a cause.
            const QString key = problem.key.section(QLatin1Char('/'), 1);
            // One key can have several problems, for example two bad entries in a list. It is
            // named once among the causes.
            if (reachKeys.contains(key) &&
                !m_causes.contains(key + QStringLiteral(" cannot be used")))
                m_causes.append(key + QStringLiteral(" cannot be used"));
        }
    }

    void interfaces()
    {
        if (m_in.interfaces.isEmpty()) {
            add(Level::Problem, "interfaces",
                QStringLiteral("This machine reports no IPv4 address; connect it to the "
                               "controllers' network."));
            m_causes.append(QStringLiteral("this machine has no IPv4 address"));
            // Without interfaces the loop and the loopback remark below have nothing to say.
            return;
        }
        // An interface that is down is only a note here, as it may not be needed.
        // discoveryAddress() makes it a problem when a configured address lies on its network.
        for (const Ipv4Interface &interface : m_in.interfaces) {
            const QString description = printable(interface.description());
            if (interface.up)
                add(Level::Fine, "interfaces", description + QLatin1Char('.'));
            else
                add(Level::Note, "interfaces",
                    description + QStringLiteral(": nothing goes out or comes in there until it "
                                                 "is up."));
        }
        if (!anyOutsideUp())
            add(Level::Note, "interfaces",
                QStringLiteral("Only loopback is up: controllers on another machine cannot be "
                               "reached from here."));
    }

    QString discoveryFix() const
    {
        const QStringList offers = suggestedBroadcasts();
        QString fix = QStringLiteral("set link/discoveryAddress to %1")
                          .arg(offers.isEmpty() ? QStringLiteral("your network's broadcast address")
                                                : offers.join(QStringLiteral(" or ")));
        if (anyOutsideUp())
            fix += QStringLiteral(" (or all)");
        return fix + QStringLiteral(" in ") + m_file;
    }

    void discovery()
    {
        const QList<QByteArray> &addresses = m_in.link.discoveryAddresses;
        if (addresses.isEmpty() && !m_in.link.discoverOnAllInterfaces) {
            // Having no broadcast is a problem only when no controller is named either. Named ones
            // are asked directly, so then it is a note and not a cause of silence.
            if (m_in.link.controllerAddresses.isEmpty()) {
                add(Level::Problem, "discovery",
                    QStringLiteral("No discovery request is sent: link/discoveryAddress has no "
                                   "usable address; %1.")
                        .arg(discoveryFix()));
                m_causes.append(QStringLiteral("no discovery request is sent"));
            } else {
                add(Level::Note, "discovery",
                    QStringLiteral("No broadcast is sent (link/discoveryAddress has no usable "
                                   "address); only link/controllerAddresses are asked."));
            }
        }
        // Listed addresses and "all" are judged independently, so each listed address gets its own
        // finding even when "all" is set too.
        for (const QByteArray &text : addresses)
            discoveryAddress(text);
        if (m_in.link.discoverOnAllInterfaces)
            discoveryOnAll();
    }

    void discoveryAddress(const QByteArray &text)
    {
        const QString shown = shownBytes(text);
        const std::optional<quint32> address = parseDottedIPv4(QString::fromLatin1(text));
        if (!address) {
            add(Level::Problem, "discovery",
                QStringLiteral("The discovery address \"%1\" is no IPv4 address; %2.")
                    .arg(shown, discoveryFix()));
            m_causes.append(QStringLiteral("a discovery address is unusable"));
            return;
        }
        if (isLoopback(*address)) {
            add(Level::Fine, "discovery",
                QStringLiteral("Discovery to %1 stays on this machine (loopback).").arg(shown));
            return;
        }
        // This address lies in no interface's network. Without its own case it would fall through
        // to the end and be reported as reaching nothing.
        if (*address == 0xffffffffu) {
            if (anyOutsideUp())
                add(Level::Note, "discovery",
                    QStringLiteral("Discovery to 255.255.255.255 leaves through one interface "
                                   "only, the one the routes choose; with several networks %1.")
                        .arg(discoveryFix()));
            else
                add(Level::Problem, "discovery",
                    QStringLiteral("Discovery to 255.255.255.255 reaches no network: only "
                                   "loopback is up here."));
            return;
        }
        if (const Ipv4Interface *interface = interfaceFor(*address, true)) {
            const bool broadcast = *address == (interface->network() | ~interface->netmask());
            add(Level::Fine, "discovery",
                (broadcast ? QStringLiteral("Discovery to %1 reaches %2 on %3 (its broadcast).")
                           : QStringLiteral("Discovery to %1 goes to that one address in %2 on "
                                            "%3."))
                    .arg(shown, interface->networkText(), printable(interface->name)));
            return;
        }
        // No interface that is up holds the address at this point, so a match must be one that is
        // down.
        if (const Ipv4Interface *down = interfaceFor(*address, false)) {
            add(Level::Problem, "discovery",
                QStringLiteral("Discovery to %1 would leave through %2, which is down; bring it "
                               "up, or %3.")
                    .arg(shown, printable(down->name), discoveryFix()));
            m_causes.append(QStringLiteral("the interface for %1 is down").arg(shown));
            return;
        }
        // A unicast address beyond a router is sent through it; a broadcast
        // address never is. Only the last byte tells them apart from here.
        const Ipv4Route *route = routeFor(*address);
        if (route != nullptr && (*address & 0xffu) != 0xffu) {
            add(Level::Note, "discovery",
                QStringLiteral("%1 is on no network of this machine; it is sent as a single "
                               "request through %2. A controller behind a router belongs in "
                               "link/controllerAddresses in %3.")
                    .arg(shown, gatewayText(*route), m_file));
            return;
        }
        add(Level::Problem, "discovery",
            QStringLiteral("Discovery to %1 reaches no network here (this machine is on %2), and "
                           "a broadcast never crosses a router: %3; list controllers behind "
                           "routers in link/controllerAddresses.")
                .arg(shown, networksText(), discoveryFix()));
        // The phrase is kept even if another discovery address works. It does no harm then, since
        // causes are shown only when no controller answered.
        m_causes.append(QStringLiteral("discovery to %1 reaches no network here").arg(shown));
    }

    void discoveryOnAll()
    {
        const QList<QByteArray> broadcasts = interfaceBroadcasts(m_in.interfaces);
        if (broadcasts.isEmpty()) {
            add(Level::Problem, "discovery",
                QStringLiteral("link/discoveryAddress says all, but no interface but loopback is "
                               "up with a broadcast address, so all stands for nothing; connect "
                               "this machine or name an address in %1.")
                    .arg(m_file));
            m_causes.append(QStringLiteral("all stands for no address"));
            return;
        }
        QStringList texts;
        for (const QByteArray &broadcast : broadcasts)
            texts.append(QString::fromLatin1(broadcast));
        // The list follows from the interfaces as they were gathered, and another cable or network
        // changes it; hence the "now" in the text.
        add(Level::Fine, "discovery",
            QStringLiteral("all stands for %1 now.").arg(texts.join(QStringLiteral(", "))));
    }

    static QString gatewayText(const Ipv4Route &route)
    {
        // A gateway of 0 marks a network attached directly, so the interface name is all there is
        // to show.
        if (route.gateway == 0)
            return printable(route.interfaceName);
        return QStringLiteral("gateway %1 on %2")
            .arg(dotted(route.gateway), printable(route.interfaceName));
    }

    void controllerAddresses()
    {
        const QStringList &configured = m_in.link.controllerAddresses;
        // An empty list is fine, because discovery finds controllers on the local networks without
        // it.
        if (configured.isEmpty()) {
            add(Level::Fine, "controllerAddresses",
                QStringLiteral("No controller addresses are set; a controller behind a router can "
                               "be named in link/controllerAddresses in %1.")
                    .arg(m_file));
            return;
        }
        // Addresses written as such, then what the names resolved to.
        QList<QByteArray> addresses;
        QStringList names;
        for (const QString &entry : configured) {
            // The address is written out again from its number, so it has the same form as the
            // resolved ones and the comparison below finds duplicates.
            if (const auto address = parseDottedIPv4(entry))
                addresses.append(dottedIPv4(*address));
            else
                names.append(printable(entry));
        }
        for (const QByteArray &resolved : m_in.resolvedControllerAddresses) {
            if (!addresses.contains(resolved))
                addresses.append(resolved);
        }
        for (const QString &failure : m_in.unresolvedControllerNames)
            add(Level::Problem, "controllerAddresses",
                QStringLiteral("%1; check the name, or write the address in "
                               "link/controllerAddresses in %2.")
                    .arg(printable(failure), m_file));
        // Said only while names have led to neither an address nor a failure. As soon as one
        // result of either kind is in, the lines for it speak instead.
        if (!names.isEmpty() && m_in.unresolvedControllerNames.isEmpty() &&
            m_in.resolvedControllerAddresses.isEmpty())
            add(Level::Note, "controllerAddresses",
                QStringLiteral("%1 not resolved to an address yet.")
                    .arg(names.join(QStringLiteral(", "))));

        // Counts addresses for which a way out exists: loopback, a network of this machine or a
        // route. It does not mean that a controller answered there.
        int reachable = 0;
        for (const QByteArray &text : addresses) {
            const QString shown = shownBytes(text);
            const std::optional<quint32> address = parseDottedIPv4(QString::fromLatin1(text));
            if (!address)
                continue;
            // Loopback is tested before the interfaces, and these before the routes, so each
            // address gets one line naming the nearest way to it.
            if (isLoopback(*address)) {
                ++reachable;
                add(Level::Fine, "controllerAddresses",
                    QStringLiteral("%1 is on this machine (loopback).").arg(shown));
            } else if (const Ipv4Interface *interface = interfaceFor(*address, true)) {
                ++reachable;
                add(Level::Fine, "controllerAddresses",
                    QStringLiteral("%1 is in %2 on %3.")
                        .arg(shown, interface->networkText(), printable(interface->name)));
            } else if (const Ipv4Route *route = routeFor(*address)) {
                ++reachable;
                add(Level::Fine, "controllerAddresses",
                    QStringLiteral("%1 is reached through %2.").arg(shown, gatewayText(*route)));
            } else {
                add(Level::Problem, "controllerAddresses",
                    QStringLiteral("No network or route of this machine reaches %1 (this machine "
                                   "is on %2); add a route to it, or correct "
                                   "link/controllerAddresses in %3.")
                        .arg(shown, networksText(), m_file));
            }
        }
        // One reachable address is enough to keep this out of the causes. The second condition
        // covers names that did not resolve: no address was judged then, so none can be called
        // unreachable.
        if (reachable == 0 && !addresses.isEmpty())
            m_causes.append(QStringLiteral("no controller address can be reached"));
        // The advice is about replies, so it is left out when no request could get to a controller
        // in the first place.
        if (reachable > 0)
            add(Level::Note, "controllerAddresses",
                QStringLiteral("A controller answers to UDP port %1 (link/controllerPort) of the "
                               "address the request came from, not to its source port: one behind "
                               "address translation or a stateful firewall cannot answer this way.")
                    .arg(m_in.link.controllerPort));
    }

    // Controllers answer to their own port whatever this machine listens on:
    // no finding suggests moving link/listenPort to get round a holder.
    void listenPort()
    {
        const ListenPortState &port = m_in.listenPort;
        const quint16 number = m_in.link.listenPort;
        // The address is named only when one is set.
        const QString where = m_in.link.listenAddress.isEmpty()
                                  ? QStringLiteral("UDP port %1").arg(number)
                                  : QStringLiteral("UDP port %1 on %2")
                                        .arg(number)
                                        .arg(shownBytes(m_in.link.listenAddress));
        const QString program = printable(port.program);
        // The two good cases return, while the others break and share the cause added after the
        // switch. A new case that does not stop replies has to return as well, or it will be
        // blamed for silence.
        switch (port.holder) {
        case ListenPortState::Holder::Free:
            add(Level::Fine, "listenPort",
                QStringLiteral("%1, where replies arrive, is free.").arg(where));
            return;
        case ListenPortState::Holder::ThisProgram:
            add(Level::Fine, "listenPort",
                QStringLiteral("Replies arrive on %1, which this program holds.").arg(where));
            return;
        case ListenPortState::Holder::OurProgram:
            add(Level::Problem, "listenPort",
                QStringLiteral("%1, where replies arrive, is held by %2 (pid %3), another "
                               "Roostwick program: only one can hear the controllers; close it.")
                    .arg(where, program)
                    .arg(port.pid));
            break;
        case ListenPortState::Holder::OtherProcess:
            add(Level::Problem, "listenPort",
                QStringLiteral("%1, where replies arrive, is held by %2 (pid %3); stop it.")
                    .arg(where, program)
                    .arg(port.pid));
            break;
        case ListenPortState::Holder::Unknown:
            // Unknown covers two situations. Either the port is taken by a program whose name is
            // hidden from this user, or the port or address itself could not be used; `inUse`
            // tells which advice fits.
            if (port.inUse)
                add(Level::Problem, "listenPort",
                    QStringLiteral("%1, where replies arrive, is held by a program this user "
                                   "cannot see (%2); sudo ss -ulpn 'sport = :%3' names it.")
                        .arg(where, printable(port.error))
                        .arg(number));
            else
                add(Level::Problem, "listenPort",
                    QStringLiteral("%1, where replies arrive, cannot be used (%2); check "
                                   "link/listenAddress in %3.")
                        .arg(where, printable(port.error), m_file));
            break;
        case ListenPortState::Holder::NotConfigured:
            add(Level::Problem, "listenPort",
                QStringLiteral("No usable listen port or address is set (link/listenPort, "
                               "link/listenAddress in %1): no reply can be received.")
                    .arg(m_file));
            break;
        }
        m_causes.append(QStringLiteral("replies cannot be received on the listen port"));
    }

    void firewall()
    {
        const FirewallState &rules = m_in.firewall;
        QStringList ports{QString::number(m_in.link.listenPort)};
        // Controllers answer to controllerPort, so a rule on it matters as much as one on
        // listenPort. Ports 5000 and 5001 give "5000 or 5001"; equal ones are named once.
        if (m_in.link.controllerPort != m_in.link.listenPort)
            ports.append(QString::number(m_in.link.controllerPort));
        const QString portsText = ports.join(QStringLiteral(" or "));
        // A missing tool and unreadable rules end the check with a note and add no cause, since
        // not knowing the rules is no sign that they block anything.
        if (!rules.toolFound) {
            add(Level::Note, "firewall",
                QStringLiteral("nft is not installed here, so the firewall's rules cannot be read; "
                               "where a firewall runs, check that it lets UDP port %1 in.")
                    .arg(portsText));
            return;
        }
        if (!rules.readable) {
            add(Level::Note, "firewall",
                QStringLiteral("The firewall's rules cannot be read here without root; sudo nft "
                               "list ruleset shows them (look for udp port %1).")
                    .arg(portsText));
            return;
        }
        if (rules.linesMentioningPorts.isEmpty()) {
            add(Level::Fine, "firewall",
                QStringLiteral("No firewall rule mentions UDP port %1.").arg(portsText));
            return;
        }
        QStringList shown;
        // first() must not be asked for more elements than the list has, hence the std::min().
        for (const QString &line : rules.linesMentioningPorts.first(
                 std::min(rules.linesMentioningPorts.size(), MaxRuleLinesShown))) {
            const QString text = oneLine(line);
            shown.append(text.size() > RuleLineShownChars
                             ? text.left(RuleLineShownChars - 3) + QStringLiteral("...")
                             : text);
        }
        if (rules.linesMentioningPorts.size() > MaxRuleLinesShown)
            shown.append(QStringLiteral("%1 more").arg(rules.linesMentioningPorts.size() -
                                                       MaxRuleLinesShown));
        // A mention may just as well let the replies in, so this is a note. It still goes into the
        // causes as something to look at when no controller answers.
        add(Level::Note, "firewall",
            QStringLiteral("Firewall rules mention port %1; check that they let the replies in: "
                           "%2")
                .arg(portsText, shown.join(QStringLiteral(" | "))));
        m_causes.append(QStringLiteral("firewall rules mention the port"));
    }

    void senders()
    {
        // Without listening, an empty list of senders says nothing about the network, so this is
        // told apart from real silence.
        if (!m_in.listened) {
            add(Level::Note, "senders",
                QStringLiteral("Nothing was heard, since nothing listened: see the listen port."));
            return;
        }
        if (m_in.senders.isEmpty()) {
            add(Level::Note, "senders",
                QStringLiteral("No datagram arrived on UDP port %1 in the last %2.")
                    .arg(m_in.link.listenPort)
                    .arg(secondsText(quietSeconds(m_in.secondsSinceDatagram))));
            return;
        }
        // `shown` counts the senders with a line of their own, `rest` those left over, and
        // `restReceived` the datagrams of the latter, used and dropped together.
        qsizetype shown = 0;
        std::uint64_t restReceived = 0;
        qsizetype rest = 0;
        QStringList unlisted;
        for (const DatagramCounters::SourceCounts &source : m_in.senders) {
            // Collected before the limit below, so a controller that comes late in a long list is
            // still noticed. An empty address stands for senders already summed up and cannot be
            // looked up. At most eight are named.
            if (!source.address.isEmpty() && source.accepted > 0 &&
                !m_in.listedAddresses.contains(source.address) && unlisted.size() < 8)
                unlisted.append(shownBytes(source.address));
            const bool ownAddress = isOwnAddress(source.address);
            QString address = source.address.isEmpty() ? QStringLiteral("Further senders")
                                                       : shownBytes(source.address);
            if (ownAddress)
                address += QStringLiteral(" (this machine)");
            // With 20 senders the first 16 get their own lines and the last four become "4 more
            // senders" with their total.
            if (shown >= MaxSenderFindings) {
                ++rest;
                restReceived += source.accepted + source.dropped;
                continue;
            }
            ++shown;
            // Requests of this machine's own come back to it when the ports
            // are the same; a stranger sending only what is dropped is worth
            // a look.
            const bool odd = source.dropped > 0 && source.accepted == 0 && !ownAddress;
            add(odd ? Level::Note : Level::Fine, "senders",
                QStringLiteral("%1: %2 in the last minute, %3 used, %4 dropped.")
                    .arg(address)
                    .arg(datagrams(source.accepted + source.dropped))
                    .arg(source.accepted)
                    .arg(source.dropped));
        }
        if (rest > 0)
            add(Level::Note, "senders",
                QStringLiteral("%1 more senders: %2.").arg(rest).arg(datagrams(restReceived)));

        QStringList reasons;
        bool onlyRequests = true;
        // The index doubles as the DropReason value, so the array of counts and the enumeration
        // must keep the same order.
        for (int i = 0; i < DropReasonCount; ++i) {
            const std::uint64_t count = m_in.droppedByReason[std::size_t(i)];
            if (count == 0)
                continue;
            // A single dropped datagram of another kind turns the whole line from fine into a note
            // and removes the remark that this is expected.
            if (DropReason(i) != DropReason::Request)
                onlyRequests = false;
            reasons.append(QStringLiteral("%1 (%2)").arg(count).arg(
                QString::fromLatin1(dropReasonText(DropReason(i)))));
        }
        if (!reasons.isEmpty())
            add(onlyRequests ? Level::Fine : Level::Note, "senders",
                QStringLiteral("Dropped: %1.%2")
                    .arg(reasons.join(QStringLiteral("; ")),
                         onlyRequests ? QStringLiteral(" Requests are expected: this program's "
                                                       "own broadcast comes back to it.")
                                      : QString()));
        if (unlisted.isEmpty())
            return;
        const QString who = unlisted.join(QStringLiteral(", "));
        const QString verb = unlisted.size() == 1 ? QStringLiteral("is") : QStringLiteral("are");
        // A full list leaves newcomers out; otherwise they answered earlier
        // in the minute and have left the list since.
        if (m_in.listedAddresses.size() >= m_in.link.maxControllers)
            add(Level::Note, "senders",
                QStringLiteral("%1 answered discovery but %2 not in the list: it holds at most "
                               "%3 controllers (link/maxControllers).")
                    .arg(who, verb)
                    .arg(m_in.link.maxControllers));
        else
            add(Level::Note, "senders",
                QStringLiteral("%1 answered discovery in the last minute but %2 no longer listed: "
                               "a controller leaves the list after 15 seconds without an answer; "
                               "check that it is powered and reachable.")
                    .arg(who, verb));
    }

    void controllers()
    {
        // A negative count means that none was taken; the length of the current list is used in
        // its place. A count of 0 is a real result and is kept.
        const qsizetype answered =
            m_in.controllersAnswered >= 0 ? m_in.controllersAnswered : m_in.listedAddresses.size();
        if (answered > 0) {
            add(Level::Fine, "controllers",
                answered == 1 ? QStringLiteral("1 controller answered.")
                              : QStringLiteral("%1 controllers answered.").arg(answered));
            return;
        }
        // Checked after the count, so controllers that did answer are reported either way. Without
        // listening, their silence is not called a problem.
        if (!m_in.listened) {
            add(Level::Note, "controllers",
                QStringLiteral("Whether controllers answer is not known: nothing listened."));
            return;
        }
        // The phrases are joined as they were found, for example "likely because no discovery
        // request is sent; firewall rules mention the port". They are guesses from the settings
        // and the network, not a proof.
        QString why =
            m_causes.isEmpty()
                ? QStringLiteral("nothing found here explains it; check that the "
                                 "controllers are powered and on a network this "
                                 "machine reaches")
                : QStringLiteral("likely because %1").arg(m_causes.join(QStringLiteral("; ")));
        add(Level::Problem, "controllers",
            QStringLiteral("No controller answered in %1: %2.")
                .arg(secondsText(quietSeconds(m_in.secondsSinceAnswer)), why));
    }

    // Adds nothing when no controller is in focus. Otherwise exactly one line is given, and the
    // order of the tests decides which.
    void focus()
    {
        if (!m_in.focus)
            return;
        const FocusState &focus = *m_in.focus;
        const QString name =
            focus.name.isEmpty()
                ? shownBytes(focus.address)
                : QStringLiteral("%1 (%2)").arg(printable(focus.name), shownBytes(focus.address));
        // Signed in and silent for 4 seconds is still fine; from 5 on it is a problem. This must
        // come before the plain signed-in case, which would otherwise hide the silence.
        if (focus.signedIn && focus.secondsSilent >= FocusSilenceSeconds) {
            add(Level::Problem, "focus",
                QStringLiteral("%1 is signed in but has not answered for %2; the states "
                               "shown are from then. Check that it is powered and reachable.")
                    .arg(name, secondsInWords(focus.secondsSilent)));
        } else if (focus.signedIn) {
            add(Level::Fine, "focus", QStringLiteral("%1 is signed in.").arg(name));
        } else if (focus.secondsUnanswered >= SignInSilenceSeconds) {
            add(Level::Problem, "focus",
                QStringLiteral("%1 has not answered its sign-in for %2; a controller stays "
                               "silent when the shared key (link/sharedKey in %3) or its user "
                               "name and password (the credentials dialog, or roostwick-cli "
                               "credentials set) are wrong.")
                    .arg(name, secondsInWords(focus.secondsUnanswered), m_file));
        } else if (focus.secondsUnanswered > 0) {
            add(Level::Note, "focus",
                QStringLiteral("%1 is being signed in to (%2 so far).")
                    .arg(name, secondsText(focus.secondsUnanswered)));
        } else {
            add(Level::Note, "focus", QStringLiteral("%1 is not signed in.").arg(name));
        }
    }

    // How long nothing has come: since the last that did, unless that was
    // before this listening began.
    int quietSeconds(std::optional<int> sinceLast) const
    {
        // Having listened for 30 seconds, a last datagram 12 seconds ago gives 12, and one 90
        // seconds ago gives 30, since nobody was listening in between. No datagram at all gives 30
        // too, and a negative age counts as 0.
        return sinceLast ? std::min(std::max(*sinceLast, 0), m_in.secondsListened)
                         : m_in.secondsListened;
    }

    const NetworkCheckInputs &m_in;
    QString m_file;
    QList<NetworkFinding> m_out;
    // Short phrases of what was found wrong, for the finding that no
    // controller answered.
    QStringList m_causes;
};

} // namespace

const char *findingLevelName(NetworkFinding::Level level)
{
    switch (level) {
    case NetworkFinding::Level::Fine:
        return "ok";
    case NetworkFinding::Level::Note:
        return "note";
    case NetworkFinding::Level::Problem:
        return "problem";
    }
    // Reached only by a value outside the enumeration, which is then shown as the most serious
    // level.
    return "problem";
}

QList<NetworkFinding> networkFindings(const NetworkCheckInputs &inputs)
{
    // A new object for each call keeps the causes of one check out of the next.
    return Findings(inputs).all();
}

// Fills in only what can be known without listening: settings, interfaces and routes. Senders, the
// listen port, the firewall and the focus are not touched and have to come from the caller.
void gatherSettingsAndNetworks(NetworkCheckInputs &inputs, const AppSettings &settings)
{
    inputs.link = settings.link;
    inputs.settingsPath = settings.filePath;
    for (const SettingsProblem &problem : settings.problems) {
        // Problems in other parts of the settings have no bearing on the network and are left out.
        // "settings/file" is kept, as it concerns the file as a whole. The matches are appended,
        // so a second call on the same inputs would list them twice.
        if (problem.key.startsWith(QLatin1String("settings/link/")) ||
            problem.key == QLatin1String("settings/file"))
            inputs.settingsProblems.append(problem);
    }
    inputs.settingsNotices = settings.notices;
    // Read at the time of the call, so the findings describe the network as it was at that moment.
    inputs.interfaces = readIpv4Interfaces();
    inputs.routes = readIpv4Routes();
}
