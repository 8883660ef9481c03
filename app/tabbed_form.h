#pragma once

#include "app/coop_registry.h"
#include "app/message_board.h"
#include "app/settings.h"
#include "link/udp_sender.h"

#include <QByteArray>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace Ui {
class TTabbedForm;
}
class CUpdateTask;
class QCloseEvent;

// The main window: the controller list, the Control tab and the other tabs,
// the message bar, and the start-up of the link.
class TTabbedForm : public QWidget
{
    Q_OBJECT
public:
    explicit TTabbedForm(const AppSettings &settings, QWidget *parent = nullptr);
    ~TTabbedForm() override;

    // The per-user folder of the credentials files.
    QString DataFolderPath;
    // The known controllers; entry i is row i of IPListBox.
    CoopRegistry CoopList;
    // The link worker; null until the end of start-up.
    CUpdateTask *UpdateTask = nullptr;
    // The socket requests leave through, open from the window's creation on.
    UdpSender IdUDPClient1;

    // Problems that need the user, shown in the message bar.
    MessageBoard &messages() { return m_messages; }

    // Records a controller's announcement and updates the list when a row
    // appears or changes. An empty name is replaced by "NewCoop".
    void AddCoop(QByteArray &name, const QByteArray &address, std::int8_t doorState,
                 const std::uint8_t *mac);
    // Rebuilds the rows of IPListBox from the registry.
    void RefreshCoopList();
    // The aging step, once per link cycle on the main thread.
    void TimeoutNonResponsiveControllers();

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

private:
    void startLink();
    void setStatusLine(const char *prefix);
    void showMessages();

    std::unique_ptr<Ui::TTabbedForm> ui;
    AppSettings m_settings;
    // The shared key the worker reaches through pszSharedAesKey.
    QByteArray m_sharedKey;
    MessageBoard m_messages;
};

// The main window, set when the application creates it.
extern TTabbedForm *TabbedForm;
