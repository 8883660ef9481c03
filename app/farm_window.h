#pragma once

#include "app/farm_window_module.h"

#include <QByteArray>
#include <QInputDialog>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace Ui {
class FarmWindow;
}
class FarmFilterModel;
class FarmTableModel;

// Every listed controller in one table: sorted by any column, filtered by
// name, address, MAC or group, several selected at once. Double click,
// Enter or Pick makes one the controller in focus in the main window, as a
// double click on its row there does; a context menu picks and puts the
// selection into groups or takes it out. The columns' order, widths and
// sort are kept between runs.
class FarmWindow : public QWidget
{
    Q_OBJECT
public:
    FarmWindow(FarmTableModel *model, FarmWindowModule::Hooks hooks, QString layoutPath,
               QWidget *parent = nullptr);
    ~FarmWindow() override;

    // Picks the controller of the current row.
    void pickCurrent();
    // The context menu for the selection, at `globalPos`; replaces the one
    // shown before.
    void showMenu(const QPoint &globalPos);
    QMenu *menu() const { return m_menu; }
    // Null until "New group..." was chosen.
    QInputDialog *newGroupDialog() const { return m_newGroup; }
    // The MACs of the selected rows, in view order.
    QList<QByteArray> selectedMacs() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void changeGroup(const QString &name, bool add);
    void askNewGroupName();
    void say(const QString &text);
    void restoreLayout();
    void saveLayout();

    std::unique_ptr<Ui::FarmWindow> ui;
    FarmTableModel *const m_model;
    FarmFilterModel *const m_view;
    const FarmWindowModule::Hooks m_hooks;
    const QString m_layoutPath;
    QPointer<QMenu> m_menu;
    QPointer<QInputDialog> m_newGroup;
    // No layout was kept: the columns fit what they show the first time
    // the window is shown.
    bool m_fitColumns = false;
};
