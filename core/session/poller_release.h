#pragma once

#include "core/session/controller_poller.h"
#include "core/trust/credential_gate.h"

#include <QByteArray>

class CoopRegistry;

// What the credential gate says when a poller asks for a controller's
// credentials, in the one form the poller takes: the user name and password
// when they may go to `address`, or the reason they may not, with whether to
// ask again soon. Every program that polls on its own (the window's watch,
// the bridge, the client's check) asks through this, so that none of them
// hands out a password the gate did not release.
struct PollerRelease
{
    ControllerPoller::Release release;
    // The gate's fact, for a front end that says more about a doubt; the
    // row's address no longer answering for `mac` is KnownFileUnusable
    // with `listed` false.
    CredentialGate::Fact fact = CredentialGate::Fact::KnownFileUnusable;
    IdentityDoubt doubt;
    // A sentence the user should hear once (a file made owner-only).
    QString notice;
    bool listed = true;
};

// `keyStorePending`: the key store has not answered yet, so that a refusal
// for want of its key ends by itself.
PollerRelease releaseForPoller(CredentialGate gate, const CoopRegistry &list, const QByteArray &mac,
                               const QByteArray &address, bool keyStorePending);
