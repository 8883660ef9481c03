/*
 * Gets the one key that seals stored passwords, from the desktop keyring or from a file in the
 * data folder, and announces each change of state through stateChanged(). start() goes straight to
 * the key file or begins a keyring read, whose finished() signal leads to a ready key, to writing
 * a new one, or to a failure. While no store has been chosen, a keyring failure falls back to the
 * file; after that the two are not exchanged. The store that first works is recorded through
 * choose(), which runs before setReady() so that its warning is in place when listeners are told.
 */
#include "core/credentials_key_store.h"

#include "core/data_folder.h"
#include "core/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <qt6keychain/keychain.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

const QString SecretServiceText = QStringLiteral("secret-service");
const QString FileText = QStringLiteral("file");

// Absent is kept apart from Failed because only a missing file may be answered with a new key. A
// file that exists but cannot be used must stay as it is.
enum class KeyFileResult
{
    Read,
    Absent,
    Failed,
};

// `key` counts only when the result is Read, and `problem` is written only when it is Failed;
// Absent leaves the text untouched.
KeyFileResult readKeyFile(const QString &path, SealingKey *key, QString *problem)
{
    QFile file(path);
    if (!file.exists())
        return KeyFileResult::Absent;
    const QString shown = QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("The key file %1 that opens the stored passwords cannot be read "
                                  "(%2); saved passwords cannot be used until it can.")
                       .arg(shown, file.errorString());
        return KeyFileResult::Failed;
    }
    // One byte more than the key's size is asked for, so that a file that is too long shows
    // itself. A read of exactly Size bytes would make it look like a good key.
    if (!SealingKey::fromBytes(file.read(SealingKey::Size + 1), key)) {
        // Replacing it would lose every password sealed under it for good.
        *problem = QStringLiteral("The key file %1 is damaged (it must hold exactly %2 bytes); "
                                  "move it away and enter the controllers' passwords again.")
                       .arg(shown)
                       .arg(SealingKey::Size);
        return KeyFileResult::Failed;
    }
    return KeyFileResult::Read;
}

// Writes a new key under `path` unless a key file is already there. The key
// is written to a private temporary file first and then hard-linked into
// place, which fails rather than replaces: when two programs of the account
// start at once, both end up with the key of the first.
bool createKeyFile(const QString &path, const SealingKey &key, QString *problem)
{
    const auto fail = [&](const QString &why) {
        *problem = QStringLiteral("The key file %1 for stored passwords cannot be created (%2); "
                                  "passwords cannot be saved until it can.")
                       .arg(QDir::toNativeSeparators(path), why);
        return false;
    };
    // QTemporaryFile creates its file owner-only (0600).
    QTemporaryFile temporary(path + QStringLiteral(".XXXXXX"));
    // The template puts the temporary file in the folder of `path`, since a hard link cannot cross
    // file systems.
    if (!temporary.open())
        return fail(temporary.errorString());
    // Past Qt's write buffer, whose final flush does not report a short write.
    const int fd = temporary.handle();
    // The bytes reach the disk before the file gets its final name. Linked first, a crash could
    // leave an empty or cut key file, which the next run would have to report as damaged.
    if (::write(fd, key.data(), SealingKey::Size) != ssize_t(SealingKey::Size) || ::fsync(fd) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (::link(QFile::encodeName(temporary.fileName()).constData(),
               QFile::encodeName(path).constData()) != 0 &&
        errno != EEXIST)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // True also covers a file that was already there, so the caller must not take `key` for the
    // stored one. The temporary name goes away with `temporary`; the linked name keeps the
    // contents.
    return true;
}

} // namespace

QString keyStoreSettingText(KeyStoreChoice choice)
{
    switch (choice) {
    case KeyStoreChoice::SecretService:
        return SecretServiceText;
    case KeyStoreChoice::File:
        return FileText;
    case KeyStoreChoice::NotChosen:
        break;
    }
    return QString();
}

// Empty text means that nothing was chosen, while unknown text gives nullopt, so a caller can tell
// them apart. " file " is trimmed and gives File; "File" gives nullopt, as case counts.
std::optional<KeyStoreChoice> keyStoreChoiceFromSetting(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return KeyStoreChoice::NotChosen;
    if (trimmed == SecretServiceText)
        return KeyStoreChoice::SecretService;
    if (trimmed == FileText)
        return KeyStoreChoice::File;
    return std::nullopt;
}

CredentialsKeyStore::Options CredentialsKeyStore::Options::fromSettings(const AppSettings &settings,
                                                                        const QString &dataFolder)
{
    Options options;
    // Unknown text is treated like no choice here, so start() tries the keyring first.
    options.choice =
        keyStoreChoiceFromSetting(settings.keyStore).value_or(KeyStoreChoice::NotChosen);
    options.settingsPath = settings.filePath;
    options.dataFolder = dataFolder;
    return options;
}

