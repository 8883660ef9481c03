// The dialog, the client and the key store change the settings file that the
// user also edits by hand, so writeSettings meets whatever is in it: comments,
// line ends of every kind, quotes left open, lines continued with a
// backslash, sections repeated. It must change only the one key, keep every
// other byte, and leave the file alone when it cannot do so.
//
// The input: byte 0 picks the key (every setting the program reads and a few
// it does not, some of them no key at all), byte 1 what is done (a value, the
// same only where none is set, or the key taken out; the value as UTF-8 or as
// UTF-16, lone halves included), byte 2 the value's length, taken from the
// end; the bytes between are the file.
//
// The result is judged by QSettings, the reader the program uses, never by
// the writer's own parser: the key reads back exactly as given (or is gone),
// every other key reads as before, and so does everything loadSettings takes
// from the file; every line of the old file that is not one of the key's
// is still there, in order; a file left as it was is byte for byte the old
// one, with a reason.

#include "core/settings/setting_rules.h"
#include "core/settings/settings.h"
#include "core/settings/settings_writer.h"
#include "fuzz/fuzz_temp_folder.h"

#include <QByteArray>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>

#include <sys/stat.h>

namespace {

[[noreturn]] void fail(const char *property)
{
    std::fprintf(stderr, "fuzz_settings_writer: property violated: %s\n", property);
    __builtin_trap();
}

#define CHECK(condition) ((condition) ? void(0) : fail(#condition))

struct KeyChoice
{
    QString key;
    bool writable = true;
};

QList<KeyChoice> keyChoices()
{
    QList<KeyChoice> keys;
    for (const SettingRule &rule : settingRules())
        keys.append({rule.key, true});
    // Keys the program does not read are written all the same; what is no
    // "section/name" in plain characters is refused.
    keys.append({QStringLiteral("extra/key"), true});
    keys.append({QStringLiteral("link/sharedkey"), true});
    keys.append({QStringLiteral("link/a.b-c_9"), true});
    keys.append({QStringLiteral("link\\odd"), false});
    keys.append({QStringLiteral("General/name"), false});
    keys.append({QStringLiteral("link"), false});
    keys.append({QStringLiteral("link/"), false});
    keys.append({QStringLiteral("link/a/b"), false});
    keys.append({QStringLiteral("link/shared key"), false});
    return keys;
}

QString fileCopy(const char *stem, const QByteArray &bytes)
{
    return writeFuzzInput(QString::fromLatin1(stem), bytes.constData(), std::size_t(bytes.size()));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fuzz_settings_writer: cannot read %s\n", qPrintable(path));
        std::abort();
    }
    return file.readAll();
}

// What the program reads for a key: a list is the text the user wrote with
// commas.
QString text(const QVariant &value)
{
    return value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                    : value.toString();
}

struct Read
{
    bool present = false;
    int type = 0;
    QString text;
    bool operator==(const Read &) const = default;
};

// Every key of the file, after QSettings parsed all of it.
std::map<QString, Read> allValues(const QString &path)
{
    std::map<QString, Read> out;
    const QSettings ini(path, QSettings::IniFormat);
    for (const QString &listed : ini.allKeys()) {
        // QSettings lists a key as a header spelled it ("/link/" gives
        // "/link/k") but looks every key up with its slashes tidied, so
        // that is the key the program can read.
        const QString key = listed.split(u'/', Qt::SkipEmptyParts).join(u'/');
        if (key.isEmpty())
            continue;
        const QVariant value = ini.value(key);
        out[key] = {true, value.typeId(), text(value)};
    }
    return out;
}

// One key looked up the way loadSettings does, on a file nothing else parsed:
// QSettings parses the sections it needs only, which decides where a key
// written in the wrong section is found.
std::optional<QString> lookUp(const QString &path, const QString &key)
{
    const QSettings ini(path, QSettings::IniFormat);
    if (!ini.contains(key))
        return std::nullopt;
    return text(ini.value(key));
}

// What loadSettings made of each setting, under the setting's key.
std::map<QString, QString> fields(const AppSettings &settings)
{
    const LinkConfig &link = settings.link;
    QStringList discovery;
    for (const QByteArray &address : link.discoveryAddresses)
        discovery.append(QString::fromLatin1(address));
    const auto yes = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    std::map<QString, QString> out{
        {QStringLiteral("link/sharedKey"), QString::fromLatin1(link.sharedKey.toHex())},
        {QStringLiteral("link/discoveryAddress"),
         discovery.join(u' ') + u'|' + yes(link.discoverOnAllInterfaces)},
        {QStringLiteral("link/controllerAddresses"), link.controllerAddresses.join(u' ')},
        {QStringLiteral("link/accessPointAddress"), QString::fromLatin1(link.accessPointAddress)},
        {QStringLiteral("link/controllerPort"), QString::number(link.controllerPort)},
        {QStringLiteral("link/listenPort"), QString::number(link.listenPort)},
        {QStringLiteral("link/listenAddress"), QString::fromLatin1(link.listenAddress)},
        {QStringLiteral("link/maxControllers"), QString::number(link.maxControllers)},
        {QStringLiteral("credentials/factoryPassword"), settings.factoryPassword},
        {QStringLiteral("credentials/keyStore"), settings.keyStore},
        {QStringLiteral("notifications/doorChanges"), yes(settings.notifications.doorChanges)},
        {QStringLiteral("notifications/controllerGone"),
         yes(settings.notifications.controllerGone)},
        {QStringLiteral("notifications/doorOpenLate"), yes(settings.notifications.doorOpenLate)},
    };
    for (const SettingsProblem &problem : settings.problems)
        out[QStringLiteral("problem:") + problem.key] += u'x';
    for (const SettingsProblem &notice : settings.notices)
        out[QStringLiteral("notice:") + notice.key] += u'x';
    return out;
}

