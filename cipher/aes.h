#pragma once

#include <cstdint>

// The AES block cipher (FIPS-197) over a context record that the caller owns.
//
// Every operation returns 1 for success and 0 for failure; none allocates,
// throws or keeps state of its own, so any number of threads may use the
// module at once as long as each works on its own context.
//
// Blocks, keys and round-key words are little-endian: the lowest byte of a
// word is the first byte in memory, so a block in memory holds the FIPS-197
// input bytes in0 ... in15 in order.

struct aes_schedule
{
    // Round key r occupies words Nb*r ... Nb*r + Nb - 1 (Nb = block length in
    // words). A 16-byte block uses 44, 52 or 60 words for 16-, 24- and 32-byte
    // keys; the rest is never read.
    std::uint32_t round_keys[128];
    // Nr: 10, 12 or 14 after a successful key set-up, 0 after a rejected one.
    std::uint32_t rounds;
    // Block length in bytes in all bits but the lowest two. Bit 0 is set when
    // the context was last set up for encryption, bit 1 for decryption; each
    // key set-up clears both and sets its own. A key set-up that finds the
    // whole field zero takes the block length as 16, so a fresh context needs
    // only this field (and by convention `rounds`) cleared.
    std::uint32_t block_len;
};

// Key set-up for encryption. `key_len` is in bytes: 16, 24 or 32.
//
// Any other length is rejected with 0, and the rejection is part of the
// contract that the credential transform and the controllers rely on: the
// first 16 key bytes become round key 0, `rounds` becomes 0 and the
// encryption bit is set, so a later aes_enc_blk succeeds and XORs the block
// with those 16 bytes. The first 16 key bytes are read whatever the length,
// so the caller always supplies at least 16 readable bytes.
std::uint16_t aes_enc_key(const std::uint8_t *key, std::uint32_t key_len, aes_schedule *cx);

// Key set-up for decryption, with the schedule of the equivalent inverse
// cipher. A rejected length behaves as in aes_enc_key, with the decryption
// bit set instead.
std::uint16_t aes_dec_key(const std::uint8_t *key, std::uint32_t key_len, aes_schedule *cx);

// One block. `in` and `out` may be the same buffer. Returns 0 and writes
// nothing when the context was not last set up for this direction, and for a
// context laid out for 24- or 32-byte blocks, which this module does not
// carry out.
std::uint16_t aes_enc_blk(const std::uint8_t *in, std::uint8_t *out, const aes_schedule *cx);
std::uint16_t aes_dec_blk(const std::uint8_t *in, std::uint8_t *out, const aes_schedule *cx);

// Sets the block length (16, 24 or 32 bytes) for the next key set-up and
// clears the direction bits. Any other length stores 0, so that the next key
// set-up takes 16, and returns 0.
std::uint16_t aes_blk_len(std::uint32_t blen, aes_schedule *cx);
