// The settings dialog as the user meets it: each field checked as it is
// typed, the address lists, the note on networks this machine is not on, and
// what Save hands the window.
#include "app/settings_dialog.h"
#include "core/settings/setting_rules.h"
#include "link/link_config.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace {

AppSettings farmSettings()
{
    AppSettings settings;
    settings.link.sharedKey = "ABCDEFGHIJKLMNOP";
    settings.link.controllerAddresses = {"farm-gate"};
    settings.factoryPassword = QStringLiteral("hunter22");
    return settings;
}

// Each printable character as a key press carrying it, as a keyboard layout
// sends it; a control character, which no key types, is pasted.
void type(QLineEdit *edit, const QString &text)
{
    // Replaces what the field holds: all of it is selected and deleted, then the new text arrives
    // one character at a time, so the dialog's checks run on each half-typed value as well. An
    // empty `text` just clears the field.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    for (const QChar c : text) {
        if (c.isPrint())
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        else
            edit->insert(QString(c));
    }
}

// "192.168.5.10/24": an interface on that network, with its broadcast.
Ipv4Interface interfaceOn(const QString &network, bool up)
{
    Ipv4Interface interface;
    interface.name = QStringLiteral("eth-test");
    // The text must be a valid "address/length": the parsed address is used without asking whether
    // there is one.
    interface.address = *parseDottedIPv4(network.section(QLatin1Char('/'), 0, 0));
    interface.prefixLength = network.section(QLatin1Char('/'), 1).toInt();
    interface.broadcast = interface.network() | ~interface.netmask();
    interface.up = up;
    return interface;
}

Ipv4Interface loopback()
{
    Ipv4Interface interface = interfaceOn(QStringLiteral("127.0.0.1/8"), true);
    interface.name = QStringLiteral("lo");
    // interfaceOn() has worked out 127.255.255.255. Zero takes its place to mean no broadcast
    // address, which keeps loopback out of the choice of networks.
    interface.broadcast = 0;
    interface.loopback = true;
    return interface;
}

// One line per change, for comparisons that show what differs.
QStringList described(const QList<SettingsChange> &changes)
{
    // A change with a value reads "link/listenPort=5000", and one without, which takes the key out
    // of the file, reads "link/listenPort removed".
    QStringList lines;
    for (const SettingsChange &change : changes)
        lines.append(change.value ? change.key + QLatin1Char('=') + *change.value
                                  : change.key + QStringLiteral(" removed"));
    return lines;
}

// Where each control of `dialog` lies in it, by name: what a pointer aims at.
QMap<QString, QRect> placesOfControls(const QWidget *dialog)
{
    QMap<QString, QRect> places;
    for (const QWidget *widget : dialog->findChildren<QWidget *>()) {
        const bool control =
            qobject_cast<const QAbstractButton *>(widget) ||
            qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QListWidget *>(widget) ||
            qobject_cast<const QComboBox *>(widget) || qobject_cast<const QLabel *>(widget);
        // isVisibleTo() leaves out controls that sit in a closed group. Controls without a name
        // are skipped because the name is the key under which two snapshots are compared.
        if (control && widget->isVisibleTo(dialog) && !widget->objectName().isEmpty())
            places.insert(widget->objectName(),
                          QRect(widget->mapTo(dialog, QPoint(0, 0)), widget->size()));
    }
    return places;
}

// The names whose places differ, with both places.
QStringList moved(const QMap<QString, QRect> &before, const QMap<QString, QRect> &after)
{
    QStringList out;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        // A control that is gone from `after` gives an empty rectangle and is reported as moved to
        // 0,0 0x0. One that is only in `after` is not reported, as the loop follows `before`.
        const QRect now = after.value(it.key());
        if (now != it.value())
            out.append(QStringLiteral("%1 %2,%3 %4x%5 -> %6,%7 %8x%9")
                           .arg(it.key())
                           .arg(it->x())
                           .arg(it->y())
                           .arg(it->width())
                           .arg(it->height())
                           .arg(now.x())
                           .arg(now.y())
                           .arg(now.width())
                           .arg(now.height()));
    }
    return out;
}

QStringList entries(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

} // namespace

// Tests the dialog by itself, without the main window: init() builds and shows one on
// farmSettings(), and the tests type and click in it and then read changes(), the Save button and
// the labels for reasons and notes. What the window would do is done by hand, such as
// setInterfaces(), setKeyStore() or showSaveProblem(). Functions ending in _data supply the rows
// for the test of the same name.
class TestSettingsDialog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void fieldChecks_data();
    void fieldChecks();
    void reasonsMoveNothing_data();
    void reasonsMoveNothing();
    void showToggles_data();
    void showToggles();
    void changesHoldOnlyWhatChanged();
    void groups_data();
    void groups();
    void addingFromTheNetworksChoice();
    void networkNote_data();
    void networkNote();
    void defaultAddressOnThisMachine();
    void everyFieldIsLabelled();
    void saveAndNetworkCheck();
    void saveProblemKeepsTheFields();
    void firstStartAndKeyStore_data();
    void firstStartAndKeyStore();
    void whereThePasswordsGo_data();
    void whereThePasswordsGo();

