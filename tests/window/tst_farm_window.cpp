// The Farm window from its module, over a main window of the test's own:
// opened from the tray and its key, filtered, picking as the list does, its
// groups written to the settings file, its layout kept across a reopen.
#include "app/coop_tray.h"
#include "app/tabbed_form.h"
#include "core/session/farm_table.h"
#include "tests/support/free_port.h"
#include "tests/support/temporary_home.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTableView>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// Barn, Hen house and Orchard at 127.0.0.11..13; `twin` lists a fourth row
// at 127.0.0.14 claiming Barn's MAC.
struct Controller
{
    const char *name;
    const char *address;
    // Last byte of the MAC, the only one in which the three differ.
    std::uint8_t last;
};
const Controller Farm[] = {
    {"Barn", "127.0.0.11", 1}, {"Hen house", "127.0.0.12", 2}, {"Orchard", "127.0.0.13", 3}};

// Builds the text form in which groups hold a MAC: 3 gives 24-6F-28-0A-B1-03. The leading zero is
// part of the prefix, so only 0 to 9 give a valid address.
QByteArray macOf(std::uint8_t last)
{
    return "24-6F-28-0A-B1-0" + QByteArray::number(last);
}

} // namespace

// init() writes a settings file and opens a main window on it for every row, and cleanup() takes
// the window down again. The helpers look widgets up by object name at each call, so they also
// work after the window has been rebuilt.
class TestFarmWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void opensFromTrayAndKey_data();
    void opensFromTrayAndKey();
    void filterAndMultiSelect();
    void followsTheList();
    void pick_data();
    void pick();
    void layoutKeptAcrossReopen_data();
    void layoutKeptAcrossReopen();
    void groupsFromTheMenuReachTheSettingsFile();

private:
    // Builds the main window from the settings file at m_path. Called a second time within a test,
    // it plays the next run of the program.
    void makeWindow();
    QWidget *openFarm();
    // Needs a farm window: openFarm() or the tray entry has to come first.
    QTableView *table() const
    {
        return m_window->farmWindow()->findChild<QTableView *>("FarmTable");
    }
    QString messageLine() const
    {
        return m_window->farmWindow()->findChild<QLabel *>("MessageLine")->text();
    }
    // The row of the view showing `name`; -1 when none does.
    int rowOf(const QString &name) const;
    void selectRows(const QStringList &names);
    // The context menu, as the keyboard's menu key opens it.
    QMenu *contextMenu();
    // Matches the whole text and gives null when no entry has it.
    static QAction *action(QMenu *menu, const QString &text);
    // The members of the group `name` as the settings file holds them;
    // nothing when it holds no such group.
    std::optional<QList<QByteArray>> groupInFile(const QString &name) const;

    std::unique_ptr<TemporaryHome> m_home;
    // Destroyed by cleanup(), so it is gone before the next init() replaces the home whose files
    // it uses.
    std::unique_ptr<TTabbedForm> m_window;
    QString m_path;
};

void TestFarmWindow::initTestCase()
{
    // Set once, before the first main window exists, so that the module under test is the one the
    // build names.
    qputenv("ROOSTWICK_FARM_MODULE", FARM_WINDOW_MODULE);
}

void TestFarmWindow::init()
{
    m_home = std::make_unique<TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_home->use();
    m_path = m_home->filePath("roostwick.conf");
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Every address is on loopback and both ports are free ones, so the test talks to no real
    // controller and can run beside another program that listens.
    file.write("[link]\nsharedKey=TestKey-16-chars\ndiscoveryAddress=127.255.255.255\n"
               "accessPointAddress=127.0.4.1\ncontrollerPort=" +
               QByteArray::number(freeUdpPort()) + "\nlistenPort=" +
               QByteArray::number(freeUdpPort()) + "\n\n[credentials]\nkeyStore=file\n");
    // Closing flushes the text. makeWindow() reads the file by its path and could otherwise find
    // it incomplete.
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    makeWindow();
}

void TestFarmWindow::makeWindow()
{
    m_window = std::make_unique<TTabbedForm>(loadSettings(m_path, true));
    // The global has to follow the window in use: it is set again for each window and cleared in
    // cleanup().
    TabbedForm = m_window.get();
    m_window->show();
    for (const Controller &coop : Farm) {
        QByteArray name(coop.name);
        // The same first five bytes as in macOf(), which lets the group tests compare against its
        // text.
        const std::uint8_t mac[6] = {0x24, 0x6f, 0x28, 0x0a, 0xb1, coop.last};
        m_window->AddCoop(name, coop.address, DoorClosed, mac);
    }
}

