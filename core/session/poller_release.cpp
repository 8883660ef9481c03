/*
 * Looks up the asking controller in the list, passes its row through the credential gate and turns
 * the verdict into credentials or a refusal in words. The credentials are moved out only for the
 * two releasing facts, and what remains of the verdict's strings is wiped before returning.
 */
#include "core/session/poller_release.h"

#include "core/settings/secret_wipe.h"
#include "core/trust/coop_registry.h"
#include "core/trust/identity_doubt.h"
#include "link/fixed_text.h"

#include <QDateTime>

PollerRelease releaseForPoller(CredentialGate gate, const CoopRegistry &list, const QByteArray &mac,
                               const QByteArray &address, bool keyStorePending)
{
    PollerRelease out;
    ControllerPoller::Release &release = out.release;
    const qsizetype index = list.indexOf(address);
    // The address may by now belong to another device, so the MAC must match too before the gate
    // is asked. The index is tested first, because a row that was not found cannot be read.
    if (index < 0 || fieldView(list.at(index)->szMacAddress) != mac) {
        out.listed = false;
        release.refusal =
            QStringLiteral("it no longer answers at %1").arg(QString::fromLatin1(address));
        return out;
    }
    // No person picked it: a first pin waits for the list's rounds.
    CredentialGate::Verdict verdict =
        gate.pass(list, *list.at(index), CredentialGate::FirstPin::AfterRounds,
                  QDateTime::currentDateTimeUtc());
    // Copied for every fact, so a front end can show a doubt or a notice even beside a release.
    out.fact = verdict.fact;
    out.doubt = verdict.doubt;
    out.notice = verdict.credentials.notice;
    switch (verdict.fact) {
    case CredentialGate::Fact::Release:
    case CredentialGate::Fact::ReleaseBesideClaimant:
        // Only here do the name and password leave the verdict; after any other fact both stay
        // empty in the release.
        release.userName = std::move(verdict.credentials.userName);
        release.password = std::move(verdict.credentials.password);
        break;
    case CredentialGate::Fact::NoCredentials:
        release.refusal = QStringLiteral("no credentials are stored for it");
        break;
    case CredentialGate::Fact::NotYet:
        release.refusal = QStringLiteral("it answers for the first time; its credentials go out "
                                         "once other devices had %1 discovery rounds to claim its "
                                         "MAC too")
                              .arg(CredentialGate::FirstPinRounds);
        // This refusal ends by itself as discovery rounds pass, unlike missing credentials, which
        // are refused without asking again soon.
        release.askAgainSoon = true;
        break;
    case CredentialGate::Fact::TwoClaimants:
    case CredentialGate::Fact::PinnedElsewhere:
        release.refusal = identityDoubtText(verdict.doubt);
        break;
    case CredentialGate::Fact::KeyStoreUnreachable:
        // The keyring the gate asked for the key answers by itself; the
        // poller says the refusal once however often it asks.
        release.askAgainSoon = keyStorePending;
        [[fallthrough]];
    case CredentialGate::Fact::FolderNotPrivate:
    case CredentialGate::Fact::FileRefused:
    case CredentialGate::Fact::KnownFileUnusable:
        release.refusal = verdict.problem;
        break;
    }
    // Reached from every case, so credentials the gate filled in beside a refusal do not linger in
    // memory either.
    wipe(verdict.credentials.userName);
    wipe(verdict.credentials.password);
    return out;
}
