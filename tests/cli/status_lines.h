#pragma once

// How the client's status reads, shared by the tests that check its text
// against its JSON.

#include <QList>
#include <QMap>
#include <QString>

#include <utility>

// "Label:   value" lines as a map from label to value.
inline QMap<QString, QString> labelledLines(const QString &text)
{
    QMap<QString, QString> values;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        values.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return values;
}

// Each label of the status text with its key in the JSON status; the JSON
// also keeps the door times as the Control tab shows them (doorOpens,
// doorCloses).
inline const QList<std::pair<QString, QString>> StatusFields{
    {QStringLiteral("Name"), QStringLiteral("name")},
    {QStringLiteral("Address"), QStringLiteral("address")},
    {QStringLiteral("MAC"), QStringLiteral("mac")},
    {QStringLiteral("Door"), QStringLiteral("door")},
    {QStringLiteral("Relay 1"), QStringLiteral("relay1")},
    {QStringLiteral("Relay 2"), QStringLiteral("relay2")},
    {QStringLiteral("LED"), QStringLiteral("led")},
    {QStringLiteral("Firmware"), QStringLiteral("firmware")},
    {QStringLiteral("Door opens"), QStringLiteral("doorOpensAt")},
    {QStringLiteral("Door closes"), QStringLiteral("doorClosesAt")},
    {QStringLiteral("Up time"), QStringLiteral("upTime")},
};
