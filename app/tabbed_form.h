#pragma once

#include "core/alerts/door_alerts.h"
#include "core/alerts/message_board.h"
#include "core/alerts/watch_notices.h"
#include "core/diagnostics/network_check.h"
#include "core/session/controller_poller.h"
#include "core/session/controller_status.h"
#include "core/session/history_keeper.h"
#include "core/session/link_session.h"
#include "core/settings/settings.h"
#include "core/settings/settings_file_watch.h"
#include "core/settings/settings_writer.h"
#include "core/trust/coop_registry.h"
#include "core/trust/credential_gate.h"
#include "core/trust/discovery_record.h"
#include "core/trust/identity_doubt.h"
#include "core/trust/known_controllers.h"
#include "core/trust/vouched_controllers.h"
#include "link/event_records.h"
#include "link/link_problem.h"
#include "link/udp_sender.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TTabbedForm;
class SetupPage;
class EventsPage;
} // namespace Ui
class CUpdateTask;
class CoopTray;
class DesktopNotifier;
class CredentialsKeyStore;
struct CoopCredentials;
class QCloseEvent;
class QDialog;
class QGeoPositionInfo;
class MessageListPopup;
class QMessageBox;
class WebViewModule;
class HistoryWindowModule;
class FarmWindowModule;
class FarmTableModel;
class LocationSensorModule;
class NetworkCheckModule;
class SettingsDialogModule;
class ReplyListener;
class RecordedCommands;

// How long the main window lets something last before it says or tries
// something. Not settings: the defaults are the program's, and tests shorten
// them.
struct WindowPacing
{
    // The controller in focus has not answered this long: the message bar
    // says how old the Control tab's states are. Judged at each aging step,
    // as is the next one, so that the link's cycle rounds both up.
    std::chrono::milliseconds focusQuiet{5000};
    // A sign-in to the controller in focus unanswered this long is said not
    // to be accepted: a controller answers one at once, or never when the
    // user name, the password or the shared key is wrong.
    std::chrono::milliseconds signInQuiet{5000};
    // No controller has answered this long: the bar offers the network check.
    std::chrono::milliseconds emptyList{10000};
    // While another program holds the listen port, it is tried this often.
    std::chrono::milliseconds listenRetry{2000};
    // The tray and the alerts hear of the list at most this often.
    std::chrono::milliseconds coopWatchers{1000};
    // A change of the settings file on disk is read this long after it was
    // seen, so that a burst of writes is read once.
    std::chrono::milliseconds settingsReread{300};
    // The network check gathers its figures again this often while shown.
    std::chrono::milliseconds networkCheckRefresh{2000};

    // The night watch judges the farm this often.
    std::chrono::milliseconds watchJudging{5000};
    // The time and the farm's local days it judges by; unset: the system's.
    std::function<QDateTime()> watchClock;
    QTimeZone watchZone;
    // How the controllers besides the one in focus are polled. The poll
    // interval is watch/pollSeconds unless watchPollInterval is set, the
    // port link/controllerPort.
    ControllerPoller::Options watchPolling;
    std::optional<std::chrono::milliseconds> watchPollInterval;
    // The watch's state file is written when the verdict changes and at
    // least this often, so that its age says the window still judges.
    std::chrono::milliseconds watchStateEvery{60000};
};

// The main window: the controller list, the Control tab and the other tabs,
// the message bar, and the start-up of the link. The link session routes the
// replies here; the Control tab shows the window's model of the controller
// in focus.
class TTabbedForm : public QWidget, private LinkSession::Receiver, private FocusReplies
{
    Q_OBJECT

    // First: the members below refer into them.
    AppSettings m_settings;
    const WindowPacing m_pacing;
    // A child of the window, as the sockets and the worker are its own.
    LinkSession *const m_link;
    StatusCollector m_focus;

public:
    explicit TTabbedForm(const AppSettings &settings, const WindowPacing &pacing = {},
                         QWidget *parent = nullptr);
    ~TTabbedForm() override;

    // The per-user folder of the credentials files.
    QString DataFolderPath;
    // The known controllers; entry i is row i of IPListBox.
    CoopRegistry CoopList;
    // The link worker; null until the end of start-up.
    CUpdateTask *UpdateTask = nullptr;
    // The socket requests leave through, open from the window's creation on.
    UdpSender &IdUDPClient1 = m_link->sender();
    // The socket replies arrive on (link/listenPort of every local address).
    ReplyListener *const IdUDPServer1 = m_link->listener();

