#pragma once

#include "core/history/history_event.h"

#include <QByteArray>
#include <QList>

// The rows as CSV (RFC 4180, UTF-8, a header line, CRLF line ends): time
// (local, ISO 8601 with its offset), controller, MAC, address, kind, value,
// detail, program. Names go through the display function. A cell that a
// spreadsheet would take for a formula (it begins with =, +, -, @, a tab or a
// carriage return) is written as text: a single quote in front, the whole
// cell quoted. The same holds where such a character follows ';' or '|'
// (spaces between aside), where spreadsheets of many locales split cells,
// and every cell holding ',', ';' or '|' is quoted.
QByteArray historyCsv(const QList<HistoryEvent> &events);
// One cell as above.
QByteArray csvCell(const QString &text);
