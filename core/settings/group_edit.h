#pragma once

#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The setting that adds `macs` to the group `name` (a new group when there
// is none by that name) or takes them out of it, keeping its other members
// in their order. A group left without members is taken out of the file.
// The access point's all-zero MAC never joins: it tells no controller from
// another.
// The name is checked by the caller (groupNameProblem()).
SettingsChange groupMembersChange(const QList<FarmGroup> &groups, const QString &name,
                                  const QList<QByteArray> &macs, bool add);
