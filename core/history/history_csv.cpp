#include "core/history/history_csv.h"

#include "core/texts/control_texts.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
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
    // Which judgement of the night watch, by the name its other outputs use.
    if (row.kind == HistoryKind::Problem || row.kind == HistoryKind::ProblemEnded)
        return historyProblemName(row.value);
    return QString::number(row.value);
}

} // namespace

QByteArray csvCell(const QString &text)
{
    // A spreadsheet runs a cell that starts like a formula; the quote in
    // front makes it text there, and the quotes around keep it one cell in
    // every reader. A reader that splits on ';' or '|' (as many locales do)
    // starts a cell after each of them too, and one that trims spaces after
    // the spaces that follow.
    static constexpr QStringView formulaStart = u"=+-@\t\r";
    QString cell;
    cell.reserve(text.size() + 2);
    bool guarded = false;
    bool cellStart = true;
    for (const QChar c : text) {
        if (cellStart && formulaStart.contains(c)) {
            cell.append(u'\'');
            guarded = true;
        }
        if (c == u';' || c == u'|')
            cellStart = true;
        else if (c != u' ')
            cellStart = false;
        cell.append(c);
    }
    static constexpr QStringView quotedFor = u",;|\"\r\n";
    const bool quoted = guarded || std::any_of(cell.cbegin(), cell.cend(),
                                               [](QChar c) { return quotedFor.contains(c); });
    if (!quoted)
        return cell.toUtf8();
    cell.replace(u'"', QStringLiteral("\"\""));
    return '"' + cell.toUtf8() + '"';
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
