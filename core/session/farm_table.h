#pragma once

#include "core/session/controller_status.h"
#include "core/settings/settings.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class CoopRegistry;
class DiscoveryRecord;

// What the Farm window's table is built from, gathered by the window once
// per aging step.
struct FarmTableInputs
{
    const CoopRegistry *registry = nullptr;
    // Null: no discovery shares nor last-heard times.
    const DiscoveryRecord *discovery = nullptr;
    // What a controller reported to the poller or as the one in focus, by
    // MAC as the list spells it; null when nobody polls it.
    std::function<const ControllerStatus *(const QByteArray &mac)> status;
    QList<FarmGroup> groups;
    // MACs with stored credentials, VouchedControllers::normalized().
    QSet<QByteArray> withCredentials;
    // The night watch's holding sentences, by normalized MAC.
    QHash<QByteArray, QStringList> judgements;
    // UTC milliseconds.
    qint64 now = 0;
};

// One row of the table per listed controller, in the registry's order. Each
// update compares the new rows with the shown ones and tells the views only
// of what changed (rows gone, rows added, and dataChanged for runs of
// changed rows), so that a thousand rows changing every second cost the
// event loop one short pass. Texts are made in the update, so that painting
// and sorting read stored values.
class FarmTableModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        Name,
        Address,
        Mac,
        Door,
        LastHeard,
        Answered,
        Firmware,
        UpTime,
        Opens,
        Closes,
        Group,
        Credentials,
        Watch,
        ColumnCount
    };
    enum Role
    {
        // What the column sorts by: a number where the text is one.
        SortRole = Qt::UserRole,
        // The row's controller: its address and MAC, as the list spells them.
        AddressRole,
        MacRole,
    };

    explicit FarmTableModel(QObject *parent = nullptr);

    void update(const FarmTableInputs &in);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The groups as of the last update, for the window's menus.
    const QList<FarmGroup> &groups() const { return m_groups; }
    // The row of the controller at `address`; -1 when it is not listed.
    int rowOf(const QByteArray &address) const;

private:
    struct Row
    {
        QByteArray address;
        QByteArray mac;
        QString texts[ColumnCount];
        // Sort values of the columns whose text is no number.
        qint64 lastHeard = 0;
        double answered = -1;
        qint64 upTime = -1;
        bool operator==(const Row &) const = default;
    };
    Row makeRow(const FarmTableInputs &in, qsizetype index,
                const QHash<QByteArray, QString> &groupOf) const;

    std::vector<Row> m_rows;
    QHash<QByteArray, int> m_rowByAddress;
    QList<FarmGroup> m_groups;
};

// The table as the window shows it: sorted by any column's sort value, and
// filtered by a text found in the name, address, MAC or group.
class FarmFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit FarmFilterModel(QObject *parent = nullptr);
    void setFilterText(const QString &text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_text;
};
