#include "core/trust/credentials_file.h"

#include "core/settings/core_log.h"
#include "core/settings/private_file.h"
#include "core/system/data_folder.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/password_seal.h"
#include "link/coop_info.h"
#include "link/fixed_text.h"

#include <QFileInfo>

#include <algorithm>

namespace {

constexpr QByteArrayView UserNameKey("USERNAME=");
constexpr QByteArrayView PasswordKey("PASSWORD=");

// Lines are read in pieces of at most 1022 bytes, and each piece counts as a
// line of its own: a longer line's tail never starts a value.
constexpr qsizetype LinePieceBytes = 1022;

// What a controller record's 80-byte text fields hold.
constexpr qsizetype RecordTextBytes = sizeof(SCoopInfo::szPassword) - 1;

// Removes every leading and trailing byte with a code up to 32: spaces, line
// ends and other control characters. Bytes of multi-byte characters stay.
QByteArray trimControls(QByteArrayView text)
{
    const auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isControl(text[begin]))
        ++begin;
    while (end > begin && isControl(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin).toByteArray();
}

QByteArray recordText(QByteArrayView text)
{
    return utf8Prefix(text, RecordTextBytes).toByteArray();
}

LoadStatus missingKeyStatus(const CredentialsKeyStore &keys)
{
    return keys.state() == CredentialsKeyStore::State::Unavailable ? LoadStatus::KeyUnavailable
                                                                   : LoadStatus::KeyPending;
}

} // namespace

QString credentialsLengthProblem(QByteArrayView userName, QByteArrayView password)
{
    constexpr qsizetype MaxFieldBytes = 79;
    constexpr qsizetype MaxTogetherBytes = 70;
    if (userName.size() > MaxFieldBytes)
        return QStringLiteral("The user name is %1 bytes long; a controller takes at most %2.")
            .arg(userName.size())
            .arg(MaxFieldBytes);
    if (password.size() > MaxFieldBytes)
        return QStringLiteral("The password is %1 bytes long; a controller takes at most %2.")
            .arg(password.size())
            .arg(MaxFieldBytes);
    if (userName.size() + password.size() > MaxTogetherBytes)
        return QStringLiteral("User name and password are %1 bytes together; a controller "
                              "takes at most %2.")
            .arg(userName.size() + password.size())
            .arg(MaxTogetherBytes);
    return {};
}

QString userNameProblem(const QString &userName)
{
    for (qsizetype i = 0; i < userName.size(); ++i) {
        switch (userName[i].category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return QStringLiteral("The user name has a control character or line break at "
                                  "position %1; a controller takes printable text only.")
                .arg(i + 1);
        default:
            break;
        }
    }
    return {};
}

QString CredentialsFilePath(const QString &dataFolder, const QString &macText)
{
    return dataFolder + QLatin1Char('/') + macText + QStringLiteral(".dat");
}

SaveStatus SaveCoopCredentials(const QString &path, const QString &userName,
                               const QString &password, CredentialsKeyStore &keys, QString *problem)
{
    if (keys.state() == CredentialsKeyStore::State::NotStarted)
        keys.start();
    const SealingKey *key = keys.key();
    if (!key) {
        return keys.state() == CredentialsKeyStore::State::Unavailable ? SaveStatus::KeyUnavailable
                                                                       : SaveStatus::KeyPending;
    }
    const auto failed = [problem](const QString &why) {
        qCWarning(lcCredentials).noquote() << "credentials not saved:" << why;
        if (problem)
            *problem = why;
        return SaveStatus::WriteFailed;
    };
    // Whoever else can write into the folder could swap the file for a link
    // between this save and the next read.
    if (const QString why = privateFolderProblem(QFileInfo(path).absolutePath()); !why.isEmpty())
        return failed(why);

    // Reading trims the password and a record holds 79 bytes of it; sealing
    // exactly that keeps the line short enough to be read in one piece.
    const QByteArray sealed = sealPassword(recordText(trimControls(password.toLocal8Bit())), *key);
    QByteArray contents;
    contents += UserNameKey;
    contents += userName.toLocal8Bit();
    contents += '\n';
    contents += PasswordKey;
    contents += sealed;
    contents += '\n';

    // The new file is written beside the old one and renamed over it only
    // when complete, so a failed or interrupted save leaves the old file; a
    // link or another user's file under the name is refused, not replaced.
    QString why;
    if (!writePrivateFile(path, contents, &why))
        return failed(why);
    return SaveStatus::Saved;
}

