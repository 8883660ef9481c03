/*
 * Seals passwords under an account key into self-describing Base64 records, and tells such records
 * from clear text when reading them back. sealPassword() and openStoredPassword() share one byte
 * layout through the size constants, so a change to either side or to a constant has to keep both
 * in step. Opening checks the start, the version, the key and the length in that order, and the
 * first check that fails decides the kind returned.
 */
#include "core/trust/password_seal.h"

#include <QtGlobal>

#include <sodium.h>

#include <cstring>

namespace {

constexpr char Magic[] = {'R', 'o', 'o', 's', 't'};
constexpr qsizetype MagicSize = qsizetype(sizeof Magic);
constexpr unsigned char Version = 1;
constexpr qsizetype HeaderSize = MagicSize + 1;
constexpr qsizetype NonceSize = crypto_secretbox_NONCEBYTES;
constexpr qsizetype MacSize = crypto_secretbox_MACBYTES;

// Only a bare pointer to the key reaches libsodium, which reads this many bytes from it.
static_assert(SealingKey::Size == crypto_secretbox_KEYBYTES);

// libsodium picks its random source and fast code paths once per process; it
// may be called from any thread and any number of times.
void initSodium()
{
    // sodium_init() returns 0 the first time, 1 when it had already run and -1 on failure. The
    // function-local static makes concurrent first calls wait for one result.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        qFatal("libsodium could not be initialised; passwords cannot be sealed");
}

const unsigned char *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

unsigned char *bytes(QByteArray &array)
{
    return reinterpret_cast<unsigned char *>(array.data());
}

} // namespace

SealingKey SealingKey::generate()
{
    initSodium();
    SealingKey key;
    randombytes_buf(key.m_bytes.data(), key.m_bytes.size());
    return key;
}

// On a wrong size `key` keeps what it held.
bool SealingKey::fromBytes(QByteArrayView raw, SealingKey *key)
{
    if (raw.size() != qsizetype(Size))
        return false;
    std::memcpy(key->m_bytes.data(), raw.data(), Size);
    return true;
}

SealingKey::~SealingKey()
{
    // Unlike a plain memset, this is not optimised away although the bytes are never read again.
    // Each copy of a key wipes its own array.
    sodium_memzero(m_bytes.data(), m_bytes.size());
}

QByteArray SealingKey::toByteArray() const
{
    return QByteArray(reinterpret_cast<const char *>(m_bytes.data()), qsizetype(Size));
}

QByteArray sealPassword(QByteArrayView password, const SealingKey &key)
{
    initSodium();
    // 6 + 24 + 16 bytes come on top of the password: 8 password bytes make a record of 54, which
    // is 72 Base64 characters.
    QByteArray record(HeaderSize + NonceSize + MacSize + password.size(), Qt::Uninitialized);
    std::memcpy(record.data(), Magic, MagicSize);
    record[MagicSize] = char(Version);
    unsigned char *nonce = bytes(record) + HeaderSize;
    randombytes_buf(nonce, NonceSize);
    // Writes the authentication tag and then the encrypted bytes straight after the nonce. The
    // nonce is no secret, but it must not repeat under the same key.
    crypto_secretbox_easy(nonce + NonceSize, bytes(password), quint64(password.size()), nonce,
                          key.data());
    return record.toBase64();
}

OpenedPassword openStoredPassword(QByteArrayView storedValue, const SealingKey *key)
{
    OpenedPassword out;
    const auto decoded = QByteArray::fromBase64Encoding(
        storedValue.toByteArray(),
        QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray &record = decoded.decoded;
    if (!decoded || !record.startsWith(QByteArrayView(Magic, MagicSize))) {
        out.password = storedValue.toByteArray();
        return out;
    }

    // Base64 of the bare five letters passes the check above but has no version byte; the size
    // test keeps the index in range. Coming before the key check, this answer does not depend on
    // having a key.
    if (record.size() < HeaderSize || static_cast<unsigned char>(record[MagicSize]) != Version) {
        out.kind = StoredPassword::SealedUnknownVersion;
        return out;
    }
    if (!key) {
        out.kind = StoredPassword::SealedNoKey;
        return out;
    }
    // Signed on purpose: a record of 10 bytes gives -20, which counts as too short instead of
    // wrapping to a huge size.
    const qsizetype sealedSize = record.size() - HeaderSize - NonceSize;
    if (sealedSize < MacSize) {
        out.kind = StoredPassword::SealedOtherKey;
        return out;
    }

    initSodium();
    const unsigned char *nonce = bytes(record) + HeaderSize;
    QByteArray password(sealedSize - MacSize, Qt::Uninitialized);
    // The tag is verified first, so a wrong key or a changed byte ends here and the unfilled
    // buffer is dropped.
    if (crypto_secretbox_open_easy(bytes(password), nonce + NonceSize, quint64(sealedSize), nonce,
                                   key->data()) != 0) {
        out.kind = StoredPassword::SealedOtherKey;
        return out;
    }
    out.kind = StoredPassword::Opened;
    out.password = password;
    return out;
}
