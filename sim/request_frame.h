#pragma once

#include "link/request_code.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

// Datagrams longer than this are no request of the program's (its frames
// hold at most 80 bytes); the margin keeps odd but honest frames readable.
inline constexpr qsizetype MaxRequestSize = 258;

struct Request
{
    std::uint8_t code = 0;
    QByteArrayView payload; // a view into the datagram
};

// A request frame: 43 43, a length byte that counts the bytes after it, a
// code with bit 7 clear, the payload and the trailer 55 AA. Anything else,
// replies included, gives nothing.
std::optional<Request> parseRequest(QByteArrayView datagram);

// The payload of status, command and reboot requests: the token up to its
// NUL, then for commands one state byte. Nothing when the NUL, the token or
// a needed state byte is missing.
struct TokenPayload
{
    QByteArrayView token;
    std::optional<std::uint8_t> stateByte;
};
std::optional<TokenPayload> parseTokenPayload(QByteArrayView payload, bool withStateByte);

// The payload of an authentication request: for the user name and then the
// password a length prefix L (the credential's length plus its NUL) and a
// field of L transformed bytes. Nothing when a prefix is 0 or a field runs
// past the payload.
struct AuthenticationPayload
{
    QByteArrayView usernameField;
    QByteArrayView passwordField;
};
std::optional<AuthenticationPayload> parseAuthenticationPayload(QByteArrayView payload);
