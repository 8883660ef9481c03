/*
 * Decides whether a controller's stored user name and password may go to the address it now
 * claims. pass() starts with judge(), which compares that address with the pin and the list's
 * claims, and goes on only if the identity holds. Then come the data folder, the key store and the
 * credentials file, and last the pin through releaseCredentials(). A step that fails replaces the
 * fact in the one Verdict handed along, so the caller reads the outcome from there.
 */
#include "core/trust/credential_gate.h"

#include "core/settings/secret_wipe.h"
#include "core/system/data_folder.h"
#include "core/texts/control_texts.h"
#include "core/trust/coop_registry.h"
#include "core/trust/credentials_key_store.h"
#include "core/trust/known_controllers.h"
#include "link/coop_info.h"
#include "link/fixed_text.h"

#include <QFileInfo>

// The known-controllers object is held by reference and the key store by plain pointer; the gate
// owns neither, so both must outlive it.
CredentialGate::CredentialGate(QString dataFolder, QByteArray accessPointAddress,
                               KnownControllers &known, CredentialsKeyStore *keys)
    : m_dataFolder(std::move(dataFolder)), m_accessPointAddress(std::move(accessPointAddress)),
      m_known(known), m_keys(keys)
{}

// An existing pin outranks the list: the address is compared with it and rounds don't count.
// Without a pin, rival addresses are ruled out before rounds are looked at, so even a picked
// controller ends as TwoClaimants.
CredentialGate::Verdict CredentialGate::judge(const CoopRegistry &list, const SCoopInfo &coop,
                                              FirstPin firstPin)
{
    Verdict verdict;
    // A pin that cannot be checked releases nothing.
    if (!m_known.reloadIfChanged()) {
        verdict.fact = Fact::KnownFileUnusable;
        verdict.problem = m_known.problem();
        return verdict;
    }
    verdict.doubt = identityDoubt(list, m_known, coop, m_accessPointAddress);
    IdentityDoubt &doubt = verdict.doubt;
    const QByteArrayView address = fieldView(coop.szAddress);
    if (doubt.pinnedAddress.isEmpty()) {
        // The round limit is inclusive: with FirstPinRounds at 2, an agingSteps() of 2 still gives
        // NotYet and 3 gives Release.
        if (doubt.addresses.size() > 1)
            verdict.fact = Fact::TwoClaimants;
        else if (firstPin == FirstPin::AfterRounds && list.agingSteps() <= FirstPinRounds)
            verdict.fact = Fact::NotYet;
        else
            verdict.fact = Fact::Release;
    } else if (doubt.pinnedAddress != address) {
        verdict.fact = Fact::PinnedElsewhere;
        // Not listed itself (asked for by address alone): still doubted.
        if (!doubt.isDoubted()) {
            // Gives the caller a doubt to show, naming the address that was asked for beside the
            // pinned one.
            doubt.kind = IdentityDoubt::Kind::Moved;
            doubt.addresses = {address.toByteArray()};
        }
    } else {
        verdict.fact = doubt.addresses.size() > 1 ? Fact::ReleaseBesideClaimant : Fact::Release;
    }
    return verdict;
}