    // The schedule of the controller in focus, as its event records tell it;
    // kept in the model.
    SRelayEvent (&EventTable)[RelayEventCount] = m_focus.events;
    std::int32_t &DoorOpenHour = m_focus.openHour;
    std::int32_t &DoorOpenMinute = m_focus.openMinute;
    std::int32_t &DoorCloseHour = m_focus.closeHour;
    std::int32_t &DoorCloseMinute = m_focus.closeMinute;

    // The embedded web view; created on the first press of Web.
    QWidget *WebBrowser1 = nullptr;
    // The position source, from a module; started by the first pick, its
    // reports unused.
    QObject *LocationSensor1 = nullptr;

    // What the controller in focus has reported, as the Control tab shows it.
    const ControllerStatus &focusStatus() const { return m_focus.status(); }
    // The link: its counters of received and dropped datagrams.
    const LinkSession &link() const { return *m_link; }

    // Problems that need the user, shown in the message bar.
    MessageBoard &messages() { return m_messages; }
    // Whether the commands sent from the buttons took; its travel time is
    // watch/travelSeconds.
    CommandWatch &commands() { return m_link->commands(); }
    // The night watch over every vouched-for controller, started with the
    // window.
    FarmWatch &farmWatch() { return m_link->watch().farm(); }
    // Signs in to and polls every controller with stored credentials but
    // the one in focus, while watch/enabled; null until start-up ended.
    const ControllerPoller *watchPoller() const { return m_watchPoller; }
    // The tray summary of the listed doors, and the desktop notifications.
    CoopTray *coopTray() const { return m_tray; }
    DesktopNotifier *notifier() const { return m_notifier; }
    // The key that seals and opens the stored passwords. Not started at
    // start-up: the first password saved, or the first sealed one a pick
    // must open, starts it.
    CredentialsKeyStore &credentialKeys() { return *m_keys; }

    // Records a controller's announcement; a new controller adds a row, a new
    // door state changes its row. An empty name is replaced by "NewCoop".
    void AddCoop(QByteArray &name, QByteArrayView address, std::int8_t doorState,
                 const std::uint8_t *mac);
    // Rebuilds the rows of IPListBox from the registry, keeping the selection
    // on the same controller. Replies and aging update single rows instead.
    void RefreshCoopList();
    // The aging step, once per link cycle on the main thread.
    void TimeoutNonResponsiveControllers();

    // Handles one received datagram: a controller's reply is routed to the
    // registry, the worker or the Control tab; anything else is dropped.
    // Replies other than discovery count only from the controller in focus.
    // `sender` is the sender's address in dotted-decimal text.
    void IdUDPServer1UDPRead(QByteArrayView datagram, QByteArrayView sender);
    // Shows the 4 little-endian up-time bytes at `payload` in UpTimeLabel.
    void ParseUpTimeRecord(const std::uint8_t *payload);
    // Stores one event record; door times show at the next version reply.
    void ParseEventRecord(const char *text);
    // Shows the firmware version and the door's opening and closing times.
    void SetVersion(const char *text);
    // Show a reported state; a door state outside 0..3 changes nothing.
    void SetGuiDoorState(char state);
    void SetRelay1State(char on);
    void SetRelay2State(char on);
    void SetLedState(char on);

