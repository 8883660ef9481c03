/*
 * Keeps a table of controller MACs and last-heard seconds in memory and mirrors it in a small text
 * file. load() replaces the table with what the file holds, heard() and remove() edit it, and
 * save() writes it back. A changed flag ties them together: save() touches the disk only while the
 * flag is set, and a failed write leaves it set, so the next save() tries again.
 */
#include "bridge/published_set.h"

#include "core/settings/private_file.h"
#include "core/trust/vouched_controllers.h"

#include <QDir>

#include <algorithm>

namespace {

constexpr QByteArrayView Header = "roostwick-bridge-published 1";
// A MAC, a space, at most 19 digits and a line end.
constexpr qint64 MaxFileBytes = 64 + PublishedSet::MaxEntries * 40;

} // namespace

PublishedSet::PublishedSet(const QString &dataFolder)
    : m_path(dataFolder + QDir::separator() + QLatin1String(FileName))
{}

PublishedSet::Loaded PublishedSet::load()
{
    m_heard.clear();
    m_changed = false;
    m_problem.clear();
    PrivateFileRules rules;
    rules.maxBytes = MaxFileBytes;
    const PrivateFileRead read = readPrivateFile(m_path, rules);
    if (read.outcome == PrivateFileRead::Outcome::Missing)
        return Loaded::Missing;
    if (!read.isRead()) {
        m_problem = read.problem;
        return Loaded::Unusable;
    }
    const QList<QByteArray> lines = read.data.split('\n');
    if (lines.isEmpty() || lines.first() != Header) {
        m_problem = QStringLiteral("%1 is not the bridge's list of published controllers; it is "
                                   "written anew.")
                        .arg(QDir::toNativeSeparators(m_path));
        // Set so that the next save() replaces the foreign file even if no controller is heard
        // before it.
        m_changed = true;
        return Loaded::Unusable;
    }
    // Lines that do not parse are skipped one by one, among them the empty piece after the last
    // line end. If a MAC occurs twice, the later line wins.
    for (qsizetype i = 1; i < lines.size() && m_heard.size() < MaxEntries; ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype space = line.indexOf(' ');
        if (space < 0)
            continue;
        const QByteArray mac = VouchedControllers::normalized(QByteArrayView(line).first(space));
        bool number = false;
        const qint64 heard = line.mid(space + 1).toLongLong(&number);
        if (mac.isEmpty() || !number || heard < 0)
            continue;
        m_heard.insert(mac, heard);
    }
    return Loaded::Read;
}

bool PublishedSet::save()
{
    if (!m_changed)
        return true;
    QList<QByteArray> macs = m_heard.keys();
    std::sort(macs.begin(), macs.end());
    QByteArray data = Header.toByteArray() + '\n';
    for (const QByteArray &mac : std::as_const(macs))
        data += mac + ' ' + QByteArray::number(m_heard.value(mac)) + '\n';
    QString problem;
    if (!writePrivateFile(m_path, data, &problem)) {
        m_problem = problem;
        return false;
    }
    m_changed = false;
    m_problem.clear();
    return true;
}

void PublishedSet::heard(const QByteArray &mac, qint64 nowSeconds)
{
    const auto found = m_heard.find(mac);
    if (found == m_heard.end()) {
        if (m_heard.size() >= MaxEntries)
            return;
        m_heard.insert(mac, nowSeconds);
        m_changed = true;
        return;
    }
    // With 7200 stored, 10799 changes nothing and 10800 is taken. An earlier time is taken at
    // once; otherwise a clock set back would freeze the entry until it caught up.
    if (nowSeconds - *found >= HeardResolutionSeconds || nowSeconds < *found) {
        *found = nowSeconds;
        m_changed = true;
    }
}

void PublishedSet::remove(const QByteArray &mac)
{
    if (m_heard.remove(mac))
        m_changed = true;
}
