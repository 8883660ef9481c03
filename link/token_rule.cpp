/*
 * Judges a token from its arrival alone, without any state: focus first, then emptiness, then the
 * sign-in.
 */
#include "link/token_rule.h"

TokenVerdict judgeToken(const TokenArrival &arrival)
{
    if (!arrival.inFocus)
        return TokenVerdict::NotAwaited;
    if (arrival.length == 0) {
        if (arrival.signInOutstanding)
            return TokenVerdict::Refused;
        return arrival.emptyOutsideSignIn == EmptyTokenOutsideSignIn::SignsOut
                   ? TokenVerdict::SignInAgain
                   : TokenVerdict::NotAwaited;
    }
    if (!arrival.signInOutstanding)
        return TokenVerdict::NotAwaited;
    // The NUL needs a byte too: with capacity 33, length 32 fits and 33 does not.
    if (arrival.length >= arrival.capacity)
        return TokenVerdict::TooLong;
    return TokenVerdict::Take;
}
