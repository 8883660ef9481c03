/*
 * Keeps a list of IPv4 addresses per configured entry and refreshes those that come from host
 * names in the background. setEntries() fills in the literals itself and, if a name is left,
 * starts the timer and a first lookUp(). That runs resolve() on a DetachedJob thread, working on a
 * copy of the entries, and take() merges the result on this object's thread. The result and
 * m_found are matched by entry index alone, so new entries must cancel a running job.
 */
#include "core/system/address_resolver.h"

#include "link/link_config.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

// The IPv4 addresses of `name`, at most `limit`; empty with `error` set when
// it does not resolve.
QList<QByteArray> resolve(const QByteArray &name, int limit, QString *error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One socket type is named because getaddrinfo() may otherwise list the same address once per
    // type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *found = nullptr;
    const int status = getaddrinfo(name.constData(), nullptr, &hints, &found);
    QList<QByteArray> addresses;
    if (status != 0) {
        *error = QString::fromLocal8Bit(gai_strerror(status));
        return addresses;
    }
    for (const addrinfo *entry = found; entry != nullptr && addresses.size() < limit;
         entry = entry->ai_next) {
        if (entry->ai_family != AF_INET)
            continue;
        const quint32 address =
            ntohl(reinterpret_cast<const sockaddr_in *>(entry->ai_addr)->sin_addr.s_addr);
        const QByteArray text = dottedIPv4(address);
        if (address != 0 && !addresses.contains(text))
            addresses.append(text);
    }
    freeaddrinfo(found);
    // A lookup can succeed and still leave nothing, for instance when its one answer is 0.0.0.0.
    if (addresses.isEmpty())
        *error = QStringLiteral("no IPv4 address");
    return addresses;
}

} // namespace

AddressResolver::AddressResolver(QObject *parent) : QObject(parent)
{
    m_timer.setInterval(Interval);
    connect(&m_timer, &QTimer::timeout, this, &AddressResolver::lookUp);
}

AddressResolver::~AddressResolver()
{
    if (m_running)
        m_running->cancel();
}

void AddressResolver::setEntries(const QStringList &entries)
{
    if (entries == m_entries)
        return;
    m_entries = entries;
    m_found = QList<QList<QByteArray>>(entries.size());
    m_unresolved.clear();
    bool names = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (const auto address = parseDottedIPv4(entries[i]))
            m_found[i] = {dottedIPv4(*address)};
        else
            names = true;
    }
    // A lookup of the old entries still running is forgotten.
    if (m_running)
        m_running->cancel();
    // lookUp() returns while m_running is set, and a cancelled job never reaches take() to clear
    // it, so without this no name would be looked up again.
    m_running.reset();
    if (names) {
        m_timer.start();
        lookUp();
    } else {
        m_timer.stop();
    }
    emit changed();
}

QList<QByteArray> AddressResolver::addresses() const
{
    QList<QByteArray> all;
    for (const QList<QByteArray> &found : m_found) {
        for (const QByteArray &address : found) {
            if (!all.contains(address))
                all.append(address);
        }
    }
    return all;
}

void AddressResolver::lookUp()
{
    // One lookup at a time: a slow name server does not pile up threads.
    if (m_running)
        return;
    struct Result
    {
        QList<QList<QByteArray>> found;
        QStringList failures;
    };
    m_running = DetachedJob::start(
        this,
        [entries = m_entries] {
            // Literals keep an empty slot here, which take() passes over.
            Result result{QList<QList<QByteArray>>(entries.size()), {}};
            for (qsizetype i = 0; i < entries.size(); ++i) {
                if (parseDottedIPv4(entries[i]))
                    continue;
                QString error;
                result.found[i] = resolve(entries[i].toLatin1(), MaxAddressesPerName, &error);
                if (result.found[i].isEmpty())
                    result.failures.append(QStringLiteral("%1: %2").arg(entries[i], error));
            }
            return result;
        },
        [this](const Result &result) { take(result.found, result.failures); });
}

void AddressResolver::take(const QList<QList<QByteArray>> &found, const QStringList &failures)
{
    // The job is done once its result arrives; clearing the handle lets the next timeout start
    // another lookup.
    m_running.reset();
    for (qsizetype i = 0; i < found.size() && i < m_found.size(); ++i) {
        // Literal addresses are set already; a failed name keeps what it had.
        if (!found[i].isEmpty())
            m_found[i] = found[i];
    }
    m_unresolved = failures;
    emit changed();
}
