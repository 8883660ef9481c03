#include "app/tabbed_form.h"

#include "app/coop_tray.h"
#include "app/credentials_dialog.h"
#include "app/desktop_notifier.h"
#include "app/farm_window_module.h"
#include "app/history_window_module.h"
#include "app/location_sensor_module.h"
#include "app/message_list_popup.h"
#include "app/network_check_module.h"
#include "app/settings_dialog_module.h"
#include "app/shown_text.h"
#include "app/web_view_module.h"
#include "app/widget_look.h"
#include "app/window_log.h"
#include "core/history/history_store.h"
#include "core/session/controller_command.h"
#include "core/session/farm_table.h"
#include "core/session/recorded_commands.h"
#include "core/session/watch_state_file.h"
#include "core/settings/app_version.h"
#include "core/settings/core_log.h"
#include "core/settings/secret_wipe.h"
#include "core/system/data_folder.h"
#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"
#include "core/trust/credential_gate.h"
#include "core/trust/credentials_file.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/problem_texts.h"
#include "core/trust/vouched_controllers.h"
#include "link/fixed_text.h"
#include "link/network_interfaces.h"
#include "link/reply_listener.h"
#include "link/reply_parser.h"
#include "link/update_task.h"
#include "ui_events_page.h"
#include "ui_setup_page.h"
#include "ui_tabbed_form.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QSessionManager>
#include <QSet>
#include <QShortcut>
#include <QTabBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h> // getpid
#include <utility>

#include <malloc.h> // malloc_trim
#include <string.h> // explicit_bzero

TTabbedForm *TabbedForm = nullptr;

namespace {

constexpr std::uint8_t NoMac[6] = {0, 0, 0, 0, 0, 0};

// A window the user just asked for cannot be made: said at once, without
// holding up the main window.
void showUnavailable(QWidget *window, const QString &text)
{
    qCWarning(lcUi).noquote() << text;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Roostwick"), text,
                                QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

[[noreturn]] void endProcessNow()
{
    // Nothing is saved and nothing is waited for: the link worker may be in
    // the middle of a cycle, and waiting for it could hang the exit.
    std::fflush(nullptr);
    std::_Exit(0);
}

// One message per controller and what a command acts on: a newer press of
// the same button speaks for the one before it.
QString commandSubject(const QByteArrayView mac, const ControllerCommand &command)
{
    const int acted = command.reboot ? -1 : int(command.target);
    return QString::fromLatin1(mac) + QLatin1Char('/') + QString::number(acted);
}

} // namespace

TTabbedForm::TTabbedForm(const AppSettings &settings, const WindowPacing &pacing, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_pacing(pacing),
      m_link(new LinkSession(
          settings.link, static_cast<LinkSession::Receiver &>(*this),
          [this](QByteArrayView datagram, QByteArrayView sender) {
              m_inListenerPass = true;
              IdUDPServer1UDPRead(datagram, sender);
          },
          this)),
      CoopList(settings.link.accessPointAddress, settings.link.maxControllers),
      ui(std::make_unique<Ui::TTabbedForm>()), m_alerts(settings.notifications),
      m_notices(settings.notifications)
{
    ui->setupUi(this);
    applyLook(this);
    // The header's face is not on every machine; fall back to a sans-serif
    // face rather than to whatever the font matcher picks.
    QFont headerFont = ui->ToolBarLabel->font();
    headerFont.setFamilies({QStringLiteral("Malgun Gothic"), QStringLiteral("Liberation Sans"),
                            QStringLiteral("DejaVu Sans")});
    ui->ToolBarLabel->setFont(headerFont);
    // Fixed pitch, so that the names padded to 30 bytes line up.
    QFont listFont = ui->IPListBox->font();
    listFont.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    listFont.setStyleHint(QFont::Monospace);
    ui->IPListBox->setFont(listFont);
    // Tall tabs, easy to hit on a touch screen. The rule applies to the tab
    // bar alone: the pages keep the plain style.
    ui->TabControl1->tabBar()->setStyleSheet(
        QStringLiteral("QTabBar::tab { height: 49px; padding: 0 6px; }"));

    connect(&m_messages, &MessageBoard::changed, this, &TTabbedForm::showMessages);
    connect(ui->Button2, &QPushButton::clicked, this, &TTabbedForm::Button2Click);
    // A single click only selects; a double click or Enter picks.
    connect(ui->IPListBox, &QListWidget::itemDoubleClicked, this, [this] { IPListBoxDblClick(); });
    ui->IPListBox->installEventFilter(this);
    connect(ui->DoorStatusButton, &QPushButton::clicked, this, &TTabbedForm::DoorStatusButtonClick);
    connect(ui->Relay1StatusButton, &QPushButton::clicked, this,
            &TTabbedForm::Relay1StatusButtonClick);
    connect(ui->Relay2StatusButton, &QPushButton::clicked, this,
            &TTabbedForm::Relay2StatusButtonClick);
    connect(ui->LedStatusButton, &QPushButton::clicked, this, &TTabbedForm::LedStatusButtonClick);
    connect(ui->Button1, &QPushButton::clicked, this, &TTabbedForm::Button1Click);
    connect(ui->EditButton, &QPushButton::clicked, this, &TTabbedForm::EditButtonClick);
    connect(ui->TabControl1, &QTabWidget::currentChanged, this, [this] {
        if (ui->TabControl1->currentWidget() == ui->SetupTabItem ||
            ui->TabControl1->currentWidget() == ui->EventsTabItem)
            buildPages();
        TabControl1Change();
    });
#ifndef QT_NO_SESSIONMANAGER
    // Only the request to commit data at logout ends the program; a session
    // checkpoint (saveStateRequest) does not.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { FormSaveState(); });
#endif

    for (const SettingsProblem &problem : settings.problems + settings.notices)
        qCWarning(lcSettings).noquote() << problem.text;
    postSettingsMessages();

    // The listener is active from the window's creation on.
    IdUDPServer1->setObjectName(QStringLiteral("IdUDPServer1"));
    connect(IdUDPServer1, &ReplyListener::passEnded, this, &TTabbedForm::listenerPassEnded);
    m_coopWatchersDue.setSingleShot(true);
    connect(&m_coopWatchersDue, &QTimer::timeout, this, &TTabbedForm::tellCoopWatchers);
    m_link->nameInRuntimeFile(QStringLiteral("roostwick"));
    m_listenRetry.setInterval(m_pacing.listenRetry);
    connect(&m_listenRetry, &QTimer::timeout, this, &TTabbedForm::startListening);
    startListening();

    m_notifier = new DesktopNotifier(this);
    // A controller's host name that does not resolve is said until it does.
    connect(&m_link->controllerAddresses(), &AddressResolver::changed, this, [this] {
        const QString subject = QStringLiteral("settings/link/controllerAddresses/names");
        const QStringList unresolved = m_link->controllerAddresses().unresolved();
        if (unresolved.isEmpty()) {
            m_messages.clear(MessageKey::Setting, subject);
            return;
        }
        m_messages.post(
            MessageKey::Setting, subject,
            QStringLiteral("In link/controllerAddresses, %1 cannot be looked up (%2); "
                           "it is tried again every minute.")
                    .arg(printable(unresolved.first().section(QLatin1Char(':'), 0, 0)),
                         printable(unresolved.first().section(QLatin1Char(':'), 1).trimmed())) +
                (unresolved.size() > 1
                     ? QStringLiteral(" %1 more names cannot be looked up either.")
                           .arg(unresolved.size() - 1)
                     : QString()));
    });
    m_tray = new CoopTray(this, this);
    connect(m_tray->networkCheckAction(), &QAction::triggered, this,
            &TTabbedForm::openNetworkCheck);
    connect(m_tray->settingsAction(), &QAction::triggered, this, [this] { openSettings(); });
    connect(m_tray->quitAction(), &QAction::triggered, this, &TTabbedForm::Button2Click);
    // A controller's line picks it as its row does, if it is still listed.
    connect(m_tray, &CoopTray::coopChosen, this, &TTabbedForm::pickListed);
    connect(ui->MessageBarAction, &QPushButton::clicked, this, [this] {
        if (const MessageBarButton button = messageBarButton(m_messages.action()); button.run)
            button.run();
    });
    // The bar lies over the header, which it covers while it says something:
    // nothing below it moves when a message comes or goes.
    ui->MessageBarFrame->raise();
    ui->MessageBar->installEventFilter(this);
    // The program's keys, made here alone: as application shortcuts they
    // work from each of its windows (the History window, the network check,
    // the dialogs), which make none of their own, since two shortcuts on one
    // key are ambiguous and neither fires.
    auto *settingsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    settingsKey->setContext(Qt::ApplicationShortcut);
    connect(settingsKey, &QShortcut::activated, this, [this] { openSettings(); });
    m_history = std::make_unique<HistoryKeeper>(QStringLiteral("roostwick"), true, &m_messages);
    connect(m_tray->historyAction(), &QAction::triggered, this, &TTabbedForm::openHistory);
    auto *historyKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    historyKey->setContext(Qt::ApplicationShortcut);
    connect(historyKey, &QShortcut::activated, this, &TTabbedForm::openHistory);
    connect(m_tray->farmAction(), &QAction::triggered, this, &TTabbedForm::openFarm);
    auto *farmKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), this);
    farmKey->setContext(Qt::ApplicationShortcut);
    connect(farmKey, &QShortcut::activated, this, &TTabbedForm::openFarm);
    m_settingsFileWatch =
        new SettingsFileWatch(m_settings.filePath, {m_pacing.settingsReread}, this);
    connect(m_settingsFileWatch, &SettingsFileWatch::changed, this,
            &TTabbedForm::rereadSettingsFile);
    m_settingsFileWatch->look();
    m_listEmpty.start();
    m_link->commands().setTravel(std::chrono::seconds(m_settings.watch.travelSeconds));
    connect(&m_link->commands(), &CommandWatch::confirmed, this,
            [this](const CommandWatch::Sent &command) {
                m_messages.clear(MessageKey::Command, commandSubject(command.mac, command.command));
            });
    // The store starts empty with the options: before anything is listed.
    FarmWatch::Options watchOptions;
    watchOptions.judgeEvery = m_pacing.watchJudging;
    watchOptions.clock = m_pacing.watchClock;
    watchOptions.zone = m_pacing.watchZone;
    farmWatch().setOptions(watchOptions);
    connect(&farmWatch(), &FarmWatch::changed, this, &TTabbedForm::watchChanged);
    connect(&farmWatch(), &FarmWatch::verdictChanged, this, [this] {
        const FarmVerdict &verdict = farmWatch().verdict();
        m_farmSentence = verdict.needingLook > 0 ? verdict.sentence : QString();
        requestCoopWatchers();
        writeWatchState();
    });