CoopCredentials LoadCoopCredentials(const QString &path, const CredentialsKeyStore &keys)
{
    CoopCredentials out;
    QByteArray stored;

    const PrivateFileRead file = readPrivateFile(path);
    switch (file.outcome) {
    case PrivateFileRead::Outcome::Missing:
        break;
    case PrivateFileRead::Outcome::Refused:
    case PrivateFileRead::Outcome::Failed:
        // Read as empty values, this would sign in with no password, or let a
        // planted file choose what is sent.
        qCWarning(lcCredentials).noquote() << file.problem;
        out.status = LoadStatus::FileRefused;
        out.fileProblem = file.problem;
        return out;
    case PrivateFileRead::Outcome::Read:
        if (file.tightened) {
            out.notice = privateFileTightenedNotice(path);
            qCWarning(lcCredentials).noquote() << out.notice;
        }
        break;
    }

    const QByteArrayView data(file.data);
    for (qsizetype at = 0; at < data.size();) {
        qsizetype length = std::min(LinePieceBytes, data.size() - at);
        const qsizetype end = data.sliced(at, length).indexOf('\n');
        if (end >= 0)
            length = end + 1;
        // A piece cut inside a line must not end in part of a character:
        // its value would be no text at all.
        const bool cut = end < 0 && at + length < data.size();
        QByteArrayView piece =
            cut ? utf8Prefix(data.sliced(at, length + 1), length) : data.sliced(at, length);
        // A piece is C text: a NUL byte ends it.
        if (const qsizetype nul = piece.indexOf('\0'); nul >= 0)
            piece.truncate(nul);
        at += length;
        if (piece.startsWith(UserNameKey))
            out.userName = trimControls(piece.sliced(UserNameKey.size()));
        else if (piece.startsWith(PasswordKey))
            stored = trimControls(piece.sliced(PasswordKey.size()));
    }
    out.userName = recordText(out.userName);

    const OpenedPassword opened = openStoredPassword(stored, keys.key());
    switch (opened.kind) {
    case StoredPassword::ClearText:
        out.passwordInClear = !stored.isEmpty();
        out.password = recordText(trimControls(opened.password));
        break;
    case StoredPassword::Opened:
        out.password = recordText(trimControls(opened.password));
        break;
    case StoredPassword::SealedNoKey:
        out.status = missingKeyStatus(keys);
        break;
    case StoredPassword::SealedOtherKey:
        out.status = LoadStatus::SealedOtherKey;
        qCWarning(lcCredentials).noquote()
            << "the password in" << path << "is sealed under another key or was altered";
        break;
    case StoredPassword::SealedUnknownVersion:
        out.status = LoadStatus::SealedNewerFormat;
        qCWarning(lcCredentials).noquote()
            << "the password in" << path << "is sealed in a newer format";
        break;
    }
    return out;
}

void storeInRecord(const CoopCredentials &credentials, SCoopInfo &coop)
{
    copyToField(coop.szUsername, credentials.userName);
    copyToField(coop.szPassword, credentials.password);
}

QString credentialsProblemText(const CoopCredentials &credentials, const QString &coopName,
                               const CredentialsKeyStore &keys)
{
    switch (credentials.status) {
    case LoadStatus::Usable:
        break;
    case LoadStatus::KeyPending:
        return QStringLiteral("Nothing is sent to %1 yet: its stored password is sealed and the "
                              "keyring has not given the key that opens it; answer the keyring "
                              "if it asks, then pick the controller again.")
            .arg(coopName);
    case LoadStatus::KeyUnavailable:
        return QStringLiteral("Nothing is sent to %1: its stored password cannot be opened. %2")
            .arg(coopName, keys.problem())
            .trimmed();
    case LoadStatus::SealedOtherKey:
        return QStringLiteral("Nothing is sent to %1: its stored password was sealed under "
                              "another key or has been altered; enter its user name and password "
                              "again.")
            .arg(coopName);
    case LoadStatus::SealedNewerFormat:
        return QStringLiteral("Nothing is sent to %1: its stored password was saved by a newer "
                              "version of Roostwick; enter its user name and password again.")
            .arg(coopName);
    case LoadStatus::FileRefused:
        return QStringLiteral("Nothing is sent to %1: %2").arg(coopName, credentials.fileProblem);
    }
    return QString();
}
