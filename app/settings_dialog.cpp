/*
 * Edits a copy of the settings and hands out the differences; nothing is written here. addField()
 * builds a table of setting keys, each with a function that reads its value from the widgets.
 * setSettings() fills the widgets and notes what these functions then return, check() judges the
 * same values after each edit and enables Save, and save() emits changes(), the values that differ
 * from the noted ones. Groups are outside the table: typedGroups() parses their text for both
 * check() and changes().
 */
#include "app/settings_dialog.h"

#include "app/shown_text.h"
#include "app/widget_look.h"
#include "core/settings/setting_rules.h"
#include "link/link_config.h"
#include "ui_settings_dialog.h"

#include <QDir>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <bit>

namespace {

// The room each reason keeps below its field, said or not: a reason that
// comes and goes as the user types moves no field under the pointer.
constexpr int ReasonLines = 2;

// Joins list values and MACs wherever they are compared or saved. Reading splits at the bare comma
// and trims, so "a,b" and "a, b" come out the same.
const QString ListSeparator = QStringLiteral(", ");
// The list entry that stands for discoverOnAllInterfaces, next to the plain addresses.
const QString AllWord = QStringLiteral("all");

QStringList itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// What the add edit holds, entry by entry: a pasted list counts as its
// entries.
QStringList typedEntries(const QLineEdit *edit)
{
    // Empty pieces are dropped: "a, ,b," gives a and b, and a lone comma gives nothing.
    QStringList entries;
    for (const QString &part : edit->text().split(QLatin1Char(','))) {
        if (!part.trimmed().isEmpty())
            entries.append(part.trimmed());
    }
    return entries;
}

// A list's value counts what is still in its add edit: Save without Add
// keeps what was typed rather than dropping it unseen.
QStringList listEntries(const QListWidget *list, const QLineEdit *edit)
{
    return itemTexts(list) + typedEntries(edit);
}

QString fieldName(const QLabel *label)
{
    // "&Listen port:" becomes "Listen port"; text() returns a copy, so the label itself is
    // unchanged.
    QString name = label->text().remove(QLatin1Char('&'));
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name;
}

// The network an address that no interface is on lies in. A broadcast
// address tells its width by its trailing bytes of ones (192.168.5.255: a
// /24, 10.255.255.255: a /8; whole bytes, since 192.168.5.255 would as well
// end a /23 that hardly anyone means); any other address is taken to be on
// its /24, the width of the controllers' own network and of most farm
// networks.
QString guessedNetwork(quint32 address)
{
    const int bytes = std::countr_one(address) / 8;
    Ipv4Interface network;
    network.address = address;
    network.prefixLength = bytes > 0 ? 32 - 8 * bytes : 24;
    return network.networkText();
}

QString keyStoreSentence(const QString &keyStore)
{
    if (keyStore == QLatin1String("secret-service"))
        return QStringLiteral("Stored controller passwords are sealed with a key that your desktop "
                              "keyring keeps, unlocked with your login: a copy of your files is of "
                              "no use without your login password.");
    if (keyStore == QLatin1String("file"))
        return QStringLiteral("Stored controller passwords are sealed with a key kept in an "
                              "owner-only file in the data folder: this protects them against "
                              "other users of this machine, but not against anyone who can read "
                              "your files.");
    // Reached by an empty store, where no key exists yet, and by any other word.
    return QStringLiteral("Stored controller passwords are sealed with a key, chosen when the "
                          "first one is stored: kept in your desktop keyring (unlocked with your "
                          "login) when one answers, otherwise in an owner-only file in the data "
                          "folder.");
}

// The key file as its owner knows it: under the home folder, from "~".
QString shownPath(const QString &path)
{
    // No path has been given yet; the words fit into the sentences of keyStorePlace(), after "the
    // key file".
    if (path.isEmpty())
        return QStringLiteral("in the data folder");
    // The slash at the end keeps a neighbour out: with the home /home/farm, /home/farm/key is
    // shown as ~/key, while /home/farm2/key stays whole.
    const QString home = QDir::homePath() + QLatin1Char('/');
    const QString shown =
        path.startsWith(home) ? QStringLiteral("~/") + path.mid(home.size()) : path;
    return QDir::toNativeSeparators(shown);
}

// Where the key that seals the passwords is, or will be, kept: the keyring
// is tried first at first use, and the key file takes its place when no
// keyring gives or keeps the key.
QString keyStorePlace(const QString &keyStore, const QString &keyFile)
{
    if (keyStore == QLatin1String("secret-service"))
        return QStringLiteral("Passwords are sealed with a key kept in your desktop's keyring "
                              "(Secret Service).");
    if (keyStore == QLatin1String("file"))
        return QStringLiteral("Passwords are sealed with a key kept in the key file %1 "
                              "(owner-only).")
            .arg(shownPath(keyFile));
    return QStringLiteral("Chosen when the first password is stored: your desktop's keyring "
                          "(Secret Service) when one answers, else the key file %1 (owner-only).")
        .arg(shownPath(keyFile));
}

} // namespace

