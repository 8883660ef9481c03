#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// Where each controller's credentials may go. A controller is known by its
// MAC, but any host can answer discovery with any MAC: the address a
// controller had when its credentials were first released is kept, and its
// credentials go to that address only (trust on first use, as SSH does with
// host keys) until the user accepts a new one.
//
// The file `known-controllers` in the data folder, owner-only:
//
//   roostwick-known-controllers 1
//   02-52-57-00-00-01 192.168.5.21 2026-12-14T14:00:00Z 2026-12-14T14:05:00Z
//
// a version line, then per controller its MAC, its address, when it was
// pinned and when it was last confirmed (UTC). Only controllers whose
// credentials were released are written, so invented MACs cannot grow it.
// Several programs of the account change it: each change takes an advisory
// lock, reads the file again, changes it and replaces it in one step.
struct KnownController
{
    QByteArray mac;     // "02-52-57-00-00-01"
    QByteArray address; // dotted decimal
    QDateTime pinnedAt;
    QDateTime confirmedAt;
};

class KnownControllers
{
public:
    static constexpr char FileName[] = "known-controllers";
    // More is not read: a file no program of ours writes.
    static constexpr qsizetype MaxEntries = 65536;
    // The confirmation time is written at most this often per controller.
    static constexpr qint64 ConfirmEverySeconds = 60;

    explicit KnownControllers(const QString &dataFolder);

    QString path() const { return m_path; }

    // Reads the file again; a missing file is an empty list. False, with
    // problem(), when it cannot be read or was written by a newer version:
    // then nothing is released, since a pin could not be checked.
    bool reload();
    // Reads the file again only when it changed on disk since the last read;
    // returns whether the last read could be used.
    bool reloadIfChanged();
    const QString &problem() const { return m_problem; }
    // Once, after a read that made the file owner-only: a sentence for the
    // user; empty otherwise.
    QString takeNotice() { return std::exchange(m_notice, QString()); }

    std::optional<KnownController> find(QByteArrayView mac) const;
    QList<KnownController> entries() const;

    enum class Release
    {
        Allowed,         // pinned here now, or before
        PinnedElsewhere, // the MAC's credentials went to another address
        Unavailable,     // the file cannot be read or written: see problem()
    };
    // Called before a controller's credentials are released to `address`:
    // pins a new MAC there, refreshes the confirmation of a known one (at
    // most once a minute), and refuses one pinned at another address.
    Release release(QByteArrayView mac, QByteArrayView address, const QDateTime &now);
    // Pins `mac` at `address` whatever was pinned before: the user accepted it.
    bool accept(QByteArrayView mac, QByteArrayView address, const QDateTime &now);
    // Forgets `mac`; the next release pins it afresh. True when it was known.
    bool forget(QByteArrayView mac);

    // The file's text for `entries`.
    static QByteArray serialize(const QList<KnownController> &entries);

private:
    // Locks, re-reads, lets `edit` change the entries (it returns whether
    // anything changed) and writes them back.
    bool change(const std::function<bool(QList<KnownController> &)> &edit);
    bool parse(const QByteArray &text, QList<KnownController> *entries);
    void adopt(QList<KnownController> entries);

    QString m_path;
    QString m_problem;
    QString m_notice;
    QList<KnownController> m_entries;
    QHash<QByteArray, qsizetype> m_indexByMac;
    // What the last read saw, to notice changes by other programs.
    bool m_loaded = false;
    bool m_readFailed = false;
    QDateTime m_readModified;
    qint64 m_readSize = -1;
};
