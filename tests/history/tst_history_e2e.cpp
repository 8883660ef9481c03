// The history end to end: the real main window watches a simulated
// controller on loopback, its door is moved from the window, and both the
// History window (opened as a user does, through the module) and
// `roostwick-cli history --json` show the change.
#include "app/coop_tray.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"
#include "core/trust/credentials_file.h"
#include "link/fixed_text.h"
#include "tests/support/cli_harness.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <memory>

namespace {

// Every cell of a table, one line per row.
QStringList rowsOf(const QTableView *table)
{
    QStringList rows;
    const QAbstractItemModel *model = table->model();
    // The model is tested in the loop condition, so a table that has no model yet gives an empty
    // list and the polling checks below simply try again.
    for (int r = 0; model && r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data().toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

bool anyContains(const QStringList &rows, const QString &a, const QString &b)
{
    // Both words have to stand in the same row, in either order and any case: "door open" and
    // "Coop 1" found in two different rows do not count.
    return std::any_of(rows.cbegin(), rows.cend(), [&](const QString &row) {
        return row.contains(a, Qt::CaseInsensitive) && row.contains(b, Qt::CaseInsensitive);
    });
}

} // namespace

class TestHistoryEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void doorChangeReachesWindowAndClient();
};

void TestHistoryEndToEnd::doorChangeReachesWindowAndClient()
{
    CliHome home;
    QVERIFY(home.open());
    qputenv("XDG_DATA_HOME", QFile::encodeName(QFileInfo(home.dataFolder()).path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    qputenv("ROOSTWICK_HISTORY_MODULE", HISTORY_WINDOW_MODULE);

    SimProcess sim;
    QVERIFY(sim.start(home.listenPort(), {QStringLiteral("--controllers"), QStringLiteral("1")}));
    const QString settingsPath = home.writeSettings(QStringLiteral("window.conf"), sim.port());
    const QString mac = QStringLiteral("02-52-57-00-00-01");
    QVERIFY(home.storeCredentials(settingsPath, mac));

    const AppSettings settings = loadSettings(settingsPath, true);
    QVERIFY(settings.problems.isEmpty());
    auto window = std::make_unique<TTabbedForm>(settings);
    TabbedForm = window.get();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    auto *list = window->findChild<QListWidget *>(QStringLiteral("IPListBox"));
    QTRY_VERIFY_WITH_TIMEOUT(window->CoopList.count() == 2, 10000);
    const QRect rect = list->visualItemRect(list->item(1));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    auto *door = window->findChild<QLabel *>(QStringLiteral("DoorStatusLabel"));
    QTRY_COMPARE_WITH_TIMEOUT(door->text(), QStringLiteral("CLOSED"), 15000);
    window->findChild<QPushButton *>(QStringLiteral("DoorStatusButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(door->text(), QStringLiteral("OPENED"), 15000);

    // Ctrl+H on the main window opens the History window from its module.
    QTest::keyClick(window.get(), Qt::Key_H, Qt::ControlModifier);
    QVERIFY2(window->historyWindow(), qPrintable(window->messages().texts().join(u'\n')));
    QVERIFY(QTest::qWaitForWindowExposed(window->historyWindow()));
    auto *events = window->historyWindow()->findChild<QTableView *>(QStringLiteral("EventsTable"));
    QVERIFY(events);
    QTRY_VERIFY2_WITH_TIMEOUT(
        anyContains(rowsOf(events), QStringLiteral("door open"), QStringLiteral("Coop 1")),
        qPrintable(rowsOf(events).join(u'\n')), 20000);
    QTRY_VERIFY2_WITH_TIMEOUT(
        anyContains(rowsOf(events), QStringLiteral("Coop 1"), QStringLiteral("moving")),
        qPrintable(rowsOf(events).join(u'\n')), 20000);
    // The tray's entry raises the same window.
    QWidget *shown = window->historyWindow();
    window->coopTray()->historyAction()->trigger();
    QCOMPARE(window->historyWindow(), shown);

    // The client reads what the window wrote.
    const CliRun run = home.run({QStringLiteral("history"), mac, QStringLiteral("--json"),
                                 QStringLiteral("--config"), settingsPath});
    QVERIFY2(run.exitCode == 0, run.shown());
    const QJsonArray rows = run.json().object().value(QStringLiteral("events")).toArray();
    QStringList seen;
    for (const QJsonValue &row : rows)
        // What the night watch finds depends on the time of day the test
        // runs, and a finding is dated from when it began.
        if (row[QStringLiteral("kind")].toString() != QLatin1String("problem") &&
            row[QStringLiteral("kind")].toString() != QLatin1String("problem-ended"))
            seen << row[QStringLiteral("kind")].toString() + QLatin1Char(' ') +
                        row[QStringLiteral("value")].toVariant().toString() + QLatin1Char(' ') +
                        row[QStringLiteral("detail")].toString() + QLatin1Char(' ') +
                        row[QStringLiteral("program")].toString();
    QVERIFY2(anyContains(seen, QStringLiteral("command"), QStringLiteral("door open roostwick")),
             qPrintable(seen.join(u'\n')));
    QVERIFY2(anyContains(seen, QStringLiteral("door"), QStringLiteral("open")),
             qPrintable(seen.join(u'\n')));
    // The controller appeared in the window's list before its door moved.
    QVERIFY2(seen.first().startsWith(QLatin1String("appeared")), qPrintable(seen.join(u'\n')));
}

QTEST_MAIN(TestHistoryEndToEnd)
#include "tst_history_e2e.moc"
