/*
 * Shows the main window's controller table through a filtering and sorting model, and turns
 * clicks, keys and menu choices into calls of the hooks. Picking hands over the current row's
 * address; a group change gathers the selected MACs, builds one settings change and has the main
 * window save it. The results of both are told in the message line. The groups are asked for
 * whenever they are needed, so no copy here can grow stale. The column layout is read once at
 * construction and written back by saveLayout().
 */
#include "app/farm_window.h"

#include "app/window_keys.h"

#include "ui_farm_window.h"

#include "core/session/farm_table.h"
#include "core/settings/group_edit.h"
#include "core/settings/private_file.h"
#include "core/settings/setting_rules.h"
#include "link/coop_info.h"

#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>

#include <utility>

namespace {

// A header's saved state is a few hundred bytes.
constexpr qint64 LayoutMaxBytes = 16 * 1024;

} // namespace

// The source model is borrowed and stays the caller's; the filter model on top of it is a child of
// this window.
FarmWindow::FarmWindow(FarmTableModel *model, FarmWindowModule::Hooks hooks, QString layoutPath,
                       QWidget *parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::FarmWindow>()), m_model(model),
      m_view(new FarmFilterModel(this)), m_hooks(std::move(hooks)),
      m_layoutPath(std::move(layoutPath))
{
    ui->setupUi(this);
    m_view->setSourceModel(m_model);
    ui->FarmTable->setModel(m_view);
    ui->FarmTable->horizontalHeader()->setSectionsMovable(true);
    ui->FarmTable->installEventFilter(this);
    connect(ui->FilterEdit, &QLineEdit::textChanged, m_view, &FarmFilterModel::setFilterText);
    connect(ui->FarmTable, &QTableView::doubleClicked, this, &FarmWindow::pickCurrent);
    connect(ui->PickButton, &QPushButton::clicked, this, &FarmWindow::pickCurrent);
    connect(ui->CloseButton, &QPushButton::clicked, this, &QWidget::close);
    // A scroll area reports the position in its viewport's coordinates, so the viewport and not
    // the table maps it to the screen.
    connect(ui->FarmTable, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { showMenu(ui->FarmTable->viewport()->mapToGlobal(at)); });
    closeOnEscape(this);
    // Must come before the two connections below, or restoring the layout could write it straight
    // back to the file.
    restoreLayout();
    // Exit ends the program without hiding the window: a moved column or a
    // new sort is kept at once, widths when the window is hidden.
    QHeaderView *header = ui->FarmTable->horizontalHeader();
    connect(header, &QHeaderView::sectionMoved, this, &FarmWindow::saveLayout);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &FarmWindow::saveLayout);
}

FarmWindow::~FarmWindow() = default;

QList<QByteArray> FarmWindow::selectedMacs() const
{
    QList<QByteArray> macs;
    // selectedRows() gives one index for each fully selected row, so a controller is not counted
    // once per column.
    for (const QModelIndex &row : ui->FarmTable->selectionModel()->selectedRows())
        macs.append(row.data(FarmTableModel::MacRole).toByteArray());
    return macs;
}

// Goes by the current cell, not the selection: with five rows selected, only the one holding the
// current cell is picked.
void FarmWindow::pickCurrent()
{
    const QModelIndex current = ui->FarmTable->currentIndex();
    if (!current.isValid()) {
        say(QStringLiteral("Select a controller to pick."));
        return;
    }
    // This cell serves twice: its address role gives the hook its key, and its shown text names
    // the controller in the message. Indexes here belong to the filter model, so sorting and
    // filtering need no mapping.
    const QModelIndex row = current.siblingAtColumn(FarmTableModel::Name);
    if (m_hooks.pick(row.data(FarmTableModel::AddressRole).toByteArray())) {
        // Clears a complaint left by an earlier attempt.
        say({});
        return;
    }
    say(QStringLiteral("%1 (%2) is no longer listed and cannot be picked.")
            .arg(row.data().toString(),
                 row.siblingAtColumn(FarmTableModel::Address).data().toString()));
}

void FarmWindow::showMenu(const QPoint &globalPos)
{
    // Not deleted later: the one shown now is the only one to be found.
    delete m_menu;
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("FarmMenu"));
    // Closing the menu deletes it and the QPointer turns null, so the delete at the next call has
    // nothing left to do.
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    const QList<QByteArray> macs = selectedMacs();
    QAction *pick = m_menu->addAction(QStringLiteral("Pick"), this, &FarmWindow::pickCurrent);
    pick->setEnabled(ui->FarmTable->currentIndex().isValid());
    m_menu->addSeparator();
    const QList<FarmGroup> groups = m_hooks.groups();
    QMenu *add = m_menu->addMenu(QStringLiteral("Add to group"));
    QMenu *remove = m_menu->addMenu(QStringLiteral("Remove from group"));
    for (const FarmGroup &group : groups) {
        // A name holds no '&' (groupNameProblem()), so it shows as it is.
        add->addAction(group.name, this, [this, name = group.name] { changeGroup(name, true); });
        // Only groups holding at least one selected controller are offered for removal. The MAC is
        // put in capitals for the comparison.
        const bool holdsOne = std::any_of(macs.cbegin(), macs.cend(), [&](const QByteArray &mac) {
            return group.macs.contains(mac.toUpper());
        });
        if (holdsOne)
            remove->addAction(group.name, this,
                              [this, name = group.name] { changeGroup(name, false); });
    }
    if (!groups.isEmpty())
        add->addSeparator();
    add->addAction(QStringLiteral("New group..."), this, &FarmWindow::askNewGroupName);
    add->setEnabled(!macs.isEmpty());
    // With nothing selected no group matches, the submenu stays empty and is disabled like the one
    // for adding.
    remove->setEnabled(!remove->isEmpty());
    // popup() returns at once and the menu outlives this call, which is why the lambdas above
    // carry copies of the group names.
    m_menu->popup(globalPos);
}