    FormCreate();
}

TTabbedForm::~TTabbedForm()
{
    // The program itself ends without this (Exit does not wait for the
    // worker); a window that is destroyed stops its worker first, since the
    // worker uses the window's socket and aging step.
    m_link->stopWorker();
    UpdateTask = nullptr;
    farmWatch().stop();
    if (m_watchStateWritten.isValid())
        removeWatchState(QStringLiteral("roostwick"));
    delete m_watchPoller;
    m_watchPoller = nullptr;
    // The keeper and the list go before the link, which outlives them as a
    // child of the window.
    CoopList.setObserver(nullptr);
    m_link->history().setRecorder(nullptr);
    m_link->history().followVouched(nullptr);
    m_link->watch().followVouched(nullptr);
    m_link->watch().honourPins(nullptr, {});
    m_link->watch().followList(nullptr);
}

void TTabbedForm::FormCreate()
{
    DataFolderPath = dataFolderLocation();
    if (const QString problem = makePrivateFolder(DataFolderPath); !problem.isEmpty())
        m_messages.post(MessageKey::DataFolder,
                        QStringLiteral("Controller credentials cannot be stored, and no door "
                                       "history is kept. %1")
                            .arg(problem));
    else
        m_history->start(DataFolderPath, m_settings.history);
    // The link records what it sees, the list's changes among it.
    m_link->history().setRecorder(&m_history->recorder());
    m_link->history().honourPins(&knownControllers(), m_settings.link.accessPointAddress);
    m_vouched.refresh(DataFolderPath, &knownControllers(), m_settings.bridge.controllers);
    m_link->history().followVouched(&m_vouched);
    CoopList.setObserver(&m_link->listObserver());
    makeKeyStore();
    startWatch();

    ui->TabControl1->setCurrentWidget(ui->WelcomeTabItem);
    ui->IPAddressLabel->setText(QStringLiteral("0.0.0.0"));
    ui->Label4->setText(QStringLiteral("Idle - Version: "));
    ui->Label4->setText(ui->Label4->text() + QString::fromLatin1(RoostwickVersion));

    const QByteArray &accessPoint = m_settings.link.accessPointAddress;
    if (!accessPoint.isEmpty()) {
        QByteArray name(CoopRegistry::AccessPointName);
        AddCoop(name, accessPoint, DoorUnknown, NoMac);
    }

    startLink();
}

void TTabbedForm::startLink()
{
    // The sockets were opened, and their problems said, by startListening().
    m_link->startWorker([this] { TimeoutNonResponsiveControllers(); });
    connectWorker();
}

void TTabbedForm::connectWorker()
{
    UpdateTask = m_link->worker();
    connect(UpdateTask, &CUpdateTask::problem, this, &TTabbedForm::showLinkProblem);
    connect(UpdateTask, &CUpdateTask::problemGone, this,
            [this](LinkProblem::Cause cause) { m_messages.clear(messageKey(cause)); });
}

void TTabbedForm::showLinkProblem(const LinkProblem &problem)
{
    m_messages.post(messageKey(problem.cause), linkProblemText(problem));
}

void TTabbedForm::AddCoop(QByteArray &name, QByteArrayView address, std::int8_t doorState,
                          const std::uint8_t *mac)
{
    // The list follows the registry row by row instead of being rebuilt, so
    // that a thousand controllers cost nothing per reply and the user's
    // selection stays where it is.
    bool wasAnswering = true;
    switch (CoopList.add(name, address, doorState, mac, &wasAnswering)) {
    case CoopRegistry::AddResult::Refreshed:
        // Answering again: the tray counts it with its door once more.
        if (!wasAnswering)
            coopsChanged();
        break;
    case CoopRegistry::AddResult::DoorChanged: {
        const qsizetype index = CoopList.indexOf(address);
        ui->IPListBox->item(int(index))->setText(rowText(index));
        coopsChanged();
        break;
    }
    case CoopRegistry::AddResult::Added:
        ui->IPListBox->addItem(rowText(CoopList.count() - 1));
        coopsChanged();
        break;
    case CoopRegistry::AddResult::Refused:
        // Counted, and said at the next aging step.
        ++m_refusedThisCycle;
        break;
    }
}

void TTabbedForm::coopsChanged()
{
    // Both read the whole registry: told once per pass, a thousand
    // controllers appearing together cost one walk instead of a thousand.
    if (m_inListenerPass)
        m_coopsChangedInPass = true;
    else
        requestCoopWatchers();
}

void TTabbedForm::requestCoopWatchers()
{
    // At most once a second: a host flipping its door state, or a flood of
    // new senders, costs one walk of the list a second, not one per reply.
    const qint64 intervalMs = m_pacing.coopWatchers.count();
    if (m_coopWatchersDue.isActive())
        return;
    const qint64 since = m_coopWatchersTold.isValid() ? m_coopWatchersTold.elapsed() : intervalMs;
    if (since >= intervalMs)
        tellCoopWatchers();
    else
        m_coopWatchersDue.start(int(intervalMs - since));
}

void TTabbedForm::listenerPassEnded()
{
    m_inListenerPass = false;
    if (std::exchange(m_coopsChangedInPass, false))
        requestCoopWatchers();
}

void TTabbedForm::tellCoopWatchers()
{
    m_coopWatchersTold.start();
    // Both read the registry only; a refresh of a known controller changes
    // nothing they show and does not come here.
    const QList<CoopSighting> coops = sightingsOf(CoopList, m_accessPointAnswered);
    TraySummary summary = summarizeCoops(coops);
    summary.farm = m_farmSentence;
    m_tray->show(summary);
    raiseAlerts(m_alerts.listChanged(coops));
}

void TTabbedForm::raiseAlerts(const QList<DoorAlert> &alerts)
{
    for (const DoorAlert &alert : alerts)
        m_notifier->notify(alert);
}

QString TTabbedForm::rowText(qsizetype index) const
{
    return printable(QByteArrayView(CoopRegistry::rowText(*CoopList.at(index))));
}