// Whether an entry of `fields` may change when `key` does.
bool dependsOn(const QString &field, const QString &key)
{
    const QString name = field.section(u':', -1);
    if (name == key || name == QStringLiteral("settings/") + key)
        return true;
    // A listen address that cannot be used closes the listening port.
    if (key == u"link/listenAddress" && name == u"link/listenPort")
        return true;
    // Said only about a file that holds the shared key.
    if (key == u"link/sharedKey" && name == u"settings/fileReadable")
        return true;
    // With TLS on (a value that is no switch turns it on), the file of the
    // certificate authorities must be usable.
    if (key == u"mqtt/tls" && name == u"settings/mqtt/caFile")
        return true;
    // A password and a password file are one problem, said of the password.
    if (key == u"mqtt/passwordFile" && name == u"settings/mqtt/password")
        return true;
    return false;
}

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

struct Line
{
    qsizetype begin = 0;
    qsizetype end = 0; // after its line end
};

// The file's lines, grouped as QSettings reads them: a line continues on the
// next where it ends in a backslash or inside quotes; an unquoted `;` starts
// a comment to the end of the line, and a comment line is a group of its own.
QList<QList<Line>> lineGroups(const QByteArray &data)
{
    QList<QList<Line>> groups;
    QList<Line> group;
    bool inQuotes = false;
    bool continued = false;
    qsizetype i = 0;
    while (i < data.size()) {
        Line line{i, i};
        bool comment = false;
        qsizetype first = i;
        while (first < data.size() && (data[first] == ' ' || data[first] == '\t'))
            ++first;
        if (group.isEmpty() && first < data.size() && data[first] == ';')
            comment = true;
        continued = false;
        while (i < data.size() && !isLineEnd(data[i])) {
            const char c = data[i++];
            if (comment)
                continue;
            if (c == '\\') {
                if (i < data.size() && isLineEnd(data[i]))
                    continued = true;
                else if (i < data.size())
                    ++i;
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == ';' && !inQuotes) {
                comment = true;
            }
        }
        if (i < data.size())
            i += data.sliced(i).startsWith("\r\n") ? 2 : 1;
        line.end = i;
        group.append(line);
        if (!(inQuotes || continued) || i == data.size()) {
            groups.append(group);
            group.clear();
            inQuotes = false;
        }
    }
    return groups;
}

// Whether the group could set `key`: its key is on its first line, and only
// %-escapes could spell the name otherwise. Errs towards yes.
bool couldBeKeyLine(const QByteArray &data, const QList<Line> &group, const QString &key)
{
    const Line &first = group.front();
    const QByteArray line = data.sliced(first.begin, first.end - first.begin);
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return false;
    const QByteArray name = key.section(u'/', -1).toLatin1();
    const QByteArray before = line.first(equals);
    return before.contains('%') || before.contains(name);
}

// A line that may be a header naming a section with '/' in it.
bool hasSlashedHeader(const QByteArray &data)
{
    for (const QByteArray &line : data.split('\n')) {
        for (const QByteArray &part : line.split('\r')) {
            const qsizetype open = part.indexOf('[');
            if (open >= 0 && (part.indexOf('/', open) >= 0 || part.indexOf('%', open) >= 0))
                return true;
        }
    }
    return false;
}

// `line` without the line end it has, if any: CR LF, LF or a lone CR.
QByteArrayView withoutLineEnd(QByteArrayView line)
{
    if (line.endsWith("\r\n"))
        return line.chopped(2);
    if (!line.isEmpty() && isLineEnd(line.back()))
        return line.chopped(1);
    return line;
}

