#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

class KnownControllers;

// The controllers somebody has vouched for: their credentials are stored (a
// credentials file in the data folder), their MAC is pinned in the
// known-controllers file, or an administrator listed them
// (bridge/controllers). Any host on the network can invent the others by the
// thousand, from any source address, so what those may cost together (rows
// of history, published devices, alerts) has one bound, and they give way
// first. Every piece that treats the two apart asks here.
class VouchedControllers
{
public:
    // Reads again which MACs have a credentials file in `dataFolder` and a
    // pin in `known` (null: none), and takes the MACs of `listed` ("02-52-57-
    // 00-00-01", any case). One listing of the data folder: cheap enough for
    // once a second, too dear for every datagram.
    void refresh(const QString &dataFolder, const KnownControllers *known,
                 const QList<QByteArray> &listed = {});

    // `mac` as the list spells it, "02-52-57-00-00-01", in any case.
    bool contains(QByteArrayView mac) const;
    qsizetype size() const { return m_macs.size(); }
    // Their MACs, normalized().
    const QSet<QByteArray> &macs() const { return m_macs; }
    // Those of them with a credentials file, normalized(): the ones a
    // program may sign in to.
    const QSet<QByteArray> &withCredentials() const { return m_withCredentials; }
    // Counts the refreshes that changed either set, so that a follower passes
    // it on only when it is new rather than at every refresh.
    quint64 generation() const { return m_generation; }

    // A MAC in the list's spelling, upper case; empty for anything else.
    static QByteArray normalized(QByteArrayView mac);

private:
    QSet<QByteArray> m_macs;
    QSet<QByteArray> m_withCredentials;
    quint64 m_generation = 0;
};