void TTabbedForm::RefreshCoopList()
{
    // A full rebuild keeps the selection on the same controller.
    const int selected = selectedIndex();
    const QByteArray selectedAddress =
        selected < 0 ? QByteArray() : fieldView(CoopList.at(selected)->szAddress).toByteArray();
    QStringList texts;
    texts.reserve(CoopList.count());
    for (qsizetype i = 0; i < CoopList.count(); ++i)
        texts.append(rowText(i));
    ui->IPListBox->clear();
    // One insertion for all rows, not one per row.
    ui->IPListBox->addItems(texts);
    for (auto it = m_rowDoubts.cbegin(); it != m_rowDoubts.cend(); ++it)
        showRowDoubt(CoopList.indexOf(it.key()), it.value());
    if (!selectedAddress.isEmpty()) {
        const qsizetype index = CoopList.indexOf(selectedAddress);
        if (index >= 0)
            ui->IPListBox->setCurrentRow(int(index));
    }
}

void TTabbedForm::TimeoutNonResponsiveControllers()
{
    setStatusLine("Updating... - Version: ");
    if (m_watchStateWritten.isValid() &&
        m_watchStateWritten.hasExpired(m_pacing.watchStateEvery.count()))
        writeWatchState();
    std::vector<qsizetype> gone;
    qsizetype fellSilent = 0;
    CoopList.age([&](qsizetype index, const SCoopInfo &) { gone.push_back(index); }, &fellSilent);
    // A controller that has just missed one reply too many counts apart in
    // the tray from now on.
    if (fellSilent > 0 && gone.empty())
        coopsChanged();
    if (!gone.empty()) {
        removeRows(gone);
        coopsChanged();
    } else if (std::exchange(m_memoryToGiveBack, false)) {
        // Once many rows and entries have left and the list is quiet again:
        // the memory they held lies below allocations that stay, where the
        // allocator does not give it back to the system by itself.
        ::malloc_trim(0);
    }
    showRefusedControllers();
    showIdentityDoubts();
    showFocusFreshness();
    showSignIn();
    showEmptyList();
    m_settingsFileWatch->look();
    // Credentials stored or pins made since the last step count for the
    // history's bounds from the next row on.
    m_vouched.refresh(DataFolderPath, &knownControllers(), m_settings.bridge.controllers);
    followWatchedControllers();
    m_discovery.roundEnded(CoopList, QDateTime::currentMSecsSinceEpoch());
    // Once a step, so that a thousand rows changing cost the table one pass
    // a second.
    if (m_farmWindow && m_farmWindow->isVisible())
        updateFarm();
    setStatusLine("Idle - Version: ");
}

void TTabbedForm::removeRows(const std::vector<qsizetype> &gone)
{
    // A few rows go one by one, so that the rest of the list stays where the
    // user scrolled it; many at once (a flood of invented senders aging out)
    // in one rebuild, since each single removal moves every row below it.
    constexpr std::size_t RowByRow = 32;
    if (gone.size() > RowByRow) {
        RefreshCoopList();
        m_memoryToGiveBack = true;
        return;
    }
    for (const qsizetype index : gone) {
        QListWidgetItem *row = ui->IPListBox->item(int(index));
        // A removed controller takes the selection with it: no other row
        // becomes selected behind the user's back.
        const bool wasSelected = row->isSelected();
        delete row;
        if (wasSelected) {
            ui->IPListBox->clearSelection();
            ui->IPListBox->setCurrentItem(nullptr);
        }
    }
}

void TTabbedForm::showRefusedControllers()
{
    const qsizetype refused = std::exchange(m_refusedThisCycle, 0);
    if (refused == 0) {
        m_messages.clear(MessageKey::ListFull);
        return;
    }
    m_messages.post(MessageKey::ListFull,
                    QStringLiteral("%1 more controllers answered in the last second but are not "
                                   "listed: the list holds at most %2 (setting "
                                   "link/maxControllers).")
                        .arg(refused)
                        .arg(CoopList.capacity()));
}

void TTabbedForm::setStatusLine(const char *prefix)
{
    ui->Label4->setText(QString::fromLatin1(prefix) + QString::fromLatin1(RoostwickVersion));
    // Shown now rather than whenever the event loop next paints; no nested
    // event loop, so nothing else runs in between.
    ui->Label4->repaint();
}

void TTabbedForm::FormClose(QCloseEvent *event)
{
    event->ignore();
    ui->TabControl1->setCurrentWidget(ui->WelcomeTabItem);
}

void TTabbedForm::closeEvent(QCloseEvent *event)
{
    FormClose(event);
}

void TTabbedForm::Button2Click()
{
    m_link->removeRuntimeFile();
    removeWatchState(QStringLiteral("roostwick"));
    // The history's last rows and the program's stop, so that the timeline
    // shows it stopped here rather than killed.
    m_history->stop();
    endProcessNow();
}

void TTabbedForm::FormSaveState()
{
    m_link->removeRuntimeFile();
    removeWatchState(QStringLiteral("roostwick"));
    m_history->stop();
    endProcessNow();
}

void TTabbedForm::makeKeyStore()
{
    // Not started: a keyring asked at start-up may put its own window (a
    // password for a new keyring) over this one before anything is stored.
    // A setting that names no store keeps it from starting at all: choosing
    // one then could not be recorded over the user's value.
    m_keys = new CredentialsKeyStore(
        CredentialsKeyStore::Options::fromSettings(m_settings, DataFolderPath), this);
    connect(m_keys, &CredentialsKeyStore::stateChanged, this, &TTabbedForm::keyStoreChanged);
}

void TTabbedForm::keyStoreChanged()
{
    showKeyStoreProblem();
    if (m_keys->state() == CredentialsKeyStore::State::Pending)
        return;
    // The choice made at first use, also when it could not be recorded.
    if (m_keys->choice() != KeyStoreChoice::NotChosen)
        m_settings.keyStore = keyStoreSettingText(m_keys->choice());
    showKeyStoreInSettings();
    // The dialog's pick read the file before the held save was there.
    const bool saved = finishHeldSave();
    if ((std::exchange(m_focusAwaitsKey, false) || saved) &&
        m_keys->state() == CredentialsKeyStore::State::Ready)
        refocus();
}

void TTabbedForm::showKeyStoreProblem()
{
    const MessageKey key = MessageKey::KeyStore;
    if (m_keys->problem().isEmpty())
        m_messages.clear(key);
    else
        m_messages.post(key, QString(), m_keys->problem(), MessageAction::Settings);
}

void TTabbedForm::showKeyStoreInSettings()
{
    if (m_settingsDialog)
        m_settingsModule->setKeyStore(m_settingsDialog, m_settings.keyStore,
                                      CredentialsKeyStore::keyFilePath(DataFolderPath));
}

int TTabbedForm::selectedIndex() const
{
    const QList<QListWidgetItem *> selected = ui->IPListBox->selectedItems();
    if (selected.isEmpty())
        return -1;
    const int row = ui->IPListBox->row(selected.first());
    return row < CoopList.count() ? row : -1;
}

void TTabbedForm::ClickItem()
{
    const int index = selectedIndex();
    if (index < 0)
        return;
    SCoopInfo *coop = CoopList.at(index);

    // The door times start again from zero with the new controller.
    m_focus.focusChanged();
    // Text from the network reaches the screen only as printable text.
    ui->IPAddressLabel->setText(fieldText(coop->szAddress));
    ui->CoopNameLabel->setText(printable(fieldView(coop->szName)));
    m_focusSignedInAt = 0;
    m_signInSince = QDateTime::currentMSecsSinceEpoch();
    m_focusHasCredentials = false;
    m_messages.clear(MessageKey::FocusSilent);
    m_messages.clear(MessageKey::SignIn);
    m_messages.clear(MessageKey::Command, QString());
    m_focusMac = fieldView(coop->szMacAddress).toByteArray();
    m_focusAddress = fieldView(coop->szAddress).toByteArray();
    m_focusName = fieldView(coop->szName).toByteArray();
    // The worker polls it from now on, and the watch's poller the one
    // picked before.
    followWatchedControllers();

    handToWorker(*coop);

    ui->TabControl1->setCurrentWidget(ui->ControlTabItem);
    resetControlTab();
    activateLocationSensor();
}

void TTabbedForm::handToWorker(const SCoopInfo &coop)
{
    if (!UpdateTask)
        return;
    // The password goes to the worker's copy only, never into the list's
    // record, and only to the address the controller's identity allows.
    SCoopInfo focus = coop;
    if (releaseTo(focus)) {
        m_link->focusOn(focus);
        explicit_bzero(focus.szUsername, sizeof focus.szUsername);
        explicit_bzero(focus.szPassword, sizeof focus.szPassword);
    } else {
        // A sealed password that cannot be opened is no password: nothing
        // goes to this controller, nor to the one picked before.
        const SCoopInfo nobody{};
        m_link->focusOn(nobody);
    }
}

