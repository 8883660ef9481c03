#pragma once

#include "core/trust/credentials_file.h"
#include "core/trust/identity_doubt.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

class CoopRegistry;
class CredentialsKeyStore;
class KnownControllers;
struct SCoopInfo;

// The one gate a controller's credentials pass before they leave this
// machine, for every front end. It decides from the list's view of who
// claims the controller's MAC, the known-controllers file (where each MAC's
// credentials went first), the data folder and the credentials file, and
// returns a fact; each front end words the fact its own way and asks the
// person its own way.
//
// The first release of a MAC pins it at that address (trust on first use):
// unless a person picked the controller, not before the list has heard
// FirstPinRounds discovery rounds, so that every device claiming the MAC had
// its chance to answer and show the claim as doubtful.
class CredentialGate
{
public:
    // Discovery rounds the list must have heard before a MAC is first pinned.
    static constexpr qint64 FirstPinRounds = 2;

    enum class Fact
    {
        Release,               // to this address, pinned now or before
        ReleaseBesideClaimant, // to this, the pinned address, while another also claims the MAC
        NoCredentials,         // the identity holds, but nothing is stored: empty values
        NotYet,                // first pin: the list has not heard enough rounds yet
        TwoClaimants,          // several addresses claim the MAC, none of them pinned
        PinnedElsewhere,       // the MAC's credentials went to another address
        FolderNotPrivate,      // the data folder could be written by others
        FileRefused,           // the credentials file cannot be used
        KeyStoreUnreachable,   // the key that opens the password is out of reach
        KnownFileUnusable,     // the known-controllers file cannot be read or written
    };

    // How the first pin of a MAC is vouched for.
    enum class FirstPin
    {
        AfterRounds, // the list's rounds vouch: a program deciding by itself
        Picked,      // a person picked this controller from the list
    };

    struct Verdict
    {
        Fact fact = Fact::KnownFileUnusable;
        // Who claims the MAC and where its credentials went; for the access
        // point, its address.
        IdentityDoubt doubt;
        // Release, ReleaseBesideClaimant and NoCredentials only; the caller
        // wipes the password once it has handed it on.
        CoopCredentials credentials;
        // The folder's, the file's, the key store's or the known-controllers
        // file's own sentence.
        QString problem;

        // The credentials may go to the controller's address.
        bool released() const
        {
            return fact == Fact::Release || fact == Fact::ReleaseBesideClaimant ||
                   fact == Fact::NoCredentials;
        }
    };

    CredentialGate(QString dataFolder, QByteArray accessPointAddress, KnownControllers &known,
                   CredentialsKeyStore *keys);

    // The fact for the listed controller `coop` (its MAC, address and name),
    // and its credentials when they may go. Reads the known-controllers file
    // again when it changed, and the credentials file each time. The key
    // store is started here when the file holds the first sealed password
    // to open; until a keyring has answered, that is KeyStoreUnreachable
    // (its key pending), and the caller asks again once the store's state
    // changed.
    Verdict pass(const CoopRegistry &list, const SCoopInfo &coop, FirstPin firstPin,
                 const QDateTime &now);

    // Only the identity part, before any file is read: Release,
    // ReleaseBesideClaimant, NotYet, TwoClaimants, PinnedElsewhere or
    // KnownFileUnusable. Pins nothing.
    Verdict judge(const CoopRegistry &list, const SCoopInfo &coop, FirstPin firstPin);

    KnownControllers &known() { return m_known; }

private:
    const QString m_dataFolder;
    const QByteArray m_accessPointAddress;
    KnownControllers &m_known;
    // Null before the front end made its key store: judge() needs none.
    CredentialsKeyStore *m_keys;
};

// The fact's name, for logs and tests.
const char *credentialGateFactName(CredentialGate::Fact fact);
