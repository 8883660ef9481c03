/*
 * Finds the password for signing in to the broker in one of two settings, a password file or a
 * stored value. brokerPassword() picks the source: a file is read by fromFile(), a stored value is
 * decoded by openStoredPassword(). Failures come back as a sentence in problem beside an empty
 * password, so a caller has to look at both fields.
 */
#include "core/trust/mqtt_password.h"

#include "core/settings/private_file.h"
#include "core/trust/password_seal.h"

#include <QDir>

#include <cstring>
#include <utility>

#include <sys/stat.h>

namespace {

// Far more than a password line; a larger file is not a password file.
constexpr qint64 PasswordFileMaxBytes = 4096;

// Ends the problems that storing the password anew cures. SealedNoKey goes without it, because
// that value may still open once the key is there.
QString setAgain()
{
    return QStringLiteral("Set it again with: roostwick-cli config set mqtt/password");
}

BrokerPassword fromFile(const QString &path)
{
    BrokerPassword out;
    const QString shown = QDir::toNativeSeparators(path);
    PrivateFileRules rules;
    rules.maxBytes = PasswordFileMaxBytes;
    rules.refuseLinks = true;
    rules.ownerOnly = true;
    // Nothing mends the mode here, so the permission check further down has to turn away a file
    // that is open to others.
    rules.tighten = false;
    PrivateFileRead file = readPrivateFile(path, rules);
    switch (file.outcome) {
    case PrivateFileRead::Outcome::Missing:
        out.problem = QStringLiteral("The broker password file %1 (mqtt/passwordFile) does not "
                                     "exist.")
                          .arg(shown);
        return out;
    case PrivateFileRead::Outcome::Refused:
    case PrivateFileRead::Outcome::Failed:
        out.problem = QStringLiteral("The broker password file (mqtt/passwordFile) is not used: %1")
                          .arg(file.problem);
        return out;
    case PrivateFileRead::Outcome::Read:
        break;
    }
    // Any group or other bit is enough: 0640 leaves 040 and is refused, 0600 leaves nothing and
    // passes. The content has been read by now, so it is wiped before returning.
    if (file.permissions & (S_IRWXG | S_IRWXO)) {
        explicit_bzero(file.data.data(), std::size_t(file.data.size()));
        out.problem = QStringLiteral("The broker password file %1 (mqtt/passwordFile) can be read "
                                     "or written by other users (mode %2); it is not used. Make "
                                     "it owner-only: chmod 600 %1")
                          .arg(shown)
                          .arg(file.permissions, 4, 8, QLatin1Char('0'));
        return out;
    }
    // Only the first line counts, and a file without a line end is one line. For "secret\r\n" the
    // newline is at 7 and the '\r' at 6, so end becomes 6 and "secret" remains. Spaces are kept as
    // part of the password.
    qsizetype end = file.data.indexOf('\n');
    if (end < 0)
        end = file.data.size();
    if (end > 0 && file.data[end - 1] == '\r')
        --end;
    out.password = file.data.left(end);
    // The password has to be taken before this wipe. If left() shared the whole buffer, the
    // non-const data() detaches first, so the zeros do not reach out.password.
    explicit_bzero(file.data.data(), std::size_t(file.data.size()));
    if (out.password.isEmpty())
        out.problem = QStringLiteral("The first line of the broker password file %1 "
                                     "(mqtt/passwordFile) is empty.")
                          .arg(shown);
    return out;
}

} // namespace

BrokerPassword brokerPassword(const MqttSettings &settings, const SealingKey *key)
{
    // Two sources are an error rather than a matter of precedence: neither is read.
    if (!settings.passwordFile.isEmpty() && !settings.storedPassword.isEmpty())
        return {{},
                QStringLiteral("Both mqtt/password and mqtt/passwordFile are set; set one of "
                               "them."),
                false};
    if (!settings.passwordFile.isEmpty())
        return fromFile(settings.passwordFile);
    if (settings.storedPassword.isEmpty())
        return {};

    BrokerPassword out;
    OpenedPassword opened = openStoredPassword(settings.storedPassword, key);
    switch (opened.kind) {
    // A clear-text value is used just like an opened one; only the flag differs.
    case StoredPassword::ClearText:
        out.inClear = true;
        [[fallthrough]];
    case StoredPassword::Opened:
        out.password = std::move(opened.password);
        break;
    case StoredPassword::SealedNoKey:
        out.problem = QStringLiteral("The broker password (mqtt/password) is sealed, and the key "
                                     "for stored passwords is not at hand.");
        break;
    case StoredPassword::SealedOtherKey:
        out.problem = QStringLiteral("The broker password (mqtt/password) does not open with this "
                                     "account's key for stored passwords: it was sealed under "
                                     "another key, or altered. %1")
                          .arg(setAgain());
        break;
    case StoredPassword::SealedUnknownVersion:
        out.problem = QStringLiteral("The broker password (mqtt/password) was sealed by a newer "
                                     "version of Roostwick, which this one cannot open. %1")
                          .arg(setAgain());
        break;
    }
    return out;
}

// With a null key, openStoredPassword() answers SealedNoKey for a record of the known version
// before it decrypts anything. A record of another version gives false, as a key would not help
// there.
bool brokerPasswordIsSealed(const MqttSettings &settings)
{
    return settings.passwordFile.isEmpty() &&
           openStoredPassword(settings.storedPassword, nullptr).kind == StoredPassword::SealedNoKey;
}