void TTabbedForm::refocus()
{
    const qsizetype index = m_focusAddress.isEmpty() ? -1 : CoopList.indexOf(m_focusAddress);
    if (index < 0 || fieldView(CoopList.at(index)->szMacAddress) != m_focusMac)
        return;
    m_focusSignedInAt = 0;
    m_signInSince = QDateTime::currentMSecsSinceEpoch();
    handToWorker(*CoopList.at(index));
}

void TTabbedForm::IPListBoxDblClick()
{
    const int index = selectedIndex();
    if (index < 0)
        return;
    const SCoopInfo &coop = *CoopList.at(index);
    const CredentialGate::Verdict verdict =
        credentialGate().judge(CoopList, coop, CredentialGate::FirstPin::Picked);
    // The pinned address among several claims gets its credentials as ever.
    if (verdict.fact == CredentialGate::Fact::TwoClaimants ||
        verdict.fact == CredentialGate::Fact::PinnedElsewhere) {
        askBeforeSignIn(verdict.doubt, fieldView(coop.szAddress).toByteArray());
        return;
    }
    ClickItem();
}

void TTabbedForm::tellHistoryWhoIsVouchedFor()
{
    // The same controllers as the history's bounds take, read again at
    // every aging step.
    QStringList macs;
    for (const QByteArray &mac : m_vouched.macs())
        macs.append(QString::fromLatin1(mac));
    macs.sort();
    m_historyModule->setVouchedControllers(m_historyWindow, macs);
}

QMessageBox *TTabbedForm::identityQuestion() const
{
    return m_identityQuestion;
}

KnownControllers &TTabbedForm::knownControllers()
{
    if (!m_known) {
        m_known = std::make_unique<KnownControllers>(DataFolderPath);
        m_known->reload();
    }
    return *m_known;
}

CredentialGate TTabbedForm::credentialGate()
{
    return CredentialGate(DataFolderPath, m_settings.link.accessPointAddress, knownControllers(),
                          m_keys);
}

void TTabbedForm::askBeforeSignIn(const IdentityDoubt &doubt, const QByteArray &address)
{
    // One question at a time: a new double click replaces the open one.
    if (m_identityQuestion)
        m_identityQuestion->close();
    const QString name = printable(QByteArrayView(doubt.name));
    auto *question = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Roostwick"),
        QStringLiteral("%1\n\nSign in to the device at %2 and send it the credentials of %3? "
                       "Answer yes only if you know that %3 now has this address.")
            .arg(identityDoubtText(doubt), QString::fromLatin1(address), name),
        QMessageBox::Yes | QMessageBox::No, this);
    question->setDefaultButton(QMessageBox::No);
    question->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal and no loop of its own: replies, aging and the worker's
    // hand-offs go on while the user reads it.
    question->setWindowModality(Qt::NonModal);
    const QByteArray mac = doubt.mac;
    connect(question, &QMessageBox::finished, this, [this, mac, address](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        // The row may have aged out, or moved up, while the question was open.
        const qsizetype index = CoopList.indexOf(address);
        if (index < 0 || fieldView(CoopList.at(index)->szMacAddress) != mac) {
            m_messages.post(MessageKey::Identity, QString::fromLatin1(mac),
                            QStringLiteral("The device at %1 no longer answers; nothing was sent.")
                                .arg(QString::fromLatin1(address)));
            return;
        }
        if (!isAccessPointMac(mac) &&
            !knownControllers().accept(mac, address, QDateTime::currentDateTimeUtc())) {
            m_messages.post(MessageKey::KnownControllers, knownControllers().problem());
            return;
        }
        ui->IPListBox->setCurrentRow(int(index));
        ClickItem();
    });
    m_identityQuestion = question;
    question->show();
}

bool TTabbedForm::releaseTo(SCoopInfo &focus)
{
    const QString name = printable(fieldView(focus.szName));
    const QString address = fieldText(focus.szAddress);
    const auto refuse = [&](const QString &why) {
        m_messages.post(MessageKey::Identity, fieldText(focus.szMacAddress),
                        QStringLiteral("Nothing is sent to %1 at %2: %3").arg(name, address, why));
        return false;
    };
    // A new pick, or the same again: only its own answer may wait for the key.
    m_focusAwaitsKey = false;
    // Every way to a pick passes here, the dialog's too: a doubted address
    // gets nothing until the question after a double click was answered.
    CredentialGate::Verdict verdict = credentialGate().pass(
        CoopList, focus, CredentialGate::FirstPin::Picked, QDateTime::currentDateTimeUtc());
    const auto wipeLater = qScopeGuard([&verdict] {
        wipe(verdict.credentials.userName);
        wipe(verdict.credentials.password);
    });
    // The notice names the file, one message per file.
    if (const QString &notice = verdict.credentials.notice; !notice.isEmpty())
        m_messages.post(MessageKey::FileTightened, notice, notice);
    switch (verdict.fact) {
    case CredentialGate::Fact::Release:
    case CredentialGate::Fact::ReleaseBesideClaimant:
    case CredentialGate::Fact::NoCredentials:
        // Beside a second claimant, the message bar names both all along.
        m_messages.clear(MessageKey::CredentialsLoad);
        m_messages.clear(MessageKey::KnownControllers);
        storeInRecord(verdict.credentials, focus);
        m_focusHasCredentials = verdict.fact != CredentialGate::Fact::NoCredentials;
        // The worker still signs in with empty values; a controller set up
        // without a password accepts them. Credentials held until the
        // keyring answers are said to wait, and are not missing.
        if (m_focusHasCredentials ||
            (m_heldSave && m_heldSave->path ==
                               CredentialsFilePath(DataFolderPath, fieldText(focus.szMacAddress))))
            m_messages.clear(MessageKey::SignIn);
        else
            m_messages.post(
                MessageKey::SignIn, QString(),
                QStringLiteral("No user name and password are stored for %1.").arg(name),
                MessageAction::Credentials);
        return true;
    case CredentialGate::Fact::NotYet: // a person's pick needs no rounds
    case CredentialGate::Fact::TwoClaimants:
        return refuse(QStringLiteral("another device answers with its MAC too. Double-click its "
                                     "row to confirm which one it is."));
    case CredentialGate::Fact::PinnedElsewhere:
        return refuse(QStringLiteral("its credentials went to %1. Double-click its row to "
                                     "confirm a new address.")
                          .arg(QString::fromLatin1(verdict.doubt.pinnedAddress)));
    case CredentialGate::Fact::KeyStoreUnreachable:
        m_focusAwaitsKey = m_keys->state() == CredentialsKeyStore::State::Pending;
        m_messages.post(MessageKey::CredentialsLoad, verdict.problem);
        return false;
    case CredentialGate::Fact::FolderNotPrivate:
    case CredentialGate::Fact::FileRefused:
        m_messages.post(MessageKey::CredentialsLoad, verdict.problem);
        return false;
    case CredentialGate::Fact::KnownFileUnusable:
        m_messages.post(MessageKey::KnownControllers,
                        QStringLiteral("Nothing is sent to %1: %2").arg(name, verdict.problem));
        return false;
    }
    return false;
}

void TTabbedForm::credentialsNeeded()
{
    // The worker wiped the password once signed in; a new sign-in reads it
    // again, through the same identity gate.
    const qsizetype index = CoopList.indexOf(m_focusAddress);
    if (!UpdateTask || index < 0 || fieldView(CoopList.at(index)->szMacAddress) != m_focusMac)
        return;
    SCoopInfo focus = *CoopList.at(index);
    if (releaseTo(focus))
        UpdateTask->SetCredentials(m_focusAddress, fieldView(focus.szUsername),
                                   fieldView(focus.szPassword));
    explicit_bzero(focus.szUsername, sizeof focus.szUsername);
    explicit_bzero(focus.szPassword, sizeof focus.szPassword);
}

void TTabbedForm::tokenReported(const Reply &reply)
{
    // An empty token means signing in again: no states are due meanwhile.
    m_focusSignedInAt = reply.text.isEmpty() ? 0 : QDateTime::currentMSecsSinceEpoch();
    m_focusAnsweredAt = QDateTime::currentMSecsSinceEpoch();
    m_signInSince = reply.text.isEmpty() ? m_focusAnsweredAt : 0;
    m_messages.clear(MessageKey::FocusSilent);
    if (!reply.text.isEmpty())
        m_messages.clear(MessageKey::SignIn);
}

