#pragma once

#include "core/system/detached_job.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>

// Turns the controller addresses of the settings (addresses and host names)
// into the addresses the link worker sends discovery to. Addresses count at
// once; names are looked up on a thread of their own, never on the calling
// thread (a name server can keep a lookup waiting for many seconds), again
// once a minute so that a controller whose name moves is followed. A name
// that cannot be resolved is said, and its last good addresses are kept
// until it resolves again.
class AddressResolver : public QObject
{
    Q_OBJECT
public:
    // The most addresses a name contributes: a name server could otherwise
    // hand back a long list to send to.
    static constexpr int MaxAddressesPerName = 4;
    static constexpr std::chrono::seconds Interval{60};

    explicit AddressResolver(QObject *parent = nullptr);
    // Never waits for a lookup still running; its result is dropped.
    ~AddressResolver() override;

    // Addresses (dotted decimal) and host names; starts a lookup of the names
    // at once when there are any.
    void setEntries(const QStringList &entries);

    // Every address known now, each once, in the order of the entries.
    QList<QByteArray> addresses() const;
    // The names that did not resolve in the last lookup, each with the
    // reason ("farm-gate: Name or service not known"); empty when all did.
    QStringList unresolved() const { return m_unresolved; }

signals:
    // addresses() or unresolved() changed.
    void changed();

private:
    void lookUp();
    void take(const QList<QList<QByteArray>> &found, const QStringList &failures);

    QStringList m_entries;
    QList<QList<QByteArray>> m_found; // per entry
    QStringList m_unresolved;
    QTimer m_timer;
    std::shared_ptr<DetachedJob> m_running;
};