private:
    template <typename T> T *child(const QString &name) const
    {
        T *widget = m_dialog->findChild<T *>(name);
        // A missing name ends the whole run here, so callers use the pointer without a check.
        // Renaming a widget in the dialog shows up as this message.
        if (widget == nullptr)
            qFatal("no %s", qPrintable(name));
        return widget;
    }
    QPushButton *saveButton() const
    {
        return child<QDialogButtonBox>(QStringLiteral("ButtonBox"))->button(QDialogButtonBox::Save);
    }
    // A real mouse click on the widget, which has to be visible for it: the controls under
    // Advanced need AdvancedToggle clicked first.
    void click(const char *name) const
    {
        QTest::mouseClick(child<QAbstractButton>(QString::fromLatin1(name)), Qt::LeftButton);
    }

    std::unique_ptr<SettingsDialog> m_dialog;
};

void TestSettingsDialog::init()
{
    m_dialog = std::make_unique<SettingsDialog>(farmSettings());
    m_dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dialog.get()));
    QCOMPARE(m_dialog->windowTitle(), QString("Roostwick Settings"));
    QVERIFY(!m_dialog->isModal());
    // Filling the fields from the settings must not count as an edit, or each later comparison of
    // changes() would carry extra entries.
    QVERIFY(m_dialog->changes().isEmpty());
    QVERIFY(saveButton()->isEnabled());
}

void TestSettingsDialog::cleanup()
{
    m_dialog.reset();
}

void TestSettingsDialog::fieldChecks_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saveEnabled");
    // Empty: no reason is shown.
    QTest::addColumn<QString>("reason");

    const QString key("SharedKeyEdit");
    // The rows for the key hold 16 characters except where the length is the point, so a bad
    // character is the only thing wrong in its row.
    QTest::newRow("key of 16") << key << "QRSTUVWXYZabcdef" << true << "";
    QTest::newRow("key too short") << key << "QRSTUVWX" << false << "has 8 characters";
    // Positions count from 1: four good letters, then the accented one at 5. In the next row the
    // tab follows twelve letters and is at 13.
    QTest::newRow("key with a bad character at 5")
        << key << QString::fromUtf8("QRST\u00e9VWXYZabcdef") << false << "position 5";
    QTest::newRow("key with a tab") << key << "QRSTUVWXYZab\tdef" << false << "position 13";
    // Clearing is refused here because a key was loaded. A key that was never set does not stop a
    // save, as defaultAddressOnThisMachine() shows.
    QTest::newRow("key cleared") << key << "" << false << "No shared key is set";

    const QString factory("FactoryPasswordEdit");
    QTest::newRow("factory password") << factory << "rooster-2024" << true << "";
    QTest::newRow("factory password with a tab")
        << factory << "rooster\t2024" << false << "control character";
    // Unlike the shared key, this password may be emptied, which removes it from the settings.
    QTest::newRow("factory password cleared") << factory << "" << true << "";

    const QString discovery("DiscoveryEdit");
    QTest::newRow("discovery address") << discovery << "10.0.0.255" << true << "";
    QTest::newRow("discovery all") << discovery << "all" << true << "";
    QTest::newRow("discovery two pasted") << discovery << "10.0.0.255, all" << true << "";
    QTest::newRow("discovery out of range")
        << discovery << "192.168.5.300" << false << "192.168.5.300";
    // The same "farm-gate" is a good entry in the list of controllers: only discovery insists on
    // IPv4 addresses or "all".
    QTest::newRow("discovery host name")
        << discovery << "farm-gate" << false << "not an IPv4 address such as 192.168.5.255";

    const QString controller("ControllerEdit");
    QTest::newRow("controller address") << controller << "10.0.0.7" << true << "";
    QTest::newRow("controller host name") << controller << "coop-two.farm" << true << "";
    QTest::newRow("controller with a space")
        << controller << "coop two" << false << "not an IPv4 address or a host name";

    const QString accessPoint("AccessPointEdit");
    QTest::newRow("access point") << accessPoint << "10.0.4.1" << true << "";
    QTest::newRow("access point short")
        << accessPoint << "192.168.4" << false << "not an IPv4 address";
    QTest::newRow("access point cleared") << accessPoint << "" << false << "not an IPv4 address";

    const QString portReason("not a port number from 1 to 65535");
    const QString controllerPort("ControllerPortEdit");
    const QString listenPort("ListenPortEdit");
    QTest::newRow("controller port") << controllerPort << "5000" << true << "";
    // 0 and 65536 lie just outside the allowed range at either end.
    QTest::newRow("controller port 0") << controllerPort << "0" << false << portReason;
    QTest::newRow("listen port too large") << listenPort << "65536" << false << portReason;
    QTest::newRow("listen port with a letter") << listenPort << "44x4" << false << portReason;
    QTest::newRow("listen port cleared") << listenPort << "" << false << portReason;
}

