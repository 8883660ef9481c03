/*
 * Turns what the user typed for a controller into a kind and a text in the registry's spelling,
 * then finds the registry entries whose matching field equals that text.
 */
#include "cli/controller_pick.h"

#include "core/trust/coop_registry.h"
#include "link/fixed_text.h"
#include "link/link_config.h"

#include <QRegularExpression>

namespace {

// The back reference \1 makes each later separator repeat the first, so 02-52:57-00-00-01 is not a
// MAC and is taken as a name.
const QRegularExpression &macPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9A-F]{2}([-:])[0-9A-F]{2}(\\1[0-9A-F]{2}){4}$"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

ControllerPick controllerPick(const QString &given)
{
    if (const auto address = parseDottedIPv4(given))
        return {ControllerPick::Kind::Address, dottedIPv4(*address)};
    if (macPattern().match(given).hasMatch()) {
        // Only hex digits and separators here: the text is safe in a file name.
        QByteArray mac = given.toUpper().toLatin1();
        // Brings the text to the registry's form, as the comparison is byte for byte:
        // 02:52:57:0a:00:01 becomes 02-52-57-0A-00-01.
        mac.replace(':', '-');
        return {ControllerPick::Kind::Mac, mac};
    }
    return {ControllerPick::Kind::Name, given.toLocal8Bit()};
}

QList<const SCoopInfo *> matchingControllers(const CoopRegistry &registry,
                                             const ControllerPick &pick)
{
    QList<const SCoopInfo *> matches;
    for (qsizetype i = 0; i < registry.count(); ++i) {
        const SCoopInfo *coop = registry.at(i);
        QByteArrayView field;
        switch (pick.kind) {
        case ControllerPick::Kind::Address:
            field = fieldView(coop->szAddress);
            break;
        case ControllerPick::Kind::Mac:
            field = fieldView(coop->szMacAddress);
            break;
        case ControllerPick::Kind::Name:
            field = fieldView(coop->szName);
            break;
        }
        // More than one entry can match, for example two controllers with the same name, so the
        // search goes on to the end.
        if (field == pick.text)
            matches.append(coop);
    }
    return matches;
}