void TestFarmWindow::cleanup()
{
    // Cleared before the window is destroyed, so that nothing can reach a dead window through the
    // global.
    TabbedForm = nullptr;
    m_window.reset();
}

QWidget *TestFarmWindow::openFarm()
{
    m_window->openFarm();
    QWidget *farm = m_window->farmWindow();
    // Activation depends on the window system and takes time, so it is waited for. Null means that
    // the window never opened or never became active, and callers wrap the call in QVERIFY for
    // that reason.
    if (!farm || !QTest::qWaitFor([farm] { return QApplication::activeWindow() == farm; }))
        return nullptr;
    return farm;
}

int TestFarmWindow::rowOf(const QString &name) const
{
    // This is the view's own model, so the row counts what is shown, in the current order and
    // after filtering. It is out of date once either changes.
    const QAbstractItemModel *model = table()->model();
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, FarmTableModel::Name).data().toString() == name)
            return r;
    return -1;
}

void TestFarmWindow::selectRows(const QStringList &names)
{
    table()->clearSelection();
    for (const QString &name : names) {
        const QModelIndex cell = table()->model()->index(rowOf(name), FarmTableModel::Name);
        // Select without a clearing flag adds each row to those before it, and Rows widens the one
        // cell to its whole row. Earlier selections are dropped once, above the loop.
        table()->selectionModel()->setCurrentIndex(cell, QItemSelectionModel::Select |
                                                             QItemSelectionModel::Rows);
    }
}

QMenu *TestFarmWindow::contextMenu()
{
    const QPoint at(10, 10);
    // Sent straight to the table with the keyboard as its reason, so no mouse press comes first
    // that could change the selection the menu acts on.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, at, table()->mapToGlobal(at));
    QApplication::sendEvent(table(), &event);
    return m_window->farmWindow()->findChild<QMenu *>("FarmMenu");
}

QAction *TestFarmWindow::action(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

std::optional<QList<QByteArray>> TestFarmWindow::groupInFile(const QString &name) const
{
    // Loads the file anew at each call and does not ask the window, so a group counts only once it
    // has been written. A group without members gives an empty list, which differs from nothing.
    for (const FarmGroup &group : loadSettings(m_path, true).groups)
        if (group.name == name)
            return group.macs;
    return std::nullopt;
}

void TestFarmWindow::opensFromTrayAndKey_data()
{
    QTest::addColumn<bool>("fromTray");
    QTest::newRow("tray menu") << true;
    QTest::newRow("Ctrl+Shift+F in the main window") << false;
}

void TestFarmWindow::opensFromTrayAndKey()
{
    QFETCH(bool, fromTray);
    // Without an active window there is no focus widget to receive the key below.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QAction *entry = m_window->coopTray()->farmAction();
    QCOMPARE(entry->text(), QStringLiteral("Farm..."));
    QVERIFY(m_window->coopTray()->menu()->actions().contains(entry));
    // The window is made on demand and does not exist before the first request.
    QVERIFY(!m_window->farmWindow());
    if (fromTray)
        entry->trigger();
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F,
                        Qt::ControlModifier | Qt::ShiftModifier);
    // Checked at once, as the window is created within the call. Becoming active needs events to
    // run, so the next line waits.
    QVERIFY(m_window->farmWindow());
    QTRY_VERIFY(QApplication::activeWindow() == m_window->farmWindow());
    QCOMPARE(table()->model()->rowCount(), 4); // the access point's row too
}

