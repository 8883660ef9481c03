#include "core/settings/settings_writer.h"

#include "core/settings/ini_document.h"
#include "core/settings/private_file.h"
#include "core/settings/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool isKeyCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'-' || c == u'.';
}

// Keys are "section/name" in the characters QSettings writes as they are,
// so that the file shows them as the README and the dialog name them.
bool isWritableKey(const QString &key)
{
    const QStringList parts = key.split(u'/');
    if (parts.size() != 2 || parts[0].compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
        return false;
    return std::all_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return !part.isEmpty() && std::all_of(part.cbegin(), part.cend(), isKeyCharacter);
    });
}

// Made owner-only: the folder is the settings' own.
QString makeFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return {};
    const QString parent = QFileInfo(folder).path();
    if (parent != folder) {
        if (const QString why = makeFolder(parent); !why.isEmpty())
            return why;
    }
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("The folder %1 cannot be created: %2.")
            .arg(shown(folder), QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// The file ends in an empty line, or is empty.
bool endsInBlankLine(const QByteArray &data)
{
    QByteArrayView rest(data);
    if (rest.endsWith("\r\n"))
        rest.chop(2);
    else if (!rest.isEmpty() && isLineEnd(rest.back()))
        rest.chop(1);
    return rest.isEmpty() || isLineEnd(rest.back());
}

struct Edit
{
    qsizetype begin = 0;
    qsizetype end = 0;
    QByteArray bytes;
};

// Applies one change to `data`, whose last line has a line end.
// Returns false when the change leaves the file as it is.
bool applyChange(QByteArray &data, const SettingsChange &change)
{
    const IniDocument document(data);
    const qsizetype effective = document.effectiveEntry(change.key);
    if (change.onlyIfAbsent && effective >= 0 &&
        !document.value(change.key).value_or(QString()).trimmed().isEmpty())
        return false;

    const QByteArray eol = document.lineEnd();
    const QString section = change.key.section(u'/', 0, 0);
    const QByteArray name = change.key.section(u'/', 1).toLatin1();
    QList<Edit> edits;
    // Every line of the key goes but the one the program reads, which takes
    // the new value in its place: the file then names the key once, and
    // reads as it was meant whichever line came first.
    for (qsizetype i = 0; i < document.entries().size(); ++i) {
        const IniDocument::Entry &entry = document.entries()[i];
        if (entry.kind != IniDocument::Entry::Kind::Setting || entry.key != change.key)
            continue;
        if (change.value && i == effective)
            edits.append({entry.valueBegin, entry.valueEnd, iniEscapedValue(*change.value)});
        else
            edits.append({entry.begin, entry.end, {}});
    }
    if (change.value && effective < 0) {
        const QByteArray line = name + '=' + iniEscapedValue(*change.value) + eol;
        // After the last setting of the section's last header, or after the
        // header when it has none: comments and blank lines before the next
        // header stay with that one.
        qsizetype anchor = -1;
        bool inSection = false;
        for (const IniDocument::Entry &entry : document.entries()) {
            if (entry.kind == IniDocument::Entry::Kind::Section)
                inSection = entry.section == section;
            if (inSection)
                anchor = entry.end;
        }
        if (anchor >= 0) {
            edits.append({anchor, anchor, line});
        } else {
            const QByteArray gap = endsInBlankLine(data) ? QByteArray() : eol;
            edits.append(
                {data.size(), data.size(), gap + '[' + section.toLatin1() + ']' + eol + line});
        }
    }
    std::sort(edits.begin(), edits.end(),
              [](const Edit &a, const Edit &b) { return a.begin > b.begin; });
    for (const Edit &edit : edits)
        data.replace(edit.begin, edit.end - edit.begin, edit.bytes);
    return true;
}

// Whether `after` reads as `before` with the changes made: a line above that
// ends in a backslash, for one, would take a new line into its value.
bool readsAsMeant(const IniDocument &before, const IniDocument &after,
                  const QHash<QString, std::optional<QString>> &changed)
{
    QSet<QString> keys;
    for (const IniDocument *document : {&before, &after}) {
        for (const IniDocument::Entry &entry : document->entries()) {
            if (entry.kind == IniDocument::Entry::Kind::Setting)
                keys.insert(entry.key);
        }
    }
    if (after.endsInOpenQuote())
        return false;
    for (const QString &key : keys) {
        const auto wanted = changed.constFind(key);
        if (after.value(key) != (wanted != changed.cend() ? *wanted : before.value(key)))
            return false;
    }
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        if (after.value(it.key()) != it.value())
            return false;
    }
    return true;
}

} // namespace

SettingsWriteResult writeSettings(const QString &path, const QList<SettingsChange> &changes)
{
    SettingsWriteResult result;
    const auto fail = [&result](const QString &why) {
        result.problem = why;
        return result;
    };
    for (const SettingsChange &change : changes) {
        if (!isWritableKey(change.key))
            return fail(QStringLiteral("%1 is left as it is: \"%2\" is not a key of the form "
                                       "section/name.")
                            .arg(shown(path), change.key.left(64)));
    }
    if (const QString why = makeFolder(QFileInfo(path).absolutePath()); !why.isEmpty())
        return fail(why);
    // Never through a link, and never an administrator's file: whoever
    // shares a file with a service keeps it as they mean it.
    if (const QString refused = privateFileReplaceProblem(path); !refused.isEmpty())
        return fail(refused);
    // Several programs of the account may change the file at once: each
    // re-reads it under the lock and changes what is there now.
    const FileLock lock(path + QStringLiteral(".lock"));
    if (!lock.isLocked())
        return fail(lock.problem());
    const PrivateFileRead file = readSettingsFile(path, true);
    if (file.outcome == PrivateFileRead::Outcome::Refused ||
        file.outcome == PrivateFileRead::Outcome::Failed)
        return fail(file.problem);
    if (file.isRead() && !(file.permissions & S_IWUSR))
        return fail(QStringLiteral("%1 is read-only (mode %2); it is left as it is. Make it "
                                   "writable (chmod u+w) to change it.")
                        .arg(shown(path))
                        .arg(file.permissions, 4, 8, QLatin1Char('0')));

    const IniDocument before(file.data);
    if (before.endsInOpenQuote())
        return fail(QStringLiteral("%1 has a quote (\") that is never closed, so everything after "
                                   "it is read as one value; it is left as it is. Close the "
                                   "quote, then try again.")
                        .arg(shown(path)));
    // Changes are made to a file whose last line ends; a file that had no
    // line end after its last line gets none again.
    QByteArray data = file.data;
    const bool openEnd = !data.isEmpty() && !isLineEnd(data.back());
    if (openEnd)
        data += before.lineEnd();
    QHash<QString, std::optional<QString>> changed;
    for (const SettingsChange &change : changes) {
        if (applyChange(data, change))
            changed.insert(change.key, change.value);
    }
    if (openEnd && !data.isEmpty() && isLineEnd(data.back()))
        data.chop(data.endsWith("\r\n") ? 2 : 1);

    if (!readsAsMeant(before, IniDocument(data), changed))
        return fail(QStringLiteral("%1 is left as it is: changed, it would not read as meant. "
                                   "Look for a line that ends in a backslash (\\) near the "
                                   "settings changed.")
                        .arg(shown(path)));
    if (data == file.data) {
        result.written = true;
        return result;
    }
    QString why;
    if (!writePrivateFile(path, data, &why, ReplacedPermissions::Kept))
        return fail(why);
    result.written = true;
    return result;
}
