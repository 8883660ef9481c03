#include "cipher/aes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace {

using u8 = std::uint8_t;
using u32 = std::uint32_t;

// ---------------------------------------------------------------------------
// Tables. All of them are derived here, at compile time, from the definition
// of the S-box (inversion in GF(2^8) followed by the affine map), so the
// binary carries them as constant data and nothing is set up at run time.
// Products are in GF(2^8) modulo the AES polynomial 0x11B.

constexpr u8 xtime(u8 x)
{
    return u8((x << 1) ^ ((x & 0x80) ? 0x1b : 0x00));
}

constexpr u8 gfMul(u8 a, u8 b)
{
    u8 product = 0;
    while (b != 0) {
        if (b & 1)
            product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

// x^254 is the inverse of x in GF(2^8), and it maps 0 to 0 as the S-box needs.
constexpr u8 gfInverse(u8 x)
{
    u8 result = 1;
    u8 power = x;
    for (unsigned e = 254; e != 0; e >>= 1) {
        if (e & 1)
            result = gfMul(result, power);
        power = gfMul(power, power);
    }
    return result;
}

constexpr u8 rotl8(u8 x, unsigned n)
{
    return u8((x << n) | (x >> (8 - n)));
}

constexpr std::array<u8, 256> makeSBox()
{
    std::array<u8, 256> box{};
    for (unsigned x = 0; x < 256; ++x) {
        const u8 b = gfInverse(u8(x));
        box[x] = u8(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<u8, 256> kSBox = makeSBox();

constexpr std::array<u8, 256> makeInvSBox()
{
    std::array<u8, 256> box{};
    for (unsigned x = 0; x < 256; ++x)
        box[kSBox[x]] = u8(x);
    return box;
}

constexpr std::array<u8, 256> kInvSBox = makeInvSBox();

// Spot checks against the published S-box, so that a slip in the derivation
// stops the build rather than producing a wrong cipher.
static_assert(kSBox[0x00] == 0x63 && kSBox[0x01] == 0x7c && kSBox[0x53] == 0xed &&
              kSBox[0xff] == 0x16);
static_assert(kInvSBox[0x00] == 0x52 && kInvSBox[0x63] == 0x00 && kInvSBox[0xed] == 0x53);

// A state column as a word: row 0 in the lowest byte.
constexpr u32 column(u8 row0, u8 row1, u8 row2, u8 row3)
{
    return u32(row0) | u32(row1) << 8 | u32(row2) << 16 | u32(row3) << 24;
}

constexpr u32 rotl32(u32 x, unsigned n)
{
    return n == 0 ? x : (x << n) | (x >> (32 - n));
}

using Table = std::array<u32, 256>;
using TableSet = std::array<Table, 4>;

// Table t is table 0 with every entry rotated by t bytes towards the higher
// rows, which is the contribution of a byte that sits in row t of the
// column it mixes into. One lookup per state byte per round then suffices.
template <typename Column> constexpr TableSet makeTables(Column column0)
{
    TableSet tables{};
    for (unsigned x = 0; x < 256; ++x) {
        const u32 c = column0(u8(x));
        for (unsigned t = 0; t < 4; ++t)
            tables[t][x] = rotl32(c, 8 * t);
    }
    return tables;
}

// SubBytes and MixColumns: the column (2*S[x], S[x], S[x], 3*S[x]).
alignas(64) constexpr TableSet kForward = makeTables([](u8 x) {
    const u8 s = kSBox[x];
    return column(xtime(s), s, s, u8(xtime(s) ^ s));
});

// SubBytes alone, S[x] in row t of table t: the last round and the key
// expansion.
alignas(64) constexpr TableSet kForwardLast = makeTables([](u8 x) { return u32(kSBox[x]); });

// InvSubBytes and InvMixColumns: the column (14, 9, 13, 11) * InvS[x].
alignas(64) constexpr TableSet kInverse = makeTables([](u8 x) {
    const u8 s = kInvSBox[x];
    return column(gfMul(s, 14), gfMul(s, 9), gfMul(s, 13), gfMul(s, 11));
});

// InvSubBytes alone: the last decryption round.
alignas(64) constexpr TableSet kInverseLast = makeTables([](u8 x) { return u32(kInvSBox[x]); });

// InvMixColumns alone: turns the encryption round keys into those of the
// equivalent inverse cipher during the decryption key set-up.
alignas(64) constexpr TableSet kInvMixColumns = makeTables([](u8 x) {
    return column(gfMul(x, 14), gfMul(x, 9), gfMul(x, 13), gfMul(x, 11));
});

static_assert(kForward[0][0x00] == 0xa56363c6 && kForward[1][0x00] == 0x6363c6a5);
static_assert(kInverse[0][0x00] == 0x50a7f451);
static_assert(kForwardLast[3][0x01] == 0x7c000000 && kInverseLast[0][0x63] == 0x00);

// Round constants 1, 2, 4, ... 0x80, 0x1b, 0x36, ... in the low byte. Thirty
// cover the longest expansion: a 16-byte key for a 32-byte block, 120 words.
constexpr std::array<u32, 30> makeRoundConstants()
{
    std::array<u32, 30> constants{};
    u8 r = 1;
    for (u32 &c : constants) {
        c = r;
        r = xtime(r);
    }
    return constants;
}

constexpr std::array<u32, 30> kRoundConstants = makeRoundConstants();
static_assert(kRoundConstants[8] == 0x1b && kRoundConstants[9] == 0x36);
static_assert(kRoundConstants.size() >= 120 / 4);

// ---------------------------------------------------------------------------
// Block and word helpers. Loads and stores go byte by byte so that the
// little-endian layout holds on any host; compilers merge them into single
// moves where the host allows.

constexpr u32 kEncryptBit = 1;
constexpr u32 kDecryptBit = 2;
constexpr u32 kDirectionBits = kEncryptBit | kDecryptBit;

// The only block length that the block operations carry out.
constexpr u32 kBlockBytes = 16;

constexpr unsigned byteOf(u32 w, unsigned n)
{
    return (w >> (8 * n)) & 0xff;
}

inline u32 load32(const u8 *p)
{
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

inline void store32(u8 *p, u32 v)
{
    p[0] = u8(v);
    p[1] = u8(v >> 8);
    p[2] = u8(v >> 16);
    p[3] = u8(v >> 24);
}

struct State
{
    u32 c0, c1, c2, c3;
};

inline State loadState(const u8 *in)
{
    return {load32(in), load32(in + 4), load32(in + 8), load32(in + 12)};
}

inline void storeState(u8 *out, State s)
{
    store32(out, s.c0);
    store32(out + 4, s.c1);
    store32(out + 8, s.c2);
    store32(out + 12, s.c3);
}

inline State addRoundKey(State s, const u32 *k)
{
    return {s.c0 ^ k[0], s.c1 ^ k[1], s.c2 ^ k[2], s.c3 ^ k[3]};
}

// One lookup per byte in the tables `t`; `a`..`d` are the columns that
// supply rows 0..3 of the result column after the row shift.
[[gnu::always_inline]] inline u32 mix(const TableSet &t, u32 a, u32 b, u32 c, u32 d)
{
    return t[0][byteOf(a, 0)] ^ t[1][byteOf(b, 1)] ^ t[2][byteOf(c, 2)] ^ t[3][byteOf(d, 3)];
}

// ShiftRows takes row r of column c from column c + r, InvShiftRows from
// column c - r.
[[gnu::always_inline]] inline State forwardRound(const TableSet &t, State s, const u32 *k)
{
    return {mix(t, s.c0, s.c1, s.c2, s.c3) ^ k[0], mix(t, s.c1, s.c2, s.c3, s.c0) ^ k[1],
            mix(t, s.c2, s.c3, s.c0, s.c1) ^ k[2], mix(t, s.c3, s.c0, s.c1, s.c2) ^ k[3]};
}

[[gnu::always_inline]] inline State inverseRound(const TableSet &t, State s, const u32 *k)
{
    return {mix(t, s.c0, s.c3, s.c2, s.c1) ^ k[0], mix(t, s.c1, s.c0, s.c3, s.c2) ^ k[1],
            mix(t, s.c2, s.c1, s.c0, s.c3) ^ k[2], mix(t, s.c3, s.c2, s.c1, s.c0) ^ k[3]};
}

// The rounds are unrolled for each round count, so every round-key address
// is a constant offset and no loop counter sits in the critical path.
template <unsigned Nr> [[gnu::always_inline]] inline State encryptBlock(State s, const u32 *rk)
{
    s = addRoundKey(s, rk);
    [&]<unsigned... R>(std::integer_sequence<unsigned, R...>)
    {
        ((s = forwardRound(kForward, s, rk + 4 * (R + 1))), ...);
    }
    (std::make_integer_sequence<unsigned, Nr - 1>{});
    return forwardRound(kForwardLast, s, rk + 4 * Nr);
}

template <unsigned Nr> [[gnu::always_inline]] inline State decryptBlock(State s, const u32 *rk)
{
    s = addRoundKey(s, rk + 4 * Nr);
    [&]<unsigned... R>(std::integer_sequence<unsigned, R...>)
    {
        ((s = inverseRound(kInverse, s, rk + 4 * (Nr - 1 - R))), ...);
    }
    (std::make_integer_sequence<unsigned, Nr - 1>{});
    return inverseRound(kInverseLast, s, rk);
}

// SubWord, and SubWord of RotWord, of a key-schedule word.
inline u32 subWord(u32 w)
{
    return mix(kForwardLast, w, w, w, w);
}

inline u32 subRotWord(u32 w)
{
    return kForwardLast[0][byteOf(w, 1)] ^ kForwardLast[1][byteOf(w, 2)] ^
           kForwardLast[2][byteOf(w, 3)] ^ kForwardLast[3][byteOf(w, 0)];
}

inline u32 invMixColumn(u32 w)
{
    return mix(kInvMixColumns, w, w, w, w);
}

// The steps both key set-ups share. Returns 0 for a rejected key length.
//
// The order matters for the rejection path: the direction bit is set and the
// first 16 key bytes land in round key 0 before the length is examined, and a
// rejected length leaves them there with zero rounds. The credential
// transform is built on exactly that state.
std::uint16_t setUpKey(const u8 *key, u32 keyLen, aes_schedule *cx, u32 directionBit)
{
    // Zero means a fresh context: 16. Only 24 and 32 can otherwise have been
    // stored by aes_blk_len; any other value is left over from a context
    // nobody cleared, and trusting it would size the expansion past the end
    // of round_keys, so it is taken as 16 as well.
    u32 blockBytes = cx->block_len & ~kDirectionBits;
    if (blockBytes != 24 && blockBytes != 32)
        blockBytes = kBlockBytes;
    cx->block_len = blockBytes | directionBit;

    u32 *w = cx->round_keys;
    for (unsigned i = 0; i < 4; ++i)
        w[i] = load32(key + 4 * i);

    if (keyLen != 16 && keyLen != 24 && keyLen != 32) {
        cx->rounds = 0;
        return 0;
    }

    const u32 nk = keyLen / 4;
    const u32 nb = blockBytes / 4;
    const u32 nr = std::max(nk, nb) + 6;
    for (u32 i = 4; i < nk; ++i)
        w[i] = load32(key + 4 * i);

    // FIPS-197 KeyExpansion, carried on to Nb * (Nr + 1) words so that the
    // schedule is also right for the longer blocks.
    const u32 words = nb * (nr + 1);
    for (u32 i = nk; i < words; ++i) {
        u32 t = w[i - 1];
        if (i % nk == 0)
            t = subRotWord(t) ^ kRoundConstants[i / nk - 1];
        else if (nk == 8 && i % nk == 4)
            t = subWord(t);
        w[i] = w[i - nk] ^ t;
    }
    cx->rounds = nr;
    return 1;
}

} // namespace

std::uint16_t aes_enc_key(const std::uint8_t *key, std::uint32_t key_len, aes_schedule *cx)
{
    return setUpKey(key, key_len, cx, kEncryptBit);
}

std::uint16_t aes_dec_key(const std::uint8_t *key, std::uint32_t key_len, aes_schedule *cx)
{
    if (setUpKey(key, key_len, cx, kDecryptBit) == 0)
        return 0;

    // The equivalent inverse cipher applies InvMixColumns before adding the
    // round key, so every round key but the first and the last is passed
    // through InvMixColumns once here instead of in every block.
    const u32 nb = (cx->block_len & ~kDirectionBits) / 4;
    u32 *w = cx->round_keys;
    for (u32 i = nb; i < nb * cx->rounds; ++i)
        w[i] = invMixColumn(w[i]);
    return 1;
}

std::uint16_t aes_enc_blk(const std::uint8_t *in, std::uint8_t *out, const aes_schedule *cx)
{
    if (!(cx->block_len & kEncryptBit) || (cx->block_len & ~kDirectionBits) != kBlockBytes)
        return 0;

    const u32 *rk = cx->round_keys;
    State s = loadState(in);
    switch (cx->rounds) {
    case 10:
        s = encryptBlock<10>(s, rk);
        break;
    case 12:
        s = encryptBlock<12>(s, rk);
        break;
    case 14:
        s = encryptBlock<14>(s, rk);
        break;
    default:
        // Zero rounds after a rejected key length: round key 0 alone. The
        // credential transform depends on this.
        s = addRoundKey(s, rk);
        break;
    }
    storeState(out, s);
    return 1;
}

std::uint16_t aes_dec_blk(const std::uint8_t *in, std::uint8_t *out, const aes_schedule *cx)
{
    if (!(cx->block_len & kDecryptBit) || (cx->block_len & ~kDirectionBits) != kBlockBytes)
        return 0;

    const u32 *rk = cx->round_keys;
    State s = loadState(in);
    switch (cx->rounds) {
    case 10:
        s = decryptBlock<10>(s, rk);
        break;
    case 12:
        s = decryptBlock<12>(s, rk);
        break;
    case 14:
        s = decryptBlock<14>(s, rk);
        break;
    default:
        // Round key Nr is round key 0 when Nr is 0, after a rejected key
        // length. Taking round key 0 outright also keeps a rounds field that
        // no key set-up wrote from pointing past round_keys.
        s = addRoundKey(s, rk);
        break;
    }
    storeState(out, s);
    return 1;
}

std::uint16_t aes_blk_len(std::uint32_t blen, aes_schedule *cx)
{
    if (blen == 16 || blen == 24 || blen == 32) {
        cx->block_len = blen;
        return 1;
    }
    cx->block_len = 0;
    return 0;
}