    // Makes the controller selected in the list the one in focus: reads its
    // credentials file, shows its name and address, and has the worker sign
    // in to it. Does nothing while no row is selected.
    void ClickItem();
    // Double click on a row, or Enter on the selected row. A row whose MAC
    // another address also claims, or whose MAC's credentials went to another
    // address, asks first (identityQuestion()); ClickItem runs on yes only.
    void IPListBoxDblClick();
    // The open question before signing in to a doubted controller; null when
    // none is open.
    QMessageBox *identityQuestion() const;
    // Which controller's credentials may go where, as this window last read it.
    KnownControllers &knownControllers();
    // The command buttons decide from what their status label shows.
    void DoorStatusButtonClick();
    void Relay1StatusButtonClick();
    void Relay2StatusButtonClick();
    void LedStatusButtonClick();
    void RebootButtonClick();
    // Web: the selected row's own page, on the web tab.
    void Button1Click();
    // Every change of tab clears the status fields.
    void TabControl1Change();
    // Builds the widgets of the Setup and Events tabs, which are made when
    // their tab is first shown; does nothing once they exist.
    void buildPages();
    // Opens the credentials dialog for the selected row.
    void EditButtonClick();
    // Shows the settings dialog, whose window comes from a module loaded on
    // first use; raises it when open. At the first start it also says where
    // the shared key comes from. Says why when it cannot.
    void openSettings(bool firstStart = false);
    // Null until the settings dialog was first opened.
    QDialog *settingsDialog() const { return m_settingsDialog; }
    // The settings in use.
    const AppSettings &settings() const { return m_settings; }
    // Takes new settings while running, as if the program had started with
    // them: the next sign-in uses a new shared key (the controller in focus
    // signs in again), the next cycle new addresses, a new listen port is
    // bound, a new access-point address replaces the seeded row, and the
    // notification switches count at once. The key store stays the one
    // chosen at start.
    void applySettings(const AppSettings &fresh);

    // Shows the network check, whose window comes from a module loaded on
    // first use; raises it when open. Says why when it cannot.
    void openNetworkCheck();
    // Shows the door history, whose window comes from a module loaded on
    // first use; raises it when open. Says on the message bar why it cannot.
    void openHistory();
    // Null until the history was first opened.
    QWidget *historyWindow() const { return m_historyWindow; }
    // Shows every listed controller in one table, whose window comes from a
    // module loaded on first use; raises it when open. Says on the message
    // bar why it cannot.
    void openFarm();
    // Null until the Farm window was first opened.
    QWidget *farmWindow() const { return m_farmWindow; }
    // How often each listed controller answered discovery lately.
    const DiscoveryRecord &discoveryRecord() const { return m_discovery; }
    // What the window records of every listed door.
    HistoryKeeper &history() { return *m_history; }
    // Null until the network check was first opened.
    QWidget *networkCheckWindow() const { return m_networkCheck; }
    // What only this window knows for the network check, which adds the
    // settings() in use and the machine's networks now: its listener,
    // counters, list and controller in focus.
    NetworkCheckInputs networkCheckInputs();
    void LocationSensor1LocationChanged(const QGeoPositionInfo &position);

    // Saves a controller's credentials from the dialog and tells the user
    // when that failed. While the keyring has not given the key that seals
    // them, they are held and saved once it has, and the controller in focus
    // is then signed in to again.
    void saveCredentials(const QString &path, const QString &userName, const QString &password);

    // Start-up, run once by the constructor before any event is handled.
    void FormCreate();
    // A close request keeps the window open and shows the Welcome tab.
    void FormClose(QCloseEvent *event);
    // Exit: ends the process at once with exit code 0.
    [[noreturn]] void Button2Click();
    // The session manager's request to save state at logout: ends the
    // process like Exit.
    [[noreturn]] void FormSaveState();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Picks the controller listed at `address` as a double click on its row
    // does; false when it is not listed.
    bool pickListed(const QByteArray &address);
    // The Farm window's table, from the list, the statuses and the watch.
    void updateFarm();
    // Writes group settings from the Farm window; empty when written.
    QString saveGroups(const QList<SettingsChange> &changes);
    // The controllers somebody vouched for, for the History window's list.
    void tellHistoryWhoIsVouchedFor();
    // The routed replies (LinkSession::Receiver) go to the named setters.
    void discoveryReported(const Reply &reply, QByteArrayView sender) override;
    FocusReplies &focusReplies() override { return *this; }
    void doorStateReported(char state) override { SetGuiDoorState(state); }
    void ledStateReported(char on) override { SetLedState(on); }
    void relay1StateReported(char on) override { SetRelay1State(on); }
    void relay2StateReported(char on) override { SetRelay2State(on); }
    void versionReported(const char *text) override { SetVersion(text); }
    void eventRecordReported(const char *text) override { ParseEventRecord(text); }
    void upTimeReported(const std::uint8_t *bytes) override { ParseUpTimeRecord(bytes); }
    void credentialsNeeded() override;
    void tokenReported(const Reply &reply) override;
    // The replies of the controllers the watch polls.
    std::optional<DropReason> unfocusedReply(const Reply &reply, QByteArrayView sender) override;
    void focusReported() override;
    // Once per aging step: whether the controller in focus has gone quiet.
    void showFocusFreshness();
    // Once per aging step: whether a sign-in to it goes unanswered.
    void showSignIn();
    // A button of the Control tab or the Setup tab: the command goes out
    // through the link, and the message bar says when it could not or has
    // not taken.
    void sendFromButton(const ControllerCommand &command);
    // Opens the credentials dialog for the controller in focus.
    void editFocusCredentials();
    // Once per aging step: whether no controller has answered for a while.
    void showEmptyList();
    bool anyControllerListed() const;