void TestSettingsDialog::fieldChecks()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, saveEnabled);
    QFETCH(QString, reason);

    auto *edit = child<QLineEdit>(field);
    // The masked fields are told by their echo mode, read before typing, so a new secret field is
    // covered without being listed here.
    const bool secret = edit->echoMode() == QLineEdit::Password;
    type(edit, typed);
    // The field keeps what was typed even when it is wrong. Were characters filtered out on entry,
    // the reason checked below would be about some other text.
    QCOMPARE(edit->text(), typed);

    QCOMPARE(saveButton()->isEnabled(), saveEnabled);
    QCOMPARE(m_dialog->canSave(), saveEnabled);
    // The label for the reason is found by name: SharedKeyEdit has SharedKeyProblem beside it. A
    // new field has to follow that pattern to be tested here.
    auto *problem = child<QLabel>(QString(field).replace(QLatin1String("Edit"), "Problem"));
    auto *invalid = child<QLabel>("InvalidFieldsLabel");
    // The reason's room is kept whether it says something or not.
    QVERIFY(!problem->isHidden());
    if (reason.isEmpty()) {
        QVERIFY2(problem->text().isEmpty(), qPrintable(problem->text()));
        QVERIFY(invalid->isHidden());
    } else {
        QVERIFY2(problem->text().contains(reason), qPrintable(problem->text()));
        // Said beside Save too, since the field may be scrolled away.
        QVERIFY(!invalid->isHidden());
    }

    // Nothing but the field itself shows a secret: no reason, tooltip or
    // other text of the dialog.
    if (secret && !typed.isEmpty()) {
        // Goes through the widgets of the dialog and looks for the whole typed value in their
        // tooltips, descriptions and label texts. The reasons for a bad secret may give a length
        // or a position, but not the value.
        for (const QWidget *widget : m_dialog->findChildren<QWidget *>()) {
            QStringList texts{widget->toolTip(), widget->whatsThis(), widget->statusTip(),
                              widget->accessibleDescription(), widget->windowTitle()};
            if (const auto *label = qobject_cast<const QLabel *>(widget))
                texts.append(label->text());
            for (const QString &text : texts)
                QVERIFY2(!text.contains(typed), qPrintable(widget->objectName()));
        }
    }
}

void TestSettingsDialog::showToggles_data()
{
    QTest::addColumn<QString>("toggle");
    QTest::addColumn<QString>("field");
    QTest::newRow("shared key") << "SharedKeyShowBox"
                                << "SharedKeyEdit";
    QTest::newRow("factory password") << "FactoryPasswordShowBox"
                                      << "FactoryPasswordEdit";
}

