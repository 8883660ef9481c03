#include "sim/credential_check.h"

#include "cipher/credential_cipher.h"

#include <cstdint>
#include <string.h> // explicit_bzero

bool credentialFieldMatches(QByteArrayView field, QByteArrayView stored, const char *key)
{
    if (field.size() != stored.size() + 1)
        return false;
    // The transform is its own inverse on the bytes it covers.
    const auto carried = std::int32_t(qMin<qsizetype>(field.size(), kSharedKeyLength));
    std::uint8_t recovered[kSharedKeyLength] = {};
    if (aes_encrypt_string(reinterpret_cast<const std::uint8_t *>(field.data()), carried, recovered,
                           key) != carried)
        return false;

    // Compare every carried byte, so that the time taken does not tell how
    // much of a guess was right.
    std::uint8_t difference = 0;
    for (std::int32_t i = 0; i < carried; ++i) {
        const auto expected = i < stored.size() ? static_cast<std::uint8_t>(stored[i]) : 0;
        difference |= std::uint8_t(recovered[i] ^ expected);
    }
    explicit_bzero(recovered, sizeof recovered);
    return difference == 0;
}
