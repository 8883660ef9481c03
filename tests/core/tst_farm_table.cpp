#include "core/session/farm_table.h"
#include "core/trust/coop_registry.h"
#include "core/trust/discovery_record.h"

#include <QSignalSpy>
#include <QTest>

namespace {

constexpr qint64 Start = 1'700'000'000'000;

// A registry of controllers at 10.0.0.N with MAC 02-52-57-00-00-0N.
struct Farm
{
    CoopRegistry registry;
    DiscoveryRecord discovery;
    QHash<QByteArray, ControllerStatus> statuses;
    FarmTableInputs in;

    Farm()
    {
        in.registry = &registry;
        in.discovery = &discovery;
        in.now = Start;
        in.status = [this](const QByteArray &mac) -> const ControllerStatus * {
            const auto found = statuses.constFind(mac);
            return found == statuses.cend() ? nullptr : &*found;
        };
    }
    static QByteArray address(int n) { return QByteArray("10.0.0.") + QByteArray::number(n); }
    static QByteArray mac(int n)
    {
        return "02-52-57-00-00-" + QByteArray::number(n, 16).rightJustified(2, '0').toUpper();
    }
    void announce(int n, const char *name, std::int8_t door = DoorClosed)
    {
        const std::uint8_t bytes[6] = {0x02, 0x52, 0x57, 0, 0, std::uint8_t(n)};
        QByteArray text(name);
        registry.add(text, address(n), door, bytes);
    }
    // One discovery round: the aging step, then the record.
    void round()
    {
        registry.age();
        discovery.roundEnded(registry, in.now);
        in.now += 1000;
    }
};

QString cell(const QAbstractItemModel &model, int row, int column)
{
    return model.index(row, column).data().toString();
}

} // namespace

class TestFarmTable : public QObject
{
    Q_OBJECT
private slots:
    void columns();
    void answeredShare_data();
    void answeredShare();
    void onlyChangedRowsAreTold();
    void removedControllerLeaves();
    void sortsAndFilters_data();
    void sortsAndFilters();
};

void TestFarmTable::columns()
{
    Farm farm;
    farm.announce(1, "Coop\x1b[2J One", DoorOpen);
    ControllerStatus status;
    status.firmware = QStringLiteral("1.4.2");
    status.upTimeSeconds = 2 * 3600 + 5 * 60;
    status.doorOpensAt = QStringLiteral("06:30");
    status.doorClosesAt = QStringLiteral("21:04");
    farm.statuses.insert(Farm::mac(1), status);
    farm.in.groups = {FarmGroup{QStringLiteral("North"), {Farm::mac(1)}},
                      FarmGroup{QStringLiteral("All"), {Farm::mac(1)}}};
    farm.in.withCredentials = {Farm::mac(1)};
    farm.in.judgements.insert(Farm::mac(1), {QStringLiteral("Coop One is stuck.")});
    farm.round();
    farm.in.now += 4000;

    FarmTableModel model;
    model.update(farm.in);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), int(FarmTableModel::ColumnCount));
    QStringList row;
    for (int c = 0; c < model.columnCount(); ++c)
        row << cell(model, 0, c);
    // The name as the network sent it passes the display function.
    QCOMPARE(row, (QStringList{"Coop?[2J One", "10.0.0.1", "02-52-57-00-00-01", "OPENED", "5 s ago",
                               "100 %", "1.4.2", "2 h 5 min", "06:30", "21:04", "North, All",
                               "stored", "Coop One is stuck."}));
    QCOMPARE(model.headerData(FarmTableModel::Answered, Qt::Horizontal).toString(),
             QStringLiteral("Answered"));
    QCOMPARE(model.index(0, 0).data(FarmTableModel::AddressRole).toByteArray(), Farm::address(1));
}

// Rounds answered ('1') or missed ('0'), one a second, then how many minutes
// pass before the share is read.
void TestFarmTable::answeredShare_data()
{
    QTest::addColumn<QString>("rounds");
    QTest::addColumn<int>("minutesLater");
    QTest::addColumn<QString>("expected");
    QTest::newRow("every round") << "1111" << 0 << "100 %";
    QTest::newRow("one in four") << "1000" << 0 << "25 %";
    QTest::newRow("old rounds age out of ten minutes") << "1000" << 11 << "";
}