void TestSettingsDialog::showToggles()
{
    QFETCH(QString, toggle);
    QFETCH(QString, field);
    auto *box = child<QCheckBox>(toggle);
    auto *edit = child<QLineEdit>(field);
    // The starting state matters: the field is masked before anything is clicked, so one click
    // shows it and the second hides it again.
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(edit->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(edit->echoMode(), QLineEdit::Password);

    // Shown once, the secret is masked again when the dialog next opens.
    QTest::mouseClick(box, Qt::LeftButton);
    m_dialog->hide();
    m_dialog->show();
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    QVERIFY(!box->isChecked());
}

void TestSettingsDialog::changesHoldOnlyWhatChanged()
{
    type(child<QLineEdit>("ListenPortEdit"), QStringLiteral("5000"));
    type(child<QLineEdit>("DiscoveryEdit"), QStringLiteral("10.0.0.255"));
    click("DiscoveryAddButton");
    auto *controllers = child<QListWidget>("ControllerList");
    controllers->setCurrentRow(0);
    // The list held only farm-gate, so it is now empty, and an empty list is reported as the key
    // being removed rather than set to nothing.
    click("ControllerRemoveButton");
    type(child<QLineEdit>("FactoryPasswordEdit"), QString());
    click("DoorChangesBox");
    // The port was typed first and yet comes third: changes() has an order of its own, whatever
    // the order of the edits. Fields left alone, such as the shared key, do not appear.
    QCOMPARE(
        described(m_dialog->changes()),
        QStringList({"link/discoveryAddress=192.168.5.255, 10.0.0.255",
                     "link/controllerAddresses removed", "link/listenPort=5000",
                     "credentials/factoryPassword removed", "notifications/doorChanges=false"}));

    // Back to what was loaded: no longer a change.
    type(child<QLineEdit>("ListenPortEdit"), QStringLiteral("4444"));
    click("DoorChangesBox");
    // Typed but not yet added counts, a pasted list entry by entry; Return
    // adds rather than saves.
    QSignalSpy saved(m_dialog.get(), &SettingsDialog::saveRequested);
    auto *controllerEdit = child<QLineEdit>("ControllerEdit");
    type(controllerEdit, QStringLiteral("10.0.0.7,coop-two"));
    const QStringList expected{"link/discoveryAddress=192.168.5.255, 10.0.0.255",
                               "link/controllerAddresses=10.0.0.7, coop-two",
                               "credentials/factoryPassword removed"};
    // The pasted text has no space after the comma, but the value is written with ", " between its
    // entries, just as if they had been added one at a time.
    QCOMPARE(described(m_dialog->changes()), expected);
    QTest::keyClick(controllerEdit, Qt::Key_Return);
    QCOMPARE(entries(controllers), QStringList({"10.0.0.7", "coop-two"}));
    QVERIFY(controllerEdit->text().isEmpty());
    QCOMPARE(described(m_dialog->changes()), expected);
    // The focus is in a dialog that has a Save button, where Return could press it. The signal
    // count shows that the key was used up by adding the two entries.
    QCOMPARE(saved.count(), 0);

    // A fresh load is the new reference.
    m_dialog->setSettings(farmSettings());
    QVERIFY(m_dialog->changes().isEmpty());
    QCOMPARE(entries(controllers), QStringList({"farm-gate"}));
}

// The groups as typed over North and South: the keys that change, or the
// reason that keeps Save off.
void TestSettingsDialog::groups_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("changes");
    QTest::addColumn<QString>("problem");
    const QString loaded = "North = 24-6F-28-0A-B1-01, 24-6F-28-0A-B1-02\n"
                           "South = 24-6F-28-0A-B1-03";
    QTest::newRow("as loaded") << loaded << QStringList{} << "";
    // Spaces, blank lines and the case of a MAC address do not matter: the value is rewritten in
    // capitals with ", " between members. South is unchanged and is not reported.
    QTest::newRow("a member added, spaced and in lower case")
        << "North=24-6F-28-0A-B1-01,24-6F-28-0A-B1-02 , 24-6f-28-0a-b1-04\n\n"
           "South = 24-6F-28-0A-B1-03"
        << QStringList{"groups/North=24-6F-28-0A-B1-01, 24-6F-28-0A-B1-02, 24-6F-28-0A-B1-04"}
        << "";
    // Each group is a key of its own, so dropping South removes one key and adding Barn yard sets
    // another, while North is left alone.
    QTest::newRow("a group dropped, one new")
        << "North = 24-6F-28-0A-B1-01, 24-6F-28-0A-B1-02\nBarn yard = 24-6F-28-0A-B1-05"
        << QStringList{"groups/Barn yard=24-6F-28-0A-B1-05", "groups/South removed"} << "";
    QTest::newRow("no equals sign") << "North 24-6F-28-0A-B1-01" << QStringList{}
                                    << "Line 1: write a group as NAME = MAC, MAC, ...";
    // The second use of the name is the one reported, with its own line number, counted from 1.
    QTest::newRow("a name twice") << "North = 24-6F-28-0A-B1-01\nNorth = 24-6F-28-0A-B1-02"
                                  << QStringList{} << "Line 2: the group North is named twice.";
    QTest::newRow("not a MAC") << "North = coop-1" << QStringList{} << "wrong";
    QTest::newRow("a name the settings cannot hold")
        << "North/East = 24-6F-28-0A-B1-01" << QStringList{} << "wrong";
}

void TestSettingsDialog::groups()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, changes);
    QFETCH(QString, problem);
    AppSettings settings = farmSettings();
    settings.groups = {{"North", {"24-6F-28-0A-B1-01", "24-6F-28-0A-B1-02"}},
                       {"South", {"24-6F-28-0A-B1-03"}}};
    m_dialog->setSettings(settings);
    auto *edit = child<QPlainTextEdit>("GroupsEdit");
    // The settings turn into one line per group, "NAME = MAC, MAC". Loaded and read back
    // untouched, that text must give no change.
    QCOMPARE(edit->toPlainText(), "North = 24-6F-28-0A-B1-01, 24-6F-28-0A-B1-02\n"
                                  "South = 24-6F-28-0A-B1-03");
    QVERIFY(m_dialog->changes().isEmpty());
    edit->setPlainText(typed);
    const QString shown = child<QLabel>("GroupsProblem")->text();
    if (problem.isEmpty()) {
        // Trimmed, so blank text that merely keeps the label's room counts as no reason.
        QCOMPARE(shown.trimmed(), QString());
        QVERIFY(saveButton()->isEnabled());
        QCOMPARE(described(m_dialog->changes()), changes);
    } else {
        QVERIFY2(problem == "wrong" ? shown.startsWith("Line 1: ") : shown == problem,
                 qPrintable(shown));
        QVERIFY(!saveButton()->isEnabled());
    }
}