void TTabbedForm::focusReported()
{
    m_focusAnsweredAt = QDateTime::currentMSecsSinceEpoch();
    m_messages.clear(MessageKey::FocusSilent);
}

void TTabbedForm::showFocusFreshness()
{
    // The Control tab keeps its texts; the bar says how old they are.
    if (m_focusSignedInAt == 0 ||
        QDateTime::currentMSecsSinceEpoch() - m_focusAnsweredAt <= m_pacing.focusQuiet.count())
        return;
    m_messages.post(
        MessageKey::FocusSilent,
        QStringLiteral("%1 has not answered since %2; the states shown are from then.")
            .arg(printable(QByteArrayView(m_focusName)),
                 clockTextWithSeconds(QDateTime::fromMSecsSinceEpoch(m_focusAnsweredAt).time())));
}

void TTabbedForm::showSignIn()
{
    // Without stored credentials the bar has said so since the pick; while
    // the worker holds none it sends no sign-in.
    if (m_focusAddress.isEmpty() || m_focusSignedInAt != 0 || m_signInSince == 0 ||
        !m_focusHasCredentials || !UpdateTask || !UpdateTask->credentialsHeld())
        return;
    const qint64 unanswered = QDateTime::currentMSecsSinceEpoch() - m_signInSince;
    if (unanswered < m_pacing.signInQuiet.count())
        return;
    m_messages.post(
        MessageKey::SignIn, QString(),
        QStringLiteral("%1 has not accepted the sign-in for %2: wrong user name, "
                       "password or shared key.")
            .arg(printable(QByteArrayView(m_focusName)),
                 durationText(std::chrono::seconds(unanswered / 1000), ShortDuration::Seconds)),
        MessageAction::Credentials);
}

void TTabbedForm::editFocusCredentials()
{
    // The dialog signs in to the selected row once it saved: the controller
    // in focus, while it is listed.
    const qsizetype index = m_focusAddress.isEmpty() ? -1 : CoopList.indexOf(m_focusAddress);
    if (index < 0 || fieldView(CoopList.at(index)->szMacAddress) != m_focusMac)
        return;
    ui->IPListBox->setCurrentRow(int(index));
    EditButtonClick();
}

void TTabbedForm::sendFromButton(const ControllerCommand &command)
{
    const bool sent = m_link->sendCommand(command);
    if (m_focusMac.isEmpty()) {
        m_messages.post(MessageKey::Command, QString(),
                        QStringLiteral("No controller is picked, so \"%1\" went nowhere. "
                                       "Double-click a controller on the Welcome tab first.")
                            .arg(command.words()));
        return;
    }
    m_messages.clear(MessageKey::Command, QString());
    const QString subject = commandSubject(m_focusMac, command);
    m_messages.clear(MessageKey::Command, subject);
    const CommandWatch::Sent what{m_focusMac, printable(QByteArrayView(m_focusName)), command};
    // What becomes of a command that went out the night watch says: its
    // "command not carried out" reaches the bar with the controller named.
    if (!sent)
        m_messages.post(MessageKey::Command, subject,
                        commandDoubtText(what, CommandDoubt::NotSignedIn));
}

void TTabbedForm::showIdentityDoubts()
{
    KnownControllers &known = knownControllers();
    // Under a subject of its own: a failed change of the file is said under
    // none and stays until a pick succeeds.
    const QString fileSubject = QStringLiteral("file");
    if (known.reloadIfChanged())
        m_messages.clear(MessageKey::KnownControllers, fileSubject);
    else
        m_messages.post(MessageKey::KnownControllers, fileSubject, known.problem());
    if (const QString notice = known.takeNotice(); !notice.isEmpty())
        m_messages.post(MessageKey::FileTightened, notice, notice);
    const QList<IdentityDoubt> doubts =
        identityDoubts(CoopList, known, m_settings.link.accessPointAddress);

    // A few on the message bar one by one; a flood of claims in one line.
    constexpr qsizetype MessagesShown = 3;
    QHash<QByteArray, QString> rowDoubts;
    QSet<QString> shownMacs;
    for (qsizetype i = 0; i < doubts.size(); ++i) {
        const IdentityDoubt &doubt = doubts[i];
        const QString text = identityDoubtText(doubt);
        for (const QByteArray &address : doubt.addresses)
            if (address != doubt.pinnedAddress)
                rowDoubts.insert(address, text);
        if (i < MessagesShown) {
            const QString whatNow =
                doubt.pinnedAddress.isEmpty()
                    ? QStringLiteral(" Picking one asks first.")
                    : QStringLiteral(" Its credentials go only to %1; picking another asks first.")
                          .arg(QString::fromLatin1(doubt.pinnedAddress));
            m_messages.post(MessageKey::Identity, QString::fromLatin1(doubt.mac), text + whatNow);
            shownMacs.insert(QString::fromLatin1(doubt.mac));
        }
    }
    if (doubts.size() > MessagesShown) {
        m_messages.post(MessageKey::Identity, QStringLiteral("more"),
                        QStringLiteral("%1 more controllers answer from more than one address or "
                                       "from a new one; their rows' tooltips say which.")
                            .arg(doubts.size() - MessagesShown));
        shownMacs.insert(QStringLiteral("more"));
    }
    m_messages.clearAllBut(MessageKey::Identity, shownMacs);

    for (auto it = m_rowDoubts.cbegin(); it != m_rowDoubts.cend(); ++it)
        if (!rowDoubts.contains(it.key()))
            showRowDoubt(CoopList.indexOf(it.key()), QString());
    for (auto it = rowDoubts.cbegin(); it != rowDoubts.cend(); ++it)
        if (m_rowDoubts.value(it.key()) != it.value())
            showRowDoubt(CoopList.indexOf(it.key()), it.value());
    m_rowDoubts = std::move(rowDoubts);
}

void TTabbedForm::showRowDoubt(qsizetype index, const QString &text)
{
    // The row's text stays as it is; the warning goes where text can carry
    // it: the tooltip and what a screen reader says after the row's name.
    QListWidgetItem *row = index < 0 ? nullptr : ui->IPListBox->item(int(index));
    if (!row)
        return;
    // A name from the network could look like markup to a tooltip.
    row->setToolTip(text.isEmpty() ? QString() : plainToolTip({text}));
    row->setData(Qt::AccessibleDescriptionRole, text);
}

