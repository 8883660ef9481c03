#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The controllers the bridge has published, kept across its runs in the
// data folder (an owner-only file, replaced atomically), each with when it
// was last heard: the retained configs on the broker outlive a run, so the
// bound on them (bridge/maxControllers) and their removal once a controller
// nobody vouched for has not been heard for bridge/forgetDays must know what
// earlier runs published.
//
// One line per controller: its MAC as the list spells it and the second
// (since the epoch, UTC) it was last heard, "02-52-57-00-00-01 1718943129",
// after a first line naming the format.
class PublishedSet
{
public:
    static constexpr char FileName[] = "bridge-published";
    // Far more than bridge/maxControllers and the vouched-for controllers
    // together need; past it the file is no list of ours.
    static constexpr qsizetype MaxEntries = 200000;
    // A last-heard time moves the file only when it moved this much: the
    // file is not rewritten at every reply.
    static constexpr qint64 HeardResolutionSeconds = 3600;

    explicit PublishedSet(const QString &dataFolder);

    enum class Loaded
    {
        Read,
        Missing,  // never written: the first run that keeps one
        Unusable, // refused or not ours; `problem()` says why, and it starts empty
    };
    Loaded load();
    // Writes the file when anything changed since it was read or written.
    // False with problem().
    bool save();
    QString problem() const { return m_problem; }
    QString path() const { return m_path; }

    // `mac` ("02-52-57-00-00-01") was published or heard at `nowSeconds`.
    void heard(const QByteArray &mac, qint64 nowSeconds);
    void remove(const QByteArray &mac);
    bool contains(const QByteArray &mac) const { return m_heard.contains(mac); }
    qsizetype size() const { return m_heard.size(); }
    // Last heard, by MAC.
    const QHash<QByteArray, qint64> &entries() const { return m_heard; }
    bool isChanged() const { return m_changed; }
    // The next save() writes the file, changed or not.
    void markChanged() { m_changed = true; }

private:
    QString m_path;
    QHash<QByteArray, qint64> m_heard;
    bool m_changed = false;
    QString m_problem;
};