void TestSettingsDialog::addingFromTheNetworksChoice()
{
    auto *choice = child<QComboBox>("DiscoveryChoice");
    const QString allText("all: every network of this machine");

    // This machine's own networks, whatever they are: each one with a
    // broadcast address, then all.
    QStringList offered;
    // The dialog built in init() read the interfaces of the machine the test runs on, so the
    // expected list is worked out from the same source by the same rule instead of being written
    // down.
    for (const Ipv4Interface &interface : readIpv4Interfaces()) {
        if (interface.broadcast != 0)
            offered.append(interface.description());
    }
    offered.append(allText);
    QStringList shown;
    for (int i = 0; i < choice->count(); ++i)
        shown.append(choice->itemText(i));
    QCOMPARE(shown, offered);

    m_dialog->setInterfaces({loopback(), interfaceOn("10.20.30.40/24", true)});
    // Of the two interfaces given, loopback has no broadcast address and is left out. The other
    // one and the entry for all networks make two.
    QCOMPARE(choice->count(), 2);
    QCOMPARE(choice->itemText(0), QString("eth-test 10.20.30.40/24, broadcast 10.20.30.255"));
    QCOMPARE(choice->itemText(1), allText);
    auto *list = child<QListWidget>("DiscoveryList");
    for (int index : {0, 1, 0}) {
        choice->setCurrentIndex(index);
        click("DiscoveryAddChoiceButton");
    }
    QCOMPARE(entries(list), QStringList({"192.168.5.255", "10.20.30.255", "all"}));
    QCOMPARE(described(m_dialog->changes()),
             QStringList({"link/discoveryAddress=192.168.5.255, 10.20.30.255, all"}));

    // Emptied, the list cannot be saved: nothing would be searched for.
    list->selectAll();
    click("DiscoveryRemoveButton");
    QCOMPARE(list->count(), 0);
    QVERIFY(!saveButton()->isEnabled());
    // Discovery differs from the list of controllers here, which may be empty and is then reported
    // as removed.
    QVERIFY(child<QLabel>("DiscoveryProblem")->text().contains("At least one address"));
}

void TestSettingsDialog::reasonsMoveNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    // Where the words go, and what they begin with.
    QTest::addColumn<QString>("shownIn");
    QTest::addColumn<QString>("reason");
    const auto add = [](const char *row, const char *field, const QString &typed,
                        const char *shownIn, const char *reason) {
        QTest::newRow(row) << QString(field) << typed << QString(shownIn) << QString(reason);
    };

    QString manyEntries;
    // Forty host names, none of them allowed for discovery, produce a reason far too long for its
    // label. That is the case in which the text has to be cut.
    for (int i = 0; i < 40; ++i)
        manyEntries += QStringLiteral("barn-%1, ").arg(i);
    add("key too short", "SharedKeyEdit", "QRSTUVWX", "SharedKeyProblem", "The shared key has 8");
    add("key with a bad character", "SharedKeyEdit", "QRSTUVWXYZab\tdef", "SharedKeyProblem",
        "The character at");
    add("factory password with a tab", "FactoryPasswordEdit", "rooster\t2024",
        "FactoryPasswordProblem", "The value holds");
    add("discovery address", "DiscoveryEdit", "192.168.5.300", "DiscoveryProblem",
        "\"192.168.5.300\"");
    add("discovery, many entries", "DiscoveryEdit", manyEntries, "DiscoveryProblem", "\"barn-0\"");
    add("discovery note", "DiscoveryEdit", "10.1.2.255", "DiscoveryNote",
        "No network of this machine");
    add("controller", "ControllerEdit", "coop two", "ControllerProblem", "\"coop two\"");
    add("access point", "AccessPointEdit", "192.168.4", "AccessPointProblem", "\"192.168.4\"");
    add("controller port", "ControllerPortEdit", "0", "ControllerPortProblem", "\"0\"");
    add("listen port", "ListenPortEdit", "65536", "ListenPortProblem", "\"65536\"");
}

void TestSettingsDialog::reasonsMoveNothing()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, shownIn);
    QFETCH(QString, reason);

    // The default discovery address is on a network of this machine: no
    // note until one is typed that is not.
    m_dialog->setInterfaces({loopback(), interfaceOn(QStringLiteral("192.168.5.10/24"), true)});
    auto *edit = child<QLineEdit>(field);
    // The ports are under Advanced; the others are met with it closed.
    if (!edit->isVisibleTo(m_dialog.get()))
        click("AdvancedToggle");
    QVERIFY(edit->isVisibleTo(m_dialog.get()));
    auto *said = child<QLabel>(shownIn);
    QVERIFY(said->text().isEmpty());
    // Kept so that the test can type it back at the end and see the reason go away.
    const QString before = edit->text();
    // Layouts run when their turn comes in the event loop: each place is
    // taken once they have.
    QCoreApplication::processEvents();
    const QMap<QString, QRect> places = placesOfControls(m_dialog.get());
    // Compares the places of the controls now with the snapshot, one line per control that moved.
    // It is used once with the reason showing and once after it has gone.
    const auto movedSince = [&] {
        return moved(places, placesOfControls(m_dialog.get())).join(u'\n');
    };

    type(edit, typed);
    QCoreApplication::processEvents();
    // Only the beginning is compared, since the end of a long reason may have been cut off.
    QVERIFY2(said->text().startsWith(reason), qPrintable(said->text()));
    QVERIFY2(movedSince().isEmpty(), qPrintable(movedSince()));
    // However long the reason, it keeps to its room; what is cut is in its
    // tooltip and what a screen reader says of it.
    const QString whole =
        said->accessibleDescription().isEmpty() ? said->text() : said->accessibleDescription();
    QVERIFY(whole.startsWith(reason));
    // The height the wrapped text needs at the label's present width must not be more than the
    // label has, or lines would be hidden without any sign of it.
    QVERIFY2(said->heightForWidth(said->width()) <= said->height(), qPrintable(said->text()));
    if (whole != said->text()) {
        // U+2026 is the ellipsis, the sign to the reader that there is more in the tooltip.
        QVERIFY2(said->text().endsWith(QChar(0x2026)), qPrintable(said->text()));
        // The tooltip is compared as HTML, where a quotation mark is written &quot;, so a reason
        // that begins with "barn-0" in quotation marks is found only after escaping.
        QVERIFY(said->toolTip().contains(reason.toHtmlEscaped()));
    }

    type(edit, before);
    QCoreApplication::processEvents();
    QVERIFY2(said->text().isEmpty(), qPrintable(said->text()));
    QVERIFY(said->toolTip().isEmpty());
    // Taking a reason away must move as little as showing it: the places are still compared with
    // the snapshot made before typing.
    QVERIFY2(movedSince().isEmpty(), qPrintable(movedSince()));
}

