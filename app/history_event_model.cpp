/*
 * Presents a list of history events as a read-only table of four text columns. setRows() swaps the
 * rows and their time zone together, and data() turns a single cell into words when a view asks
 * for it, so no text is stored.
 */
#include "app/history_event_model.h"

#include "app/history_texts.h"

HistoryEventModel::HistoryEventModel(QObject *parent)
    : QAbstractTableModel(parent), m_zone(QTimeZone::systemTimeZone())
{}

void HistoryEventModel::setRows(QList<HistoryEvent> rows, const QTimeZone &zone)
{
    // Views drop their indexes and selection on a reset, so rows and zone must both change between
    // the two calls.
    beginResetModel();
    m_rows = std::move(rows);
    m_zone = zone;
    endResetModel();
}

int HistoryEventModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int HistoryEventModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryEventModel::data(const QModelIndex &index, int role) const
{
    // No tooltips: Qt guesses whether a tooltip is rich text, and a name
    // from the network must never be taken for markup.
    if (!index.isValid() || index.row() >= m_rows.size() || role != Qt::DisplayRole)
        return {};
    const HistoryEvent &event = m_rows[index.row()];
    switch (index.column()) {
    case TimeColumn:
        return historyTimeText(event.atMs, m_zone);
    case SourceColumn:
        return historyEventSource(event);
    case KindColumn:
        return historyKindWords(event.kind);
    case ValueColumn:
        return historyEventValue(event);
    default:
        return {};
    }
}

QVariant HistoryEventModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The base class numbers the rows from 1 in the vertical header and answers the other roles.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case TimeColumn:
        return QStringLiteral("Time");
    case SourceColumn:
        return QStringLiteral("Controller");
    case KindColumn:
        return QStringLiteral("Kind");
    case ValueColumn:
        return QStringLiteral("Value or detail");
    default:
        return {};
    }
}