    void startLink();
    // The worker's problems reach the message bar; again for each new worker.
    void connectWorker();
    // Hands the controller `coop` and its credentials to the worker, when its
    // identity allows it; otherwise nothing is signed in to.
    void handToWorker(const SCoopInfo &coop);
    // After the worker restarted with new settings: the controller in focus
    // is signed in to again.
    void refocus();
    void postSettingsMessages();
    void saveSettings(const QList<SettingsChange> &changes);
    // The settings file changed on disk (the client, an editor): it is read
    // again, and what changed is taken.
    void rereadSettingsFile();
    void showLinkProblem(const LinkProblem &problem);
    // Makes the key store of the window from the settings, not started.
    void makeKeyStore();
    void keyStoreChanged();
    void showKeyStoreProblem();
    // The held save, once the key store has answered; whether there was one.
    bool finishHeldSave();
    // The key store and the key file as the settings dialog shows them.
    void showKeyStoreInSettings();
    int selectedIndex() const;
    QString rowText(qsizetype index) const;
    void resetControlTab();
    void activateLocationSensor();
    bool ensureWebView(const QUrl &url);
    void startListening();
    // The end of a pass of the listener: what changed in it reaches the tray
    // and the notifications once.
    void listenerPassEnded();
    void setStatusLine(const char *prefix);
    void removeRows(const std::vector<qsizetype> &gone);
    // Puts the stored credentials into `focus` when the credential gate lets
    // them go to its address; says why not on the message bar otherwise.
    bool releaseTo(SCoopInfo &focus);
    // The gate, over this window's list, files and key store.
    CredentialGate credentialGate();
    // Once per aging step: the doubted MACs on the message bar and in their
    // rows' tooltips and accessible descriptions.
    void showIdentityDoubts();
    void showRowDoubt(qsizetype index, const QString &text);
    void askBeforeSignIn(const IdentityDoubt &doubt, const QByteArray &address);
    void showRefusedControllers();
    void showMessages();
    // What the message bar's button says and does for `action`; no text:
    // no button. The one place that knows the actions.
    struct MessageBarButton
    {
        QString text;
        std::function<void()> run;
    };
    MessageBarButton messageBarButton(MessageAction action);
    // The bar's one line: the first message cut to the room it has, and how
    // many more there are.
    void fitMessageBar();
    // Every message, in a popup under the bar.
    void showMessageList();
    // The list changed: the tray and the notifications hear of it, at once
    // or, while the listener reads a burst of replies, once at its end.
    void coopsChanged();
    void requestCoopWatchers();
    void tellCoopWatchers();
    void raiseAlerts(const QList<DoorAlert> &alerts);