void TestSettingsDialog::networkNote_data()
{
    QTest::addColumn<QString>("entry");
    // An interface besides loopback; empty: none.
    QTest::addColumn<QString>("network");
    QTest::addColumn<bool>("up");
    // Empty: no note.
    QTest::addColumn<QString>("note");

    const QString defaultNote("No network of this machine is on 192.168.5.0/24 now: controllers "
                              "there cannot be found from here.");
    QTest::newRow("no network") << "192.168.5.255"
                                << "" << true << defaultNote;
    QTest::newRow("on its network") << "192.168.5.255"
                                    << "192.168.5.10/24" << true << "";
    // An interface on the right network does not help while it is down, so the note is the same as
    // with no network at all.
    QTest::newRow("its interface down") << "192.168.5.255"
                                        << "192.168.5.10/24" << false << defaultNote;
    QTest::newRow("another network") << "192.168.5.255"
                                     << "10.0.0.5/8" << true << defaultNote;
    QTest::newRow("a wide broadcast") << "10.255.255.255"
                                      << "" << true << "on 10.0.0.0/8 now";
    QTest::newRow("a single address") << "172.16.3.9"
                                      << "" << true << "on 172.16.3.0/24 now";
    QTest::newRow("loopback") << "127.255.255.255"
                              << "" << true << "";
    // The word names no network of its own that could be missing, so there is nothing to note.
    QTest::newRow("all") << "all"
                         << "" << true << "";
}

void TestSettingsDialog::networkNote()
{
    QFETCH(QString, entry);
    QFETCH(QString, network);
    QFETCH(bool, up);
    QFETCH(QString, note);

    QList<Ipv4Interface> interfaces{loopback()};
    if (!network.isEmpty())
        interfaces.append(interfaceOn(network, up));
    m_dialog->setInterfaces(interfaces);
    auto *list = child<QListWidget>("DiscoveryList");
    // Takes out the loaded 192.168.5.255. Left in the list, it could bring up a note of its own
    // beside the one for the entry under test.
    list->clear();
    type(child<QLineEdit>("DiscoveryEdit"), entry);
    click("DiscoveryAddButton");
    QCOMPARE(entries(list), QStringList{entry});

    auto *shown = child<QLabel>("DiscoveryNote");
    if (note.isEmpty()) {
        QVERIFY2(shown->text().isEmpty(), qPrintable(shown->text()));
    } else {
        QVERIFY2(shown->text().contains(note), qPrintable(shown->text()));
    }
    // A note, never a reason not to save.
    QVERIFY(saveButton()->isEnabled());
}

void TestSettingsDialog::defaultAddressOnThisMachine()
{
    // Unset, the discovery address is the default, and this machine's own
    // interfaces decide whether it is noted.
    m_dialog = std::make_unique<SettingsDialog>(AppSettings{});
    const QString address = settingRule("link/discoveryAddress")->defaultValue;
    QCOMPARE(entries(child<QListWidget>("DiscoveryList")), QStringList{address});
    const quint32 parsed = *parseDottedIPv4(address);
    bool onThisMachine = false;
    // The same condition the rows of networkNote() describe: the interface must be up and its
    // network must contain the address. The outcome depends on the machine, so both outcomes are
    // covered.
    for (const Ipv4Interface &interface : readIpv4Interfaces())
        onThisMachine = onThisMachine || (interface.up && interface.contains(parsed));
    auto *note = child<QLabel>("DiscoveryNote");
    if (onThisMachine) {
        QVERIFY(note->text().isEmpty());
    } else {
        QCOMPARE(note->text(), QString("No network of this machine is on 192.168.5.0/24 now: "
                                       "controllers there cannot be found from here."));
    }
    // Nor does a shared key that was never set stop a save.
    QVERIFY(m_dialog->changes().isEmpty());
    QVERIFY(m_dialog->canSave());
}