CredentialsKeyStore::CredentialsKeyStore(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{}

// Keyring jobs still running hold no pointer to this object: their finished()
// connections die with it, and the jobs delete themselves when they end.
CredentialsKeyStore::~CredentialsKeyStore() = default;

QString CredentialsKeyStore::keyFilePath(const QString &dataFolder)
{
    return dataFolder + QStringLiteral("/credentials.key");
}

// Does nothing while a job runs or once the key is there; after Unavailable it tries again. With
// the file store all work is done, and the signal sent, before this returns; with the keyring the
// result comes later.
void CredentialsKeyStore::start()
{
    if (m_state == State::Pending || m_state == State::Ready)
        return;
    m_problem.clear();
    if (m_options.choice == KeyStoreChoice::File) {
        useKeyFile();
        return;
    }
    setState(State::Pending);
    readFromKeyring();
}

void CredentialsKeyStore::readFromKeyring()
{
    // Not parented to this object: a job destroyed while libsecret still works
    // on it would be called back after its end.
    auto *job = new QKeychain::ReadPasswordJob(m_options.serviceName);
    job->setKey(m_options.itemName);
    // With the fallback on, QtKeychain would keep the key in plain settings when no keyring is
    // found. Off, it reports an error and keyringFailed() decides.
    job->setInsecureFallback(false);
    connect(job, &QKeychain::Job::finished, this, &CredentialsKeyStore::keyringRead);
    job->start();
}

void CredentialsKeyStore::keyringRead(QKeychain::Job *job)
{
    if (job->error() == QKeychain::EntryNotFound) {
        writeToKeyring(SealingKey::generate());
        return;
    }
    if (job->error() != QKeychain::NoError) {
        keyringFailed(job->errorString());
        return;
    }
    SealingKey key;
    // The cast holds because readFromKeyring() connects only read jobs to this slot.
    if (!SealingKey::fromBytes(static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData(),
                               &key)) {
        // Replacing it would lose every password sealed under it for good.
        setUnavailable(QStringLiteral("The keyring item \"%1/%2\" that should hold the key for "
                                      "stored passwords is damaged; remove it and enter the "
                                      "controllers' passwords again.")
                           .arg(m_options.serviceName, m_options.itemName));
        return;
    }
    choose(KeyStoreChoice::SecretService);
    setReady(key);
}

void CredentialsKeyStore::writeToKeyring(const SealingKey &key)
{
    auto *job = new QKeychain::WritePasswordJob(m_options.serviceName);
    job->setKey(m_options.itemName);
    job->setInsecureFallback(false);
    job->setBinaryData(key.toByteArray());
    // The key is captured by value: the job ends long after the caller's reference has gone.
    connect(job, &QKeychain::Job::finished, this,
            [this, key](QKeychain::Job *done) { keyringWritten(done, key); });
    job->start();
}

// The new key becomes usable only once the keyring has confirmed it. Passwords sealed earlier
// would be lost if the write then failed.
void CredentialsKeyStore::keyringWritten(QKeychain::Job *job, const SealingKey &key)
{
    if (job->error() != QKeychain::NoError) {
        keyringFailed(job->errorString());
        return;
    }
    choose(KeyStoreChoice::SecretService);
    setReady(key);
}

// Reached from a failed read and a failed write alike. Once the keyring is the recorded store, a
// key from the file would not open what was sealed under the keyring's key, so the fallback is
// limited to NotChosen.
void CredentialsKeyStore::keyringFailed(const QString &why)
{
    if (m_options.choice == KeyStoreChoice::NotChosen) {
        // No keyring answers in this session: the key file is the store.
        useKeyFile();
        return;
    }
    setUnavailable(QStringLiteral("The keyring (Secret Service) that holds the key for stored "
                                  "passwords did not give it (%1); unlock the keyring, then pick "
                                  "the controller again.")
                       .arg(why));
}

void CredentialsKeyStore::useKeyFile()
{
    const QString path = keyFilePath(m_options.dataFolder);
    if (!makePrivateFolder(m_options.dataFolder)) {
        setUnavailable(QStringLiteral("The data folder %1 for the key of stored passwords cannot "
                                      "be created.")
                           .arg(QDir::toNativeSeparators(m_options.dataFolder)));
        return;
    }
    SealingKey key;
    QString problem;
    KeyFileResult result = readKeyFile(path, &key, &problem);
    if (result == KeyFileResult::Absent) {
        if (!createKeyFile(path, SealingKey::generate(), &problem)) {
            setUnavailable(problem);
            return;
        }
        // Read back what is there now: another program may have been first.
        result = readKeyFile(path, &key, &problem);
    }
    if (result != KeyFileResult::Read) {
        setUnavailable(problem);
        return;
    }
    choose(KeyStoreChoice::File);
    setReady(key);
}

// The first store that works wins, and later calls change nothing. A failed write to the settings
// does not stop the key from being used: m_problem carries the warning while the state still
// becomes Ready.
void CredentialsKeyStore::choose(KeyStoreChoice choice)
{
    if (m_options.choice != KeyStoreChoice::NotChosen)
        return;
    m_options.choice = choice;
    if (m_options.settingsPath.isEmpty())
        return;
    const QString text = keyStoreSettingText(choice);
    if (!recordKeyStoreChoice(m_options.settingsPath, text))
        m_problem = QStringLiteral("The choice of where the key for stored passwords lives could "
                                   "not be written to the settings file %1; add "
                                   "credentials/keyStore=%2 there, or the passwords saved now "
                                   "may not open in a later run.")
                        .arg(QDir::toNativeSeparators(m_options.settingsPath), text);
}

void CredentialsKeyStore::setReady(const SealingKey &key)
{
    m_key = key;
    setState(State::Ready);
}

void CredentialsKeyStore::setUnavailable(const QString &problem)
{
    m_problem = problem;
    setState(State::Unavailable);
}

// A repeated state sends no signal. When the key file fails twice in a row, m_problem is renewed
// but listeners hear only of the first failure.
void CredentialsKeyStore::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}
