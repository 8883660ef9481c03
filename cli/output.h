#pragma once

#include "cli/controller_pick.h"
#include "cli/exit_code.h"
#include "core/diagnostics/network_check.h"
#include "core/session/controller_status.h"
#include "core/trust/identity_doubt.h"

#include <QByteArrayView>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

class CoopRegistry;
class CredentialsKeyStore;
struct LinkConfig;
struct SCoopInfo;

// Everything roostwick-cli says: what a command found, on standard output,
// and why a run ends without it or what it warns of, one sentence each for
// standard error. Scripts and the README rely on every word: change none.

// What the output says about a controller. Name and address are empty when
// a controller was named by its MAC alone and never asked.
struct ControllerIdentity
{
    QString name;
    QString address;
    QString mac;
};

ControllerIdentity identityOf(const SCoopInfo &coop);
// "Coop 1 (127.0.0.2)", safe to print.
QString shownName(const ControllerIdentity &coop);

struct DiscoveredController
{
    ControllerIdentity identity;
    std::int8_t door = 0;
    // Why its MAC may not be the controller's (core/trust/identity_doubt.h).
    IdentityDoubt doubt;
};

// A command as it was sent and, with --wait-state, the state reached.
struct CommandReport
{
    QString command;   // "door", "relay 1", "relay 2", "led", "reboot"
    QString requested; // "open", "close", "on", "off"; empty for reboot
    std::optional<QString> state;
};

// Every text ends with a newline. Texts from controllers are made printable
// in the plain-text forms; JSON carries them as they are, escaped.
// A doubted identity adds a "note: " line after the table, once per MAC; in
// JSON every controller has "addressChanged", true where doubted, so that
// scripts always see the same keys.
QString discoverText(const QList<DiscoveredController> &controllers);
QString discoverJson(const QList<DiscoveredController> &controllers);

QString statusText(const ControllerIdentity &coop, const ControllerStatus &status);
QString statusJson(const ControllerIdentity &coop, const ControllerStatus &status);

QString commandText(const ControllerIdentity &coop, const CommandReport &report);
QString commandJson(const ControllerIdentity &coop, const CommandReport &report);

QString credentialsText(const ControllerIdentity &coop, const QString &path);
QString credentialsJson(const ControllerIdentity &coop, const QString &path);

// The report of doctor: a line per finding ("ok: ...", "note: ...",
// "problem: ..."), then the controllers that answered as discover lists them;
// or as one JSON object {"findings":[{"level","subject","text"}],
// "controllers":[{"name","address","mac","door"}],"problems":N}.
QString doctorText(const QList<NetworkFinding> &findings,
                   const QList<DiscoveredController> &controllers);
QString doctorJson(const QList<NetworkFinding> &findings,
                   const QList<DiscoveredController> &controllers);
// How many of the findings are problems.
qsizetype problemCount(const QList<NetworkFinding> &findings);

// `document` as one line of compact JSON, newline-ended. Unprintable
// characters (core/texts/control_texts.h) inside its strings are written as
// \u escapes: a reader that splits lines still sees one line, a terminal
// shows no override, and the value parsed is the one that was sent.
QString jsonLine(const QJsonDocument &document);

// Rows of cells as text columns: every column but the last padded to its
// widest cell and two spaces.
QString alignedColumns(const QList<QStringList> &rows);

// Before a command runs.
QString settingsFileMissingText(const QString &path);
QString tooManyAddressesText(qsizetype most);

// config set of a sealed setting (mqtt/password) without a key.
QString sealedSettingNotSetText(const QString &key, const QString &why);
QString sealedSettingKeyFileHint(const QString &settingsFile, const QString &key);

// Finding the controller: `asked` as given on the command line.
QString notFoundText(const QString &asked, ControllerPick::Kind kind, const QString &timeout,
                     const CoopRegistry &registry, const LinkConfig &link);
QString ambiguityText(const QString &asked, const QList<const SCoopInfo *> &matches);

// Its identity: the one line for exit 8 (the doubt, that nothing is sent,
// `why`, what to do), and the notes and warnings on the way there.
QString identityRefusalText(const IdentityDoubt &doubt, const QString &why, bool acceptNewAddress);
// What a refusal adds when --accept-new-address was given; empty without.
QString acceptNewAddressNote(bool acceptNewAddress);
QString oldAddressAnsweredNote(QByteArrayView oldAddress);
QString oldAddressNotSilentLongEnoughNote(const QString &timeout);
QString movedWarning(const ControllerIdentity &coop, QByteArrayView address,
                     QByteArrayView oldAddress);
QString firstAnswerTooLateText(const ControllerIdentity &coop, const QString &timeout);
QString besideClaimantWarning(const IdentityDoubt &doubt);
QString pinForgottenText(const ControllerIdentity &coop);

// Its credentials and the key that opens them: `consequence` is
// nothingSentText() or nothingStoredForText(); `settingsFile` where to choose
// the key-file store.
QString keyStoreFailureText(const QString &consequence, const CredentialsKeyStore &keys,
                            const QString &settingsFile, const QString &mac);
QString nothingSentText(const ControllerIdentity &coop);
QString nothingStoredForText(const ControllerIdentity &coop);
QString nothingStoredText(const QString &why);
QString storeAgainHint(const QString &mac);
QString credentialsTooLongText(const ControllerIdentity &coop, const QString &mac);
QString notSignedInText(const ControllerIdentity &coop, const QString &timeout, bool nothingStored,
                        const QString &mac);

// What it did not report in time.
QString statusTimeoutText(const ControllerIdentity &coop, const QString &timeout,
                          const QStringList &missing);
QString stateTimeoutText(const ControllerIdentity &coop, const CommandReport &report,
                         const QString &requestedState, const QString &timeout,
                         const std::optional<QString> &lastReported);

// The door history of a command run.
QString historyNotRecordedWarning(const QString &why);
QString historyTooSlowText(const QString &path, std::chrono::milliseconds waited);

// doctor.
QString noSocketText(const QString &error);
QString problemsFoundText(qsizetype problems);

// A line for standard error: "roostwick-cli: ", `prefix`, then `text` with
// its line breaks made spaces, so that a cron mail or a log shows each whole.
QString errorLine(const QString &prefix, const QString &text);
// What the end of a run writes to standard error: a "warning: " line per
// warning, then the failure's line.
QString errorLines(const Outcome &outcome);
