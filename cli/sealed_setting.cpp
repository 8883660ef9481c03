#include "cli/sealed_setting.h"

#include "cli/config_command.h"
#include "core/trust/credentials_key_store.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

SealedSetting::SealedSetting(Invocation invocation, AppSettings settings, QString dataFolder,
                             int secretInput, std::function<void(const Outcome &)> done,
                             QObject *parent)
    : QObject(parent), m_invocation(std::move(invocation)), m_settings(std::move(settings)),
      m_dataFolder(std::move(dataFolder)), m_secretInput(secretInput), m_done(std::move(done))
{}

void SealedSetting::start()
{
    // An unknown store in the settings names no key: the one the key store
    // would choose instead might not be the one the bridge finds.
    for (const SettingsProblem &problem : m_settings.problems) {
        if (problem.key == QLatin1String("settings/credentials/keyStore")) {
            finish(Outcome::failure(
                ExitCode::Settings,
                QStringLiteral("%1 was not set: %2").arg(m_invocation.settingKey, problem.text)));
            return;
        }
    }
    m_keys = new CredentialsKeyStore(
        CredentialsKeyStore::Options::fromSettings(m_settings, m_dataFolder), this);
    // Queued: the key file answers inside start(), which is looked at below.
    connect(m_keys, &CredentialsKeyStore::stateChanged, this, &SealedSetting::keysAnswered,
            Qt::QueuedConnection);
    m_keys->start();
    keysAnswered();
}

void SealedSetting::keysAnswered()
{
    if (m_finished)
        return;
    const CredentialsKeyStore::State state = m_keys->state();
    if (state == CredentialsKeyStore::State::Pending ||
        state == CredentialsKeyStore::State::NotStarted)
        return; // stateChanged brings us back
    if (state != CredentialsKeyStore::State::Ready) {
        QString text =
            QStringLiteral("%1 was not set: %2").arg(m_invocation.settingKey, m_keys->problem());
        if (m_keys->choice() != KeyStoreChoice::File)
            text += QStringLiteral(" Where no desktop session runs (a service, SSH), keep the key "
                                   "in a file: set credentials/keyStore=file in %1 and set %2 "
                                   "again.")
                        .arg(QDir::toNativeSeparators(
                                 QFileInfo(m_settings.filePath).absoluteFilePath()),
                             m_invocation.settingKey);
        finish(Outcome::failure(ExitCode::Failed, text));
        return;
    }
    Outcome outcome =
        configCommand(m_invocation, m_settings.filePath, m_keys->key(), m_secretInput);
    // Ready with a problem: the key file was open to others and is no
    // longer.
    if (!m_keys->problem().isEmpty())
        outcome.warnings.prepend(m_keys->problem());
    finish(std::move(outcome));
}

void SealedSetting::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_done(outcome);
}
