#pragma once

#include "core/history/history_event.h"

#include <QAbstractTableModel>
#include <QList>
#include <QTimeZone>

// The History window's event table: time, controller, kind and what the row
// says, in words; texts are made when a row is drawn, so that ten thousand
// rows cost no more than the rows themselves.
class HistoryEventModel : public QAbstractTableModel
{
public:
    enum Column
    {
        TimeColumn,
        SourceColumn,
        KindColumn,
        ValueColumn,
        ColumnCount,
    };

    explicit HistoryEventModel(QObject *parent = nullptr);

    // The rows in the order shown (the newest first), times in `zone`.
    void setRows(QList<HistoryEvent> rows, const QTimeZone &zone);
    const QList<HistoryEvent> &rows() const { return m_rows; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    QList<HistoryEvent> m_rows;
    QTimeZone m_zone;
};