CredentialGate::Verdict CredentialGate::pass(const CoopRegistry &list, const SCoopInfo &coop,
                                             FirstPin firstPin, const QDateTime &now)
{
    // Identity comes first, so a doubtful controller causes no folder to be made, no key to be
    // asked for and no password to be read.
    Verdict verdict = judge(list, coop, firstPin);
    if (verdict.fact != Fact::Release && verdict.fact != Fact::ReleaseBesideClaimant)
        return verdict;

    // Whoever can write into the folder could have written or swapped the
    // file, and the password in it would go wherever they like. The first
    // pin may come before any credentials were stored: the folder is made.
    verdict.problem = QFileInfo::exists(m_dataFolder) ? privateFolderProblem(m_dataFolder)
                                                      : makePrivateFolder(m_dataFolder);
    // Both folder helpers answer with a sentence on failure and an empty string on success.
    if (!verdict.problem.isEmpty()) {
        verdict.fact = Fact::FolderNotPrivate;
        return verdict;
    }

    const QString name = printable(fieldView(coop.szName));
    if (m_keys == nullptr) {
        verdict.fact = Fact::KeyStoreUnreachable;
        verdict.problem =
            QStringLiteral("The key for stored passwords has not been asked for yet.");
        return verdict;
    }
    // A reference into the verdict, so the wipes below clear the very values that are returned.
    CoopCredentials &credentials = verdict.credentials;
    const QString path = CredentialsFilePath(m_dataFolder, fieldText(coop.szMacAddress));
    credentials = LoadCoopCredentials(path, *m_keys);
    if (credentials.status == LoadStatus::KeyPending &&
        m_keys->state() == CredentialsKeyStore::State::NotStarted) {
        // The first sealed password of the run: only now is the key asked
        // for. A key file answers at once; a keyring answers later, and the
        // file is read again then.
        m_keys->start();
        // Said once, by the first read, which made the file owner-only.
        const QString notice = credentials.notice;
        // The user name is read even when the password stays sealed, so this copy is cleared
        // before the second load replaces it.
        wipe(credentials.userName);
        // With a key file this load can now open the password; with a keyring still pending it
        // gives KeyPending again and ends as KeyStoreUnreachable.
        credentials = LoadCoopCredentials(path, *m_keys);
        credentials.notice = notice;
    }
    switch (credentials.status) {
    case LoadStatus::Usable:
        break;
    case LoadStatus::KeyPending:
    case LoadStatus::KeyUnavailable:
        verdict.fact = Fact::KeyStoreUnreachable;
        break;
    case LoadStatus::SealedOtherKey:
    case LoadStatus::SealedNewerFormat:
    case LoadStatus::FileRefused:
        verdict.fact = Fact::FileRefused;
        break;
    }
    if (!credentials.isUsable()) {
        verdict.problem = credentialsProblemText(credentials, name, *m_keys);
        wipe(credentials.password);
        return verdict;
    }

    // Asked last, once the credentials proved usable, so an unreadable file or missing key leaves
    // no new pin behind.
    switch (releaseCredentials(m_known, coop, m_accessPointAddress, now)) {
    case KnownControllers::Release::Allowed:
        break;
    case KnownControllers::Release::PinnedElsewhere:
        // Pinned by another program since the file was last read.
        verdict.fact = Fact::PinnedElsewhere;
        // The doubt from judge() rests on the older pin, so it is rebuilt from the one found now.
        verdict.doubt.kind = IdentityDoubt::Kind::Moved;
        verdict.doubt.pinnedAddress =
            pinnedAddressOf(m_known, verdict.doubt.mac, m_accessPointAddress);
        verdict.doubt.addresses = {fieldView(coop.szAddress).toByteArray()};
        break;
    case KnownControllers::Release::Unavailable:
        verdict.fact = Fact::KnownFileUnusable;
        verdict.problem = m_known.problem();
        break;
    }
    // Only the switch above can have withdrawn the release here; the loaded values must not travel
    // with a refusal.
    if (!verdict.released()) {
        wipe(credentials.userName);
        wipe(credentials.password);
        return verdict;
    }
    // Both must be empty: a user name with an empty password is still a release. The pin is
    // already settled by now.
    if (credentials.userName.isEmpty() && credentials.password.isEmpty())
        verdict.fact = Fact::NoCredentials;
    return verdict;
}

// Returns string literals, which the caller must not free.
const char *credentialGateFactName(CredentialGate::Fact fact)
{
    switch (fact) {
    case CredentialGate::Fact::Release:
        return "release";
    case CredentialGate::Fact::ReleaseBesideClaimant:
        return "release beside a claimant";
    case CredentialGate::Fact::NoCredentials:
        return "no credentials";
    case CredentialGate::Fact::NotYet:
        return "not yet";
    case CredentialGate::Fact::TwoClaimants:
        return "two claimants";
    case CredentialGate::Fact::PinnedElsewhere:
        return "pinned elsewhere";
    case CredentialGate::Fact::FolderNotPrivate:
        return "folder not private";
    case CredentialGate::Fact::FileRefused:
        return "file refused";
    case CredentialGate::Fact::KeyStoreUnreachable:
        return "key store unreachable";
    case CredentialGate::Fact::KnownFileUnusable:
        return "known-controllers file unusable";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}