void TestFarmWindow::filterAndMultiSelect()
{
    QVERIFY(openFarm());
    auto *filter = m_window->farmWindow()->findChild<QLineEdit *>("FilterEdit");
    // Labelled: its label is its name.
    QCOMPARE(m_window->farmWindow()->findChild<QLabel *>("FilterLabel")->buddy(), filter);
    // Part of a MAC, typed in lower case: the filter looks at the address column and ignores case.
    // The access point's row does not match, which leaves three.
    QTest::keyClicks(filter, "b1-0");
    QCOMPARE(table()->model()->rowCount(), 3);
    filter->clear();
    // Matches a name this time, "Hen house" alone.
    QTest::keyClicks(filter, "house");
    QCOMPARE(table()->model()->rowCount(), 1);
    filter->clear();
    QCOMPARE(table()->model()->rowCount(), 4);

    table()->setFocus();
    // Ctrl+A has to reach the table and not the filter line, where it would select text; hence the
    // focus change.
    QTest::keyClick(table(), Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(table()->selectionModel()->selectedRows().size(), 4);
}

void TestFarmWindow::followsTheList()
{
    QVERIFY(openFarm());
    const int row = rowOf("Orchard");
    QCOMPARE(table()->model()->index(row, FarmTableModel::Door).data().toString(), "CLOSED");
    QByteArray name("Orchard");
    const std::uint8_t mac[6] = {0x24, 0x6f, 0x28, 0x0a, 0xb1, 3};
    // The same address and MAC with another door state, as when a known controller answers again:
    // its row is updated and none is added, so the row number stays good.
    m_window->AddCoop(name, "127.0.0.13", DoorOpen, mac);
    // At the next aging step.
    QTRY_COMPARE(table()->model()->index(row, FarmTableModel::Door).data().toString(), "OPENED");
    QCOMPARE(table()->model()->index(row, FarmTableModel::Answered).data().toString(), "100 %");
}

// How a row is picked, and what happens: the list's focus moves to it, the
// identity question opens, or the message line says it has gone.
void TestFarmWindow::pick_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("Enter on a listed row") << "enter"
                                           << "picked";
    QTest::newRow("double click on a listed row") << "double click"
                                                  << "picked";
    QTest::newRow("Pick in the context menu") << "menu"
                                              << "picked";
    QTest::newRow("a MAC claimed twice asks first") << "enter"
                                                    << "question";
    QTest::newRow("a controller gone from the list") << "enter"
                                                     << "gone";
}

void TestFarmWindow::pick()
{
    QFETCH(QString, how);
    QFETCH(QString, outcome);
    // The twin is listed before the window opens, so the table has both claimants of the MAC when
    // the row is picked.
    if (outcome == "question") {
        QByteArray name("Barn");
        const std::uint8_t mac[6] = {0x24, 0x6f, 0x28, 0x0a, 0xb1, 1};
        m_window->AddCoop(name, "127.0.0.14", DoorClosed, mac);
    }
    QVERIFY(openFarm());
    // With two rows called Barn this is the upper one. Either serves, as both claim the same MAC.
    const int row = rowOf(outcome == "question" ? "Barn" : "Hen house");
    table()->setCurrentIndex(table()->model()->index(row, FarmTableModel::Name));
    // Removed after its row has become current and just before the pick, so the table still offers
    // a controller that the list no longer has.
    if (outcome == "gone")
        m_window->CoopList.remove(m_window->CoopList.indexOf("127.0.0.12"));
    auto *address = m_window->findChild<QLabel *>("IPAddressLabel");
    // Kept because the two refusals must leave the focus where it was. The address label shows
    // which controller that is.
    const QString before = address->text();

    if (how == "enter") {
        QTest::keyClick(table(), Qt::Key_Return);
    } else if (how == "double click") {
        const QRect cell = table()->visualRect(table()->currentIndex());
        // A view gets mouse events on its viewport, and visualRect() is in the viewport's
        // coordinates.
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
    } else {
        QMenu *menu = contextMenu();
        QVERIFY(menu);
        action(menu, "Pick")->trigger();
    }

    if (outcome == "picked") {
        QCOMPARE(address->text(), QStringLiteral("127.0.0.12"));
        QCOMPARE(messageLine(), QString());
    } else if (outcome == "question") {
        // The question is only open here and not answered, so the focus must not have moved yet.
        QVERIFY(m_window->identityQuestion());
        QCOMPARE(address->text(), before);
    } else {
        QCOMPARE(
            messageLine(),
            QStringLiteral("Hen house (127.0.0.12) is no longer listed and cannot be picked."));
        QCOMPARE(address->text(), before);
    }
}

// Closed first, or left open when the program ends (Exit ends it at once:
// the layout file is all that is left of the run).
void TestFarmWindow::layoutKeptAcrossReopen_data()
{
    QTest::addColumn<bool>("closed");
    QTest::newRow("window closed") << true;
    QTest::newRow("program ended") << false;
}

