#include "cipher/credential_cipher.h"

#include "cipher/aes.h"

#include <cstring>

const char *pszSharedAesKey = nullptr;

namespace {

// The size of the working block that the credential is copied into. Only its
// first 16 bytes reach the output; the rest bounds `len`.
constexpr std::int32_t kBlockBufferSize = 128;

// The length handed to the key set-up. It is a length in bits where the
// set-up expects bytes, so the set-up rejects it and leaves round key 0 (the
// key's first 16 bytes) with zero rounds, and the block encryption after it
// is the plain XOR that the controllers undo. Changing it to 16 would turn
// the transform into real AES and lock every controller out.
constexpr std::uint32_t kControllerKeyLength = 128;

} // namespace

std::int32_t aes_encrypt_string(const std::uint8_t *in, std::int32_t len, std::uint8_t *out,
                                const char *key)
{
    if (len < 1 || len > kBlockBufferSize || key == nullptr)
        return 0;
    // The key set-up reads 16 bytes whatever it is told; stop at a shorter
    // key's terminating zero instead of reading past it.
    for (std::size_t i = 0; i < kSharedKeyLength; ++i) {
        if (key[i] == '\0')
            return 0;
    }

    aes_schedule schedule;
    schedule.rounds = 0;
    schedule.block_len = 0;
    aes_enc_key(reinterpret_cast<const std::uint8_t *>(key), kControllerKeyLength, &schedule);

    // Zero-filled, so that the output bytes past a short credential are the
    // key bytes themselves rather than whatever the stack held before.
    std::uint8_t block[kBlockBufferSize] = {};
    std::memcpy(block, in, std::size_t(len));
    aes_enc_blk(block, out, &schedule);
    return len;
}

std::string sharedKeyProblem(std::string_view key)
{
    if (key.empty())
        return "No shared key is set. It must be the 16 characters that the coop controllers hold.";

    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<unsigned char>(key[i]);
        if (c < 0x20 || c > 0x7e) {
            // Every byte before this one is ASCII, so the byte position is
            // also the character position.
            return "The shared key has a character at position " + std::to_string(i + 1) +
                   " that is not a printable ASCII character. Only letters A-Z and a-z, "
                   "digits, punctuation and spaces can be used.";
        }
    }

    if (key.size() != kSharedKeyLength) {
        return "The shared key has " + std::to_string(key.size()) +
               (key.size() == 1 ? " character" : " characters") + "; it must have exactly 16.";
    }
    return {};
}
