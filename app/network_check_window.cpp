/*
 * Judges the network figures and lists the findings for as long as the window is shown. Opening it
 * or "Check again" starts a firewall reading and then refreshes; the timer only refreshes. A
 * refresh gathers new figures, adds the firewall state read last, has networkFindings() judge them
 * and passes the result to showFindings(). The reading runs as a DetachedJob, and m_firewallRead
 * is set for exactly as long as one is under way.
 */
#include "app/network_check_window.h"

#include "app/window_keys.h"

#include "ui_network_check_window.h"

#include "core/texts/clock_texts.h"

#include <QApplication>
#include <QClipboard>
#include <QListWidgetItem>
#include <QStyle>

namespace {

QString levelWord(NetworkFinding::Level level)
{
    switch (level) {
    case NetworkFinding::Level::Problem:
        return QStringLiteral("Problem");
    case NetworkFinding::Level::Note:
        return QStringLiteral("Note");
    case NetworkFinding::Level::Fine:
        break;
    }
    // Reached by Fine and by a value outside the enumeration.
    return QStringLiteral("OK");
}

QStyle::StandardPixmap levelIcon(NetworkFinding::Level level)
{
    switch (level) {
    case NetworkFinding::Level::Problem:
        return QStyle::SP_MessageBoxWarning;
    case NetworkFinding::Level::Note:
        return QStyle::SP_MessageBoxInformation;
    case NetworkFinding::Level::Fine:
        break;
    }
    return QStyle::SP_DialogApplyButton;
}

} // namespace

NetworkCheckWindow::NetworkCheckWindow(Gather gather, std::chrono::milliseconds refresh,
                                       QWidget *parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::NetworkCheckWindow>()),
      m_gather(std::move(gather))
{
    ui->setupUi(this);
    connect(ui->CheckAgainButton, &QPushButton::clicked, this, &NetworkCheckWindow::checkAgain);
    connect(ui->CopyButton, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(findingsText()); });
    connect(ui->CloseButton, &QPushButton::clicked, this, &QWidget::close);
    closeOnEscape(this);
    m_refresh.setInterval(refresh);
    connect(&m_refresh, &QTimer::timeout, this, &NetworkCheckWindow::refresh);
}

NetworkCheckWindow::~NetworkCheckWindow()
{
    // The job's callback uses this window, so a reading still under way is cancelled before the
    // members go.
    if (m_firewallRead)
        m_firewallRead->cancel();
}

void NetworkCheckWindow::checkAgain()
{
    // Started before the refresh, so that refresh() already sees m_firewallRead set and shows the
    // firewall as being read.
    readFirewall();
    refresh();
}

void NetworkCheckWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Checked at once; the timer's first tick comes only after a whole interval.
    checkAgain();
    m_refresh.start();
}

void NetworkCheckWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Stops the timer only: a firewall reading under way goes on, and its end still refreshes the
    // hidden window once.
    m_refresh.stop();
}

void NetworkCheckWindow::readFirewall()
{
    // One reading at a time; "Check again" during one waits for it.
    if (m_firewallRead)
        return;
    const NetworkCheckInputs inputs = m_gather();
    // Copied into the job's function, so that the probe uses nothing of the window from another
    // thread.
    const QList<quint16> ports{inputs.link.listenPort, inputs.link.controllerPort};
    m_firewallRead = DetachedJob::start(
        this, [ports] { return probeFirewall(ports); },
        [this](const FirewallState &state) {
            // Has to come before refresh(), which would otherwise still report the firewall as
            // being read.
            m_firewallRead.reset();
            m_firewall = state;
            refresh();
        });
}

void NetworkCheckWindow::refresh()
{
    NetworkCheckInputs inputs = m_gather();
    inputs.firewall = m_firewall;
    m_findings = networkFindings(inputs);
    // A reading still under way is not "cannot be read".
    if (m_firewallRead) {
        for (NetworkFinding &finding : m_findings) {
            if (finding.subject == QLatin1String("firewall")) {
                finding.level = NetworkFinding::Level::Note;
                finding.text = QStringLiteral("Reading the firewall's rules...");
            }
        }
    }
    showFindings();
}

void NetworkCheckWindow::showFindings()
{
    qsizetype problems = 0;
    for (const NetworkFinding &finding : m_findings)
        problems += finding.level == NetworkFinding::Level::Problem ? 1 : 0;
    const QString time = clockTextWithSeconds(QTime::currentTime());
    ui->SummaryLabel->setText(
        problems == 0
            ? QStringLiteral("Nothing found in the way of the controllers (checked at %1).")
                  .arg(time)
            : QStringLiteral("%1 found (checked at %2); each says what to do.")
                  .arg(problems == 1 ? QStringLiteral("1 problem")
                                     : QStringLiteral("%1 problems").arg(problems),
                       time));

    // Rows are changed in place, so that the selection and the scrolling
    // stay where the user left them between refreshes.
    QListWidget *list = ui->FindingsList;
    // takeItem() gives up ownership, hence the delete. Rows go from the end, so the others keep
    // their places: with 7 rows and 5 findings, the last two go.
    while (list->count() > m_findings.size())
        delete list->takeItem(list->count() - 1);
    for (qsizetype i = 0; i < m_findings.size(); ++i) {
        const NetworkFinding &finding = m_findings[i];
        // An item built with the list as its parent appends itself, which makes it row i, since
        // the rows before it exist by now.
        QListWidgetItem *item = i < list->count() ? list->item(int(i)) : new QListWidgetItem(list);
        const QString text = QStringLiteral("%1: %2").arg(levelWord(finding.level), finding.text);
        if (item->text() != text) {
            item->setText(text);
            item->setToolTip(text);
        }
        item->setIcon(style()->standardIcon(levelIcon(finding.level)));
    }
}

QString NetworkCheckWindow::findingsText() const
{
    // Uses findingLevelName() and not the words of the list, and ends each line with a line break;
    // without findings the text is empty.
    QString text;
    for (const NetworkFinding &finding : m_findings)
        text += QStringLiteral("%1: %2\n")
                    .arg(QString::fromLatin1(findingLevelName(finding.level)), finding.text);
    return text;
}
