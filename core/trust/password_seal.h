#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <cstddef>

// The key that seals the passwords in the credentials files: one random key
// per user account, kept by CredentialsKeyStore. Its bytes are wiped when it
// goes away.
class SealingKey
{
public:
    static constexpr std::size_t Size = 32;

    // A fresh key from the system's random source.
    static SealingKey generate();
    // The key held in `bytes`; false when `bytes` is not exactly Size bytes.
    static bool fromBytes(QByteArrayView bytes, SealingKey *key);

    SealingKey() = default;
    SealingKey(const SealingKey &other) = default;
    SealingKey &operator=(const SealingKey &other) = default;
    ~SealingKey();

    const unsigned char *data() const { return m_bytes.data(); }
    QByteArray toByteArray() const;

private:
    std::array<unsigned char, Size> m_bytes{};
};

// The stored form of a password: standard Base64 of
//   "Roost" (5 bytes) | version 1 (1 byte) | nonce (24 bytes) | sealed password
// where the sealed password is libsodium's crypto_secretbox (XSalsa20-Poly1305)
// of the password bytes under the key and a fresh random nonce. The fixed
// start makes every stored value begin with "Um9vc3QB".
QByteArray sealPassword(QByteArrayView password, const SealingKey &key);

// What a stored password value turned out to be.
enum class StoredPassword
{
    // Not one of our records (not Base64, or Base64 of something else): the
    // value is a password written in the clear, used as it stands.
    ClearText,
    // One of our records, opened with the key.
    Opened,
    // One of our records, but no key was at hand to open it.
    SealedNoKey,
    // One of our records that does not open under the key: sealed under
    // another key, or altered.
    SealedOtherKey,
    // One of our records with a version this program does not know.
    SealedUnknownVersion,
};

struct OpenedPassword
{
    StoredPassword kind = StoredPassword::ClearText;
    // The password for ClearText and Opened; empty otherwise.
    QByteArray password;
};

// Decides what `storedValue` is and recovers the password from it. `key` may
// be null when the key is not available.
OpenedPassword openStoredPassword(QByteArrayView storedValue, const SealingKey *key);