// Used for existing and new groups alike. The selection is read again here, so the change applies
// to the rows selected at this moment.
void FarmWindow::changeGroup(const QString &name, bool add)
{
    QList<QByteArray> macs = selectedMacs();
    // Stripped only when adding, so that a group that already lists this MAC can still lose it.
    // With the access point and two others selected, two are added.
    if (add)
        macs.removeAll(QByteArray(AccessPointMacText));
    if (macs.isEmpty()) {
        say(QStringLiteral("The access point's row joins no group: every access point answers "
                           "with its MAC."));
        return;
    }
    // Built from the groups as they are now, not as they were when the menu opened. An empty
    // answer means the change was written.
    const QString problem =
        m_hooks.saveGroups({groupMembersChange(m_hooks.groups(), name, macs, add)});
    if (!problem.isEmpty()) {
        say(problem);
        return;
    }
    const QString count = macs.size() == 1 ? QStringLiteral("1 controller")
                                           : QStringLiteral("%1 controllers").arg(macs.size());
    say(add ? QStringLiteral("%1 added to the group %2.").arg(count, name)
            : QStringLiteral("%1 taken out of the group %2.").arg(count, name));
}

void FarmWindow::askNewGroupName()
{
    // Not modal: the table stays usable, and its answer comes as a signal.
    if (!m_newGroup) {
        // Made once and reused, so the signal is connected once; a second connection would make
        // the change twice for one answer.
        m_newGroup = new QInputDialog(this);
        m_newGroup->setObjectName(QStringLiteral("NewGroupDialog"));
        m_newGroup->setWindowTitle(QStringLiteral("New group"));
        m_newGroup->setLabelText(QStringLiteral("Name of the new group:"));
        connect(m_newGroup, &QInputDialog::textValueSelected, this, [this](const QString &text) {
            const QString name = text.trimmed();
            // Checked after trimming, so blanks around a name do no harm. A refused name changes
            // no group and the reason goes to the message line.
            if (const QString problem = groupNameProblem(name); !problem.isEmpty()) {
                say(problem);
                return;
            }
            changeGroup(name, true);
        });
    }
    // The dialog is kept between uses and would otherwise show the last name again.
    m_newGroup->setTextValue({});
    m_newGroup->open();
}

void FarmWindow::say(const QString &text)
{
    ui->MessageLine->setText(text);
}

void FarmWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Reads and clears the flag in one step, so widths the user sets later are not overwritten at
    // the next showing.
    if (std::exchange(m_fitColumns, false))
        ui->FarmTable->resizeColumnsToContents();
}

void FarmWindow::hideEvent(QHideEvent *event)
{
    saveLayout();
    QWidget::hideEvent(event);
}

bool FarmWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->FarmTable && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            pickCurrent();
            // The key is used up here and does not reach the table's own handling.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FarmWindow::restoreLayout()
{
    QHeaderView *header = ui->FarmTable->horizontalHeader();
    PrivateFileRules rules;
    rules.maxBytes = LayoutMaxBytes;
    // An empty path means that no layout is kept: nothing is read here, and saveLayout() writes
    // nothing.
    const PrivateFileRead saved =
        m_layoutPath.isEmpty() ? PrivateFileRead{} : readPrivateFile(m_layoutPath, rules);
    // A file that is no header's state leaves the default layout.
    if (!saved.isRead() || !header->restoreState(saved.data) ||
        header->count() != FarmTableModel::ColumnCount) {
        // Also reached when the restored state leaves a column count other than the model's, as a
        // layout for a different set of columns may.
        header->setSortIndicator(FarmTableModel::Name, Qt::AscendingOrder);
        m_fitColumns = true;
    }
    // Sorts the rows to match the header's arrow, whether it was restored or is the default by
    // name.
    ui->FarmTable->sortByColumn(header->sortIndicatorSection(), header->sortIndicatorOrder());
}

void FarmWindow::saveLayout()
{
    if (m_layoutPath.isEmpty())
        return;
    QString problem;
    // The file is replaced with owner-only permissions and without waiting for the disk. A failure
    // is only told in the message line.
    if (!writePrivateFile(m_layoutPath, ui->FarmTable->horizontalHeader()->saveState(), &problem,
                          ReplacedPermissions::OwnerOnly, Durability::Unsynced))
        say(problem);
}
