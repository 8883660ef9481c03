/*
 * Keeps a text file that ties controller MACs to the address their credentials may go to, and an
 * in-memory copy of it with an index by MAC. Reading runs from reload through parse to adopt;
 * reloadIfChanged skips it while the file's size and time stand still. release, accept and forget
 * pass an edit to change, which locks, rereads, edits a copy, writes it and then adopts it. A file
 * that cannot be read or understood leaves the copy empty and makes these calls fail, so the
 * return values must be checked.
 */
#include "core/trust/known_controllers.h"

#include "core/settings/core_log.h"
#include "core/settings/private_file.h"
#include "link/link_config.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

constexpr QByteArrayView VersionPrefix = "roostwick-known-controllers ";
constexpr int FormatVersion = 1;
// 17 + 15 + 20 + 20 and three spaces, with room to spare.
constexpr qint64 MaxFileBytes = 128 + KnownControllers::MaxEntries * 96;

// Accepts "02-52-57-00-00-01": dashes at indexes 2, 5, 8, 11 and 14, upper-case hex digits
// elsewhere. Lower case is refused because MACs are looked up and compared byte for byte, so one
// controller must have one spelling.
bool isMacText(QByteArrayView text)
{
    if (text.size() != 17)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = i % 3 == 2 ? c == '-' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        if (!ok)
            return false;
    }
    return true;
}

QDateTime utcTime(QByteArrayView text)
{
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    return time.isValid() ? time.toUTC() : QDateTime();
}

QByteArray timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODate).toLatin1();
}

QString notOursText(const QString &path)
{
    return QStringLiteral("%1 is not a list of known controllers; it is left as it is, and no "
                          "controller is signed in to until it is removed.")
        .arg(QDir::toNativeSeparators(path));
}

QString fullText(const QString &path)
{
    return QStringLiteral("%1 holds %2 controllers, the most it can; forget some with "
                          "roostwick-cli known forget.")
        .arg(QDir::toNativeSeparators(path))
        .arg(KnownControllers::MaxEntries);
}

} // namespace

KnownControllers::KnownControllers(const QString &dataFolder)
    : m_path(dataFolder + QDir::separator() + QLatin1String(FileName))
{}

// A wrong first line refuses the whole file, while a bad entry line is merely skipped. On refusal
// m_problem holds the reason and `entries` is still untouched.
bool KnownControllers::parse(const QByteArray &text, QList<KnownController> *entries)
{
    const QList<QByteArray> lines = text.split('\n');
    // Splitting empty text gives one empty line, which lacks the prefix, so an empty file is
    // refused rather than taken as an empty list.
    if (lines.isEmpty() || !lines.front().startsWith(VersionPrefix)) {
        m_problem = notOursText(m_path);
        return false;
    }
    bool numeric = false;
    const int version = lines.front().sliced(VersionPrefix.size()).trimmed().toInt(&numeric);
    if (!numeric || version < FormatVersion) {
        m_problem = notOursText(m_path);
        return false;
    }
    if (version > FormatVersion) {
        m_problem = QStringLiteral("%1 was written by a newer version of Roostwick; this version "
                                   "does not change it, and signs in to no controller.")
                        .arg(QDir::toNativeSeparators(m_path));
        return false;
    }
    QSet<QByteArray> seen;
    for (qsizetype i = 1; i < lines.size() && entries->size() < MaxEntries; ++i) {
        const QList<QByteArray> fields = lines[i].trimmed().split(' ');
        if (fields.size() != 4)
            continue; // a blank or damaged line names no controller
        KnownController entry{fields[0], fields[1], utcTime(fields[2]), utcTime(fields[3])};
        // The first usable line for a MAC wins; later ones are skipped, so that the index has one
        // entry per MAC.
        if (!isMacText(entry.mac) || !parseDottedIPv4(QString::fromLatin1(entry.address)) ||
            !entry.pinnedAt.isValid() || seen.contains(entry.mac))
            continue;
        if (!entry.confirmedAt.isValid())
            entry.confirmedAt = entry.pinnedAt;
        seen.insert(entry.mac);
        entries->append(std::move(entry));
    }
    return true;
}

// The index stores positions in m_entries, so both must be replaced together; changing the list
// alone would make find return the wrong controller.
void KnownControllers::adopt(QList<KnownController> entries)
{
    m_entries = std::move(entries);
    m_indexByMac.clear();
    for (qsizetype i = 0; i < m_entries.size(); ++i)
        m_indexByMac.insert(m_entries[i].mac, i);
}

bool KnownControllers::reload()
{
    m_problem.clear();
    m_loaded = true;
    // Set before the early returns below, so that reloadIfChanged keeps reporting the failure for
    // an unchanged file.
    m_readFailed = true; // until the read below succeeds
    const QFileInfo info(m_path);
    // Size and time are taken before the content is read. If another program writes in between,
    // the stored values are the older ones and the next reloadIfChanged reads again; taken
    // afterwards, they could hide that change.
    m_readModified = info.lastModified();
    m_readSize = info.exists() ? info.size() : -1;

    PrivateFileRules rules;
    rules.maxBytes = MaxFileBytes;
    const PrivateFileRead read = readPrivateFile(m_path, rules);
    // A missing file is a valid empty list, as before the first release. Other read failures also
    // empty the list but return false, which is how a caller tells "nothing pinned" from "not
    // known".
    if (read.outcome == PrivateFileRead::Outcome::Missing) {
        adopt({});
        m_readFailed = false;
        return true;
    }
    if (!read.isRead()) {
        m_problem = read.problem;
        adopt({});
        return false;
    }
    if (read.tightened) {
        m_notice = privateFileTightenedNotice(m_path);
        qCWarning(lcCredentials).noquote() << m_notice;
    }
    QList<KnownController> entries;
    if (!parse(read.data, &entries)) {
        adopt({});
        return false;
    }
    adopt(std::move(entries));
    m_readFailed = false;
    return true;
}

