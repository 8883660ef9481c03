/*
 * Turns a membership edit into one settings change that carries the group's whole new member list;
 * nothing is written here.
 */
#include "core/settings/group_edit.h"

#include "link/coop_info.h"

SettingsChange groupMembersChange(const QList<FarmGroup> &groups, const QString &name,
                                  const QList<QByteArray> &macs, bool add)
{
    QList<QByteArray> members;
    for (const FarmGroup &group : groups)
        if (group.name == name)
            members = group.macs;
    for (const QByteArray &mac : macs) {
        // Members are compared byte for byte, so "aa:bb" finds a stored "AA:BB" only once
        // upper-cased.
        const QByteArray spelled = mac.toUpper();
        // Every access point answers with it: it names no controller.
        if (add && spelled == AccessPointMacText)
            continue;
        // The check runs against the growing list, so a MAC repeated in `macs` joins once.
        if (add && !members.contains(spelled))
            members.append(spelled);
        else if (!add)
            members.removeAll(spelled);
    }
    SettingsChange change{QStringLiteral("groups/") + name, std::nullopt};
    if (!members.isEmpty())
        change.value = QString::fromLatin1(members.join(", "));
    return change;
}