bool TTabbedForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->IPListBox && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            IPListBoxDblClick();
            return true;
        }
    }
    if (watched == ui->MessageBar) {
        const bool clicked = event->type() == QEvent::MouseButtonRelease &&
                             static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton &&
                             ui->MessageBar->rect().contains(
                                 static_cast<QMouseEvent *>(event)->position().toPoint());
        const int key =
            event->type() == QEvent::KeyPress ? static_cast<QKeyEvent *>(event)->key() : 0;
        if (clicked || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            showMessageList();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TTabbedForm::resetControlTab()
{
    ui->DoorStatusLabel->clear();
    ui->Relay1Status->clear();
    ui->Relay2Status->clear();
    ui->VersionLabel->clear();
    ui->LedStatusLabel->clear();
    ui->OpenTimeLabel->setText(QStringLiteral("00:00"));
    ui->CloseTimeLabel->setText(QStringLiteral("00:00"));
    ui->UpTimeLabel->setText(QStringLiteral("00 Days 00 Hours 00 Mins 00 Secs"));
}

void TTabbedForm::TabControl1Change()
{
    resetControlTab();
}

namespace {

// Widgets made inside a page that is already on screen stay hidden until
// shown; those the form does not hide are shown as the form would have.
void showMadeLate(QWidget *page)
{
    if (!page->isVisible())
        return;
    const QList<QWidget *> children = page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (!child->testAttribute(Qt::WA_WState_ExplicitShowHide))
            child->show();
    }
}

} // namespace

void TTabbedForm::buildPages()
{
    if (m_setupPage)
        return;
    // Both at once: together they are a few milliseconds, which the user
    // does not notice at a tab switch, and the start-up does not pay.
    m_setupPage = std::make_unique<Ui::SetupPage>();
    m_setupPage->setupUi(ui->SetupTabItem);
    applyLook(ui->SetupTabItem);
    connect(m_setupPage->RebootButton, &QPushButton::clicked, this,
            &TTabbedForm::RebootButtonClick);
    m_eventsPage = std::make_unique<Ui::EventsPage>();
    m_eventsPage->setupUi(ui->EventsTabItem);
    applyLook(ui->EventsTabItem);
    showMadeLate(ui->SetupTabItem);
    showMadeLate(ui->EventsTabItem);
}

void TTabbedForm::activateLocationSensor()
{
    if (!LocationSensor1) {
        // No position module or no position source on the machine is fine:
        // nothing reads it.
        QString why;
        if (!m_locationModule)
            m_locationModule = loadLocationSensorModule(&why);
        if (!m_locationModule)
            return;
        LocationSensor1 =
            m_locationModule->createSource(this, [this](const QGeoPositionInfo &position) {
                LocationSensor1LocationChanged(position);
            });
        if (!LocationSensor1)
            return;
    }
    m_locationModule->startUpdates(LocationSensor1);
}

void TTabbedForm::LocationSensor1LocationChanged(const QGeoPositionInfo &) {}

void TTabbedForm::DoorStatusButtonClick()
{
    if (!UpdateTask)
        return;
    const QString shown = ui->DoorStatusLabel->text();
    const bool open = shown == QLatin1String("UNKNOWN") || shown == QLatin1String("CLOSED");
    sendFromButton(ControllerCommand::door(open));
}

void TTabbedForm::Relay1StatusButtonClick()
{
    if (!UpdateTask)
        return;
    const bool on = ui->Relay1Status->text() == QLatin1String("OFF");
    sendFromButton(ControllerCommand::relay(1, on));
}

void TTabbedForm::Relay2StatusButtonClick()
{
    if (!UpdateTask)
        return;
    const bool on = ui->Relay2Status->text() == QLatin1String("OFF");
    sendFromButton(ControllerCommand::relay(2, on));
}

void TTabbedForm::LedStatusButtonClick()
{
    if (!UpdateTask)
        return;
    const bool on = ui->LedStatusLabel->text() == QLatin1String("OFF");
    sendFromButton(ControllerCommand::led(on));
}

void TTabbedForm::RebootButtonClick()
{
    if (!UpdateTask)
        return;
    sendFromButton(ControllerCommand::restart());
}

void TTabbedForm::Button1Click()
{
    const int index = selectedIndex();
    if (index < 0)
        return;
    const QUrl url(QStringLiteral("http://%1:8080").arg(fieldText(CoopList.at(index)->szAddress)));
    if (ensureWebView(url))
        m_webModule->load(WebBrowser1, url);
    ui->TabControl1->setCurrentWidget(ui->WebTabItem);
}

bool TTabbedForm::ensureWebView(const QUrl &url)
{
    if (WebBrowser1)
        return true;
    QString why;
    if (!m_webModule)
        m_webModule = loadWebViewModule(&why);
    if (m_webModule)
        why = m_webModule->unavailableReason();
    if (why.isEmpty()) {
        WebBrowser1 = m_webModule->createView(ui->WebTabItem);
        ui->WebTabLayout->addWidget(WebBrowser1);
        ui->WebNoticeLabel->hide();
        return true;
    }
    if (!why.endsWith(QLatin1Char('.')))
        why += QLatin1Char('.');
    qCWarning(lcUi).noquote() << "web view unavailable:" << why;
    ui->WebNoticeLabel->setText(QStringLiteral("The controller's page cannot be shown here: %1\n\n"
                                               "Open %2 in a web browser to see it.")
                                    .arg(why, url.toString()));
    ui->WebNoticeLabel->show();
    return false;
}

void TTabbedForm::EditButtonClick()
{
    const int index = selectedIndex();
    if (index < 0 || !IPAddressForm)
        return;
    IPAddressForm->setCredentialsPath(
        CredentialsFilePath(DataFolderPath, fieldText(CoopList.at(index)->szMacAddress)));
    IPAddressForm->show();
    IPAddressForm->raise();
    IPAddressForm->activateWindow();
}

void TTabbedForm::saveCredentials(const QString &path, const QString &userName,
                                  const QString &password)
{
    const MessageKey key = MessageKey::CredentialsSave;
    QString problem;
    // A save held before is replaced: the dialog's last OK counts.
    if (m_heldSave)
        m_heldSave->password.fill(QLatin1Char('\0'));
    m_heldSave.reset();
    switch (SaveCoopCredentials(path, userName, password, *m_keys, &problem)) {
    case SaveStatus::Saved:
        m_messages.clear(key);
        return;
    case SaveStatus::KeyPending:
        // The first save may have just asked the keyring: it answers in its
        // own time, maybe after asking the user.
        m_heldSave = HeldSave{path, userName, password};
        m_messages.post(key, QStringLiteral("The credentials are saved once the keyring gives "
                                            "the key that protects them; answer the keyring if "
                                            "it asks."));
        return;
    case SaveStatus::KeyUnavailable:
        m_messages.post(
            key, QStringLiteral("The credentials were not saved: %1").arg(m_keys->problem()));
        return;
    case SaveStatus::WriteFailed:
        m_messages.post(key, QStringLiteral("The credentials were not saved: %1").arg(problem));
        return;
    }
}

bool TTabbedForm::finishHeldSave()
{
    if (!m_heldSave)
        return false;
    HeldSave held = std::move(*m_heldSave);
    m_heldSave.reset();
    saveCredentials(held.path, held.userName, held.password);
    held.password.fill(QLatin1Char('\0'));
    return true;
}

void TTabbedForm::startListening()
{
    const LinkOpening opening = m_link->open();
    if (opening.outcome == LinkOpening::Outcome::NoSocket) {
        // Made once with the link: trying again cannot open it.
        m_messages.post(MessageKey::SendSocket, linkOpeningText(opening));
        return;
    }
    const MessageKey key = MessageKey::Listen;
    if (opening.outcome == LinkOpening::Outcome::NotConfigured) {
        // The settings check has said why; a port held before is past.
        m_listening.invalidate();
        m_listenRetry.stop();
        m_messages.clear(key);
        return;
    }
    if (opening) {
        if (!m_listening.isValid())
            m_listening.start();
        m_listenRetry.stop();
        m_messages.clear(key);
        return;
    }
    m_listening.invalidate();
    m_messages.post(key, linkOpeningText(opening) + QStringLiteral(" Roostwick keeps trying."));
    m_listenRetry.start();
}

void TTabbedForm::IdUDPServer1UDPRead(QByteArrayView datagram, QByteArrayView senderText)
{
    // Discovery comes back to discoveryReported(); the rest, from the
    // controller in focus only, to the setters below.
    m_link->route(datagram, senderText);
}

void TTabbedForm::discoveryReported(const Reply &reply, QByteArrayView senderText)
{
    QByteArray name = reply.text;
    const bool firstFromAccessPoint =
        !m_accessPointAnswered && senderText == m_settings.link.accessPointAddress;
    m_accessPointAnswered = m_accessPointAnswered || firstFromAccessPoint;
    AddCoop(name, senderText, static_cast<std::int8_t>(reply.value), reply.mac);
    // Its row now counts even when its door state did not change.
    if (firstFromAccessPoint)
        coopsChanged();
}

void TTabbedForm::ParseUpTimeRecord(const std::uint8_t *payload)
{
    m_focus.reportUpTime(littleEndian32(payload));
    ui->UpTimeLabel->setText(QString::fromLocal8Bit(upTimeText(*focusStatus().upTimeSeconds)));
}

void TTabbedForm::ParseEventRecord(const char *text)
{
    m_focus.reportEventRecord(QByteArrayView(text));
}

void TTabbedForm::SetVersion(const char *text)
{
    m_focus.reportVersion(QByteArrayView(text));
    const ControllerStatus &status = focusStatus();
    ui->VersionLabel->setText(printable(*status.firmware));
    ui->OpenTimeLabel->setText(*status.doorOpens);
    ui->CloseTimeLabel->setText(*status.doorCloses);
}

void TTabbedForm::SetGuiDoorState(char state)
{
    if (!m_focus.reportDoor(static_cast<std::uint8_t>(state)))
        return;
    const std::optional<DoorTexts> shown = doorTexts(*focusStatus().door);
    ui->DoorStatusLabel->setText(shown->label);
    ui->DoorStatusButton->setText(shown->button);
}

namespace {

void showOnOff(QLabel *label, QPushButton *button, bool on)
{
    label->setText(onOffText(on));
    button->setText(onOffText(!on));
}

} // namespace

void TTabbedForm::SetRelay1State(char on)
{
    m_focus.reportRelay1(on != 0);
    showOnOff(ui->Relay1Status, ui->Relay1StatusButton, *focusStatus().relay1);
}

void TTabbedForm::SetRelay2State(char on)
{
    m_focus.reportRelay2(on != 0);
    showOnOff(ui->Relay2Status, ui->Relay2StatusButton, *focusStatus().relay2);
}

void TTabbedForm::SetLedState(char on)
{
    m_focus.reportLed(on != 0);
    showOnOff(ui->LedStatusLabel, ui->LedStatusButton, *focusStatus().led);
}

void TTabbedForm::showMessages()
{
    const QStringList texts = m_messages.texts();
    const MessageBarButton button = messageBarButton(m_messages.action());
    ui->MessageBarAction->setText(button.text);
    ui->MessageBarAction->setAccessibleName(button.text);
    ui->MessageBarAction->setVisible(!button.text.isEmpty());
    ui->MessageBarFrame->setVisible(!texts.isEmpty());
    // Everything, for the pointer that rests on the bar and for the screen
    // reader, which says it after the line the bar shows.
    const QString toolTip = texts.isEmpty() ? QString() : plainToolTip(texts);
    ui->MessageBarFrame->setToolTip(toolTip);
    ui->MessageBar->setToolTip(toolTip);
    ui->MessageBar->setAccessibleDescription(texts.join(QLatin1Char('\n')));
    // The button takes its room first; the line gets what is left.
    ui->MessageBarFrame->layout()->activate();
    fitMessageBar();

    if (m_messageList && m_messageList->isVisible()) {
        if (texts.isEmpty())
            m_messageList->close();
        else
            m_messageList->setMessages(texts);
    }
}

TTabbedForm::MessageBarButton TTabbedForm::messageBarButton(MessageAction action)
{
    switch (action) {
    case MessageAction::None:
        return {};
    case MessageAction::NetworkCheck:
        return {QStringLiteral("Network check..."), [this] { openNetworkCheck(); }};
    case MessageAction::Settings:
        return {QStringLiteral("Settings..."), [this] { openSettings(); }};
    case MessageAction::Credentials:
        return {QStringLiteral("Set Username / Password..."), [this] { editFocusCredentials(); }};
    }
    return {};
}

void TTabbedForm::fitMessageBar()
{
    const QStringList texts = m_messages.texts();
    QString line;
    if (!texts.isEmpty()) {
        const QString more =
            texts.size() > 1 ? QStringLiteral(" (and %1 more)").arg(texts.size() - 1) : QString();
        QString first = texts.first();
        first.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QFontMetrics metrics(ui->MessageBar->font());
        const int room = ui->MessageBar->contentsRect().width() - metrics.horizontalAdvance(more);
        line = metrics.elidedText(first, Qt::ElideRight, std::max(0, room)) + more;
    }
    ui->MessageBar->setText(line);
    ui->MessageBar->setAccessibleName(line);
}

void TTabbedForm::showMessageList()
{
    if (m_messages.isEmpty())
        return;
    if (!m_messageList)
        m_messageList = new MessageListPopup(this);
    m_messageList->setMessages(m_messages.texts());
    m_messageList->showBelow(ui->MessageBarFrame);
}

void TTabbedForm::postSettingsMessages()
{
    // What the dialog can mend offers it; an unreadable file does not.
    for (const SettingsProblem &problem : m_settings.problems + m_settings.notices) {
        const bool inDialog = problem.key.startsWith(QLatin1String("settings/link/")) ||
                              problem.key.startsWith(QLatin1String("settings/credentials/")) ||
                              problem.key.startsWith(QLatin1String("settings/notifications/"));
        m_messages.post(MessageKey::Setting, problem.key, problem.text,
                        inDialog ? MessageAction::Settings : MessageAction::None);
    }
}

void TTabbedForm::openSettings(bool firstStart)
{
    if (!m_settingsDialog) {
        QString why;
        if (!m_settingsModule)
            m_settingsModule = loadSettingsDialogModule(&why);
        if (!m_settingsModule) {
            showUnavailable(this, QStringLiteral("The settings cannot be shown: %1.").arg(why));
            return;
        }
        m_settingsDialog = m_settingsModule->createDialog(
            m_settings, this,
            [this](const QList<SettingsChange> &changes) { saveSettings(changes); },
            [this] { openNetworkCheck(); });
        m_settingsDialog->setObjectName(QStringLiteral("SettingsDialog"));
        showKeyStoreInSettings();
    } else if (!m_settingsDialog->isVisible()) {
        // Networks may have come and gone since it was last open.
        m_settingsModule->setInterfaces(m_settingsDialog, readIpv4Interfaces());
        m_settingsModule->setSettings(m_settingsDialog, m_settings);
    }
    m_settingsModule->setFirstStart(m_settingsDialog, firstStart);
    m_settingsDialog->show();
    m_settingsDialog->raise();
    m_settingsDialog->activateWindow();
}

void TTabbedForm::saveSettings(const QList<SettingsChange> &changes)
{
    const SettingsWriteResult result = writeSettings(m_settings.filePath, changes);
    if (!result.written) {
        qCWarning(lcSettings).noquote() << result.problem;
        m_settingsModule->showSaveProblem(m_settingsDialog, result.problem);
        return;
    }
    // Applied at once; the next look at the file finds nothing new in it.
    applySettings(loadSettings(m_settings.filePath));
    m_settingsModule->setSettings(m_settingsDialog, m_settings);
    m_settingsDialog->hide();
}

void TTabbedForm::rereadSettingsFile()
{
    applySettings(loadSettings(m_settings.filePath));
}

void TTabbedForm::applySettings(const AppSettings &read)
{
    // The pace of the cycles is no setting: it stays what it is.
    AppSettings fresh = read;
    fresh.link.cyclePause = m_link->config().cyclePause;
    const auto sameReports = [](const QList<SettingsProblem> &a, const QList<SettingsProblem> &b) {
        return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                          [](const SettingsProblem &x, const SettingsProblem &y) {
                              return x.key == y.key && x.text == y.text;
                          });
    };
    const AppSettings old = m_settings;
    if (fresh.link == old.link && fresh.factoryPassword == old.factoryPassword &&
        fresh.keyStore == old.keyStore && fresh.notifications == old.notifications &&
        fresh.history == old.history && fresh.watch == old.watch && fresh.groups == old.groups &&
        sameReports(fresh.problems, old.problems) && sameReports(fresh.notices, old.notices))
        return;
    m_settings = fresh;
    if (m_keys->state() == CredentialsKeyStore::State::NotStarted ||
        m_keys->problemDetails().kind == KeyStoreProblem::Kind::SettingUnusable) {
        // Nothing sealed or opened yet: the store the file names now is the
        // one the first password goes to.
        delete m_keys;
        m_messages.clear(MessageKey::KeyStore);
        makeKeyStore();
        showKeyStoreInSettings();
    } else {
        // The key store in use stays: stored passwords are sealed under its
        // key.
        m_settings.keyStore = old.keyStore.isEmpty() ? fresh.keyStore : old.keyStore;
    }
    qCInfo(lcSettings).noquote() << "settings taken from" << fresh.filePath;
    m_link->commands().setTravel(std::chrono::seconds(fresh.watch.travelSeconds));

    m_messages.clearAllBut(MessageKey::Setting,
                           {QStringLiteral("settings/link/controllerAddresses/names")});
    postSettingsMessages();
    m_alerts.setSwitches(fresh.notifications);
    m_notices.setSwitches(fresh.notifications);
    farmWatch().setParameters(watchParameters(fresh.watch));
    if (m_historyWindow)
        m_historyModule->setLateMinutes(m_historyWindow, fresh.watch.lateMinutes);
    if (privateFolderProblem(DataFolderPath).isEmpty())
        m_history->start(DataFolderPath, fresh.history);
    if (m_recordedCommands)
        m_recordedCommands->follow(m_history->databasePath());
    if (IPAddressForm)
        IPAddressForm->setFactoryPassword(fresh.factoryPassword);

    CoopList.setCapacity(fresh.link.maxControllers);
    if (fresh.link.accessPointAddress != old.link.accessPointAddress) {
        // The seeded row moves to the new address.
        if (const qsizetype index = CoopList.indexOf(old.link.accessPointAddress); index >= 0)
            CoopList.remove(index);
        CoopList.setAccessPointAddress(fresh.link.accessPointAddress);
        m_link->history().honourPins(&knownControllers(), fresh.link.accessPointAddress);
        m_link->watch().honourPins(&knownControllers(), fresh.link.accessPointAddress);
        m_accessPointAnswered = false;
        RefreshCoopList();
        if (!fresh.link.accessPointAddress.isEmpty()) {
            QByteArray name(CoopRegistry::AccessPointName);
            AddCoop(name, fresh.link.accessPointAddress, DoorUnknown, NoMac);
        }
        coopsChanged();
    }

    if (fresh.link != old.link) {
        // The worker restarts with the new key and addresses; the listener
        // moves when its port changed.
        m_link->reconfigure(fresh.link);
        if (m_link->worker())
            connectWorker();
        startListening();
        refocus();
    }
    if (fresh.watch.pollSeconds != old.watch.pollSeconds ||
        fresh.link.controllerPort != old.link.controllerPort)
        makeWatchPoller();
    else
        followWatchedControllers();
}

