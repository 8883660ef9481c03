/*
 * Loads the key in one pass: open the file, read a bounded piece, strip a line end, let
 * sharedKeyProblem judge the rest, then look at the permissions. The result holds either an error
 * and an empty key, or the key and perhaps a warning.
 */
#include "sim/shared_key_file.h"

#include "cipher/credential_cipher.h"

#include <QDir>
#include <QFile>

#include <string>
#include <string_view>

SharedKeyFile readSharedKeyFile(const QString &path)
{
    SharedKeyFile result;
    const QString shownPath = QDir::toNativeSeparators(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("The shared key file %1 cannot be read: %2.")
                           .arg(shownPath, file.errorString());
        return result;
    }
    // A key file is one short line; anything much longer is not one.
    QByteArray text = file.read(256);
    // LF goes before CR so that CRLF is removed whole; a second line end would stay in the text
    // being checked.
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    const std::string problem =
        sharedKeyProblem(std::string_view(text.constData(), std::size_t(text.size())));
    if (!problem.empty()) {
        // Overwrites the rejected text before returning; the message is made from the path and the
        // reported problem.
        text.fill('\0');
        result.error = QStringLiteral("The shared key file %1 does not hold a usable key: %2")
                           .arg(shownPath, QString::fromStdString(problem));
        return result;
    }
    // Mode 640 draws the warning and 600 does not; the key is returned either way.
    if (file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        result.warning = QStringLiteral("The shared key file %1 can be read by other users; "
                                        "chmod 600 it.")
                             .arg(shownPath);
    result.key = text;
    return result;
}
