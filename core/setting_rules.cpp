/*
 * Keeps a table of the settings and judges whether a text may be stored under one of their keys.
 * settingValueProblem() finds the rule through settingRule(), trims the text where the kind allows
 * it, and runs the check for that kind, leaving addresses, ports and the shared key to the link
 * and cipher code's own functions. The answer is a sentence for the user, and an empty one means
 * the value is accepted. Nothing is stored or altered here, so a caller that wants the trimmed
 * text must trim it itself.
 */
#include "core/setting_rules.h"

#include "cipher/credential_cipher.h"
#include "core/settings.h"
#include "link/address_lists.h"
#include "link/link_config.h"

#include <QStringList>

#include <string>

namespace {

using Kind = SettingRule::Kind;

// Builds the rows in the order of SettingRule's members: key, kind, secret, default, help,
// largest, smallest. Swapping two strings would still compile. A row that leaves out the last
// number gets a smallest of 1; history/keepDays spells out 0 because 0 is a meaningful value
// there. A Count row needs a real largest, since with 0 no number from 1 up would pass.
QList<SettingRule> makeRules()
{
    const QString port = QString::number(LinkConfig::DefaultPort);
    return {
        {QStringLiteral("link/sharedKey"), Kind::SharedKey, true, QString(),
         QStringLiteral("The 16-character key your controllers were set up with."), 0},
        {QStringLiteral("link/discoveryAddress"), Kind::DiscoveryList, false,
         QString::fromLatin1(LinkConfig::DefaultDiscoveryAddress),
         QStringLiteral("Where controllers are searched for each second: broadcast addresses, or "
                        "all for every network of this machine."),
         0},
        {QStringLiteral("link/controllerAddresses"), Kind::ControllerList, false, QString(),
         QStringLiteral("Controllers no broadcast reaches (behind a router): addresses or host "
                        "names."),
         0},
        {QStringLiteral("link/accessPointAddress"), Kind::Address, false,
         QString::fromLatin1(LinkConfig::DefaultAccessPointAddress),
         QStringLiteral("The controllers' built-in access point, always listed."), 0},
        {QStringLiteral("link/controllerPort"), Kind::Port, false, port,
         QStringLiteral("The UDP port requests are sent to."), 0},
        {QStringLiteral("link/listenPort"), Kind::Port, false, port,
         QStringLiteral("The UDP port replies arrive on."), 0},
        {QStringLiteral("link/listenAddress"), Kind::OptionalAddress, false, QString(),
         QStringLiteral("The one local address replies are received on; empty: every address."), 0},
        {QStringLiteral("link/maxControllers"), Kind::Count, false,
         QString::number(LinkConfig::DefaultMaxControllers),
         QStringLiteral("The most controllers listed at once."), LinkConfig::LargestMaxControllers},
        {QStringLiteral("credentials/factoryPassword"), Kind::Text, true, QString(),
         QStringLiteral("The controllers' factory default password, offered when you set a "
                        "controller's password."),
         0},
        {QStringLiteral("credentials/keyStore"), Kind::KeyStore, false, QString(),
         QStringLiteral("Where the key that seals stored passwords lives: secret-service or "
                        "file."),
         0},
        {QStringLiteral("notifications/doorChanges"), Kind::Switch, false, QStringLiteral("true"),
         QStringLiteral("A notification when a door settles in a new state."), 0},
        {QStringLiteral("notifications/controllerGone"), Kind::Switch, false,
         QStringLiteral("true"),
         QStringLiteral("A notification when a controller stops answering."), 0},
        {QStringLiteral("notifications/doorOpenLate"), Kind::Switch, false, QStringLiteral("true"),
         QStringLiteral("A notification when a door is still open 15 minutes after its closing "
                        "time."),
         0},
        {QStringLiteral("history/keepDays"), Kind::Count, false,
         QString::number(HistorySettings::DefaultKeepDays),
         QStringLiteral("How many days of door history are kept; 0 records nothing."),
         HistorySettings::LargestKeepDays, 0},
        {QStringLiteral("history/maxMegabytes"), Kind::Count, false,
         QString::number(HistorySettings::DefaultMaxMegabytes),
         QStringLiteral("The most space the door history may take, in megabytes; the oldest rows "
                        "make room."),
         HistorySettings::LargestMaxMegabytes},
    };
}

bool isSwitchText(const QString &value)
{
    static const QStringList words{QStringLiteral("true"), QStringLiteral("false"),
                                   QStringLiteral("yes"),  QStringLiteral("no"),
                                   QStringLiteral("on"),   QStringLiteral("off"),
                                   QStringLiteral("1"),    QStringLiteral("0")};
    // Case is ignored but the whole word must match: "Yes" and "OFF" pass, "y" does not.
    return words.contains(value.toLower());
}

bool isDigits(const QString &value)
{
    // Without this an empty text would pass, as the loop would find nothing to object to.
    if (value.isEmpty())
        return false;
    for (const QChar c : value) {
        // Compares with 0 to 9 directly because QChar::isDigit() also accepts the digits of other
        // scripts. Signs, spaces and decimal points are refused too.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QString shown(const QString &value)
{
    // Uses the same quoting as the list messages, so a single bad value and a bad list entry look
    // alike.
    return quotedEntries({value});
}

} // namespace

const QList<SettingRule> &settingRules()
{
    // Built on the first call and kept until the program ends, which is what keeps the pointers
    // from settingRule() valid.
    static const QList<SettingRule> rules = makeRules();
    return rules;
}

const SettingRule *settingRule(const QString &key)
{
    for (const SettingRule &rule : settingRules()) {
        // The match is exact, including case and the section before the slash.
        if (rule.key == key)
            return &rule;
    }
    return nullptr;
}

QString settingValueProblem(const QString &key, const QString &raw)
{
    const SettingRule *rule = settingRule(key);
    if (rule == nullptr)
        return QStringLiteral("%1 is not a setting of Roostwick.").arg(shown(key));
    // Tested before trimming, which would silently drop a line break at the end: "80\n" is
    // refused, while "80 " goes on as "80".
    if (raw.contains(QLatin1Char('\n')) || raw.contains(QLatin1Char('\r')))
        return QStringLiteral("A value must be on one line.");
    // A space can be part of the shared key. Trimming a 16-character key that ends in one would
    // leave 15 characters and refuse a good key.
    const QString value = rule->kind == Kind::SharedKey ? raw : raw.trimmed();

    // There is no default label, so a compiler can warn when a new Kind has no case here.
    switch (rule->kind) {
    case Kind::SharedKey: {
        const QByteArray bytes = value.toUtf8();
        // Characters outside ASCII take several bytes: the reader counts
        // characters, so a bad one is named by its character position.
        for (qsizetype i = 0; i < value.size(); ++i) {
            const char16_t c = value[i].unicode();
            // Space to tilde is the printable ASCII range. Positions count from 1, so a bad
            // character at index 2 is reported as position 3, and the key itself is not repeated.
            if (c < 0x20 || c > 0x7e)
                return QStringLiteral("The character at position %1 is not a printable ASCII "
                                      "character; only letters, digits, punctuation and spaces "
                                      "can be used.")
                    .arg(i + 1);
        }
        // Only ASCII is left by now, so the byte count equals the character count and a length
        // complaint is right in both. The view points into `bytes`, which must outlive the call.
        const std::string problem =
            sharedKeyProblem(std::string_view(bytes.constData(), std::size_t(bytes.size())));
        return QString::fromStdString(problem);
    }
    case Kind::Address:
    case Kind::OptionalAddress:
        // Only the optional kind may be empty; an empty plain address goes on to the parser like
        // any other text.
        if (value.isEmpty() && rule->kind == Kind::OptionalAddress)
            return {};
        if (parseDottedIPv4(value))
            return {};
        return QStringLiteral("%1 is not an IPv4 address such as 192.168.5.255.").arg(shown(value));
    case Kind::DiscoveryList: {
        // Splitting leaves the spaces around entries in place: "a, b" reaches the parser as "a"
        // and " b".
        const DiscoveryAddressList list = parseDiscoveryAddresses(
            value.split(QLatin1Char(',')), LinkConfig::MaxDiscoveryAddresses);
        // Bad entries are reported before the limit, so the user first learns which ones to
        // correct.
        if (!list.unusable.isEmpty())
            return QStringLiteral("%1 %2 not an IPv4 address such as 192.168.5.255 or the word "
                                  "all.")
                .arg(quotedEntries(list.unusable),
                     list.unusable.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        if (list.beyondLimit > 0)
            return QStringLiteral("At most %1 entries can be used.")
                .arg(LinkConfig::MaxDiscoveryAddresses);
        // The word all gives no address of its own, so the flag has to be tested as well before
        // the list counts as empty.
        if (list.addresses.isEmpty() && !list.allInterfaces)
            return QStringLiteral("At least one address, or all, is needed to find controllers.");
        return {};
    }
    case Kind::ControllerList: {
        const ControllerAddressList list = parseControllerAddresses(
            value.split(QLatin1Char(',')), LinkConfig::MaxControllerAddresses);
        if (!list.unusable.isEmpty())
            return QStringLiteral("%1 %2 not an IPv4 address or a host name.")
                .arg(quotedEntries(list.unusable),
                     list.unusable.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        if (list.beyondLimit > 0)
            return QStringLiteral("At most %1 entries can be used.")
                .arg(LinkConfig::MaxControllerAddresses);
        // No test for an empty list here: this setting is empty by default, as broadcasts may find
        // every controller.
        return {};
    }
    case Kind::Port:
        if (parsePort(value))
            return {};
        return QStringLiteral("%1 is not a port number from 1 to 65535.").arg(shown(value));
    case Kind::Count: {
        bool ok = false;
        // toLongLong() alone would accept a sign, hence the digit test first. `ok` stays false for
        // text that is not digits and becomes false for a number too big for 64 bits, so both end
        // in the message below.
        const qlonglong count = isDigits(value) ? value.toLongLong(&ok) : 0;
        // Both ends are included: with a smallest of 0 "0" passes, with the usual 1 it does not.
        if (ok && count >= rule->smallest && count <= rule->largest)
            return {};
        return QStringLiteral("%1 is not a number from %2 to %3.")
            .arg(shown(value))
            .arg(rule->smallest)
            .arg(rule->largest);
    }
    case Kind::Switch:
        if (isSwitchText(value))
            return {};
        return QStringLiteral("%1 is neither true nor false.").arg(shown(value));
    case Kind::KeyStore:
        // Empty means no choice was made and is the default. The two words are case-sensitive,
        // unlike those of a switch: "File" is refused.
        if (value.isEmpty() || value == QLatin1String("secret-service") ||
            value == QLatin1String("file"))
            return {};
        return QStringLiteral("%1 is neither secret-service nor file.").arg(shown(value));
    case Kind::Text:
        for (const QChar c : value) {
            // Refuses a tab inside the text as well, while letters outside ASCII pass. The message
            // leaves the value out because the factory password, a secret, is of this kind.
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return QStringLiteral("The value holds a control character.");
        }
        return {};
    }
    // Each case above returns, so this is reached only by a kind outside the enum.
    return {};
}