void checkKeptBytes(const QByteArray &old, const QByteArray &now, const QString &key)
{
    // A file without a line end after its last line gets none after the
    // change either: where the last lines are taken out, the kept line that
    // now ends the file loses its own line end, whichever it was.
    const bool openEnd = !old.isEmpty() && !isLineEnd(old.back());
    qsizetype from = 0;
    for (const QList<Line> &group : lineGroups(old)) {
        if (couldBeKeyLine(old, group, key))
            continue;
        for (const Line &line : group) {
            QByteArrayView kept = QByteArrayView(old).sliced(line.begin, line.end - line.begin);
            qsizetype at = now.indexOf(kept, from);
            if (at < 0 && openEnd) {
                const QByteArrayView body = withoutLineEnd(kept);
                if (now.endsWith(body) && now.size() - body.size() >= from) {
                    at = now.size() - body.size();
                    kept = body;
                }
            }
            CHECK(at >= 0);
            from = at + kept.size();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    static const QList<KeyChoice> keys = keyChoices();
    const KeyChoice &choice = keys[data[0] % keys.size()];
    const int action = data[1] % 3; // a value, one only where none is set, none
    const bool utf16 = data[1] & 0x80;
    const std::size_t valueSize = std::min<std::size_t>(data[2], size - 3);
    const char *bytes = reinterpret_cast<const char *>(data);
    const QByteArray old(bytes + 3, qsizetype(size - 3 - valueSize));
    const QByteArray valueBytes(bytes + size - valueSize, qsizetype(valueSize));
    const QString value = utf16 ? QString(reinterpret_cast<const QChar *>(valueBytes.constData()),
                                          valueBytes.size() / 2)
                                : QString::fromUtf8(valueBytes);

    SettingsChange change{choice.key, value, action == 1};
    if (action == 2)
        change.value.reset();

    const QString path = fileCopy("settings", old);
    const SettingsWriteResult result = writeSettings(path, {change});
    const QByteArray now = readAll(path);
    struct stat status = {};
    CHECK(::stat(QFile::encodeName(path).constData(), &status) == 0);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".lock"));

    // The file's mode stays whatever happens.
    CHECK((status.st_mode & 07777) == 0600);
    if (!result.written) {
        CHECK(now == old);
        CHECK(!result.problem.isEmpty());
        // Refused only for a key that is none, for a value of lone UTF-16
        // halves (it has no UTF-8 form to read back), or for a file the
        // writer cannot change so that it reads as meant: a quote or a
        // backslash can join lines, and a header such as [credentials/]
        // (a '/' spelled out or %-escaped) hides the key's section from
        // QSettings, which then never reads a line added for the key.
        CHECK(!choice.writable || old.contains('"') || old.contains('\\') ||
              hasSlashedHeader(old) ||
              (change.value && QString::fromUtf8(change.value->toUtf8()) != *change.value));
        return 0;
    }
    CHECK(choice.writable);
    CHECK(result.problem.isEmpty());

    // Each reading on a file of its own: QSettings shares what it parsed
    // between the instances of one file, and how much it parsed decides how
    // a key in the wrong section is read.
    const QString oldLookUp = fileCopy("old-key", old);
    const std::optional<QString> before = lookUp(oldLookUp, choice.key);
    QFile::remove(oldLookUp);
    const QString newLookUp = fileCopy("new-key", now);
    const std::optional<QString> after = lookUp(newLookUp, choice.key);
    QFile::remove(newLookUp);

    // A value already set stays as it is, file and all.
    const bool kept = change.onlyIfAbsent && before && !before->trimmed().isEmpty();
    if (kept) {
        CHECK(now == old);
        return 0;
    }
    CHECK(after == change.value);

    const QString oldAll = fileCopy("old-all", old);
    const std::map<QString, Read> oldValues = allValues(oldAll);
    QFile::remove(oldAll);
    const QString newAll = fileCopy("new-all", now);
    const std::map<QString, Read> newValues = allValues(newAll);
    QFile::remove(newAll);
    QSet<QString> names;
    for (const auto &[name, read] : oldValues)
        names.insert(name);
    for (const auto &[name, read] : newValues)
        names.insert(name);
    names.remove(choice.key);
    for (const QString &name : names) {
        const auto was = oldValues.find(name);
        const auto is = newValues.find(name);
        CHECK(was != oldValues.end() && is != newValues.end() && was->second == is->second);
    }

    const QString oldLoad = fileCopy("old-load", old);
    const std::map<QString, QString> oldFields = fields(loadSettings(oldLoad));
    QFile::remove(oldLoad);
    const QString newLoad = fileCopy("new-load", now);
    const std::map<QString, QString> newFields = fields(loadSettings(newLoad));
    QFile::remove(newLoad);
    QSet<QString> fieldNames;
    for (const auto &[name, shown] : oldFields)
        fieldNames.insert(name);
    for (const auto &[name, shown] : newFields)
        fieldNames.insert(name);
    for (const QString &name : fieldNames) {
        if (dependsOn(name, choice.key))
            continue;
        const auto was = oldFields.find(name);
        const auto is = newFields.find(name);
        CHECK(was != oldFields.end() && is != newFields.end() && was->second == is->second);
    }

    checkKeptBytes(old, now, choice.key);
    return 0;
}
