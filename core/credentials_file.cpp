/*
 * Stores a controller's user name and password as two lines of a text file, the password sealed,
 * and reads them back. Saving needs the key from the key store and replaces the whole file;
 * loading collects the two values, opens the password and sets a status when it cannot.
 * storeInRecord then copies the loaded values into a controller record, and the text functions
 * word the problems for the user.
 */
#include "core/credentials_file.h"

#include "core/core_log.h"
#include "core/credentials_key_store.h"
#include "core/password_seal.h"
#include "link/coop_info.h"
#include "link/fixed_text.h"

#include <QFile>
#include <QSaveFile>

namespace {

// Saving writes these prefixes and loading matches them exactly at the start of a line, so
// changing one makes existing files unreadable.
constexpr QByteArrayView UserNameKey("USERNAME=");
constexpr QByteArrayView PasswordKey("PASSWORD=");

// Lines are read in pieces of at most 1022 bytes, and each piece counts as a
// line of its own: a longer line's tail never starts a value.
constexpr qint64 LineBufferSize = 1023;

// What a controller record's 80-byte text fields hold.
constexpr qsizetype RecordTextBytes = sizeof(SCoopInfo::szPassword) - 1;

// Removes every leading and trailing byte with a code up to 32: spaces, line
// ends and other control characters. Bytes of multi-byte characters stay.
QByteArray trimControls(QByteArrayView text)
{
    // The cast matters where char is signed: bytes from 128 up would be negative there and be
    // trimmed as controls.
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
    // The limit is one byte less than the field, 79 of 80, which leaves room for the closing NUL.
    return utf8Prefix(text, RecordTextBytes).toByteArray();
}

LoadStatus missingKeyStatus(const CredentialsKeyStore &keys)
{
    // Meant for when there is no key: any state other than Unavailable counts as pending.
    return keys.state() == CredentialsKeyStore::State::Unavailable ? LoadStatus::KeyUnavailable
                                                                   : LoadStatus::KeyPending;
}

} // namespace

QString credentialsLengthProblem(QByteArrayView userName, QByteArrayView password)
{
    // Sizes are bytes of encoded text, not characters, so one accented letter can count as two.
    // The first two checks only give a more precise message, since a field above 79 also breaks
    // the limit of 70 together.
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
    // 40 and 30 bytes pass; 40 and 31 make 71 and are refused.
    if (userName.size() + password.size() > MaxTogetherBytes)
        return QStringLiteral("User name and password are %1 bytes together; a controller "
                              "takes at most %2.")
            .arg(userName.size() + password.size())
            .arg(MaxTogetherBytes);
    return {};
}

QString userNameProblem(const QString &userName)
{
    // Only the first offending character is reported, counted from 1: a tab after "ab" is at
    // position 3.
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
                               const QString &password, const CredentialsKeyStore &keys)
{
    // Without a key nothing is written, neither a clear password nor an empty one, and an existing
    // file stays as it is.
    const SealingKey *key = keys.key();
    if (!key) {
        return keys.state() == CredentialsKeyStore::State::Unavailable ? SaveStatus::KeyUnavailable
                                                                       : SaveStatus::KeyPending;
    }

    // Reading trims the password and a record holds 79 bytes of it; sealing
    // exactly that keeps the line short enough to be read in one piece.
    const QByteArray sealed = sealPassword(recordText(trimControls(password.toLocal8Bit())), *key);
    // The user name goes in as given, neither trimmed nor cut. It has to be free of line breaks,
    // which userNameProblem() reports, because one would split the line.
    QByteArray contents;
    contents += UserNameKey;
    contents += userName.toLocal8Bit();
    contents += '\n';
    contents += PasswordKey;
    contents += sealed;
    contents += '\n';

    // The new file is written beside the old one and renamed over it only
    // when complete, so a failed or interrupted save leaves the old file.
    // Unbuffered: a buffered QSaveFile (Qt 6.4) commits after a short write
    // in its final flush, which would put a cut-off file in place.
    QSaveFile file(path);
    // Reads the file's error at the moment of the call, so it must run before anything else
    // changes that error. The log gets the path and the error, not the contents.
    const auto failed = [&file, &path] {
        qCWarning(lcCredentials).noquote()
            << "credentials file" << path << "not written:" << file.errorString();
        return SaveStatus::WriteFailed;
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed();
    // Permissions are narrowed to the owner before the first byte is written. A write shorter than
    // the contents counts as a failure.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(contents) != contents.size()) {
        file.cancelWriting();
        return failed();
    }
    // The rename happens in commit(), so Saved is returned only once the new file is in place.
    return file.commit() ? SaveStatus::Saved : failed();
}

CoopCredentials LoadCoopCredentials(const QString &path, const CredentialsKeyStore &keys)
{
    CoopCredentials out;
    QByteArray stored;

    QFile file(path);
    // A file that cannot be opened is not reported here: both values stay empty and the steps
    // below run with them.
    if (file.open(QIODevice::ReadOnly)) {
        char buffer[LineBufferSize];
        for (;;) {
            // Zero or less means the end of the file or a read error; either ends the loop, and
            // what was read so far is used.
            const qint64 length = file.readLine(buffer, LineBufferSize);
            if (length <= 0)
                break;
            // A piece is C text: a NUL byte ends it.
            const QByteArrayView piece(buffer, qstrnlen(buffer, size_t(length)));
            // Other lines are ignored, and when a key appears twice the later line wins.
            if (piece.startsWith(UserNameKey))
                out.userName = trimControls(piece.sliced(UserNameKey.size()));
            else if (piece.startsWith(PasswordKey))
                stored = trimControls(piece.sliced(PasswordKey.size()));
        }
    }
    out.userName = recordText(out.userName);

    const OpenedPassword opened = openStoredPassword(stored, keys.key());
    switch (opened.kind) {
    case StoredPassword::ClearText:
        // An empty stored value is not flagged as a password in clear text.
        out.passwordInClear = !stored.isEmpty();
        // Trimmed before it is cut, so leading blanks do not use up the 79 bytes.
        out.password = recordText(trimControls(opened.password));
        break;
    case StoredPassword::Opened:
        out.password = recordText(trimControls(opened.password));
        break;
    case StoredPassword::SealedNoKey:
        // In this case and the two below the password stays empty, and the status tells why.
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
    // The status is not looked at here, so the caller must check it before filling the record.
    copyToField(coop.szUsername, credentials.userName);
    copyToField(coop.szPassword, credentials.password);
}

QString credentialsProblemText(LoadStatus status, const QString &coopName,
                               const CredentialsKeyStore &keys)
{
    // Usable falls through to the empty string at the end, which means there is no problem to
    // show.
    switch (status) {
    case LoadStatus::Usable:
        break;
    case LoadStatus::KeyPending:
        return QStringLiteral("Nothing is sent to %1 yet: its stored password is sealed and the "
                              "keyring has not given the key that opens it; answer the keyring "
                              "if it asks, then pick the controller again.")
            .arg(coopName);
    case LoadStatus::KeyUnavailable:
        // Both values are filled in by one arg() call, so a "%2" inside the coop's name is not
        // taken for a marker. trimmed() drops the blank left over when the key store has no
        // problem text.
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
    }
    return QString();
}
