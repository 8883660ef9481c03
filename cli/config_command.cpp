/*
 * Lists the settings file against the table of setting rules, or changes one setting in it, and
 * answers as text or JSON. configCommand() does either in one call and needs a key only to seal a
 * value. ConfigCommand wraps it for the event loop: a setting that is not sealed goes straight
 * through, while a sealed one first waits in keysAnswered() until the key store is ready. The
 * value of a secret is read inside set(), so the user is not asked for it before the key is there.
 */
#include "cli/config_command.h"

#include "cli/output.h"
#include "cli/password_input.h"
#include "core/settings/ini_document.h"
#include "core/settings/setting_rules.h"
#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "core/system/data_folder.h"
#include "core/texts/control_texts.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/password_seal.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString secretState(bool set)
{
    return set ? QStringLiteral("set") : QStringLiteral("not set");
}

// A value from the file, safe on a terminal; an empty one is said.
QString shownValue(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("(empty)") : printable(value);
}

// Walks the rules, not the file, so each known setting gets a row whether the file has it or not.
// A missing file is no failure: the rows then show defaults and the heading says so. A file that
// was refused or could not be read ends the command instead.
Outcome shown(const Invocation &invocation, const QString &path)
{
    const PrivateFileRead file = readSettingsFile(path);
    if (file.outcome == PrivateFileRead::Outcome::Refused ||
        file.outcome == PrivateFileRead::Outcome::Failed)
        return Outcome::failure(ExitCode::Failed, file.problem);
    const IniDocument document(file.data);

    QList<QStringList> rows{{QStringLiteral("KEY"), QStringLiteral("VALUE")}};
    QJsonArray settings;
    for (const SettingRule &rule : settingRules()) {
        const std::optional<QString> value = document.value(rule.key);
        QJsonObject object{{QStringLiteral("key"), rule.key},
                           {QStringLiteral("secret"), rule.secret}};
        // A secret's value goes no further than this test for empty. Its JSON object carries "set"
        // in place of "inFile", "value" and "default", so readers of the output have to look at
        // "secret" first.
        if (rule.secret) {
            const bool set = value && !value->isEmpty();
            object.insert(QStringLiteral("set"), set);
            rows.append({rule.key, secretState(set)});
        } else {
            const QJsonValue defaultValue = rule.defaultValue.isEmpty()
                                                ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(rule.defaultValue);
            // For a rule with the default 30 that the file leaves out, inFile is false, value and
            // default are both "30", and the row reads "(default: 30)". Without a default both are
            // null and the row says none. A key present but empty gives inFile true, the value ""
            // and the row "(empty)".
            object.insert(QStringLiteral("inFile"), value.has_value());
            object.insert(QStringLiteral("value"), value ? QJsonValue(*value) : defaultValue);
            object.insert(QStringLiteral("default"), defaultValue);
            rows.append(
                {rule.key, value ? shownValue(*value)
                                 : QStringLiteral("(default: %1)")
                                       .arg(rule.defaultValue.isEmpty() ? QStringLiteral("none")
                                                                        : rule.defaultValue)});
        }
        settings.append(object);
    }

    if (invocation.json)
        return Outcome::success(
            jsonLine(QJsonDocument(QJsonObject{{QStringLiteral("file"), path},
                                               {QStringLiteral("exists"), file.isRead()},
                                               {QStringLiteral("settings"), settings}})));
    const QString heading =
        file.isRead() ? QStringLiteral("Settings in %1:\n").arg(QDir::toNativeSeparators(path))
                      : QStringLiteral("Settings in %1 (no such file yet: every setting has its "
                                       "default):\n")
                            .arg(QDir::toNativeSeparators(path));
    return Outcome::success(heading + alignedColumns(rows));
}