// The order matters: the fields are registered first, because setSettings() at the end walks
// m_fields to note the loaded values.
SettingsDialog::SettingsDialog(const AppSettings &current, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::SettingsDialog>())
{
    ui->setupUi(this);
    applyLook(this);
    // Assistive tools learn an edit's label from Qt, but not a list's: its
    // label's text is its name.
    for (const QLabel *label : findChildren<QLabel *>()) {
        if (auto *list = qobject_cast<QAbstractItemView *>(label->buddy()))
            list->setAccessibleName(QString(label->text()).remove(QLatin1Char('&')));
    }
    // The fields scroll up and down, never sideways: the dialog is as wide
    // as they need.
    ui->SettingsScroll->setMinimumWidth(
        ui->SettingsContents->minimumSizeHint().width() +
        ui->SettingsScroll->verticalScrollBar()->sizeHint().width());

    // In the order of settingRules(), which changes() keeps.
    addField("link/sharedKey", ui->SharedKeyLabel, ui->SharedKeyHelp, ui->SharedKeyProblem,
             [this] { return ui->SharedKeyEdit->text(); });
    // The value holds the list's entries and the text still in the add edit, so typing there
    // already counts as a change and is judged like a listed entry.
    addField(
        "link/discoveryAddress", ui->DiscoveryLabel, ui->DiscoveryHelp, ui->DiscoveryProblem,
        [this] { return listEntries(ui->DiscoveryList, ui->DiscoveryEdit).join(ListSeparator); });
    addField(
        "link/controllerAddresses", ui->ControllerLabel, ui->ControllerHelp, ui->ControllerProblem,
        [this] { return listEntries(ui->ControllerList, ui->ControllerEdit).join(ListSeparator); });
    // Trimmed, so that blanks around the address are no change. The shared key is the one edit
    // read exactly as typed, blanks included.
    addField("link/accessPointAddress", ui->AccessPointLabel, ui->AccessPointHelp,
             ui->AccessPointProblem, [this] { return ui->AccessPointEdit->text().trimmed(); });
    addField("link/controllerPort", ui->ControllerPortLabel, ui->ControllerPortHelp,
             ui->ControllerPortProblem,
             [this] { return ui->ControllerPortEdit->text().trimmed(); });
    addField("link/listenPort", ui->ListenPortLabel, ui->ListenPortHelp, ui->ListenPortProblem,
             [this] { return ui->ListenPortEdit->text().trimmed(); });
    addField("credentials/factoryPassword", ui->FactoryPasswordLabel, ui->FactoryPasswordHelp,
             ui->FactoryPasswordProblem,
             [this] { return ui->FactoryPasswordEdit->text().trimmed(); });
    // Gives "true" or "false" and is never empty, so changes() sends a switched box as a value and
    // not as a setting to take out.
    const auto switchValue = [](const QCheckBox *box) {
        return
            [box] { return box->isChecked() ? QStringLiteral("true") : QStringLiteral("false"); };
    };
    // Without a problem label fieldProblem() finds nothing wrong, so the missing label is never
    // asked for its name.
    addField("notifications/doorChanges", nullptr, nullptr, nullptr,
             switchValue(ui->DoorChangesBox));
    addField("notifications/controllerGone", nullptr, nullptr, nullptr,
             switchValue(ui->ControllerGoneBox));
    addField("notifications/doorOpenLate", nullptr, nullptr, nullptr,
             switchValue(ui->DoorOpenLateBox));
    reserveLines(ui->DiscoveryNote, ReasonLines);
    // Groups have no fixed key, so the help is looked up under the key of a sample group.
    ui->GroupsHelp->setText(settingRule(QStringLiteral("groups/North"))->help);
    reserveLines(ui->GroupsProblem, ReasonLines);
    // Connected before setSettings() fills the widgets, so check() also runs while they are half
    // filled; the check() at the end of setSettings() gives the result that counts.
    connect(ui->GroupsEdit, &QPlainTextEdit::textChanged, this, &SettingsDialog::check);

    for (QLineEdit *edit :
         {ui->SharedKeyEdit, ui->FactoryPasswordEdit, ui->DiscoveryEdit, ui->ControllerEdit,
          ui->AccessPointEdit, ui->ControllerPortEdit, ui->ListenPortEdit})
        connect(edit, &QLineEdit::textChanged, this, &SettingsDialog::check);
    for (QListWidget *list : {ui->DiscoveryList, ui->ControllerList}) {
        connect(list->model(), &QAbstractItemModel::rowsInserted, this, &SettingsDialog::check);
        connect(list->model(), &QAbstractItemModel::rowsRemoved, this, &SettingsDialog::check);
        // clear() resets the model without reporting removed rows, so it needs this connection of
        // its own.
        connect(list->model(), &QAbstractItemModel::modelReset, this, &SettingsDialog::check);
        // The selection decides only whether the Remove buttons can be used.
        connect(list, &QListWidget::itemSelectionChanged, this, &SettingsDialog::check);
    }

    // maskSecrets() merely unchecks these boxes and relies on this connection to hide the text
    // again.
    for (auto [box, edit] : {std::pair{ui->SharedKeyShowBox, ui->SharedKeyEdit},
                             std::pair{ui->FactoryPasswordShowBox, ui->FactoryPasswordEdit}})
        connect(box, &QCheckBox::toggled, edit, [edit = edit](bool shown) {
            edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        });

    connect(ui->DiscoveryAddChoiceButton, &QPushButton::clicked, this,
            &SettingsDialog::addChosenNetwork);
    connect(ui->DiscoveryAddButton, &QPushButton::clicked, this, [this] {
        addEntries(ui->DiscoveryList, ui->DiscoveryEdit, QStringLiteral("link/discoveryAddress"));
    });
    connect(ui->ControllerAddButton, &QPushButton::clicked, this, [this] {
        addEntries(ui->ControllerList, ui->ControllerEdit,
                   QStringLiteral("link/controllerAddresses"));
    });
    // Return in an add edit adds its entry rather than saving the dialog.
    ui->DiscoveryEdit->installEventFilter(this);
    ui->ControllerEdit->installEventFilter(this);
    // Deleting an item also takes it out of its list, which sends rowsRemoved and so runs check().
    // selectedItems() returns a list of its own, which the deletions do not change.
    for (auto [button, list] : {std::pair{ui->DiscoveryRemoveButton, ui->DiscoveryList},
                                std::pair{ui->ControllerRemoveButton, ui->ControllerList}})
        connect(button, &QPushButton::clicked, list,
                [list = list] { qDeleteAll(list->selectedItems()); });

    connect(ui->NetworkCheckButton, &QPushButton::clicked, this,
            &SettingsDialog::networkCheckRequested);
    connect(ui->AdvancedToggle, &QToolButton::toggled, this, [this](bool open) {
        ui->AdvancedGroup->setVisible(open);
        ui->AdvancedToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    // Save does not close the dialog: it stays open while the request is handled, so that
    // showSaveProblem() can still say what went wrong.
    connect(ui->ButtonBox->button(QDialogButtonBox::Save), &QPushButton::clicked, this,
            &SettingsDialog::save);
    connect(ui->ButtonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The interfaces come first, so that the check in setSettings() compares the discovery
    // addresses with this machine's networks and not with an empty list.
    setInterfaces(readIpv4Interfaces());
    setSettings(current);
}

SettingsDialog::~SettingsDialog()
{
    // The lists empty their models as they go, after this object's own
    // members: no check may run on a half-destroyed dialog.
    for (const QListWidget *list : {ui->DiscoveryList, ui->ControllerList})
        list->model()->disconnect(this);
}

void SettingsDialog::addField(const char *key, QLabel *label, QLabel *help, QLabel *problem,
                              std::function<QString()> value)
{
    // Each key needs a rule, because the help text and the stored key are taken from it.
    const SettingRule *rule = settingRule(QString::fromLatin1(key));
    Q_ASSERT(rule != nullptr);
    if (help != nullptr)
        help->setText(rule->help);
    if (problem != nullptr)
        reserveLines(problem, ReasonLines);
    // Fields keep the order in which they are added, and changes() reports them in that order.
    m_fields.append({rule->key, label, problem, std::move(value)});
}

// Replaces everything in the dialog, unsaved edits included, and makes the given settings the ones
// that later changes are measured against.
void SettingsDialog::setSettings(const AppSettings &current)
{
    const LinkConfig &link = current.link;
    ui->SharedKeyEdit->setText(QString::fromLocal8Bit(link.sharedKey));
    ui->FactoryPasswordEdit->setText(current.factoryPassword);

    QStringList discovery;
    for (const QByteArray &address : link.discoveryAddresses)
        discovery.append(QString::fromLatin1(address));
    if (link.discoverOnAllInterfaces)
        discovery.append(AllWord);
    ui->DiscoveryList->clear();
    ui->DiscoveryList->addItems(discovery);
    // The add edits count towards the lists' values, so text left here would be noted below as if
    // it had been loaded.
    ui->DiscoveryEdit->clear();
    ui->ControllerList->clear();
    ui->ControllerList->addItems(link.controllerAddresses);
    ui->ControllerEdit->clear();
    // Kept apart from m_loaded, because changes() compares groups by name and not by field.
    m_loadedGroups = current.groups;
    // Written the way typedGroups() reads them, one group a line: "North = " and then its MACs,
    // separated by commas.
    QStringList groupLines;
    for (const FarmGroup &group : current.groups)
        groupLines.append(group.name + QStringLiteral(" = ") +
                          QString::fromLatin1(group.macs.join(ListSeparator.toLatin1())));
    ui->GroupsEdit->setPlainText(groupLines.join(QLatin1Char('\n')));

    // An unusable value was read as empty (port 0): the field stays empty
    // rather than showing a number nobody wrote.
    ui->AccessPointEdit->setText(QString::fromLatin1(link.accessPointAddress));
    const auto portText = [](quint16 port) {
        return port == 0 ? QString() : QString::number(port);
    };
    ui->ControllerPortEdit->setText(portText(link.controllerPort));
    ui->ListenPortEdit->setText(portText(link.listenPort));

    ui->DoorChangesBox->setChecked(current.notifications.doorChanges);
    ui->ControllerGoneBox->setChecked(current.notifications.controllerGone);
    ui->DoorOpenLateBox->setChecked(current.notifications.doorOpenLate);

    // Read back from the fields, so that an untouched field never counts as
    // a change however the loaded value was spelled.
    m_loaded.clear();
    for (const Field &field : m_fields)
        m_loaded.insert(field.key, field.value());

    // The settings carry no key file path, so the one given last is passed on again.
    setKeyStore(current.keyStore, m_keyFile);
    ui->SaveProblemLabel->hide();
    maskSecrets();
    // Needed even though the edits above have run it: the notification boxes do not trigger a
    // check, and fieldProblem() reads m_loaded, which is complete only now.
    check();
}

// Lists what differs from the loaded settings; a change without a value asks for the setting to be
// taken out. Nothing edited gives an empty list.
QList<SettingsChange> SettingsDialog::changes() const
{
    QList<SettingsChange> changes;
    for (const Field &field : m_fields) {
        const QString value = field.value();
        if (value == m_loaded.value(field.key))
            continue;
        // A field the user has emptied keeps no value here, so its setting is taken out and not
        // stored as an empty text.
        SettingsChange change{field.key, {}};
        if (!value.isEmpty())
            change.value = value;
        changes.append(change);
    }
    // Groups after the fields: a changed group's key, and each group that
    // is no longer typed taken out.
    QString problem;
    // Faulty lines are missing from this list, so their groups would look removed; check()
    // disables Save while there is such a line.
    const QList<TypedGroup> typed = typedGroups(&problem);
    QSet<QString> kept;
    for (const TypedGroup &group : typed) {
        // Groups are matched by their exact name, so renaming North to South gives two changes:
        // groups/South with the MACs and groups/North without a value.
        kept.insert(group.name);
        QString was;
        for (const FarmGroup &loaded : m_loadedGroups)
            if (loaded.name == group.name)
                was = QString::fromLatin1(loaded.macs.join(ListSeparator.toLatin1()));
        // For a new group `was` is empty, and typedGroups() returns no group without MACs, so a
        // new group counts as a change.
        if (group.macs != was)
            changes.append({QStringLiteral("groups/") + group.name, group.macs});
    }
    for (const FarmGroup &loaded : m_loadedGroups)
        if (!kept.contains(loaded.name))
            changes.append({QStringLiteral("groups/") + loaded.name, std::nullopt});
    return changes;
}

// Returns the groups whose lines are in order and puts the first fault into `problem`, which must
// not be null and should come in empty. A faulty line is skipped and the lines after it are still
// read.
QList<SettingsDialog::TypedGroup> SettingsDialog::typedGroups(QString *problem) const
{
    QList<TypedGroup> groups;
    const QStringList lines = ui->GroupsEdit->toPlainText().split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        // Keeps the first fault only. Blank lines are counted too, so the number is the line's
        // place in the edit.
        const auto fail = [&](const QString &why) {
            if (problem->isEmpty())
                *problem = QStringLiteral("Line %1: %2").arg(i + 1).arg(why);
        };
        // The first equals sign divides the line; a second one would end up among the MACs and be
        // judged there.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            fail(QStringLiteral("write a group as NAME = MAC, MAC, ..."));
            continue;
        }
        const QString name = line.left(equals).trimmed();
        if (const QString why = groupNameProblem(name); !why.isEmpty()) {
            fail(why);
            continue;
        }
        // Looks only at the groups accepted so far, so a name whose earlier line was faulty is not
        // called a repetition. Upper and lower case make different names.
        if (std::any_of(groups.cbegin(), groups.cend(),
                        [&](const TypedGroup &group) { return group.name == name; })) {
            fail(QStringLiteral("the group %1 is named twice.").arg(name));
            continue;
        }
        QStringList macs;
        // " aa:bb:cc:00:00:01 ,," becomes "AA:BB:CC:00:00:01": blanks and empty pieces go, and the
        // case no longer matters when changes() compares.
        for (const QString &mac : line.mid(equals + 1).split(QLatin1Char(',')))
            if (!mac.trimmed().isEmpty())
                macs.append(mac.trimmed().toUpper());
        const QString value = macs.join(ListSeparator);
        if (value.isEmpty()) {
            fail(QStringLiteral("the group %1 has no MAC.").arg(name));
            continue;
        }
        if (const QString why = settingValueProblem(QStringLiteral("groups/") + name, value);
            !why.isEmpty()) {
            fail(why);
            continue;
        }
        groups.append({name, value});
    }
    // Said only when no line has a fault of its own. The groups above the limit are still
    // returned; it is the reason in `problem` that disables Save.
    if (groups.size() > FarmGroup::MaxGroups && problem->isEmpty())
        *problem = QStringLiteral("At most %1 groups can be kept.").arg(FarmGroup::MaxGroups);
    return groups;
}

QString SettingsDialog::fieldProblem(const Field &field) const
{
    // The notification boxes have no place for a reason and can hold no wrong value.
    if (field.problem == nullptr)
        return {};
    const QString value = field.value();
    // A setting that was not set may stay unset: the shared key can wait
    // while the user saves where to look for controllers.
    if (value.isEmpty() && m_loaded.value(field.key).isEmpty())
        return {};
    // A field that was loaded with a value and is empty now gets here too: the rule decides
    // whether the setting may be cleared.
    return settingValueProblem(field.key, value);
}

bool SettingsDialog::canSave() const
{
    return std::all_of(m_fields.cbegin(), m_fields.cend(),
                       [this](const Field &field) { return fieldProblem(field).isEmpty(); });
}

// Brings the reasons, the buttons and the network note in line with the widgets. It goes through
// all fields whichever one was edited, so no caller has to say what changed.
void SettingsDialog::check()
{
    QStringList invalid;
    for (const Field &field : m_fields) {
        const QString problem = fieldProblem(field);
        if (field.problem != nullptr)
            setReservedText(field.problem, problem);
        // A problem is only found for fields with a problem label, and the constructor gives each
        // of those a name label as well.
        if (!problem.isEmpty())
            invalid.append(fieldName(field.label));
    }
    // However many lines are faulty, the groups add one name to the list, the title of their box.
    QString groupsProblem;
    typedGroups(&groupsProblem);
    setReservedText(ui->GroupsProblem, groupsProblem);
    if (!groupsProblem.isEmpty())
        invalid.append(ui->GroupsGroup->title());
    ui->ButtonBox->button(QDialogButtonBox::Save)->setEnabled(invalid.isEmpty());
    // A field may be out of sight, scrolled away or under Advanced.
    ui->InvalidFieldsLabel->setText(
        QStringLiteral("To save, correct: %1.").arg(invalid.join(ListSeparator)));
    ui->InvalidFieldsLabel->setVisible(!invalid.isEmpty());

    // The entries are judged together, as one value: a single wrong address in a pasted list keeps
    // Add disabled for all of them.
    const auto addable = [](const QLineEdit *edit, const QString &key) {
        const QStringList entries = typedEntries(edit);
        return !entries.isEmpty() &&
               settingValueProblem(key, entries.join(ListSeparator)).isEmpty();
    };
    ui->DiscoveryAddButton->setEnabled(
        addable(ui->DiscoveryEdit, QStringLiteral("link/discoveryAddress")));
    ui->ControllerAddButton->setEnabled(
        addable(ui->ControllerEdit, QStringLiteral("link/controllerAddresses")));
    ui->DiscoveryRemoveButton->setEnabled(!ui->DiscoveryList->selectedItems().isEmpty());
    ui->ControllerRemoveButton->setEnabled(!ui->ControllerList->selectedItems().isEmpty());
    showDiscoveryNote();
}

// Warns about discovery addresses on networks this machine is not on. It is a note and no fault:
// Save stays possible, since the network may be there later.
void SettingsDialog::showDiscoveryNote()
{
    QStringList networks;
    for (const QString &entry : listEntries(ui->DiscoveryList, ui->DiscoveryEdit)) {
        const auto address = parseDottedIPv4(entry);
        // Loopback stays on this machine, and 255.255.255.255 goes out of
        // whichever interface the routes choose: neither needs a network.
        if (!address || (*address >> 24) == 127 || *address == 0xffffffffu)
            continue;
        const bool reached =
            std::any_of(m_interfaces.cbegin(), m_interfaces.cend(), [&](const Ipv4Interface &i) {
                // A prefix length of 0 would take in every address and silence the note, so such
                // an interface does not count, nor does one that is down.
                return i.up && i.prefixLength > 0 && i.contains(*address);
            });
        const QString network = guessedNetwork(*address);
        if (!reached && !networks.contains(network))
            networks.append(network);
    }
    QStringList sentences;
    for (const QString &network : networks)
        sentences.append(QStringLiteral("No network of this machine is on %1 now: controllers "
                                        "there cannot be found from here.")
                             .arg(network));
    setReservedText(ui->DiscoveryNote, sentences.join(QLatin1Char('\n')));
}

// Adds all typed entries or none.
void SettingsDialog::addEntries(QListWidget *list, QLineEdit *edit, const QString &key)
{
    const QStringList entries = typedEntries(edit);
    // Checked here as well as in check(), because Return in the edit calls this even while the Add
    // button is disabled.
    if (entries.isEmpty() || !settingValueProblem(key, entries.join(ListSeparator)).isEmpty())
        return;
    const QStringList present = itemTexts(list);
    for (const QString &entry : entries) {
        if (!present.contains(entry, Qt::CaseInsensitive))
            list->addItem(entry);
    }
    // Otherwise listEntries() would count the entries twice, once from the list and once from the
    // edit.
    edit->clear();
}

void SettingsDialog::addChosenNetwork()
{
    // Without a current choice the data is empty and nothing is added.
    const QString entry = ui->DiscoveryChoice->currentData().toString();
    if (!entry.isEmpty() && !itemTexts(ui->DiscoveryList).contains(entry))
        ui->DiscoveryList->addItem(entry);
}

void SettingsDialog::setInterfaces(const QList<Ipv4Interface> &interfaces)
{
    m_interfaces = interfaces;
    ui->DiscoveryChoice->clear();
    for (const Ipv4Interface &interface : interfaces) {
        // An interface without a broadcast address has nothing to offer here, but stays in
        // m_interfaces and still counts as a network in the note. The choice shows the description
        // and carries the address that goes into the list.
        if (interface.broadcast != 0)
            ui->DiscoveryChoice->addItem(interface.description(),
                                         QString::fromLatin1(dottedIPv4(interface.broadcast)));
    }
    // Added whatever the interfaces are, so the choice is never empty.
    ui->DiscoveryChoice->addItem(QStringLiteral("all: every network of this machine"), AllWord);
    // Enough without a full check(): the interfaces affect the note, not whether a value is valid.
    showDiscoveryNote();
}

void SettingsDialog::setFirstStart(bool firstStart)
{
    ui->FirstStartLabel->setVisible(firstStart);
}

// The text stays until the next save() or setSettings() hides it.
void SettingsDialog::showSaveProblem(const QString &problem)
{
    ui->SaveProblemLabel->setText(problem);
    ui->SaveProblemLabel->show();
}

void SettingsDialog::setKeyStore(const QString &keyStore, const QString &keyFile)
{
    // Remembered for setSettings(), which knows the kind of store but not the path.
    m_keyFile = keyFile;
    ui->KeyStoreEdit->setText(keyStore.isEmpty() ? QStringLiteral("not chosen yet") : keyStore);
    ui->KeyStorePlace->setText(keyStorePlace(keyStore, keyFile));
    ui->KeyStoreHelp->setText(keyStoreSentence(keyStore));
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Return is the main key, Enter the one on the number pad.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == ui->DiscoveryEdit) {
                addEntries(ui->DiscoveryList, ui->DiscoveryEdit,
                           QStringLiteral("link/discoveryAddress"));
                // Taken even when addEntries() refuses the text; passed on, the key would press
                // the dialog's default button.
                return true;
            }
            if (watched == ui->ControllerEdit) {
                addEntries(ui->ControllerList, ui->ControllerEdit,
                           QStringLiteral("link/controllerAddresses"));
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

void SettingsDialog::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    // Hiding covers each way of closing the dialog, so the secrets are masked again when it is
    // next shown.
    maskSecrets();
}

void SettingsDialog::maskSecrets()
{
    ui->SharedKeyShowBox->setChecked(false);
    ui->FactoryPasswordShowBox->setChecked(false);
}

void SettingsDialog::save()
{
    if (!canSave())
        return;
    // Hidden before the signal: a directly connected receiver may call showSaveProblem() while the
    // signal is sent, and hiding afterwards would wipe out its message.
    ui->SaveProblemLabel->hide();
    emit saveRequested(changes());
}
