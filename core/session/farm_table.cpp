#include "core/session/farm_table.h"

#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"
#include "core/trust/coop_registry.h"
#include "core/trust/discovery_record.h"
#include "core/trust/vouched_controllers.h"
#include "link/fixed_text.h"

#include <chrono>

namespace {

const char *const Headers[FarmTableModel::ColumnCount] = {
    "Name",    "Address", "MAC",    "Door",  "Last heard",  "Answered", "Firmware",
    "Up time", "Opens",   "Closes", "Group", "Credentials", "Watch",
};

} // namespace

FarmTableModel::FarmTableModel(QObject *parent) : QAbstractTableModel(parent) {}

FarmTableModel::Row FarmTableModel::makeRow(const FarmTableInputs &in, qsizetype index,
                                            const QHash<QByteArray, QString> &groupOf) const
{
    const SCoopInfo &coop = *in.registry->at(index);
    Row row;
    row.address = fieldView(coop.szAddress).toByteArray();
    row.mac = fieldView(coop.szMacAddress).toByteArray();
    const QByteArray mac = VouchedControllers::normalized(row.mac);
    row.texts[Name] = printable(fieldView(coop.szName));
    row.texts[Address] = printable(QByteArrayView(row.address));
    row.texts[Mac] = printable(QByteArrayView(row.mac));
    if (const std::optional<DoorTexts> door = doorTexts(std::uint8_t(coop.cDoorState)))
        row.texts[Door] = door->label;
    if (in.discovery) {
        row.lastHeard = in.discovery->lastHeard(row.address);
        if (row.lastHeard > 0)
            row.texts[LastHeard] = QStringLiteral("%1 ago").arg(durationText(
                std::chrono::milliseconds(in.now - row.lastHeard), ShortDuration::Seconds));
        if (const std::optional<double> share = in.discovery->share(row.address, in.now)) {
            row.answered = *share;
            row.texts[Answered] = QStringLiteral("%1 %").arg(qRound(*share * 100));
        }
    }
    if (const ControllerStatus *status = in.status ? in.status(row.mac) : nullptr) {
        row.texts[Firmware] = status->firmware.value_or(QString());
        if (status->upTimeSeconds) {
            row.upTime = qint64(*status->upTimeSeconds);
            row.texts[UpTime] =
                durationText(std::chrono::seconds(row.upTime), ShortDuration::Minutes);
        }
        row.texts[Opens] = status->doorOpensAt.value_or(QString());
        row.texts[Closes] = status->doorClosesAt.value_or(QString());
    }
    row.texts[Group] = groupOf.value(mac);
    row.texts[Credentials] =
        in.withCredentials.contains(mac) ? QStringLiteral("stored") : QStringLiteral("none");
    row.texts[Watch] = in.judgements.value(mac).join(QStringLiteral("; "));
    return row;
}

void FarmTableModel::update(const FarmTableInputs &in)
{
    m_groups = in.groups;
    QHash<QByteArray, QString> groupOf;
    for (const FarmGroup &group : in.groups)
        for (const QByteArray &mac : group.macs) {
            QString &names = groupOf[mac];
            names += names.isEmpty() ? group.name : QStringLiteral(", ") + group.name;
        }

    // Rows whose controller left the list go first, from the last one up,
    // each run of neighbours in one call.
    QSet<QByteArray> listed;
    const qsizetype count = in.registry ? in.registry->count() : 0;
    listed.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        listed.insert(fieldView(in.registry->at(i)->szAddress).toByteArray());
    bool removed = false;
    for (int last = int(m_rows.size()) - 1; last >= 0;) {
        if (listed.contains(m_rows[std::size_t(last)].address)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && !listed.contains(m_rows[std::size_t(first - 1)].address))
            --first;
        beginRemoveRows({}, first, last);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        removed = true;
        last = first - 1;
    }
    if (removed) {
        m_rowByAddress.clear();
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_rowByAddress.insert(m_rows[i].address, int(i));
    }

    // Known rows keep their place; new controllers are added at the end.
    std::vector<Row> added;
    int changedFrom = -1;
    int changedTo = -1;
    const auto flush = [&] {
        if (changedFrom >= 0)
            emit dataChanged(index(changedFrom, 0), index(changedTo, ColumnCount - 1));
        changedFrom = -1;
    };
    std::vector<int> changed;
    for (qsizetype i = 0; i < count; ++i) {
        Row row = makeRow(in, i, groupOf);
        const auto known = m_rowByAddress.constFind(row.address);
        if (known == m_rowByAddress.cend()) {
            added.push_back(std::move(row));
            continue;
        }
        Row &shown = m_rows[std::size_t(*known)];
        if (shown == row)
            continue;
        shown = std::move(row);
        changed.push_back(*known);
    }
    std::sort(changed.begin(), changed.end());
    for (const int r : changed) {
        if (changedFrom >= 0 && r == changedTo + 1) {
            changedTo = r;
            continue;
        }
        flush();
        changedFrom = changedTo = r;
    }
    flush();
    if (!added.empty()) {
        const int first = int(m_rows.size());
        beginInsertRows({}, first, first + int(added.size()) - 1);
        for (Row &row : added) {
            m_rowByAddress.insert(row.address, int(m_rows.size()));
            m_rows.push_back(std::move(row));
        }
        endInsertRows();
    }
}

int FarmTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int FarmTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FarmTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()) || index.column() >= ColumnCount)
        return {};
    const Row &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row.texts[index.column()];
    case Qt::ToolTipRole:
        return index.column() == Watch && !row.texts[Watch].isEmpty() ? row.texts[Watch]
                                                                      : QVariant();
    case AddressRole:
        return row.address;
    case MacRole:
        return row.mac;
    case SortRole:
        switch (index.column()) {
        case LastHeard:
            return row.lastHeard;
        case Answered:
            return row.answered;
        case UpTime:
            return row.upTime;
        case Address: {
            // Dotted quads by their numbers, so that .9 comes before .10.
            qint64 key = 0;
            for (const QByteArray &part : row.address.split('.'))
                key = key * 256 + part.toInt();
            return key;
        }
        default:
            return row.texts[index.column()];
        }
    default:
        return {};
    }
}

QVariant FarmTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromLatin1(Headers[section]);
}

int FarmTableModel::rowOf(const QByteArray &address) const
{
    return m_rowByAddress.value(address, -1);
}

FarmFilterModel::FarmFilterModel(QObject *parent) : QSortFilterProxyModel(parent)
{
    setSortRole(FarmTableModel::SortRole);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

void FarmFilterModel::setFilterText(const QString &text)
{
    m_text = text.trimmed();
    invalidateFilter();
}

bool FarmFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_text.isEmpty())
        return true;
    const QAbstractItemModel *model = sourceModel();
    for (const int column : {FarmTableModel::Name, FarmTableModel::Address, FarmTableModel::Mac,
                             FarmTableModel::Group})
        if (model->index(sourceRow, column, sourceParent)
                .data()
                .toString()
                .contains(m_text, Qt::CaseInsensitive))
            return true;
    return false;
}
