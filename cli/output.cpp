/*
 * Turns what a command-line run found, did or failed at into the text it shows. The functions keep
 * no state and write nowhere: each returns a value made from its arguments, so they can be called
 * in any order. Tables are gathered as rows of cells and laid out by alignedColumns(); the JSON
 * forms build a document and pass it through jsonLine(), which escapes what a terminal should not
 * show. The sentences for failures and warnings carry neither a program name nor a line end, since
 * errorLine() adds both when errorLines() puts together the end of a run.
 */
#include "cli/output.h"

#include "cli/state_text.h"
#include "core/texts/clock_texts.h"
#include "core/texts/control_texts.h"
#include "core/trust/coop_registry.h"
#include "core/trust/credentials_key_store.h"
#include "link/coop_info.h"
#include "link/event_records.h"
#include "link/fixed_text.h"
#include "link/link_config.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Empty text becomes null instead of the key being left out, so a script finds the same keys in
// each object.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// Unlike textOrNull(), only an absent value becomes null here: a text that is present but empty
// stays "".
QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// The texts go in raw, and the escaping is left to jsonLine(). doctorJson() spells the same three
// keys itself, so a key renamed here must be renamed there too.
void addIdentity(QJsonObject &object, const ControllerIdentity &coop)
{
    object.insert(QStringLiteral("name"), textOrNull(coop.name));
    object.insert(QStringLiteral("address"), textOrNull(coop.address));
    object.insert(QStringLiteral("mac"), textOrNull(coop.mac));
}

// The signed byte is reinterpreted as unsigned before the lookup, so -1 is looked up as 255. A
// value without a text gives an empty string: a blank cell in the table, null in the JSON.
QString discoveredDoor(std::int8_t door)
{
    return doorStateText(static_cast<std::uint8_t>(door)).value_or(QString());
}

// The status's values in display order, each with its label and JSON key.
struct StatusField
{
    const char *label; // none: in the JSON alone
    const char *key;
    // Without a value, statusText() still shows the label with a blank cell and statusJson()
    // writes null.
    std::optional<QString> value;
};

// The one list behind both forms of the status, so a field added here appears in the JSON and, if
// it has a label, in the table. The order matters to the table alone, because QJsonObject keeps
// its keys sorted.
QList<StatusField> statusFields(const ControllerStatus &status)
{
    // Keeps three cases apart: on, off and not reported. Without the third, a relay that was not
    // reported would read as off.
    const auto onOff = [](const std::optional<bool> &on) -> std::optional<QString> {
        return on ? std::optional(onOffText(*on)) : std::nullopt;
    };
    // The door can lack a value in two ways, not reported or reported with a value that has no
    // text, and the output shows both alike.
    return {
        {"Door", "door", status.door ? doorStateText(*status.door) : std::nullopt},
        {"Relay 1", "relay1", onOff(status.relay1)},
        {"Relay 2", "relay2", onOff(status.relay2)},
        {"LED", "led", onOff(status.led)},
        {"Firmware", "firmware", status.firmware},
        {"Door opens", "doorOpensAt", status.doorOpensAt},
        {"Door closes", "doorClosesAt", status.doorClosesAt},
        // As the Control tab shows them, for the scripts that read these.
        {nullptr, "doorOpens", status.doorOpens},
        {nullptr, "doorCloses", status.doorCloses},
        {"Up time", "upTime",
         status.upTimeSeconds
             ? std::optional(QString::fromLatin1(upTimeText(*status.upTimeSeconds)))
             : std::nullopt},
    };
}

// The most names of other controllers a "not found" line lists.
constexpr qsizetype NamesShown = 8;

} // namespace

// Findings of the other levels do not count: one ok, one note and two problems give 2.
qsizetype problemCount(const QList<NetworkFinding> &findings)
{
    return std::count_if(findings.cbegin(), findings.cend(), [](const NetworkFinding &finding) {
        return finding.level == NetworkFinding::Level::Problem;
    });
}

// The three values fill the struct by position. They are of one type, so a changed member order
// would still compile and would swap, say, address and MAC in the output.
ControllerIdentity identityOf(const SCoopInfo &coop)
{
    return {fieldText(coop.szName), fieldText(coop.szAddress), fieldText(coop.szMacAddress)};
}