    // The night watch: started with the link, its margins from the settings.
    void startWatch();
    // A poller of its own for the controllers not in focus; made again when
    // its interval or port changed.
    void makeWatchPoller();
    // Which controllers the poller holds: every listed one with stored
    // credentials but the one in focus, at its pinned address where it has
    // one; none while watch/enabled is off. At each aging step, each pick
    // and each change of the settings.
    void followWatchedControllers();
    // The gate's answer for a controller the watch polls, as the poller
    // asks right before a sign-in.
    ControllerPoller::Release watchRelease(const QByteArray &mac, const QByteArray &address);
    // Starts and ends of judgements: notifications and the message bar.
    void watchChanged(const QList<JudgementChange> &changes);
    // The watch's state file, for the client's check on this machine.
    void writeWatchState();
    std::unique_ptr<Ui::TTabbedForm> ui;
    // The two tabs whose many fields no one needs at start-up.
    std::unique_ptr<Ui::SetupPage> m_setupPage;
    std::unique_ptr<Ui::EventsPage> m_eventsPage;
    // Tries the listen port again while another program holds it.
    QTimer m_listenRetry;
    CredentialsKeyStore *m_keys = nullptr;
    // The dialog's save that waits for the keyring's key; the password is
    // overwritten once it was sealed or given up.
    struct HeldSave
    {
        QString path;
        QString userName;
        QString password;
    };
    std::optional<HeldSave> m_heldSave;
    // The pick of the controller in focus was refused while the keyring had
    // not given the key that opens its password: tried again when it has.
    bool m_focusAwaitsKey = false;
    WebViewModule *m_webModule = nullptr;
    LocationSensorModule *m_locationModule = nullptr;
    MessageBoard m_messages;
    // After the board it writes to, so that it goes first: a keeper that
    // stops clears its message from a board that still exists.
    std::unique_ptr<HistoryKeeper> m_history;
    CoopTray *m_tray = nullptr;
    DesktopNotifier *m_notifier = nullptr;
    DoorAlerts m_alerts;
    WatchNotices m_notices;
    ControllerPoller *m_watchPoller = nullptr;
    RecordedCommands *m_recordedCommands = nullptr;
    // When the watch's state file was last written; invalid: never.
    QElapsedTimer m_watchStateWritten;
    QString m_watchStateProblem;
    // The MACs it holds, as the list spells them.
    QSet<QByteArray> m_watched;
    // The farm's sentence while a door needs a look, for the tray.
    QString m_farmSentence;
    // Whether a device at the access point's address has answered discovery;
    // until then its seeded row does not count in the tray.
    bool m_accessPointAnswered = false;
    // Set while the listener hands over a pass of datagrams; a change of the
    // list during it is told when the pass ends.
    bool m_inListenerPass = false;
    bool m_coopsChangedInPass = false;
    // When the tray and the alerts last heard of the list, and the hearing
    // that is due, at most once a second.
    QElapsedTimer m_coopWatchersTold;
    QTimer m_coopWatchersDue;
    // New controllers the full list refused since the last aging step.
    qsizetype m_refusedThisCycle = 0;
    // Many rows left at once: memory to give back once the list is quiet.
    bool m_memoryToGiveBack = false;
    // Made with the data folder, on first use.
    std::unique_ptr<KnownControllers> m_known;
    // Whose rows the history keeps first, as of the last aging step.
    VouchedControllers m_vouched;
    QPointer<QMessageBox> m_identityQuestion;
    // Made when first asked for.
    QPointer<MessageListPopup> m_messageList;
    // The doubt each doubted row's tooltip shows, by address.
    QHash<QByteArray, QString> m_rowDoubts;
    // The controller in focus, for signing in to it again.
    QByteArray m_focusMac;
    QByteArray m_focusAddress;
    QByteArray m_focusName;
    // When the controller in focus signed in (0: not signed in) and last
    // answered, UTC milliseconds.
    qint64 m_focusSignedInAt = 0;
    qint64 m_focusAnsweredAt = 0;
    // Since when the worker has been signing in to it without an answer
    // (0: not signing in), UTC milliseconds.
    qint64 m_signInSince = 0;
    // Whether a user name and password are stored for it: without them its
    // silence is no refusal.
    bool m_focusHasCredentials = false;
    // How long the list has had no controller; invalid while it has one.
    QElapsedTimer m_listEmpty;
    // How long the listener has been listening; invalid while it is not.
    QElapsedTimer m_listening;
    NetworkCheckModule *m_networkCheckModule = nullptr;
    QWidget *m_networkCheck = nullptr;
    HistoryWindowModule *m_historyModule = nullptr;
    QPointer<QWidget> m_historyWindow;
    SettingsDialogModule *m_settingsModule = nullptr;
    FarmWindowModule *m_farmModule = nullptr;
    QPointer<QWidget> m_farmWindow;
    // Made with the Farm window; fed at each aging step while it is shown.
    FarmTableModel *m_farmModel = nullptr;
    DiscoveryRecord m_discovery;
    QDialog *m_settingsDialog = nullptr;
    // Looked at once per aging step; a burst of changes is read once.
    // Settings made without a file (a window inside a test) have nothing to
    // watch.
    SettingsFileWatch *m_settingsFileWatch = nullptr;
};

// The main window, set when the application creates it.
extern TTabbedForm *TabbedForm;