bool TTabbedForm::anyControllerListed() const
{
    // The access point's seeded row counts once it has answered.
    const qsizetype seeded =
        !m_accessPointAnswered && CoopList.indexOf(m_settings.link.accessPointAddress) >= 0 ? 1 : 0;
    return CoopList.count() > seeded;
}

void TTabbedForm::showEmptyList()
{
    if (anyControllerListed()) {
        m_listEmpty.invalidate();
        m_messages.clear(MessageKey::NoControllers);
        return;
    }
    if (!m_listEmpty.isValid())
        m_listEmpty.start();
    if (m_listEmpty.elapsed() < m_pacing.emptyList.count())
        return;
    m_messages.post(MessageKey::NoControllers, QString(),
                    QStringLiteral("No controller answers (discovery goes to %1). The network "
                                   "check says what is in the way.")
                        .arg(discoveryTargetsText(m_link->config())),
                    MessageAction::NetworkCheck);
}

void TTabbedForm::openNetworkCheck()
{
    if (!m_networkCheck) {
        QString why;
        if (!m_networkCheckModule)
            m_networkCheckModule = loadNetworkCheckModule(&why);
        if (!m_networkCheckModule) {
            showUnavailable(this,
                            QStringLiteral("The network check cannot be shown: %1.").arg(why));
            return;
        }
        m_networkCheck = m_networkCheckModule->createWindow([this] { return m_settings; },
                                                            [this] { return networkCheckInputs(); },
                                                            m_pacing.networkCheckRefresh, this);
        m_networkCheck->setObjectName(QStringLiteral("NetworkCheckWindow"));
    }
    m_networkCheck->show();
    m_networkCheck->raise();
    m_networkCheck->activateWindow();
}

