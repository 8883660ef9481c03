#pragma once

#include "core/trust/known_controllers.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

class CoopRegistry;
struct SCoopInfo;

// Why a listed controller may not be the one its MAC says: a second address
// answers with the same MAC, or the MAC's credentials went to another address
// (the access point's all-zero MAC belongs to the access-point address of the
// settings). The list row keeps its text; the doubt goes to the message bar,
// the row's tooltip and the client's refusal.
struct IdentityDoubt
{
    enum class Kind
    {
        None,
        TwoClaim, // two or more listed addresses answer with the MAC
        Moved,    // one address answers with it, but its credentials went to another
    };
    Kind kind = Kind::None;
    QByteArray mac;
    QByteArray name;
    // Where its credentials went, empty when they went nowhere yet.
    QByteArray pinnedAddress;
    // The listed addresses answering with the MAC, in list order; the pinned
    // one, when listed, among them.
    QList<QByteArray> addresses;

    bool isDoubted() const { return kind != Kind::None; }
};

// The doubt about the listed controller `coop`. `known` should be fresh
// (reloadIfChanged()). O(list) for a MAC that another entry shares.
IdentityDoubt identityDoubt(const CoopRegistry &registry, const KnownControllers &known,
                            const SCoopInfo &coop, QByteArrayView accessPointAddress);

// Every doubted MAC of the list, each once, in one pass over the list.
QList<IdentityDoubt> identityDoubts(const CoopRegistry &registry, const KnownControllers &known,
                                    QByteArrayView accessPointAddress);

// "Two devices claim to be Coop 1 (02-52-57-00-00-01): 192.168.5.21 and
// 192.168.5.23." or "Coop 1 (...) answers from B, but its credentials went to
// A." Names are shown printable.
QString identityDoubtText(const IdentityDoubt &doubt);

// The gate every front end passes before a controller's credentials leave:
// the access point's credentials go only to its address; any other MAC is
// pinned at its first release and refused at another address afterwards.
KnownControllers::Release releaseCredentials(KnownControllers &known, const SCoopInfo &coop,
                                             QByteArrayView accessPointAddress,
                                             const QDateTime &now);

// The all-zero MAC text of the access point.
bool isAccessPointMac(QByteArrayView mac);

// Where the credentials of `mac` may go (the access point's: its address),
// empty when nowhere yet. `known` as last read.
QByteArray pinnedAddressOf(const KnownControllers &known, QByteArrayView mac,
                           QByteArrayView accessPointAddress);

// Whether the listed entry `coop` speaks for its MAC: nothing is pinned for
// it, or its address is the pinned one. Another address that claims a pinned
// MAC (a second host that lies) does not. `known` null: nothing is pinned.
bool speaksForItsMac(const KnownControllers *known, const SCoopInfo &coop,
                     QByteArrayView accessPointAddress);