void TestSettingsDialog::everyFieldIsLabelled()
{
    QList<QWidget *> fields;
    for (QWidget *widget : m_dialog->findChildren<QWidget *>()) {
        if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QListWidget *>(widget) ||
            qobject_cast<QComboBox *>(widget) || qobject_cast<QPlainTextEdit *>(widget))
            fields.append(widget);
    }
    // Eight line edits (key, password, discovery, controller, access point, two ports, key store),
    // two lists, one choice and the groups text make 12. A new field needs this number raised, and
    // a label as well.
    QCOMPARE(fields.size(), 12);
    const QList<QLabel *> labels = m_dialog->findChildren<QLabel *>();
    for (QWidget *field : fields) {
        const QLabel *label = nullptr;
        for (const QLabel *candidate : labels) {
            if (candidate->buddy() == field) {
                // A second label tied to the same field fails here, and a field without one fails
                // after the loop, so each field has exactly one.
                QVERIFY2(label == nullptr, qPrintable(field->objectName()));
                label = candidate;
            }
        }
        QVERIFY2(label != nullptr, qPrintable(field->objectName()));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(field);
        QVERIFY(accessible);
        if (qobject_cast<QComboBox *>(field)) {
            // On Linux a choice's name is its current item; its label is
            // told as the one that labels it.
            const auto labelling = accessible->relations(QAccessible::Label);
            QVERIFY(std::any_of(labelling.cbegin(), labelling.cend(),
                                [label](const auto &by) { return by.first->object() == label; }));
        } else {
            // The ampersand in a label marks its shortcut letter and is not part of the name a
            // screen reader gets, so it is taken out before comparing.
            QCOMPARE(accessible->text(QAccessible::Name), QString(label->text()).remove('&'));
        }
    }
    for (const QCheckBox *box : m_dialog->findChildren<QCheckBox *>())
        QVERIFY2(!box->text().isEmpty(), qPrintable(box->objectName()));

    // The help lines are the settings' own.
    const QList<std::pair<const char *, const char *>> help{
        {"SharedKeyHelp", "link/sharedKey"},
        {"DiscoveryHelp", "link/discoveryAddress"},
        {"ControllerHelp", "link/controllerAddresses"},
        {"AccessPointHelp", "link/accessPointAddress"},
        {"ControllerPortHelp", "link/controllerPort"},
        {"ListenPortHelp", "link/listenPort"},
        {"FactoryPasswordHelp", "credentials/factoryPassword"},
        {"GroupsHelp", "groups/NAME"}};
    // Comparing with the rule's own help text means that new wording there needs no change here,
    // while a dialog with its own copy of the text would fail.
    for (const auto &[name, key] : help)
        QCOMPARE(child<QLabel>(name)->text(), settingRule(key)->help);

    // The ports wait under Advanced, closed at first.
    auto *advanced = child<QGroupBox>("AdvancedGroup");
    QVERIFY(advanced->isHidden());
    click("AdvancedToggle");
    QVERIFY(advanced->isVisible());
    QVERIFY(child<QLineEdit>("ListenPortEdit")->isVisible());
}

void TestSettingsDialog::saveAndNetworkCheck()
{
    QSignalSpy saved(m_dialog.get(), &SettingsDialog::saveRequested);
    QSignalSpy check(m_dialog.get(), &SettingsDialog::networkCheckRequested);
    auto *port = child<QLineEdit>("ControllerPortEdit");

    type(port, QStringLiteral("0"));
    // Port 0 has switched Save off, so this click must not send anything. The same click with 4450
    // typed does.
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    QCOMPARE(saved.count(), 0);

    type(port, QStringLiteral("4450"));
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    QCOMPARE(saved.count(), 1);
    // The signal's argument is the list of changes itself, and it must hold just the one port that
    // differs from the loaded settings.
    const auto sent = saved.at(0).at(0).value<QList<SettingsChange>>();
    QCOMPARE(described(sent), QStringList{"link/controllerPort=4450"});
    // The window closes the dialog once the file is written.
    QVERIFY(m_dialog->isVisible());

    click("NetworkCheckButton");
    QCOMPARE(check.count(), 1);

    QTest::mouseClick(child<QDialogButtonBox>("ButtonBox")->button(QDialogButtonBox::Cancel),
                      Qt::LeftButton);
    // Cancel closes the dialog without another save: the signal count stays at the one from
    // before.
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(saved.count(), 1);
}

