#pragma once

#include <QByteArrayView>

// Whether a transformed credential field of an authentication request
// carries `stored` (a user name or password), under the shared key `key`
// (16 characters). The field must be exactly as long as the credential and
// its NUL, which is how its length prefix counts; undoing the transform gives
// back its first min(length, 16) bytes, and those must be the credential's
// characters followed, for credentials under 16 characters, by its NUL.
// Characters from position 16 on never travel, so only the length vouches
// for them.
bool credentialFieldMatches(QByteArrayView field, QByteArrayView stored, const char *key);