// Gets the value, trims it where the rule allows, checks it, seals it if needed and only then
// writes. A value that fails its check therefore leaves the file untouched.
Outcome set(const Invocation &invocation, const QString &path, const SealingKey *key,
            int secretInput)
{
    const SettingRule *rule = settingRule(invocation.settingKey);
    if (rule == nullptr)
        return Outcome::failure(ExitCode::Usage, QStringLiteral("not a setting"));
    QString value;
    // A secret comes from the prompt or standard input, and a value on the command line is not
    // looked at for it. For other settings a missing value counts as empty.
    if (rule->secret) {
        PasswordInput input = readSecret(QStringLiteral("Value for %1: ").arg(rule->key),
                                         QStringLiteral("value"), secretInput);
        if (!input.ok)
            return Outcome::failure(ExitCode::Usage,
                                    QStringLiteral("%1: %2").arg(rule->key, input.problem));
        value = QString::fromUtf8(input.password);
        wipe(input.password);
    } else {
        value = invocation.settingValue.value_or(QString());
    }
    // Spaces around a value are no part of it, but a shared key and a
    // password take every character as it is.
    if (rule->kind != SettingRule::Kind::SharedKey && !rule->sealed) {
        const QString trimmed = value.trimmed();
        value.fill(u'\0');
        value = trimmed;
    }

    // Checked in its plain form, after trimming and before sealing, because the rules are about
    // what the user typed and not about the sealed text.
    const QString problem = settingValueProblem(rule->key, value);
    // Empty takes the value out of use; nothing to seal then.
    QString stored = value;
    if (problem.isEmpty() && rule->sealed && !value.isEmpty()) {
        // An empty value does not get here, so it can be stored without a key. With a null key a
        // sealed setting is given up before the writer is reached.
        if (key == nullptr) {
            value.fill(u'\0');
            return Outcome::failure(ExitCode::Failed,
                                    QStringLiteral("%1 was not set: the key for stored passwords "
                                                   "is not at hand.")
                                        .arg(rule->key));
        }
        QByteArray bytes = value.toUtf8();
        // From here stored holds the sealed text for the file, while value keeps the plain one,
        // which the answer below still needs.
        stored = QString::fromLatin1(sealPassword(bytes, *key));
        wipe(bytes);
    }
    // Stays at its default when the value has a problem, which is why the problem is reported
    // first below and the write result is looked at only after it.
    SettingsWriteResult written;
    if (problem.isEmpty())
        written = writeSettings(path, {{rule->key, stored}});
    // What the answer shows is worked out before the fill below, after which value holds nothing
    // but null characters.
    const bool secretSet = rule->secret && !value.isEmpty();
    const QString shownText = rule->secret ? secretState(secretSet) : printable(value);
    const QJsonValue jsonValue = rule->secret ? QJsonValue(secretSet) : QJsonValue(value);
    value.fill(u'\0');
    if (!problem.isEmpty())
        return Outcome::failure(ExitCode::Settings,
                                QStringLiteral("%1 was not set: %2").arg(rule->key, problem));
    if (!written.written)
        return Outcome::failure(ExitCode::Failed, written.problem);

    if (invocation.json) {
        QJsonObject object{{QStringLiteral("key"), rule->key}, {QStringLiteral("file"), path}};
        object.insert(rule->secret ? QStringLiteral("set") : QStringLiteral("value"), jsonValue);
        return Outcome::success(jsonLine(QJsonDocument(object)));
    }
    return Outcome::success(QStringLiteral("%1 = %2 (in %3)\n")
                                .arg(rule->key, shownText, QDir::toNativeSeparators(path)));
}

} // namespace

Outcome configCommand(const Invocation &invocation, const QString &settingsPath,
                      const SealingKey *key, int secretInput)
{
    if (invocation.command == CliCommand::ConfigShow)
        return shown(invocation, settingsPath);
    if (invocation.command == CliCommand::ConfigSet)
        return set(invocation, settingsPath, key, secretInput);
    return Outcome::failure(ExitCode::Usage, QStringLiteral("not a config command"));
}

// An unknown key gives false, so start() passes it straight on and set() answers that it is not a
// setting, without a key store being opened.
bool setsSealedSetting(const Invocation &invocation)
{
    if (invocation.command != CliCommand::ConfigSet)
        return false;
    const SettingRule *rule = settingRule(invocation.settingKey);
    return rule != nullptr && rule->sealed;
}

ConfigCommand::ConfigCommand(Invocation invocation, AppSettings settings, QString settingsPath,
                             int secretInput, Done done, QObject *parent)
    : Command(parent), m_invocation(std::move(invocation)), m_settings(std::move(settings)),
      m_settingsPath(std::move(settingsPath)), m_secretInput(secretInput), m_done(std::move(done))
{}

void ConfigCommand::start()
{
    if (!setsSealedSetting(m_invocation)) {
        finish(configCommand(m_invocation, m_settingsPath, nullptr, m_secretInput));
        return;
    }
    // An unknown store in the settings names no key: the one the key store
    // would choose instead might not be the one the bridge finds.
    for (const SettingsProblem &problem : m_settings.problems) {
        if (problem.key == QLatin1String("settings/credentials/keyStore")) {
            finish(
                Outcome::failure(ExitCode::Settings,
                                 sealedSettingNotSetText(m_invocation.settingKey, problem.text)));
            return;
        }
    }
    m_keys = new CredentialsKeyStore(
        CredentialsKeyStore::Options::fromSettings(m_settings, dataFolderLocation()), this);
    // Queued: the key file answers inside start(), which is looked at below.
    connect(m_keys, &CredentialsKeyStore::stateChanged, this, &ConfigCommand::keysAnswered,
            Qt::QueuedConnection);
    m_keys->start();
    // Looks at once at what start() left behind. If the store is still pending, this call does
    // nothing and the queued signal brings the next one. If it has settled, the command finishes
    // here and a signal already queued finds m_finished set.
    keysAnswered();
}

void ConfigCommand::keysAnswered()
{
    // This method can run more than once, from start() and from the signal. Without the test a
    // second run would ask for the secret and write the file again.
    if (m_finished)
        return;
    const CredentialsKeyStore::State state = m_keys->state();
    if (state == CredentialsKeyStore::State::Pending ||
        state == CredentialsKeyStore::State::NotStarted)
        return; // stateChanged brings us back
    if (state != CredentialsKeyStore::State::Ready) {
        QString text = sealedSettingNotSetText(m_invocation.settingKey, m_keys->problem());
        // The hint about using a key file is left out when the key file is already the chosen
        // store, since it would offer what has just failed.
        if (m_keys->choice() != KeyStoreChoice::File)
            text += sealedSettingKeyFileHint(m_settings.filePath, m_invocation.settingKey);
        finish(Outcome::failure(ExitCode::Failed, text));
        return;
    }
    // The key is handed over only in the Ready state. This call blocks while the user types a
    // secret.
    Outcome outcome =
        configCommand(m_invocation, m_settings.filePath, m_keys->key(), m_secretInput);
    // Ready with a problem: the key file was open to others and is no
    // longer.
    if (!m_keys->problem().isEmpty())
        outcome.warnings.prepend(m_keys->problem());
    finish(std::move(outcome));
}

void ConfigCommand::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_done(outcome);
}
