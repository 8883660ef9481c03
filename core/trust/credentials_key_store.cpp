#include "core/trust/credentials_key_store.h"

#include "core/settings/core_log.h"
#include "core/settings/private_file.h"
#include "core/settings/settings.h"
#include "core/system/data_folder.h"
#include "core/trust/problem_texts.h"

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

enum class KeyFileResult
{
    Read,
    Absent,
    Failed,
};

KeyFileResult readKeyFile(const QString &path, SealingKey *key, KeyStoreProblem *problem,
                          QString *notice)
{
    // A few bytes past the key are enough to tell a damaged file; a much
    // larger one is no key file at all.
    PrivateFileRules rules;
    rules.maxBytes = 4096;
    const PrivateFileRead file = readPrivateFile(path, rules);
    switch (file.outcome) {
    case PrivateFileRead::Outcome::Missing:
        return KeyFileResult::Absent;
    case PrivateFileRead::Outcome::Refused:
        *problem = {KeyStoreProblem::Kind::KeyFileRefused, path, file.problem, 0, {}};
        return KeyFileResult::Failed;
    case PrivateFileRead::Outcome::Failed:
        *problem = {KeyStoreProblem::Kind::KeyFileUnreadable,
                    path,
                    QString::fromLocal8Bit(std::strerror(file.systemError)),
                    0,
                    {}};
        return KeyFileResult::Failed;
    case PrivateFileRead::Outcome::Read:
        break;
    }
    if (!SealingKey::fromBytes(file.data, key)) {
        // Replacing it would lose every password sealed under it for good.
        *problem = {
            KeyStoreProblem::Kind::KeyFileDamaged, path, {}, qsizetype(SealingKey::Size), {}};
        return KeyFileResult::Failed;
    }
    if (file.tightened) {
        *notice = privateFileTightenedNotice(path);
        qCWarning(lcCredentials).noquote() << *notice;
    }
    return KeyFileResult::Read;
}

// Writes a new key under `path` unless a key file is already there. The key
// is written to a private temporary file first and then hard-linked into
// place, which fails rather than replaces: when two programs of the account
// start at once, both end up with the key of the first. Whatever is under the
// name then (a link, a FIFO, another user's file) is read back through
// readKeyFile(), which refuses it.
bool createKeyFile(const QString &path, const SealingKey &key, KeyStoreProblem *problem)
{
    const auto fail = [&](const QString &why) {
        *problem = {KeyStoreProblem::Kind::KeyFileNotCreated, path, why, 0, {}};
        return false;
    };
    // QTemporaryFile creates its file owner-only (0600).
    QTemporaryFile temporary(path + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        return fail(temporary.errorString());
    // Past Qt's write buffer, whose final flush does not report a short write.
    const int fd = temporary.handle();
    if (::write(fd, key.data(), SealingKey::Size) != ssize_t(SealingKey::Size) || ::fsync(fd) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // link() never follows a link at the new name and never replaces it:
    // EEXIST covers a dangling link as well as a file.
    if (::link(QFile::encodeName(temporary.fileName()).constData(),
               QFile::encodeName(path).constData()) != 0 &&
        errno != EEXIST)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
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
    options.choice =
        keyStoreChoiceFromSetting(settings.keyStore).value_or(KeyStoreChoice::NotChosen);
    options.settingsPath = settings.filePath;
    options.dataFolder = dataFolder;
    for (const SettingsProblem &problem : settings.problems) {
        if (problem.key == QLatin1String("settings/credentials/keyStore"))
            options.settingProblem = problem.text;
    }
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

void CredentialsKeyStore::start()
{
    if (m_state == State::Pending || m_state == State::Ready)
        return;
    m_problem = {};
    if (!m_options.settingProblem.isEmpty()) {
        setUnavailable({KeyStoreProblem::Kind::SettingUnusable,
                        m_options.settingsPath,
                        m_options.settingProblem,
                        0,
                        {}});
        return;
    }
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
    if (!SealingKey::fromBytes(static_cast<QKeychain::ReadPasswordJob *>(job)->binaryData(),
                               &key)) {
        // Replacing it would lose every password sealed under it for good.
        setUnavailable({KeyStoreProblem::Kind::KeyringItemDamaged,
                        m_options.serviceName + QLatin1Char('/') + m_options.itemName,
                        {},
                        0,
                        {}});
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
    connect(job, &QKeychain::Job::finished, this,
            [this, key](QKeychain::Job *done) { keyringWritten(done, key); });
    job->start();
}

void CredentialsKeyStore::keyringWritten(QKeychain::Job *job, const SealingKey &key)
{
    if (job->error() != QKeychain::NoError) {
        keyringFailed(job->errorString());
        return;
    }
    choose(KeyStoreChoice::SecretService);
    setReady(key);
}

void CredentialsKeyStore::keyringFailed(const QString &why)
{
    if (m_options.choice == KeyStoreChoice::NotChosen) {
        // No keyring answers in this session: the key file is the store.
        useKeyFile();
        return;
    }
    setUnavailable({KeyStoreProblem::Kind::KeyringRefused, {}, why, 0, {}});
}

void CredentialsKeyStore::useKeyFile()
{
    const QString path = keyFilePath(m_options.dataFolder);
    if (const QString why = makePrivateFolder(m_options.dataFolder); !why.isEmpty()) {
        setUnavailable(
            {KeyStoreProblem::Kind::DataFolderNotCreated, m_options.dataFolder, why, 0, {}});
        return;
    }
    SealingKey key;
    KeyStoreProblem problem;
    QString notice;
    KeyFileResult result = readKeyFile(path, &key, &problem, &notice);
    if (result == KeyFileResult::Absent) {
        if (!createKeyFile(path, SealingKey::generate(), &problem)) {
            setUnavailable(problem);
            return;
        }
        // Read back what is there now: another program may have been first.
        result = readKeyFile(path, &key, &problem, &notice);
    }
    if (result != KeyFileResult::Read) {
        setUnavailable(problem);
        return;
    }
    // Said with the key store's other messages; a choice that could not be
    // recorded, found next, matters more and takes its place.
    if (!notice.isEmpty())
        m_problem = {KeyStoreProblem::Kind::KeyFileTightened, path, notice, 0, {}};
    choose(KeyStoreChoice::File);
    setReady(key);
}

void CredentialsKeyStore::choose(KeyStoreChoice choice)
{
    if (m_options.choice != KeyStoreChoice::NotChosen)
        return;
    m_options.choice = choice;
    if (m_options.settingsPath.isEmpty())
        return;
    const QString text = keyStoreSettingText(choice);
    QString why;
    if (!recordKeyStoreChoice(m_options.settingsPath, text, &why))
        m_problem = {KeyStoreProblem::Kind::ChoiceNotRecorded, m_options.settingsPath, why, 0,
                     text};
}

void CredentialsKeyStore::setReady(const SealingKey &key)
{
    m_key = key;
    setState(State::Ready);
}

QString CredentialsKeyStore::problem() const
{
    return keyStoreProblemText(m_problem);
}

void CredentialsKeyStore::setUnavailable(KeyStoreProblem problem)
{
    qCWarning(lcCredentials).noquote() << "key store unavailable:" << keyStoreProblemText(problem);
    m_problem = std::move(problem);
    setState(State::Unavailable);
}

void CredentialsKeyStore::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
}