void TestFarmWindow::layoutKeptAcrossReopen()
{
    QFETCH(bool, closed);
    QVERIFY(openFarm());
    QHeaderView *header = table()->horizontalHeader();
    // moveSection() takes visual positions, so the logical column is translated first. Name and
    // Address below are logical and need no translation.
    header->moveSection(header->visualIndex(FarmTableModel::Mac), 0);
    header->resizeSection(FarmTableModel::Name, 222);
    table()->sortByColumn(FarmTableModel::Address, Qt::DescendingOrder);
    const QString layout = m_window->DataFolderPath + "/farm-window.layout";
    QByteArray kept;
    if (closed) {
        m_window->farmWindow()->close();
    } else {
        QFile file(layout);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Read while the window is still open, so these bytes are what a program ended at this
        // moment would leave behind. The file must therefore exist before the window is closed.
        kept = file.readAll();
    }

    // The next run of the program.
    cleanup();
    // cleanup() takes the window down in order, which an ended program never does. Putting the
    // kept bytes back undoes whatever was written to the layout on the way.
    if (!closed) {
        QFile file(layout);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(kept);
    }
    makeWindow();
    QVERIFY(openFarm());
    // Fetched again, as the old header died with its window.
    header = table()->horizontalHeader();
    QCOMPARE(header->visualIndex(FarmTableModel::Mac), 0);
    // The width is asked for only after a proper close. Column order and sorting have to survive
    // in both cases.
    if (closed)
        QCOMPARE(header->sectionSize(FarmTableModel::Name), 222);
    QCOMPARE(header->sortIndicatorSection(), int(FarmTableModel::Address));
    QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // The access point's 127.0.4.1 first, then the highest of the others.
    QCOMPARE(table()->model()->index(1, FarmTableModel::Name).data().toString(), "Orchard");
}

void TestFarmWindow::groupsFromTheMenuReachTheSettingsFile()
{
    QVERIFY(openFarm());
    selectRows({"Barn", "Orchard"});
    QMenu *menu = contextMenu();
    QVERIFY(menu);
    // No group exists yet, so there is nothing to remove the two from.
    QVERIFY(!action(menu, "Remove from group")->isEnabled());
    action(action(menu, "Add to group")->menu(), "New group...")->trigger();
    auto *ask = m_window->farmWindow()->findChild<QInputDialog *>("NewGroupDialog");
    QVERIFY(ask);
    // The dialog must not block the other windows of the program. It also lets the test fill it in
    // and accept it with plain calls.
    QVERIFY(!ask->isModal() || ask->windowModality() != Qt::ApplicationModal);

    // A name the settings cannot hold is refused, and the file stays.
    ask->setTextValue("North/East");
    ask->accept();
    QVERIFY(!messageLine().isEmpty());
    QVERIFY(loadSettings(m_path, true).groups.isEmpty());

    // The dialog is the same object when asked for again, so the pointer found above is still used
    // for the second name.
    action(action(contextMenu(), "Add to group")->menu(), "New group...")->trigger();
    ask->setTextValue("North");
    ask->accept();
    // Members are stored in the order in which they joined: Barn with 1, then Orchard with 3.
    QCOMPARE(groupInFile("North"), (QList<QByteArray>{macOf(1), macOf(3)}));
    QCOMPARE(messageLine(), QStringLiteral("2 controllers added to the group North."));
    // The running window has to hold the group as well as the file, or its next save could lose
    // it.
    QCOMPARE(m_window->settings().groups.size(), 1);
    QCOMPARE(table()->model()->index(rowOf("Barn"), FarmTableModel::Group).data().toString(),
             QStringLiteral("North"));

    // The Hen house joins the group by name, the access point's row never;
    // Barn leaves it.
    selectRows({"Hen house", "Coop internal AP"});
    action(action(contextMenu(), "Add to group")->menu(), "North")->trigger();
    selectRows({"Barn"});
    menu = contextMenu();
    QVERIFY(action(menu, "Remove from group")->isEnabled());
    action(action(menu, "Remove from group")->menu(), "North")->trigger();
    // Barn's 1 is gone, Orchard's 3 stays, and the Hen house's 2 is at the end because it joined
    // last. The access point's row, though selected with it, added no entry.
    QCOMPARE(groupInFile("North"), (QList<QByteArray>{macOf(3), macOf(2)}));
    // Emptied, the group leaves the file.
    selectRows({"Hen house", "Orchard"});
    action(action(contextMenu(), "Remove from group")->menu(), "North")->trigger();
    // Nothing, and not an empty list: the group itself has left the file.
    QCOMPARE(groupInFile("North"), std::nullopt);
    QVERIFY(m_window->settings().groups.isEmpty());
}

// Builds a main() with a QApplication, which the windows, menus and key events here require.
QTEST_MAIN(TestFarmWindow)
#include "tst_farm_window.moc"
