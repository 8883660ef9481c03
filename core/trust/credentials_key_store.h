#pragma once

#include "core/settings/settings.h"
#include "core/trust/password_seal.h"

#include <QObject>
#include <QString>

#include <optional>

namespace QKeychain {
class Job;
}

// Where this account's sealing key lives, as the setting credentials/keyStore
// names it.
enum class KeyStoreChoice
{
    NotChosen,     // empty: chosen at first use
    SecretService, // "secret-service": the desktop's keyring
    File,          // "file": an owner-only key file in the data folder
};

// The setting's text for `choice` ("secret-service", "file", or empty).
QString keyStoreSettingText(KeyStoreChoice choice);
// The choice a setting's text names; nothing when the text names none.
std::optional<KeyStoreChoice> keyStoreChoiceFromSetting(const QString &text);

// Why the key store has no key, or what else needs the user.
struct KeyStoreProblem
{
    enum class Kind
    {
        None,
        KeyFileUnreadable,    // `path` cannot be read: `why`
        KeyFileRefused,       // `path` is a link, FIFO, folder or another user's: `why`
        KeyFileDamaged,       // `path` does not hold a key of `size` bytes
        KeyFileNotCreated,    // `path` cannot be created: `why`
        DataFolderNotCreated, // `path`, the data folder, cannot be used: `why`
        KeyringRefused,       // the keyring did not give the key: `why`
        KeyringItemDamaged,   // the keyring item `path` holds no key
        ChoiceNotRecorded,    // the choice `choice` could not be written to `path`
        SettingUnusable,      // the settings file `path` names no store: `why`
        // Not a failure: the key file `path` could be read by others and was
        // made owner-only; `why` says so. The key is Ready.
        KeyFileTightened,
    };
    Kind kind = Kind::None;
    QString path;
    QString why;
    qsizetype size = 0;
    QString choice;

    bool isNone() const { return kind == Kind::None; }
};

// Fetches, or at first use creates, the one random key that seals the
// passwords of this user account, and keeps it for the rest of the run.
//
// The keyring may take its time (it may be locked and asking the user), so
// the key arrives asynchronously: start() returns at once, and until the key
// is Ready the credentials functions report that it is not there instead of
// waiting for it. The key is never written anywhere in the clear except the
// owner-only key file of the "file" store; QtKeychain's plain-text fallback is
// never used.
//
// With no choice recorded yet, the keyring is tried first: if it answers, the
// key lives there; if it does not, in the key file. The choice is then written
// to the settings file (credentials/keyStore), so that every program of this
// account finds the same key; a value the user wrote there is never replaced.
// A recorded choice is never changed behind the user's back: keys in the
// other store would no longer open what the first one sealed.
//
// Making one asks nothing of anybody: only start() does. The programs start
// it when a password is first sealed (SaveCoopCredentials) or a sealed one
// must be opened (the credential gate, the bridge's broker password), so
// that a run that stores and opens none never calls the keyring, never makes
// it ask the user anything, and leaves the choice unmade.
class CredentialsKeyStore : public QObject
{
    Q_OBJECT
public:
    enum class State
    {
        NotStarted,
        Pending,     // the keyring has not answered yet
        Ready,       // key() is the key
        Unavailable, // see problem(); start() tries again
    };
    Q_ENUM(State)

    struct Options
    {
        KeyStoreChoice choice = KeyStoreChoice::NotChosen;
        // The settings file that records the choice; empty records nothing.
        QString settingsPath;
        // The data folder; the "file" store keeps its key here.
        QString dataFolder;
        // The keyring item that holds the key.
        QString serviceName = QStringLiteral("Roostwick");
        QString itemName = QStringLiteral("password-sealing-key");
        // The settings' sentence when credentials/keyStore names no store:
        // start() then fails with it, since a choice made now could not be
        // recorded over the user's value and a later run would look for the
        // key elsewhere.
        QString settingProblem;
        // The store the settings name (none chosen yet where they name
        // none), with the choice recorded in their file.
        static Options fromSettings(const AppSettings &settings, const QString &dataFolder);
    };

    explicit CredentialsKeyStore(Options options, QObject *parent = nullptr);
    ~CredentialsKeyStore() override;

    // Starts fetching the key; does nothing while Pending or Ready. The key
    // file store answers before this returns, the keyring later.
    void start();

    State state() const { return m_state; }
    // The key while Ready; null otherwise.
    const SealingKey *key() const { return m_state == State::Ready ? &m_key : nullptr; }
    // The store in use: the recorded choice, or the one made at first use
    // (NotChosen until it is made).
    KeyStoreChoice choice() const { return m_options.choice; }
    // What needs the user: why there is no key, that the choice could not
    // be recorded, or that the key file was open to others and is no longer.
    // None when all is well.
    const KeyStoreProblem &problemDetails() const { return m_problem; }
    // The same in one sentence, as the window and the client show it; empty
    // when all is well.
    QString problem() const;

    // Where the "file" store keeps the key of `dataFolder`.
    static QString keyFilePath(const QString &dataFolder);

signals:
    void stateChanged(CredentialsKeyStore::State state);

private:
    void readFromKeyring();
    void keyringRead(QKeychain::Job *job);
    void writeToKeyring(const SealingKey &key);
    void keyringWritten(QKeychain::Job *job, const SealingKey &key);
    void keyringFailed(const QString &why);
    void useKeyFile();
    void choose(KeyStoreChoice choice);
    void setReady(const SealingKey &key);
    void setUnavailable(KeyStoreProblem problem);
    void setState(State state);

    Options m_options;
    State m_state = State::NotStarted;
    SealingKey m_key;
    KeyStoreProblem m_problem;
};
