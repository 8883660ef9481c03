#pragma once

#include "link/frame_builder.h"
#include "link/request_code.h"

#include <cstddef>

// The requests addressed to one controller, built alike by the link worker,
// which talks to the controller in focus, and by the bridge, which talks to
// many. Each fills `frame` from StartData on; the caller finishes and sends it.

// A token request is the header, the token, its zero byte, an optional state
// byte and the trailer: the longest token that fits.
constexpr std::size_t longestToken(bool withStateByte)
{
    return FrameBuilder::MaxPayload - 1 - (withStateByte ? 1 : 0);
}

// Whether a user name and a password of these lengths (bytes, without their
// zeros) fit one sign-in request: two length bytes and both fields.
constexpr bool signInFits(std::size_t userNameLength, std::size_t passwordLength)
{
    return 2 + (userNameLength + 1) + (passwordLength + 1) <= FrameBuilder::MaxPayload;
}

// The sign-in request to `host`: the user name and the password, each with
// its zero, transformed with the shared `key` and preceded by its length.
// False, with nothing built, when they do not fit (signInFits()).
bool buildSignIn(FrameBuilder &frame, const char *host, const char *userName, const char *password,
                 const char *key);

// A request that carries `token` and, when `stateByte` is not negative, one
// more byte. False, with nothing built, for a token longer than longestToken().
bool buildTokenRequest(FrameBuilder &frame, RequestCode code, const char *host, const char *token,
                       int stateByte = -1);
