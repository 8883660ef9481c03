#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The credential transform: how a user name or a password travels to a
// controller in the authentication request. It is a byte-wise XOR of the
// first 16 bytes of the credential with the 16-character key shared with the
// controllers, which undo it with the same key.

// The shared key as zero-terminated 8-bit text, or null while none is set.
// The link worker reads it under its link lock, so whoever changes it while
// the worker runs does so under that lock.
extern const char *pszSharedAesKey;

// The number of characters in a shared key.
inline constexpr std::size_t kSharedKeyLength = 16;

// Transforms `len` bytes of `in` (a credential and its terminating zero)
// under `key` and writes exactly 16 bytes to `out`:
//   out[i] = in[i] ^ key[i] for i < min(len, 16);
//   out[i] = key[i]         for len <= i < 16.
// Bytes of `in` from position 16 on do not reach the output. Returns `len`,
// which the caller sends as the field's length prefix.
//
// Refuses, returning 0 and leaving `out` untouched, a `len` outside 1..128
// and a key that is null or shorter than 16 characters. A longer key is
// used by its first 16 characters.
std::int32_t aes_encrypt_string(const std::uint8_t *in, std::int32_t len, std::uint8_t *out,
                                const char *key);

// What is wrong with `key` as a shared key, in plain words for the user, or
// an empty string when it is fine: exactly 16 printable ASCII characters
// (space to tilde). The message never repeats the key itself.
std::string sharedKeyProblem(std::string_view key);
