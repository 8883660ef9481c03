#include "core/address_resolver.h"

#include "link/link_config.h"

#include <QMetaObject>

#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

// What a lookup thread shares with its resolver. The resolver may be gone
// when the thread ends: it clears `owner` first, under the lock.
struct AddressResolver::Lookup
{
    std::mutex lock;
    AddressResolver *owner = nullptr;
};

namespace {

// The IPv4 addresses of `name`, at most `limit`; empty with `error` set when
// it does not resolve.
QList<QByteArray> resolve(const QByteArray &name, int limit, QString *error)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo() may list the same address once per type.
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
        // Skipped entries do not count towards the limit, which is checked against the addresses
        // kept.
        if (address != 0 && !addresses.contains(text))
            addresses.append(text);
    }
    freeaddrinfo(found);
    // Also covers a lookup that succeeded but left nothing usable, so an empty result has its
    // error set.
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
    if (m_running) {
        std::lock_guard lock(m_running->lock);
        m_running->owner = nullptr;
    }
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
    if (m_running) {
        std::lock_guard lock(m_running->lock);
        m_running->owner = nullptr;
    }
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
            // Slots {a, b} and {b, c} give a, b, c: the first occurrence keeps its place.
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
    m_running = std::make_shared<Lookup>();
    m_running->owner = this;
    std::thread([lookup = m_running, entries = m_entries] {
        QList<QList<QByteArray>> found(entries.size());
        QStringList failures;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            if (parseDottedIPv4(entries[i]))
                continue;
            QString error;
            found[i] = resolve(entries[i].toLatin1(), MaxAddressesPerName, &error);
            if (found[i].isEmpty())
                failures.append(QStringLiteral("%1: %2").arg(entries[i], error));
        }
        std::lock_guard lock(lookup->lock);
        if (lookup->owner == nullptr)
            return;
        AddressResolver *owner = lookup->owner;
        // Queued: the result is taken on the resolver's thread; an event
        // still queued when the resolver goes is dropped with it.
        QMetaObject::invokeMethod(
            owner,
            [owner, lookup, found, failures] {
                if (owner->m_running == lookup)
                    owner->take(found, failures);
            },
            Qt::QueuedConnection);
    }).detach();
}

void AddressResolver::take(const QList<QList<QByteArray>> &found, const QStringList &failures)
{
    // Lets the next timer tick start a new lookup.
    m_running.reset();
    for (qsizetype i = 0; i < found.size() && i < m_found.size(); ++i) {
        // Literal addresses are set already; a failed name keeps what it had.
        if (!found[i].isEmpty())
            m_found[i] = found[i];
    }
    // Replaced as a whole, so a name that resolves again drops out, while a failed one is listed
    // even if its earlier addresses remain in use.
    m_unresolved = failures;
    emit changed();
}
