#pragma once

#include <cstddef>

// The one rule for a token reply, for every front end that signs in: the
// link worker (CUpdateTask::SetAuthenticateValue, one controller in focus)
// and the poller (ControllerPoller::take, many controllers at once). It only
// judges; what a verdict does (keeping, wiping, reporting, retrying) stays
// with the caller.
//
// Anyone on the network can send a token from any address, so a token
// counts only while a sign-in is outstanding (a sign-in request went out and
// no token was taken since), and only the first: the caller ends the sign-in
// when it takes one.

// How an empty token is taken while no sign-in is outstanding.
enum class EmptyTokenOutsideSignIn
{
    // The controller dropped the sign-in (it restarted, or let the token
    // expire): forget the token and sign in again. The link worker's rule,
    // and the default.
    SignsOut,
    // Dropped like any other token nobody waits for: an empty token counts
    // only as the answer to the controller's own outstanding sign-in. The
    // poller's rule: it keeps many controllers signed in at once, and a
    // spoofed empty token, which any host can send in any controller's name,
    // would otherwise sign every one of them out again and again. A
    // controller that really dropped the sign-in is signed in to again all
    // the same, once its status requests go unanswered.
    NotAwaited,
};

enum class TokenVerdict
{
    Take,        // the first token since the sign-in, and it fits: keep it
    SignInAgain, // empty, with no sign-in outstanding: forget the token, sign in again
    Refused,     // empty, answering the outstanding sign-in: the controller refused it
    NotAwaited,  // no sign-in outstanding, or nothing in focus: drop it
    TooLong,     // answers the sign-in but does not fit the field: keep nothing
};

struct TokenArrival
{
    // The token's bytes, without a NUL.
    std::size_t length = 0;
    // A controller is in focus (the link worker), or polled at the address
    // the token came from (the poller).
    bool inFocus = false;
    bool signInOutstanding = false;
    // The field the token is kept in, with its NUL: at most capacity - 1
    // bytes fit.
    std::size_t capacity = 0;
    EmptyTokenOutsideSignIn emptyOutsideSignIn = EmptyTokenOutsideSignIn::SignsOut;
};

TokenVerdict judgeToken(const TokenArrival &arrival);
