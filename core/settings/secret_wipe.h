#pragma once

#include <QByteArray>

#include <cstddef>

#include <string.h> // explicit_bzero

// Overwrites a password, a token or a key held in `secret` and empties it.
// data() detaches a shared copy first: only this copy can be wiped, so a
// secret is best kept in one QByteArray that is never copied.
inline void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        explicit_bzero(secret.data(), std::size_t(secret.size()));
    secret.clear();
}