void TestFarmTable::answeredShare()
{
    QFETCH(QString, rounds);
    QFETCH(int, minutesLater);
    Farm farm;
    for (const QChar answered : rounds) {
        if (answered == QLatin1Char('1'))
            farm.announce(1, "One");
        farm.round();
    }
    farm.in.now += qint64(minutesLater) * 60'000;
    FarmTableModel model;
    model.update(farm.in);
    QFETCH(QString, expected);
    QCOMPARE(cell(model, 0, FarmTableModel::Answered), expected);
}

void TestFarmTable::onlyChangedRowsAreTold()
{
    Farm farm;
    for (int n = 1; n <= 5; ++n)
        farm.announce(n, "Coop");
    FarmTableModel model;
    model.update(farm.in);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    model.update(farm.in);
    QCOMPARE(changed.count(), 0);

    farm.announce(2, "Coop", DoorOpen);
    farm.announce(3, "Coop", DoorOpen);
    farm.announce(5, "Coop", DoorOpen);
    farm.announce(6, "Coop");
    model.update(farm.in);
    // Rows 2 and 3 as one run, row 5 alone; the new controller inserted.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(changed[0][1].toModelIndex().row(), 2);
    QCOMPARE(changed[1][0].toModelIndex().row(), 4);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(), 6);
    QCOMPARE(cell(model, 5, FarmTableModel::Address), QStringLiteral("10.0.0.6"));
}

void TestFarmTable::removedControllerLeaves()
{
    Farm farm;
    farm.announce(1, "One");
    farm.announce(2, "Two");
    FarmTableModel model;
    model.update(farm.in);
    // Only One keeps answering until Two ages out.
    for (int step = 0; step < CoopRegistry::FreshTimeout; ++step) {
        farm.announce(1, "One");
        farm.round();
    }
    QCOMPARE(farm.registry.count(), 1);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    model.update(farm.in);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.rowOf(Farm::address(2)), -1);
    QCOMPARE(model.rowOf(Farm::address(1)), 0);
    QCOMPARE(farm.discovery.size(), 1);
}

// The names in view order after sorting or filtering.
void TestFarmTable::sortsAndFilters_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("by name") << int(FarmTableModel::Name) << ""
                             << QStringList{"Alder", "birch", "Cedar"};
    QTest::newRow("by address as numbers")
        << int(FarmTableModel::Address) << "" << QStringList{"Cedar", "Alder", "birch"};
    QTest::newRow("filter by group")
        << int(FarmTableModel::Name) << "north" << QStringList{"birch"};
    QTest::newRow("filter by MAC")
        << int(FarmTableModel::Name) << "00-00-09" << QStringList{"Alder"};
    QTest::newRow("filter by address")
        << int(FarmTableModel::Name) << "10.0.0.1" << QStringList{"birch", "Cedar"};
    QTest::newRow("door is no filter") << int(FarmTableModel::Name) << "CLOSED" << QStringList{};
}

void TestFarmTable::sortsAndFilters()
{
    QFETCH(int, column);
    QFETCH(QString, filter);
    Farm farm;
    farm.announce(9, "Alder");
    farm.announce(10, "birch");
    farm.announce(1, "Cedar");
    farm.in.groups = {FarmGroup{QStringLiteral("North"), {Farm::mac(10)}}};
    FarmTableModel model;
    model.update(farm.in);
    FarmFilterModel view;
    view.setSourceModel(&model);
    view.sort(column);
    view.setFilterText(filter);
    QStringList names;
    for (int r = 0; r < view.rowCount(); ++r)
        names << view.index(r, FarmTableModel::Name).data().toString();
    QFETCH(QStringList, expected);
    QCOMPARE(names, expected);
}

QTEST_GUILESS_MAIN(TestFarmTable)
#include "tst_farm_table.moc"