bool KnownControllers::reloadIfChanged()
{
    // Asked once a second: a file that has not changed is not read again,
    // whether it could be used or not.
    const QFileInfo info(m_path);
    // The size -1 keeps a missing file apart from an empty one, so its creation is noticed.
    const qint64 size = info.exists() ? info.size() : -1;
    if (m_loaded && size == m_readSize && info.lastModified() == m_readModified)
        return !m_readFailed;
    return reload();
}

std::optional<KnownController> KnownControllers::find(QByteArrayView mac) const
{
    // Looked up for every listed controller once a second: no copy of the key.
    const auto found = m_indexByMac.constFind(QByteArray::fromRawData(mac.data(), mac.size()));
    if (found == m_indexByMac.cend())
        return std::nullopt;
    return m_entries[*found];
}

QList<KnownController> KnownControllers::entries() const
{
    return m_entries;
}

QByteArray KnownControllers::serialize(const QList<KnownController> &entries)
{
    QByteArray text = VersionPrefix.toByteArray() + QByteArray::number(FormatVersion) + '\n';
    for (const KnownController &entry : entries)
        text += entry.mac + ' ' + entry.address + ' ' + timeText(entry.pinnedAt) + ' ' +
                timeText(entry.confirmedAt) + '\n';
    return text;
}

// Returns true when the edit was written and also when `edit` returned false to say there was
// nothing to write. An edit that declines for a reason must therefore pass it out through a
// captured variable, as the callers below do.
bool KnownControllers::change(const std::function<bool(QList<KnownController> &)> &edit)
{
    // Held until this method returns, so that the reread, the edit and the write form one step for
    // programs taking the same lock. Without it, two of them could each pin a controller and the
    // later write would drop the earlier pin.
    const FileLock lock(m_path + QStringLiteral(".lock"));
    if (!lock.isLocked()) {
        m_problem = lock.problem();
        return false;
    }
    // Another program may have changed it since this one last read it.
    if (!reload())
        return false;
    // The edit works on a copy, so a failed write leaves m_entries as the file was just read.
    QList<KnownController> entries = m_entries;
    if (!edit(entries))
        return true;
    QString problem;
    if (!writePrivateFile(m_path, serialize(entries), &problem)) {
        m_problem = problem;
        qCWarning(lcCredentials).noquote() << problem;
        return false;
    }
    adopt(std::move(entries));
    const QFileInfo info(m_path);
    // Records this program's own write, so that the next reloadIfChanged does not read it back.
    m_readModified = info.lastModified();
    m_readSize = info.size();
    return true;
}

// The verdict counts only if change succeeded: a lock, read or write failure gives Unavailable,
// even for an address that matches. A first pin that could not be stored thus releases nothing,
// since a later run would not know of it.
KnownControllers::Release KnownControllers::release(QByteArrayView mac, QByteArrayView address,
                                                    const QDateTime &now)
{
    Release verdict = Release::Allowed;
    const bool written = change([&](QList<KnownController> &entries) {
        for (KnownController &entry : entries) {
            if (entry.mac != mac)
                continue;
            if (entry.address != address) {
                verdict = Release::PinnedElsewhere;
                return false;
            }
            // Limits the writing: a matching address is allowed without touching the file until
            // ConfirmEverySeconds have passed since the last confirmation. A clock set back gives
            // a negative difference and also writes nothing.
            if (entry.confirmedAt.secsTo(now) < ConfirmEverySeconds)
                return false;
            entry.confirmedAt = now.toUTC();
            return true;
        }
        // Reached only for a MAC not yet listed, so a full list still serves the controllers it
        // holds. The problem set here survives because change cleared the old one in reload before
        // running the edit.
        if (entries.size() >= MaxEntries) {
            verdict = Release::Unavailable;
            m_problem = fullText(m_path);
            return false;
        }
        entries.append({mac.toByteArray(), address.toByteArray(), now.toUTC(), now.toUTC()});
        return true;
    });
    return written ? verdict : Release::Unavailable;
}

// Unlike release, this moves an existing pin to the given address without comparing the two, and
// restarts both times. It belongs behind a deliberate decision to trust the new address.
bool KnownControllers::accept(QByteArrayView mac, QByteArrayView address, const QDateTime &now)
{
    // change also returns true for the declined edit of a full list, so this flag carries that
    // failure out.
    bool pinned = true;
    const bool written = change([&](QList<KnownController> &entries) {
        for (KnownController &entry : entries) {
            if (entry.mac != mac)
                continue;
            entry.address = address.toByteArray();
            entry.pinnedAt = entry.confirmedAt = now.toUTC();
            return true;
        }
        if (entries.size() >= MaxEntries) {
            pinned = false;
            m_problem = fullText(m_path);
            return false;
        }
        entries.append({mac.toByteArray(), address.toByteArray(), now.toUTC(), now.toUTC()});
        return true;
    });
    return written && pinned;
}

// False means the MAC was not listed or the change failed. Once it is forgotten, the next release
// pins the MAC to whatever address it is then given.
bool KnownControllers::forget(QByteArrayView mac)
{
    bool known = false;
    const bool written = change([&](QList<KnownController> &entries) {
        const qsizetype before = entries.size();
        entries.removeIf([&](const KnownController &entry) { return entry.mac == mac; });
        known = entries.size() != before;
        return known;
    });
    return written && known;
}
