#include "cli/output.h"

#include "cli/state_text.h"
#include "link/coop_info.h"
#include "link/event_records.h"
#include "link/fixed_text.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString jsonLine(const QJsonDocument &document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

void addIdentity(QJsonObject &object, const ControllerIdentity &coop)
{
    object.insert(QStringLiteral("name"), textOrNull(coop.name));
    object.insert(QStringLiteral("address"), textOrNull(coop.address));
    object.insert(QStringLiteral("mac"), textOrNull(coop.mac));
}

QString discoveredDoor(std::int8_t door)
{
    return doorStateText(static_cast<std::uint8_t>(door)).value_or(QString());
}

// The status's values in display order, each with its label and JSON key.
struct StatusField
{
    const char *label;
    const char *key;
    std::optional<QString> value;
};

QList<StatusField> statusFields(const ControllerStatus &status)
{
    const auto onOff = [](const std::optional<bool> &on) -> std::optional<QString> {
        return on ? std::optional(onOffText(*on)) : std::nullopt;
    };
    return {
        {"Door", "door", status.door ? doorStateText(*status.door) : std::nullopt},
        {"Relay 1", "relay1", onOff(status.relay1)},
        {"Relay 2", "relay2", onOff(status.relay2)},
        {"LED", "led", onOff(status.led)},
        {"Firmware", "firmware", status.firmware},
        {"Door opens", "doorOpens", status.doorOpens},
        {"Door closes", "doorCloses", status.doorCloses},
        {"Up time", "upTime",
         status.upTimeSeconds
             ? std::optional(QString::fromLatin1(upTimeText(*status.upTimeSeconds)))
             : std::nullopt},
    };
}

} // namespace

ControllerIdentity identityOf(const SCoopInfo &coop)
{
    return {fieldText(coop.szName), fieldText(coop.szAddress), fieldText(coop.szMacAddress)};
}

QString shownName(const ControllerIdentity &coop)
{
    if (coop.name.isEmpty())
        return coop.mac;
    return QStringLiteral("%1 (%2)").arg(printable(coop.name), coop.address);
}

QString alignedColumns(const QList<QStringList> &rows)
{
    QList<qsizetype> widths;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        text += line + QLatin1Char('\n');
    }
    return text;
}

QString discoverText(const QList<DiscoveredController> &controllers)
{
    if (controllers.isEmpty())
        return QStringLiteral("No controller answered.\n");
    QList<QStringList> rows{{QStringLiteral("NAME"), QStringLiteral("ADDRESS"),
                             QStringLiteral("MAC"), QStringLiteral("DOOR")}};
    QStringList notes;
    for (const DiscoveredController &coop : controllers) {
        rows.append({printable(coop.identity.name), coop.identity.address, coop.identity.mac,
                     discoveredDoor(coop.door)});
        // Every address claiming a MAC carries the same doubt.
        if (coop.doubt.isDoubted()) {
            const QString note = QStringLiteral("note: ") + identityDoubtText(coop.doubt);
            if (!notes.contains(note))
                notes.append(note);
        }
    }
    QString text = alignedColumns(rows);
    for (const QString &note : notes)
        text += note + QLatin1Char('\n');
    return text;
}

QString discoverJson(const QList<DiscoveredController> &controllers)
{
    QJsonArray array;
    for (const DiscoveredController &coop : controllers) {
        QJsonObject object;
        addIdentity(object, coop.identity);
        object.insert(QStringLiteral("door"), textOrNull(discoveredDoor(coop.door)));
        object.insert(QStringLiteral("addressChanged"), coop.doubt.isDoubted());
        array.append(object);
    }
    return jsonLine(QJsonDocument(array));
}

QString statusText(const ControllerIdentity &coop, const ControllerStatus &status)
{
    QList<QStringList> rows{{QStringLiteral("Name:"), printable(coop.name)},
                            {QStringLiteral("Address:"), coop.address},
                            {QStringLiteral("MAC:"), coop.mac}};
    for (const StatusField &field : statusFields(status))
        rows.append({QString::fromLatin1(field.label) + QLatin1Char(':'),
                     printable(field.value.value_or(QString()))});
    return alignedColumns(rows);
}

QString statusJson(const ControllerIdentity &coop, const ControllerStatus &status)
{
    QJsonObject object;
    addIdentity(object, coop);
    for (const StatusField &field : statusFields(status))
        object.insert(QString::fromLatin1(field.key), optionalText(field.value));
    object.insert(QStringLiteral("upTimeSeconds"), status.upTimeSeconds
                                                       ? QJsonValue(qint64(*status.upTimeSeconds))
                                                       : QJsonValue(QJsonValue::Null));
    return jsonLine(QJsonDocument(object));
}

QString commandText(const ControllerIdentity &coop, const CommandReport &report)
{
    QString what = report.command;
    if (!report.requested.isEmpty())
        what += QLatin1Char(' ') + report.requested;
    QString text = QStringLiteral("%1: %2 sent").arg(shownName(coop), what);
    if (report.state)
        text += QStringLiteral(", %1 now %2").arg(report.command, *report.state);
    return text + QLatin1Char('\n');
}

QString commandJson(const ControllerIdentity &coop, const CommandReport &report)
{
    QJsonObject object;
    addIdentity(object, coop);
    object.insert(QStringLiteral("command"), report.command);
    object.insert(QStringLiteral("requested"), textOrNull(report.requested));
    object.insert(QStringLiteral("sent"), true);
    object.insert(QStringLiteral("state"), optionalText(report.state));
    return jsonLine(QJsonDocument(object));
}

QString credentialsText(const ControllerIdentity &coop, const QString &path)
{
    return QStringLiteral("%1: user name and password stored in %2\n")
        .arg(shownName(coop), QDir::toNativeSeparators(path));
}

QString credentialsJson(const ControllerIdentity &coop, const QString &path)
{
    QJsonObject object;
    addIdentity(object, coop);
    object.insert(QStringLiteral("file"), QDir::toNativeSeparators(path));
    object.insert(QStringLiteral("stored"), true);
    return jsonLine(QJsonDocument(object));
}

QString errorLine(const QString &prefix, const QString &text)
{
    QString line = prefix + text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("roostwick-cli: ") + line + QLatin1Char('\n');
}

QString errorLines(const Outcome &outcome)
{
    QString lines;
    for (const QString &warning : outcome.warnings)
        lines += errorLine(QStringLiteral("warning: "), warning);
    if (outcome.code != ExitCode::Success)
        lines += errorLine(QString(), outcome.error);
    return lines;
}
