/*
 * Gathers the MACs that have a credentials file, a pin or a place in the administrator's list into
 * one set, and answers whether a MAC is in it. Every MAC passes through normalized() on its way in
 * and again on lookup, so different spellings of the case meet. The answers are as old as the last
 * refresh().
 */
#include "core/trust/vouched_controllers.h"

#include "core/trust/known_controllers.h"

#include <QDirIterator>
#include <QFileInfo>

namespace {

// The folder is the user's own (0700): only what they, or a program of
// theirs, put there counts. Past this many, further files are not looked at.
constexpr qsizetype MaxCredentialsFiles = 100000;

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

} // namespace

QByteArray VouchedControllers::normalized(QByteArrayView mac)
{
    // "02-52-57-00-00-01": six pairs of hex digits, a dash between each.
    if (mac.size() != 17)
        return {};
    for (qsizetype i = 0; i < mac.size(); ++i) {
        // Dashes belong at 2, 5, 8, 11 and 14, hex digits everywhere else.
        const bool dash = i % 3 == 2;
        if (dash ? mac[i] != '-' : !isHex(mac[i]))
            return {};
    }
    return mac.toByteArray().toUpper();
}

void VouchedControllers::refresh(const QString &dataFolder, const KnownControllers *known,
                                 const QList<QByteArray> &listed)
{
    QSet<QByteArray> macs;
    if (!dataFolder.isEmpty()) {
        QDirIterator files(dataFolder, {QStringLiteral("*.dat")}, QDir::Files);
        for (qsizetype seen = 0; files.hasNext() && seen < MaxCredentialsFiles; ++seen) {
            // The name without its last suffix must be a MAC: "02-52-57-00-00-01.dat" counts,
            // "02-52-57-00-00-01.old.dat" does not.
            const QByteArray mac = normalized(files.nextFileInfo().completeBaseName().toLatin1());
            if (!mac.isEmpty())
                macs.insert(mac);
        }
    }
    // Copied before pins and listed MACs join, so this stays the subset that has files.
    QSet<QByteArray> withCredentials = macs;
    if (known) {
        for (const KnownController &entry : known->entries())
            if (const QByteArray mac = normalized(entry.mac); !mac.isEmpty())
                macs.insert(mac);
    }
    for (const QByteArray &entry : listed)
        if (const QByteArray mac = normalized(entry); !mac.isEmpty())
            macs.insert(mac);
    // The generation must stand still when nothing changed, or followers would pass on the same
    // sets again.
    if (macs == m_macs && withCredentials == m_withCredentials)
        return;
    m_macs = std::move(macs);
    m_withCredentials = std::move(withCredentials);
    ++m_generation;
}

bool VouchedControllers::contains(QByteArrayView mac) const
{
    const QByteArray key = normalized(mac);
    return !key.isEmpty() && m_macs.contains(key);
}
