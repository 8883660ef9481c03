#pragma once

#include "core/diagnostics/network_check.h"
#include "core/system/detached_job.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace Ui {
class NetworkCheckWindow;
}

// The network check as a window: the findings about this machine's networks,
// the listen port, the firewall, what arrived and the controller in focus,
// one line each with what to do. The figures are the main window's own,
// gathered again every `refresh` while the check is shown; the firewall's
// rules, which take a program to read, only when it opens and on "Check
// again", off the main thread.
class NetworkCheckWindow : public QWidget
{
    Q_OBJECT
public:
    using Gather = std::function<NetworkCheckInputs()>;

    NetworkCheckWindow(Gather gather, std::chrono::milliseconds refresh, QWidget *parent = nullptr);
    ~NetworkCheckWindow() override;

    // Reads everything again, the firewall's rules included.
    void checkAgain();
    const QList<NetworkFinding> &findings() const { return m_findings; }
    // Every finding as text, one line each: what Copy puts on the clipboard.
    QString findingsText() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void readFirewall();
    void showFindings();

    std::unique_ptr<Ui::NetworkCheckWindow> ui;
    Gather m_gather;
    QTimer m_refresh;
    FirewallState m_firewall;
    std::shared_ptr<DetachedJob> m_firewallRead;
    QList<NetworkFinding> m_findings;
};