void TestSettingsDialog::saveProblemKeepsTheFields()
{
    auto *problem = child<QLabel>("SaveProblemLabel");
    QVERIFY(problem->isHidden());
    type(child<QLineEdit>("SharedKeyEdit"), QStringLiteral("QRSTUVWXYZabcdef"));
    type(child<QLineEdit>("AccessPointEdit"), QStringLiteral("10.0.4.1"));
    // Taken before the box is clicked, so it holds two changes, the key and the access point. With
    // the box there must be three further down.
    const QList<SettingsChange> typed = m_dialog->changes();
    click("DoorOpenLateBox");
    QTest::mouseClick(saveButton(), Qt::LeftButton);

    const QString why("The settings file /home/op/.config/Roostwick/Roostwick.conf cannot be "
                      "replaced: No space left on device.");
    // Done here in the window's place, which answers saveRequested with the reason when the file
    // could not be written. The dialog has to stay open and keep what was typed, so that the user
    // can try again.
    m_dialog->showSaveProblem(why);
    QVERIFY(!problem->isHidden());
    QCOMPARE(problem->text(), why);
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(child<QLineEdit>("SharedKeyEdit")->text(), QString("QRSTUVWXYZabcdef"));
    QCOMPARE(child<QLineEdit>("AccessPointEdit")->text(), QString("10.0.4.1"));
    QCOMPARE(m_dialog->changes().size(), typed.size() + 1);

    // Saving again takes the old reason away until the writer answers.
    QTest::mouseClick(saveButton(), Qt::LeftButton);
    QVERIFY(problem->isHidden());
}

void TestSettingsDialog::firstStartAndKeyStore_data()
{
    QTest::addColumn<QString>("keyStore");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("protection");
    QTest::newRow("keyring") << "secret-service"
                             << "secret-service"
                             << "desktop keyring";
    // The text for the key file has to say what it does not protect against, while the keyring row
    // only asks that the keyring be named.
    QTest::newRow("file") << "file"
                          << "file"
                          << "protects them against other users of this machine, but not against "
                             "anyone who can read your files";
    QTest::newRow("not chosen") << ""
                                << "not chosen yet"
                                << "when the first one is stored";
}

void TestSettingsDialog::firstStartAndKeyStore()
{
    QFETCH(QString, keyStore);
    QFETCH(QString, shown);
    QFETCH(QString, protection);

    auto *firstStart = child<QLabel>("FirstStartLabel");
    QVERIFY(firstStart->isHidden());
    m_dialog->setFirstStart(true);
    QVERIFY(!firstStart->isHidden());
    QVERIFY(firstStart->text().contains("installed the controllers"));
    QVERIFY(firstStart->text().contains("label"));
    QVERIFY(firstStart->text().contains("Every controller of the farm uses the same key"));
    // The hint can be taken back as well as shown, so the same dialog serves before and after the
    // first key is saved.
    m_dialog->setFirstStart(false);
    QVERIFY(firstStart->isHidden());

    m_dialog->setKeyStore(keyStore, QString());
    auto *field = child<QLineEdit>("KeyStoreEdit");
    // The field only reports which store is in use. It is a QLineEdit that takes no typing, so
    // filling it must not turn up in changes() either.
    QVERIFY(field->isReadOnly());
    QCOMPARE(field->text(), shown);
    QVERIFY2(child<QLabel>("KeyStoreHelp")->text().contains(protection),
             qPrintable(child<QLabel>("KeyStoreHelp")->text()));
    QVERIFY(m_dialog->changes().isEmpty());
}

void TestSettingsDialog::whereThePasswordsGo_data()
{
    QTest::addColumn<QString>("keyStore");
    QTest::addColumn<QString>("keyFile");
    QTest::addColumn<QString>("place");

    // Built from the home directory of whoever runs the test, so that the expected texts can have
    // "~" in its place on any account.
    const QString underHome =
        QDir::homePath() + QStringLiteral("/.local/share/Roostwick/credentials.key");
    QTest::newRow("keyring") << "secret-service" << underHome
                             << "Passwords are sealed with a key kept in your desktop's keyring "
                                "(Secret Service).";
    QTest::newRow("key file") << "file" << underHome
                              << "Passwords are sealed with a key kept in the key file "
                                 "~/.local/share/Roostwick/credentials.key (owner-only).";
    // A path outside the home is given in full, as there is nothing to shorten.
    QTest::newRow("key file outside the home")
        << "file"
        << "/srv/farm/Roostwick/credentials.key"
        << "Passwords are sealed with a key kept in the key file "
           "/srv/farm/Roostwick/credentials.key (owner-only).";
    // Before a store is chosen both possibilities are named, the keyring first and the key file as
    // the one used when no keyring answers.
    QTest::newRow("not chosen yet")
        << "" << underHome
        << "Chosen when the first password is stored: your desktop's keyring (Secret Service) "
           "when one answers, else the key file ~/.local/share/Roostwick/credentials.key "
           "(owner-only).";
}

void TestSettingsDialog::whereThePasswordsGo()
{
    QFETCH(QString, keyStore);
    QFETCH(QString, keyFile);
    QFETCH(QString, place);

    m_dialog->setKeyStore(keyStore, keyFile);
    auto *label = child<QLabel>("KeyStorePlace");
    QCOMPARE(label->text(), place);
    // Plain text, so that characters in a path which look like markup are shown as they are.
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // Kept when the dialog is filled again.
    AppSettings settings;
    // These settings name the store but not the key file. The label can stay the same only if the
    // dialog keeps the path that setKeyStore() gave it.
    settings.keyStore = keyStore;
    m_dialog->setSettings(settings);
    QCOMPARE(label->text(), place);
}

QTEST_MAIN(TestSettingsDialog)
#include "tst_settings_dialog.moc"