NetworkCheckInputs TTabbedForm::networkCheckInputs()
{
    NetworkCheckInputs in;
    gatherLinkFigures(in, *m_link);

    in.listened = IdUDPServer1->isListening();
    if (in.listened) {
        in.listenPort.holder = ListenPortState::Holder::ThisProgram;
        in.listenPort.program = QStringLiteral("roostwick");
        in.listenPort.pid = qint64(::getpid());
        in.secondsListened = m_listening.isValid() ? int(m_listening.elapsed() / 1000) : 0;
    } else {
        in.listenPort = probeListenPort(m_settings.link.listenAddress, m_settings.link.listenPort);
    }

    for (qsizetype i = 0; i < CoopList.count(); ++i) {
        const QByteArrayView address = fieldView(CoopList.at(i)->szAddress);
        if (m_accessPointAnswered || address != QByteArrayView(m_settings.link.accessPointAddress))
            in.listedAddresses.append(address.toByteArray());
    }

    if (!m_focusAddress.isEmpty()) {
        FocusState focus;
        focus.name = printable(QByteArrayView(m_focusName));
        focus.address = m_focusAddress;
        focus.signedIn = m_focusSignedInAt != 0;
        if (focus.signedIn)
            focus.secondsSilent =
                int((QDateTime::currentMSecsSinceEpoch() - m_focusAnsweredAt) / 1000);
        // Only while the worker holds credentials does it send sign-ins.
        if (!focus.signedIn && m_signInSince != 0 && UpdateTask && UpdateTask->credentialsHeld())
            focus.secondsUnanswered =
                int((QDateTime::currentMSecsSinceEpoch() - m_signInSince) / 1000);
        in.focus = focus;
    }
    return in;
}

void TTabbedForm::openHistory()
{
    const QString subject = QStringLiteral("window");
    if (!m_historyWindow) {
        QString why;
        if (!m_historyModule)
            m_historyModule = loadHistoryWindowModule(&why);
        if (!m_historyModule) {
            qCWarning(lcUi).noquote() << "history window unavailable:" << why;
            m_messages.post(MessageKey::History, subject,
                            QStringLiteral("The door history cannot be shown: %1.").arg(why));
            return;
        }
        m_historyWindow = m_historyModule->createWindow(historyDatabasePath(DataFolderPath), this);
        connect(m_history.get(), &HistoryKeeper::rowsWritten, m_historyWindow, [this] {
            if (!m_historyWindow)
                return;
            // Credentials saved or a pin accepted since: the window lists
            // the new one before the others from its next reading on.
            if (m_historyWindow->isVisible())
                tellHistoryWhoIsVouchedFor();
            m_historyModule->rowsWritten(m_historyWindow);
        });
    }
    tellHistoryWhoIsVouchedFor();
    m_historyModule->setLateMinutes(m_historyWindow, m_settings.watch.lateMinutes);
    m_messages.clear(MessageKey::History, subject);
    m_historyWindow->show();
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
}

bool TTabbedForm::pickListed(const QByteArray &address)
{
    const qsizetype index = CoopList.indexOf(address);
    if (index < 0)
        return false;
    ui->IPListBox->setCurrentRow(int(index));
    IPListBoxDblClick();
    return true;
}

void TTabbedForm::updateFarm()
{
    FarmTableInputs in;
    in.registry = &CoopList;
    in.discovery = &m_discovery;
    in.status = [this](const QByteArray &mac) -> const ControllerStatus * {
        if (!m_focusMac.isEmpty() && mac == m_focusMac)
            return &focusStatus();
        return m_watchPoller ? m_watchPoller->status(mac) : nullptr;
    };
    in.groups = m_settings.groups;
    in.withCredentials = m_vouched.withCredentials();
    for (const ControllerVerdict &verdict : farmWatch().verdict().judged)
        for (const Judgement &judgement : verdict.judgements)
            if (judgement.holds)
                in.judgements[VouchedControllers::normalized(verdict.mac)].append(
                    judgement.sentence);
    in.now = QDateTime::currentMSecsSinceEpoch();
    m_farmModel->update(in);
}

QString TTabbedForm::saveGroups(const QList<SettingsChange> &changes)
{
    const SettingsWriteResult result = writeSettings(m_settings.filePath, changes);
    if (!result.written) {
        qCWarning(lcSettings).noquote() << result.problem;
        return result.problem;
    }
    applySettings(loadSettings(m_settings.filePath));
    if (m_settingsDialog && m_settingsModule && !m_settingsDialog->isVisible())
        m_settingsModule->setSettings(m_settingsDialog, m_settings);
    if (m_farmModel)
        updateFarm();
    return {};
}

void TTabbedForm::openFarm()
{
    const QString subject = QStringLiteral("Farm");
    if (!m_farmWindow) {
        QString why;
        if (!m_farmModule)
            m_farmModule = loadFarmWindowModule(&why);
        if (!m_farmModule) {
            qCWarning(lcUi).noquote() << "farm window unavailable:" << why;
            m_messages.post(MessageKey::Window, subject,
                            QStringLiteral("The Farm window cannot be shown: %1.").arg(why));
            return;
        }
        if (!m_farmModel)
            m_farmModel = new FarmTableModel(this);
        FarmWindowModule::Hooks hooks;
        hooks.pick = [this](const QByteArray &address) { return pickListed(address); };
        hooks.saveGroups = [this](const QList<SettingsChange> &changes) {
            return saveGroups(changes);
        };
        hooks.groups = [this] { return m_settings.groups; };
        m_farmWindow = m_farmModule->createWindow(
            m_farmModel, std::move(hooks),
            DataFolderPath.isEmpty() ? QString()
                                     : DataFolderPath + QStringLiteral("/farm-window.layout"),
            this);
        m_farmWindow->setObjectName(QStringLiteral("FarmWindow"));
    }
    updateFarm();
    m_messages.clear(MessageKey::Window, subject);
    m_farmWindow->show();
    m_farmWindow->raise();
    m_farmWindow->activateWindow();
}