// Without a name the MAC stands alone, even where an address is known. Both texts go into one
// arg() call, which fills the places in a single pass: a controller named "Coop %2" keeps its "%2"
// instead of having the address put there.
QString shownName(const ControllerIdentity &coop)
{
    if (coop.name.isEmpty())
        return coop.mac;
    return QStringLiteral("%1 (%2)").arg(printable(coop.name), coop.address);
}

// Works on the finished JSON text rather than on the values, so keys and strings at any depth are
// covered by one pass. A parser turns the escapes back into the characters they stand for.
QString jsonLine(const QJsonDocument &document)
{
    // Compact JSON has no character outside its strings that needs this.
    const QString json = QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    QString line;
    // Room for the text and its newline. Each escape turns one unit into six, so the string may
    // still grow beyond this.
    line.reserve(json.size() + 1);
    const auto escaped = [&line](char16_t unit) {
        line.append(QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0')));
    };
    for (qsizetype i = 0; i < json.size(); ++i) {
        // A character beyond U+FFFF takes two units and must be judged as the one code point they
        // form, since neither half says what it is. The length test keeps the look ahead inside
        // the text. A half without its partner falls through to the single-unit test below.
        if (json[i].isHighSurrogate() && i + 1 < json.size() && json[i + 1].isLowSurrogate()) {
            if (isUnprintable(QChar::surrogateToUcs4(json[i], json[i + 1]))) {
                escaped(json[i].unicode());
                escaped(json[i + 1].unicode());
            } else {
                line.append(json.mid(i, 2));
            }
            // The low half has been written with the high one. Without this step the loop would
            // meet it again and write it twice.
            ++i;
        } else if (isUnprintable(json[i].unicode())) {
            escaped(json[i].unicode());
        } else {
            line.append(json[i]);
        }
    }
    // Added after the loop, so that the line end itself is not put through the escaping.
    line.append(QLatin1Char('\n'));
    return line;
}

// Takes two passes, because no cell can be padded before the widest of its column is known. With
// "Name:" and "Address:" in the first column its width is 8, and the second column starts after 10
// characters. Widths count UTF-16 units, not the space a terminal gives a character. Rows may
// differ in length, and no rows give an empty text.
QString alignedColumns(const QList<QStringList> &rows)
{
    QList<qsizetype> widths;
    for (const QStringList &row : rows) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            // The index rises by one from 0, so at most one width is missing at a time and a
            // single append is enough.
            if (widths.size() <= i)
                widths.append(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    QString text;
    for (const QStringList &row : rows) {
        QString line;
        // Last means last in this row, not in the widest one, so a short row ends without padding
        // of its own.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        text += line + QLatin1Char('\n');
    }
    return text;
}

// With no controllers the answer is a sentence and no header row.
QString discoverText(const QList<DiscoveredController> &controllers)
{
    if (controllers.isEmpty())
        return QStringLiteral("No controller answered.\n");
    // The header is an ordinary row, so its words count towards the column widths.
    QList<QStringList> rows{{QStringLiteral("NAME"), QStringLiteral("ADDRESS"),
                             QStringLiteral("MAC"), QStringLiteral("DOOR")}};
    QStringList notes;
    for (const DiscoveredController &coop : controllers) {
        rows.append({printable(coop.identity.name), coop.identity.address, coop.identity.mac,
                     discoveredDoor(coop.door)});
        // Every address claiming a MAC carries the same doubt.
        if (coop.doubt.isDoubted()) {
            // Repeats are found by comparing the whole line. Two addresses that bring the same
            // doubt text give one note, placed where the first was met.
            const QString note = QStringLiteral("note: ") + identityDoubtText(coop.doubt);
            if (!notes.contains(note))
                notes.append(note);
        }
    }
    // Laid out only when the rows are complete. The notes follow outside the table, where their
    // length cannot widen a column.
    QString text = alignedColumns(rows);
    for (const QString &note : notes)
        text += note + QLatin1Char('\n');
    return text;
}

// No controllers give an empty array, not a sentence as in discoverText(). The doubt is reduced to
// a true or false; its wording appears only in the text form.
QString discoverJson(const QList<DiscoveredController> &controllers)
{
    QJsonArray array;
    for (const DiscoveredController &coop : controllers) {
        QJsonObject object;
        addIdentity(object, coop.identity);
        object.insert(QStringLiteral("door"), textOrNull(discoveredDoor(coop.door)));
        object.insert(QStringLiteral("addressChanged"), coop.doubt.isDoubted());
        array.append(object);
    }
    return jsonLine(QJsonDocument(array));
}

// A missing name leaves a blank cell here, without the fall back to the MAC that shownName() has,
// since the MAC has its own row.
QString statusText(const ControllerIdentity &coop, const ControllerStatus &status)
{
    QList<QStringList> rows{{QStringLiteral("Name:"), printable(coop.name)},
                            {QStringLiteral("Address:"), coop.address},
                            {QStringLiteral("MAC:"), coop.mac}};
    for (const StatusField &field : statusFields(status)) {
        // Skips the fields meant for the JSON alone; fromLatin1() would have no label to convert.
        if (field.label)
            rows.append({QString::fromLatin1(field.label) + QLatin1Char(':'),
                         printable(field.value.value_or(QString()))});
    }
    return alignedColumns(rows);
}

QString statusJson(const ControllerIdentity &coop, const ControllerStatus &status)
{
    QJsonObject object;
    addIdentity(object, coop);
    for (const StatusField &field : statusFields(status))
        object.insert(QString::fromLatin1(field.key), optionalText(field.value));
    // The same up time as a number, beside the worded "upTime" from the list. It stands outside
    // statusFields() because the values there are texts. The optional is tested, not the number,
    // so an up time of 0 is written as 0 and not as null.
    object.insert(QStringLiteral("upTimeSeconds"), status.upTimeSeconds
                                                       ? QJsonValue(qint64(*status.upTimeSeconds))
                                                       : QJsonValue(QJsonValue::Null));
    return jsonLine(QJsonDocument(object));
}

QString commandText(const ControllerIdentity &coop, const CommandReport &report)
{
    QString what = report.command;
    if (!report.requested.isEmpty())
        what += QLatin1Char(' ') + report.requested;
    QString text = QStringLiteral("%1: %2 sent").arg(shownName(coop), what);
    if (report.state)
        text += QStringLiteral(", %1 now %2").arg(report.command, *report.state);
    return text + QLatin1Char('\n');
}

// "sent" is a constant, not something looked up, so this may be called only once the command has
// gone out.
QString commandJson(const ControllerIdentity &coop, const CommandReport &report)
{
    QJsonObject object;
    addIdentity(object, coop);
    object.insert(QStringLiteral("command"), report.command);
    object.insert(QStringLiteral("requested"), textOrNull(report.requested));
    object.insert(QStringLiteral("sent"), true);
    object.insert(QStringLiteral("state"), optionalText(report.state));
    return jsonLine(QJsonDocument(object));
}

QString credentialsText(const ControllerIdentity &coop, const QString &path)
{
    return QStringLiteral("%1: user name and password stored in %2\n")
        .arg(shownName(coop), QDir::toNativeSeparators(path));
}

// "stored" is fixed to true: call this only after storing has succeeded. The output names the file
// and never the credentials in it.
QString credentialsJson(const ControllerIdentity &coop, const QString &path)
{
    QJsonObject object;
    addIdentity(object, coop);
    object.insert(QStringLiteral("file"), QDir::toNativeSeparators(path));
    object.insert(QStringLiteral("stored"), true);
    return jsonLine(QJsonDocument(object));
}

// The prefix is joined on before the line breaks are replaced, so a break in either part becomes a
// space and only the final newline is left.
QString errorLine(const QString &prefix, const QString &text)
{
    QString line = prefix + text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("roostwick-cli: ") + line + QLatin1Char('\n');
}

// Warnings are written whatever the exit code, so a successful run can still return lines here.
// With no warnings and no failure to tell, the result is empty.
QString errorLines(const Outcome &outcome)
{
    QString lines;
    for (const QString &warning : outcome.warnings)
        lines += errorLine(QStringLiteral("warning: "), warning);
    // A run that found what it looked for (check's door that needs a look)
    // ends with a code of its own and nothing to add here.
    if (outcome.code != ExitCode::Success && !outcome.error.isEmpty())
        lines += errorLine(QString(), outcome.error);
    return lines;
}

// The controllers follow after a blank line. When none answered the list is left out altogether,
// so the sentence discoverText() has for that case does not appear here.
QString doctorText(const QList<NetworkFinding> &findings,
                   const QList<DiscoveredController> &controllers)
{
    QString text;
    for (const NetworkFinding &finding : findings)
        text += QString::fromLatin1(findingLevelName(finding.level)) + QStringLiteral(": ") +
                finding.text + QLatin1Char('\n');
    if (!controllers.isEmpty())
        text += QLatin1Char('\n') + discoverText(controllers);
    return text;
}

// Both arrays are present even when empty, so a script can loop over them without a test.
QString doctorJson(const QList<NetworkFinding> &findings,
                   const QList<DiscoveredController> &controllers)
{
    QJsonArray findingArray;
    for (const NetworkFinding &finding : findings)
        findingArray.append(QJsonObject{
            {QStringLiteral("level"), QString::fromLatin1(findingLevelName(finding.level))},
            {QStringLiteral("subject"), finding.subject},
            {QStringLiteral("text"), finding.text}});
    // The keys discover --json gives each controller, as it gives them.
    QJsonArray controllerArray;
    for (const DiscoveredController &coop : controllers)
        controllerArray.append(
            QJsonObject{{QStringLiteral("name"), textOrNull(coop.identity.name)},
                        {QStringLiteral("address"), textOrNull(coop.identity.address)},
                        {QStringLiteral("mac"), textOrNull(coop.identity.mac)},
                        {QStringLiteral("door"), textOrNull(discoveredDoor(coop.door))}});
    // The count is that of problemCount(), not the length of the findings array, which also holds
    // the findings that are no problem.
    const QJsonObject report{{QStringLiteral("findings"), findingArray},
                             {QStringLiteral("controllers"), controllerArray},
                             {QStringLiteral("problems"), qint64(problemCount(findings))}};
    return jsonLine(QJsonDocument(report));
}

QString settingsFileMissingText(const QString &path)
{
    return QStringLiteral("The settings file %1 given with --config does not exist.")
        .arg(QDir::toNativeSeparators(path));
}

QString tooManyAddressesText(qsizetype most)
{
    return QStringLiteral("link/controllerAddresses and --address together name more than %1 "
                          "controllers.")
        .arg(most);
}

QString sealedSettingNotSetText(const QString &key, const QString &why)
{
    return QStringLiteral("%1 was not set: %2").arg(key, why);
}

// Starts with a space because it is meant to follow another sentence. The path is made absolute,
// so the advice still holds when it is read from another directory.
QString sealedSettingKeyFileHint(const QString &settingsFile, const QString &key)
{
    return QStringLiteral(" Where no desktop session runs (a service, SSH), keep the key in a "
                          "file: set credentials/keyStore=file in %1 and set %2 again.")
        .arg(QDir::toNativeSeparators(QFileInfo(settingsFile).absoluteFilePath()), key);
}

// Says what was looked for, then what may help: where discovery went if nobody answered, or else
// who did answer, in case the name was mistyped.
QString notFoundText(const QString &asked, ControllerPick::Kind kind, const QString &timeout,
                     const CoopRegistry &registry, const LinkConfig &link)
{
    QString text;
    // There is no default: a kind added without a case here would leave the sentence empty.
    switch (kind) {
    case ControllerPick::Kind::Address:
        text = QStringLiteral("No controller at %1 answered within %2.");
        break;
    case ControllerPick::Kind::Mac:
        text = QStringLiteral("No controller with the MAC %1 answered within %2.");
        break;
    case ControllerPick::Kind::Name:
        text = QStringLiteral("No controller named \"%1\" answered within %2.");
        break;
    }
    // Filled before the endings are joined on, because they have a %1 of their own. One call takes
    // both values, so a "%2" typed by the user is not replaced by the timeout.
    text = text.arg(printable(asked), timeout);
    if (registry.count() == 0)
        return text + QStringLiteral(" None answered at all (discovery goes to %1, UDP port %2: "
                                     "the settings link/discoveryAddress, "
                                     "link/controllerAddresses and link/controllerPort; "
                                     "roostwick-cli doctor says what is in the way).")
                          .arg(discoveryTargetsText(link))
                          .arg(link.controllerPort);
    QStringList names;
    // Takes the first names in registry order. With 10 controllers, eight are listed and "..."
    // follows; with exactly eight there are no dots.
    for (qsizetype i = 0; i < registry.count() && i < NamesShown; ++i)
        names.append(shownName(identityOf(*registry.at(i))));
    if (registry.count() > NamesShown)
        names.append(QStringLiteral("..."));
    return text + QStringLiteral(" These answered: %1.").arg(names.join(QStringLiteral(", ")));
}

// Lists address and MAC for each match, since the name is what they share. The pointers are
// followed without a test, so none may be null; they are used only during the call.
QString ambiguityText(const QString &asked, const QList<const SCoopInfo *> &matches)
{
    QStringList listed;
    for (const SCoopInfo *coop : matches)
        listed.append(QStringLiteral("%1 (%2)").arg(fieldText(coop->szAddress),
                                                    fieldText(coop->szMacAddress)));
    // The number fills %1 first; the texts then go in together, so that a percent sign in the name
    // cannot take the place of the list.
    return QStringLiteral("%1 controllers answer to the name \"%2\": %3; name one by its "
                          "address or MAC.")
        .arg(matches.size())
        .arg(printable(asked), listed.join(QStringLiteral(", ")));
}

// Puts together the doubt, that nothing is sent, the reason if there is one, and one of three
// pieces of advice.
QString identityRefusalText(const IdentityDoubt &doubt, const QString &why, bool acceptNewAddress)
{
    QString text = identityDoubtText(doubt) + QStringLiteral(" Nothing is sent.");
    if (!why.isEmpty())
        text += QLatin1Char(' ') + why;
    // Tested before the flag, because for the access point neither the flag nor "known accept" is
    // the advice: its address comes from a setting.
    if (isAccessPointMac(doubt.mac))
        return text + QStringLiteral(" The access point's credentials go only to its address, "
                                     "the setting link/accessPointAddress.");
    // The flag was given and did not settle it, so the advice leaves it out and names only the
    // explicit command.
    if (acceptNewAddress)
        return text + QStringLiteral(" If the controller really moved, use roostwick-cli known "
                                     "accept MAC ADDRESS.");
    return text + QStringLiteral(" If the controller really moved, run again with "
                                 "--accept-new-address, or use roostwick-cli known accept MAC "
                                 "ADDRESS.");
}

// The empty text fits `why` of identityRefusalText(), which then adds neither a sentence nor a
// space.
QString acceptNewAddressNote(bool acceptNewAddress)
{
    return acceptNewAddress ? QStringLiteral("--accept-new-address takes a new address only when "
                                             "no other address claims the controller.")
                            : QString();
}

// The text is converted into a string of its own, so the viewed bytes need to last only for this
// call.
QString oldAddressAnsweredNote(QByteArrayView oldAddress)
{
    return QStringLiteral("--accept-new-address takes a new address only while the old one stays "
                          "silent, and %1 answered.")
        .arg(QString::fromLatin1(oldAddress));
}

QString oldAddressNotSilentLongEnoughNote(const QString &timeout)
{
    return QStringLiteral("The timeout of %1 ended before the old address had been silent for two "
                          "discovery rounds.")
        .arg(timeout);
}

// The new address comes before the old one. Both have the same type, so swapped arguments would
// compile and tell the move backwards.
QString movedWarning(const ControllerIdentity &coop, QByteArrayView address,
                     QByteArrayView oldAddress)
{
    return QStringLiteral("%1 moved: its credentials go to %2 from now on, no longer to %3 "
                          "(--accept-new-address).")
        .arg(shownName(coop), QString::fromLatin1(address), QString::fromLatin1(oldAddress));
}

QString firstAnswerTooLateText(const ControllerIdentity &coop, const QString &timeout)
{
    return QStringLiteral("%1 answers for the first time, and the timeout of %2 ended before other "
                          "devices had two discovery rounds to claim its MAC: nothing is sent. "
                          "Give a longer --timeout.")
        .arg(shownName(coop), timeout);
}

QString besideClaimantWarning(const IdentityDoubt &doubt)
{
    return QStringLiteral("%1 Its credentials go only to %2, where they went before.")
        .arg(identityDoubtText(doubt), QString::fromLatin1(doubt.pinnedAddress));
}

QString pinForgottenText(const ControllerIdentity &coop)
{
    return QStringLiteral("%1 is no longer pinned to an address, and other devices have not had "
                          "two discovery rounds to claim its MAC since: nothing is sent. Run the "
                          "command again.")
        .arg(shownName(coop));
}

// Chooses between two explanations. The one for the key file passes on the store's own problem
// text; the one for the keyring says how to change to a key file, and only it uses `settingsFile`
// and `mac`. `consequence` must come without a full stop, as a colon follows it.
QString keyStoreFailureText(const QString &consequence, const CredentialsKeyStore &keys,
                            const QString &settingsFile, const QString &mac)
{
    // Not chosen yet and unavailable: the keyring did not answer and the
    // key file, tried next, failed.
    const bool keyFile = keys.choice() == KeyStoreChoice::File ||
                         (keys.choice() == KeyStoreChoice::NotChosen &&
                          keys.state() == CredentialsKeyStore::State::Unavailable);
    // A chosen key file counts in whatever state it is. With nothing chosen yet, any state but
    // Unavailable leads to the keyring text.
    if (keyFile)
        return QStringLiteral("%1: the key file for stored passwords cannot be used. %2")
            .arg(consequence, keys.problem());
    return QStringLiteral("%1: the key for stored passwords is kept in the desktop keyring "
                          "(Secret Service), which this session cannot reach. Where no desktop "
                          "session runs (cron, SSH), use the key-file store: set "
                          "credentials/keyStore=file in %2 and store the password with: "
                          "roostwick-cli credentials set %3 --user NAME")
        .arg(consequence, QDir::toNativeSeparators(QFileInfo(settingsFile).absoluteFilePath()),
             mac);
}

// A fragment without a full stop, to be used as the `consequence` of keyStoreFailureText(); so is
// nothingStoredForText().
QString nothingSentText(const ControllerIdentity &coop)
{
    return QStringLiteral("Nothing is sent to %1").arg(shownName(coop));
}

QString nothingStoredForText(const ControllerIdentity &coop)
{
    return QStringLiteral("Nothing was stored for %1").arg(shownName(coop));
}

QString nothingStoredText(const QString &why)
{
    return QStringLiteral("Nothing was stored: %1").arg(why);
}

QString storeAgainHint(const QString &mac)
{
    return QStringLiteral("Store them with: roostwick-cli credentials set %1 --user NAME").arg(mac);
}

// The hint is a whole sentence that fills %2, so the text needs no full stop of its own after it.
QString credentialsTooLongText(const ControllerIdentity &coop, const QString &mac)
{
    return QStringLiteral("The user name and password stored for %1 are longer together than a "
                          "controller accepts (70 bytes). %2")
        .arg(shownName(coop), storeAgainHint(mac));
}

// Separates two causes with different cures: with nothing stored the user is told how to store
// credentials, otherwise that the stored ones or the shared key do not fit.
QString notSignedInText(const ControllerIdentity &coop, const QString &timeout, bool nothingStored,
                        const QString &mac)
{
    if (nothingStored)
        return QStringLiteral("%1 did not sign in within %2: no user name or password is stored "
                              "for it. %3")
            .arg(shownName(coop), timeout, storeAgainHint(mac));
    return QStringLiteral("%1 did not sign in within %2: the stored user name or password is "
                          "wrong, or link/sharedKey is not the controllers' key.")
        .arg(shownName(coop), timeout);
}

QString statusTimeoutText(const ControllerIdentity &coop, const QString &timeout,
                          const QStringList &missing)
{
    return QStringLiteral("%1 did not report its full status within %2 (missing: %3).")
        .arg(shownName(coop), timeout, missing.join(QStringLiteral(", ")));
}

// `report.requested` is the word that was sent, `requestedState` the state waited for. If the
// controller reported no state at all, the last one is given as "nothing".
QString stateTimeoutText(const ControllerIdentity &coop, const CommandReport &report,
                         const QString &requestedState, const QString &timeout,
                         const std::optional<QString> &lastReported)
{
    return QStringLiteral("%1: %2 %3 was sent, but it did not report %4 within %5 (last "
                          "reported: %6).")
        .arg(shownName(coop), report.command, report.requested, requestedState, timeout,
             lastReported.value_or(QStringLiteral("nothing")));
}

QString historyNotRecordedWarning(const QString &why)
{
    return QStringLiteral("The command was sent but not recorded in the history: %1").arg(why);
}

// Begins in lower case and ends with a full stop because it is written to follow the colon in
// historyNotRecordedWarning().
QString historyTooSlowText(const QString &path, std::chrono::milliseconds waited)
{
    return QStringLiteral("the history %1 did not take it within %2.")
        .arg(QDir::toNativeSeparators(path), durationText(waited, ShortDuration::Seconds));
}

QString noSocketText(const QString &error)
{
    return QStringLiteral("No network socket could be opened (%1).").arg(error);
}

// Only exactly 1 takes the singular; 0 gives "0 problems found."
QString problemsFoundText(qsizetype problems)
{
    return problems == 1 ? QStringLiteral("1 problem found.")
                         : QStringLiteral("%1 problems found.").arg(problems);
}
