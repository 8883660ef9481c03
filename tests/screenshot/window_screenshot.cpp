// Renders the main window, the Farm window and the settings dialog under the
// offscreen platform into PNG files, with a few example controllers listed,
// for the README and for looking at layout changes. Usage: window_screenshot OUTPUT_DIR
#include "app/credentials_dialog.h"
#include "app/roostwick_application.h"
#include "app/tabbed_form.h"
#include "core/settings/settings.h"

#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

int main(int argc, char *argv[])
{
    RoostwickApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        std::fputs("usage: window_screenshot OUTPUT_DIR\n", stderr);
        return 2;
    }
    const QDir out(app.arguments().at(1));

    // Loopback addresses only, and nothing read from the user's own settings.
    AppSettings settings;
    settings.link.discoveryAddresses = {"127.255.255.255"};
    settings.link.accessPointAddress = "127.0.0.1";
    settings.groups = {{QStringLiteral("North"), {"24-6F-28-1A-00-01", "24-6F-28-1A-00-03"}}};

    TTabbedForm window(settings);
    TabbedForm = &window;
    const struct
    {
        const char *name;
        const char *address;
        std::int8_t door;
        std::uint8_t mac[6];
    } coops[] = {
        {"North Coop", "127.0.0.2", DoorClosed, {0x24, 0x6F, 0x28, 0x1A, 0x00, 0x01}},
        {"Orchard Hens", "127.0.0.3", DoorOpen, {0x24, 0x6F, 0x28, 0x1A, 0x00, 0x02}},
        {"", "127.0.0.4", DoorMoving, {0x24, 0x6F, 0x28, 0x1A, 0x00, 0x03}},
    };
    for (const auto &coop : coops) {
        QByteArray name(coop.name);
        window.AddCoop(name, coop.address, coop.door, coop.mac);
    }
    window.show();

    // The Welcome tab as the main picture, and the tabs that carry controls.
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("TabControl1"));
    const struct
    {
        const char *page;
        const char *file;
    } shots[] = {
        {"ControlTabItem", "main-window-control.png"},
        {"SetupTabItem", "main-window-setup.png"},
        {"EventsTabItem", "main-window-events.png"},
        {"WelcomeTabItem", "main-window.png"},
    };
    bool ok = true;
    for (const auto &shot : shots) {
        tabs->setCurrentWidget(tabs->findChild<QWidget *>(QString::fromLatin1(shot.page)));
        ok = window.grab().save(out.filePath(QString::fromLatin1(shot.file))) && ok;
    }

    // The Control tab as it tells what did not happen: North Coop picked
    // with no credentials stored, its door pressed before any sign-in, and
    // what the night watch says of a command whose state never came.
    window.findChild<QListWidget *>(QStringLiteral("IPListBox"))->setCurrentRow(1);
    window.ClickItem();
    window.findChild<QPushButton *>(QStringLiteral("DoorStatusButton"))->click();
    window.messages().post(MessageKey::Watch, QStringLiteral("24-6F-28-1A-00-02/command"),
                           QStringLiteral("Orchard Hens did not close its door within 60 seconds "
                                          "of the command at 21:04."));
    ok = QTest::qWaitFor([&] { return window.messages().texts().size() >= 3; }, 5000);
    ok = window.grab().save(out.filePath(QStringLiteral("main-window-messages.png"))) && ok;

    // The Farm window, from its module.
    window.openFarm();
    if (QWidget *farm = window.farmWindow()) {
        farm->resize(1400, 300);
        QTest::qWait(0);
        ok = farm->grab().save(out.filePath(QStringLiteral("farm-window.png"))) && ok;
    } else {
        std::fputs("window_screenshot: the Farm window's module was not found\n", stderr);
        ok = false;
    }

    // The settings dialog as a first start shows it, from its module.
    window.openSettings(true);
    if (QDialog *dialog = window.settingsDialog()) {
        QTest::qWait(0);
        ok = dialog->grab().save(out.filePath(QStringLiteral("settings-dialog.png"))) && ok;
    } else {
        std::fputs("window_screenshot: the settings dialog's module was not found\n", stderr);
        ok = false;
    }
    return ok ? 0 : 1;
}
