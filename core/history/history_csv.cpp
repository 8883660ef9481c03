#include "core/history/history_csv.h"

#include "core/texts/control_texts.h"

#include <QDateTime>
#include <QTimeZone>

#include <cstdlib>

namespace {

// The local time a row was written in, as that moment's clock read it:
// "2026-12-01T20:15:03+01:00". Written out by hand so that an offset of
// zero reads "+00:00" like every other row rather than "Z".
QString localTime(const HistoryEvent &row)
{
    const qint64 offsetSeconds = row.utcOffsetSeconds;
    const QDateTime wall =
        QDateTime::fromMSecsSinceEpoch(row.atMs + offsetSeconds * 1000, QTimeZone::utc());
    const qint64 magnitude = std::abs(offsetSeconds);
    return wall.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (offsetSeconds < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(magnitude / 3600, 2, 10, QChar(u'0'))
               .arg(magnitude % 3600 / 60, 2, 10, QChar(u'0'));
}

QString valueText(const HistoryEvent &row)
{
    // Both carry a door state; a number outside the states stays a number,
    // so that a strange value is seen as it was stored.
    const bool doorState = row.kind == HistoryKind::Door || row.kind == HistoryKind::Appeared;
    if (doorState && row.value >= 0 && row.value <= 3)
        return doorStateWord(std::int8_t(row.value));
    return QString::number(row.value);
}

} // namespace

QByteArray csvCell(const QString &text)
{
    // A spreadsheet runs a cell that starts like a formula; the quote in
    // front makes it text there, and the quotes around keep it one cell in
    // every reader.
    const bool formula = !text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front());
    const bool special = formula || text.contains(u',') || text.contains(u'"') ||
                         text.contains(u'\r') || text.contains(u'\n');
    if (!special)
        return text.toUtf8();
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    if (formula)
        quoted.prepend(u'\'');
    return '"' + quoted.toUtf8() + '"';
}

QByteArray historyCsv(const QList<HistoryEvent> &events)
{
    QByteArray csv = QByteArrayLiteral("time,controller,mac,address,kind,value,detail,program\r\n");
    for (const HistoryEvent &row : events) {
        const QString cells[] = {
            localTime(row),         printable(row.name),       printable(row.mac),
            printable(row.address), historyKindName(row.kind), valueText(row),
            printable(row.detail),  printable(row.program),
        };
        bool first = true;
        for (const QString &cell : cells) {
            if (!first)
                csv += ',';
            first = false;
            csv += csvCell(cell);
        }
        csv += "\r\n";
    }
    return csv;
}
