// The block cipher against the FIPS-197 examples and OpenSSL, its contract
// for rejected key lengths, directions and block lengths, and the credential
// transform that the controllers undo.

#include "cipher/aes.h"
#include "cipher/credential_cipher.h"

#include <QByteArray>
#include <QTest>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

namespace {

// Checks an AES implementation that works on a caller-owned aes_schedule, and with it
// aes_encrypt_string and sharedKeyProblem. A key set-up call fills the schedule and marks it for
// one direction; the block calls read that mark and refuse the other direction. The tests feed in
// published vectors, random data that OpenSSL also processes, and unusual arguments, then compare
// status, context and output bytes. One result links both halves: a refused key length leaves zero
// rounds, so a block call only XORs with the first 16 key bytes, and that XOR is what the
// credential tests expect.
constexpr std::uint16_t kOk = 1;
constexpr std::uint16_t kRefused = 0;

// A key made up for these tests; no installation uses it.
const QByteArray kTestSharedKey = QByteArrayLiteral("t3st-K3y/0123456");

// The cipher calls take unsigned bytes while QByteArray stores char. This overload serves const
// arrays, and constData() leaves shared storage alone.
const std::uint8_t *bytes(const QByteArray &b)
{
    return reinterpret_cast<const std::uint8_t *>(b.constData());
}

// data() detaches, so a write through this pointer reaches only this array. The tests rely on
// that: after out = untouched both share one buffer until bytes(out) is taken, and the reference
// copy keeps its pattern.
std::uint8_t *bytes(QByteArray &b)
{
    return reinterpret_cast<std::uint8_t *>(b.data());
}

// Takes the top 8 bits of each 32-bit draw. The C++ standard fixes the output of mt19937 but not
// that of the distributions, so a seed yields the same bytes with each library and a failing case
// can be repeated.
QByteArray randomBytes(std::mt19937 &rng, int n)
{
    QByteArray b(n, '\0');
    for (char &c : b)
        c = char(rng() >> 24);
    return b;
}

// Round-key word i as bytes in memory order, the layout the context promises.
QByteArray roundKeyBytes(const aes_schedule &cx, int firstWord, int words)
{
    // Shifting out the low byte first gives the same result on any host: the word 0x16157e2b
    // becomes 2b 7e 15 16, the order FIPS-197 prints. Both arguments count 32-bit words, so 0 and
    // 4 select round key 0.
    QByteArray b;
    for (int i = firstWord; i < firstWord + words; ++i) {
        for (int n = 0; n < 4; ++n)
            b.append(char(cx.round_keys[i] >> (8 * n)));
    }
    return b;
}

QByteArray xorBytes(const QByteArray &a, const QByteArray &b)
{
    // The result is as long as the shorter argument, so neither is read past its end.
    QByteArray r(std::min(a.size(), b.size()), '\0');
    for (int i = 0; i < r.size(); ++i)
        r[i] = char(a[i] ^ b[i]);
    return r;
}

// OpenSSL's AES in ECB mode: an independent implementation to check against.
QByteArray openSslEcb(bool encrypt, const QByteArray &key, const QByteArray &in)
{
    // Any length other than 16 or 24 ends up as AES-256, which reads 32 key bytes, so callers must
    // pass 16, 24 or 32.
    const EVP_CIPHER *cipher = key.size() == 16   ? EVP_aes_128_ecb()
                               : key.size() == 24 ? EVP_aes_192_ecb()
                                                  : EVP_aes_256_ecb();
    // The deleter frees the OpenSSL context on the failure return as well as on the normal one.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    QByteArray out(in.size(), '\0');
    int written = 0;
    // With padding on, a decrypting EVP_CipherUpdate would hold back the last block and written
    // would fall short. With padding off, it delivers all whole blocks at once and no final call
    // is needed, provided the input is a multiple of 16 bytes. An empty array reports failure.
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytes(key), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), bytes(out), &written, bytes(in), int(in.size())) != 1 ||
        written != in.size())
        return {};
    return out;
}

// How the context of a direction test was prepared.
enum SetUp
{
    // The values travel through the test table as int and are cast back in directionRefusals.
    NeverSetUp,
    // Only aes_blk_len has been called, so a length is stored but no direction.
    BlockLengthOnly,
    ForEncryption,
    ForDecryption,
    EncryptionThenDecryption,
    // A key length of 128 was passed. The call is refused but still records its direction, so the
    // matching block call works afterwards.
    RejectedForEncryption,
    RejectedForDecryption,
};

} // namespace

// Qt Test runs the private slots in the order declared here, and runs a test once for each row
// added by the slot of the same name plus _data. A new test must be a private slot to be run, and
// its data slot must declare the columns with the names and types that QFETCH asks for.
class TestCipher : public QObject
{
    Q_OBJECT

private slots:
    void fipsExamples_data();
    void fipsExamples();
    void keyExpansion_data();
    void keyExpansion();
    void matchesOpenSsl_data();
    void matchesOpenSsl();
    void inPlace_data();
    void inPlace();
    void rejectedKeyLength_data();
    void rejectedKeyLength();
    void directionRefusals_data();
    void directionRefusals();
    void blockLength_data();
    void blockLength();
    void uncleanedBlockLength();

    void credentialTransform_data();
    void credentialTransform();
    void transformTwiceGivesInput();
    void transformRefusals_data();
    void transformRefusals();
    void sharedKeyCheck_data();
    void sharedKeyCheck();
};

void TestCipher::fipsExamples_data()
{
    QTest::addColumn<QByteArray>("key");
    // The rounds are the key length in 32-bit words plus 6: 16 bytes are 4 words and give 10, 24
    // bytes give 12 and 32 bytes give 14.
    QTest::addColumn<quint32>("rounds");
    QTest::addColumn<QByteArray>("cipherText");

    // FIPS-197 Appendix C, all with the plain text 00112233...eeff.
    QTest::newRow("C.1 AES-128") << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f") << 10u
                                 << QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
    QTest::newRow("C.2 AES-192") << QByteArray::fromHex(
                                        "000102030405060708090a0b0c0d0e0f1011121314151617")
                                 << 12u << QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191");
    QTest::newRow("C.3 AES-256")
        << QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")
        << 14u << QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
}

void TestCipher::fipsExamples()
{
    QFETCH(QByteArray, key);
    QFETCH(quint32, rounds);
    QFETCH(QByteArray, cipherText);
    const QByteArray plainText = QByteArray::fromHex("00112233445566778899aabbccddeeff");

    // A zero block_len stands for the default of 16 bytes; a leftover 24 or 32 would select a
    // larger block.
    aes_schedule cx{};
    QCOMPARE(aes_enc_key(bytes(key), quint32(key.size()), &cx), kOk);
    QCOMPARE(cx.rounds, rounds);
    // block_len holds length and direction together. Bit 0 marks encryption and bit 1 decryption,
    // so the value is 17 here and 18 after aes_dec_key.
    QCOMPARE(cx.block_len, 16u | 1u);
    QByteArray out(16, '\0');
    QCOMPARE(aes_enc_blk(bytes(plainText), bytes(out), &cx), kOk);
    QCOMPARE(out.toHex(), cipherText.toHex());

    // Setting up the same context again must replace the direction, not add to it: a leftover
    // encryption bit would make block_len 16 | 3 = 19.
    QCOMPARE(aes_dec_key(bytes(key), quint32(key.size()), &cx), kOk);
    QCOMPARE(cx.rounds, rounds);
    QCOMPARE(cx.block_len, 16u | 2u);
    QCOMPARE(aes_dec_blk(bytes(cipherText), bytes(out), &cx), kOk);
    QCOMPARE(out.toHex(), plainText.toHex());
}

void TestCipher::keyExpansion_data()
{
    QTest::addColumn<QByteArray>("key");
    // fromHex skips the spaces and adjacent literals join into one string, so the grouping and
    // line breaks in the rows carry no meaning.
    QTest::addColumn<QByteArray>("words");

    // FIPS-197 Appendix A: every word w0 ... w(Nb(Nr+1)-1), written as
    // published, first byte first.
    QTest::newRow("A.1 128-bit key") << QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c")
                                     << QByteArray::fromHex("2b7e1516 28aed2a6 abf71588 09cf4f3c"
                                                            "a0fafe17 88542cb1 23a33939 2a6c7605"
                                                            "f2c295f2 7a96b943 5935807a 7359f67f"
                                                            "3d80477d 4716fe3e 1e237e44 6d7a883b"
                                                            "ef44a541 a8525b7f b671253b db0bad00"
                                                            "d4d1c6f8 7c839d87 caf2b8bc 11f915bc"
                                                            "6d88a37a 110b3efd dbf98641 ca0093fd"
                                                            "4e54f70e 5f5fc9f3 84a64fb2 4ea6dc4f"
                                                            "ead27321 b58dbad2 312bf560 7f8d292f"
                                                            "ac7766f3 19fadc21 28d12941 575c006e"
                                                            "d014f9a8 c9ee2589 e13f0cc8 b6630ca6");
    QTest::newRow("A.2 192-bit key")
        << QByteArray::fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b")
        << QByteArray::fromHex("8e73b0f7 da0e6452 c810f32b 809079e5 62f8ead2 522c6b7b"
                               "fe0c91f7 2402f5a5 ec12068e 6c827f6b 0e7a95b9 5c56fec2"
                               "4db7b4bd 69b54118 85a74796 e92538fd e75fad44 bb095386"
                               "485af057 21efb14f a448f6d9 4d6dce24 aa326360 113b30e6"
                               "a25e7ed5 83b1cf9a 27f93943 6a94f767 c0a69407 d19da4e1"
                               "ec1786eb 6fa64971 485f7032 22cb8755 e26d1352 33f0b7b3"
                               "40beeb28 2f18a259 6747d26b 458c553e a7e1466c 9411f1df"
                               "821f750a ad07d753 ca400538 8fcc5006 282d166a bc3ce7b5"
                               "e98ba06f 448c773c 8ecc7204 01002202");
    QTest::newRow("A.3 256-bit key")
        << QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
        << QByteArray::fromHex("603deb10 15ca71be 2b73aef0 857d7781 1f352c07 3b6108d7 2d9810a3"
                               "0914dff4 9ba35411 8e6925af a51a8b5f 2067fcde a8b09c1a 93d194cd"
                               "be49846e b75d5b9a d59aecb8 5bf3c917 fee94248 de8ebe96 b5a9328a"
                               "2678a647 98312229 2f6c79b3 812c81ad dadf48ba 24360af2 fab8b464"
                               "98c5bfc9 bebd198e 268c3ba7 09e04214 68007bac b2df3316 96e939e4"
                               "6c518d80 c814e204 76a9fb8a 5025c02d 59c58239 de136967 6ccc5a71"
                               "fa256395 9674ee15 5886ca5d 2e2f31d7 7e0af1fa 27cf73c3 749c47ab"
                               "18501dda e2757e4f 7401905a cafaaae3 e4d59b34 9adf6ace bd10190d"
                               "fe4890d1 e6188d0b 046df344 706c631e");
}

void TestCipher::keyExpansion()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, words);

    aes_schedule cx{};
    QCOMPARE(aes_enc_key(bytes(key), quint32(key.size()), &cx), kOk);
    // The row decides how many words are compared: 176 bytes are 44 words for a 16-byte key, and
    // the longer keys give 52 and 60, which is 4 * (rounds + 1).
    QCOMPARE(roundKeyBytes(cx, 0, int(words.size() / 4)).toHex(' '), words.toHex(' '));
}

void TestCipher::matchesOpenSsl_data()
{
    QTest::addColumn<int>("keyLength");
    QTest::newRow("128-bit keys") << 16;
    QTest::newRow("192-bit keys") << 24;
    QTest::newRow("256-bit keys") << 32;
}

// Compares each direction with OpenSSL on its own, so a mistake that encryption and decryption
// share, which a round trip would hide, still shows. Each row covers 300 keys with 8 blocks each,
// 2400 blocks per direction.
void TestCipher::matchesOpenSsl()
{
    QFETCH(int, keyLength);
    // Adding the key length gives each row its own repeatable sequence.
    std::mt19937 rng(0x0c00d003u + unsigned(keyLength));
    constexpr int kKeys = 300;
    constexpr int kBlocksPerKey = 8;

    for (int k = 0; k < kKeys; ++k) {
        const QByteArray key = randomBytes(rng, keyLength);
        const QByteArray input = randomBytes(rng, 16 * kBlocksPerKey);
        const QByteArray expectedCipher = openSslEcb(true, key, input);
        // The random input serves as cipher text too, since under a given key each 16-byte block
        // decrypts to some plain block.
        const QByteArray expectedPlain = openSslEcb(false, key, input);
        // Checking for the empty array here keeps a failure inside OpenSSL apart from a mismatch
        // of the ciphers.
        QVERIFY(!expectedCipher.isEmpty() && !expectedPlain.isEmpty());

        // A context holds one direction, so calling both block functions in turn takes two
        // contexts.
        aes_schedule enc{};
        aes_schedule dec{};
        QCOMPARE(aes_enc_key(bytes(key), quint32(keyLength), &enc), kOk);
        QCOMPARE(aes_dec_key(bytes(key), quint32(keyLength), &dec), kOk);
        QByteArray cipher(input.size(), '\0');
        QByteArray plain(input.size(), '\0');
        // All 8 blocks use the same schedule, so a block call that altered it would spoil the
        // blocks after it.
        for (int b = 0; b < kBlocksPerKey; ++b) {
            QCOMPARE(aes_enc_blk(bytes(input) + 16 * b, bytes(cipher) + 16 * b, &enc), kOk);
            QCOMPARE(aes_dec_blk(bytes(input) + 16 * b, bytes(plain) + 16 * b, &dec), kOk);
        }
        QCOMPARE(cipher.toHex(), expectedCipher.toHex());
        QCOMPARE(plain.toHex(), expectedPlain.toHex());
    }
}

void TestCipher::inPlace_data()
{
    // Called as a plain function, this adds the keyLength column and its three rows to the table
    // of the current test.
    matchesOpenSsl_data();
}

// Processes a block once with separate buffers and once with a single buffer for input and output.
// A block function that stored output before it had read the whole input would differ in the
// second case.
void TestCipher::inPlace()
{
    QFETCH(int, keyLength);
    std::mt19937 rng(7u + unsigned(keyLength));
    const QByteArray key = randomBytes(rng, keyLength);
    const QByteArray input = randomBytes(rng, 16);

    aes_schedule cx{};
    QCOMPARE(aes_enc_key(bytes(key), quint32(keyLength), &cx), kOk);
    QByteArray separate(16, '\0');
    // The copy shares its storage with input until bytes(same) detaches it, so input keeps its
    // value for the decryption below.
    QByteArray same = input;
    QCOMPARE(aes_enc_blk(bytes(input), bytes(separate), &cx), kOk);
    QCOMPARE(aes_enc_blk(bytes(same), bytes(same), &cx), kOk);
    QCOMPARE(same.toHex(), separate.toHex());

    QCOMPARE(aes_dec_key(bytes(key), quint32(keyLength), &cx), kOk);
    QCOMPARE(aes_dec_blk(bytes(input), bytes(separate), &cx), kOk);
    // The encryption has overwritten this buffer, so it needs the input again.
    same = input;
    QCOMPARE(aes_dec_blk(bytes(same), bytes(same), &cx), kOk);
    QCOMPARE(same.toHex(), separate.toHex());
}

void TestCipher::rejectedKeyLength_data()
{
    QTest::addColumn<quint32>("keyLength");
    // 128 is the length the credential transform passes: bits, not bytes.
    QTest::newRow("128 (bits)") << 128u;
    QTest::newRow("192 (bits)") << 192u;
    QTest::newRow("256 (bits)") << 256u;
    QTest::newRow("0") << 0u;
    // Accepted lengths are 16, 24 and 32 bytes. 15 and 33 lie just outside that range, while 20
    // lies inside it and is a whole number of words.
    QTest::newRow("15") << 15u;
    QTest::newRow("20") << 20u;
    QTest::newRow("33") << 33u;
    QTest::newRow("max") << std::numeric_limits<quint32>::max();
}

// Pins the state a refused key set-up leaves behind: zero rounds, the direction bit, the first 16
// key bytes as round key 0, and the other words unchanged. The credential transform gets its
// result from that state, so clearing the context on refusal would change its output.
void TestCipher::rejectedKeyLength()
{
    QFETCH(quint32, keyLength);
    std::mt19937 rng(keyLength);
    const QByteArray earlierKey = randomBytes(rng, 32);
    // The buffer has 32 bytes whatever keyLength claims. A set-up that followed a claim of 33 or
    // of the maximum would read past its end; the checks below expect only the first 16 bytes to
    // be taken.
    const QByteArray key = randomBytes(rng, 32);
    const QByteArray input = randomBytes(rng, 16);
    // With zero rounds the block call is left with one step, the XOR with round key 0: input byte
    // 0x41 and key byte 0x74 give 0x35.
    const QByteArray expected = xorBytes(input, key.left(16));

    // The members take their types from the encryption functions, which works only while the
    // decryption functions have the same signatures. That lets one loop body check both
    // directions.
    struct Direction
    {
        decltype(&aes_enc_key) setUp;
        decltype(&aes_enc_blk) block;
        quint32 bit;
    };
    for (const Direction &d :
         {Direction{aes_enc_key, aes_enc_blk, 1u}, Direction{aes_dec_key, aes_dec_blk, 2u}}) {
        // Start from a full schedule, so that a rejection that leaves stale
        // rounds or writes past round key 0 shows.
        aes_schedule cx{};
        QCOMPARE(d.setUp(bytes(earlierKey), 32, &cx), kOk);
        const aes_schedule earlier = cx;

        QCOMPARE(d.setUp(bytes(key), keyLength, &cx), kRefused);
        QCOMPARE(cx.rounds, 0u);
        QCOMPARE(cx.block_len, 16u | d.bit);
        QCOMPARE(roundKeyBytes(cx, 0, 4).toHex(), key.left(16).toHex());
        // Words 4 and up must still be those of the earlier key. std::end takes in the whole
        // array, including words beyond the 60 that a 32-byte key fills for 16-byte blocks.
        QVERIFY(std::equal(cx.round_keys + 4, std::end(cx.round_keys), earlier.round_keys + 4));

        QByteArray out(16, '\0');
        // The block call goes by the direction bit and not by the outcome of the key set-up, so it
        // succeeds here.
        QCOMPARE(d.block(bytes(input), bytes(out), &cx), kOk);
        QCOMPARE(out.toHex(), expected.toHex());
    }
}

void TestCipher::directionRefusals_data()
{
    QTest::addColumn<int>("setUp");
    // These two columns say which block call has to succeed. No row has both, since a context
    // holds one direction.
    QTest::addColumn<bool>("encrypts");
    QTest::addColumn<bool>("decrypts");

    QTest::newRow("never set up") << int(NeverSetUp) << false << false;
    QTest::newRow("block length only") << int(BlockLengthOnly) << false << false;
    QTest::newRow("for encryption") << int(ForEncryption) << true << false;
    QTest::newRow("for decryption") << int(ForDecryption) << false << true;
    QTest::newRow("last for decryption") << int(EncryptionThenDecryption) << false << true;
    QTest::newRow("rejected, encryption") << int(RejectedForEncryption) << true << false;
    QTest::newRow("rejected, decryption") << int(RejectedForDecryption) << false << true;
}

void TestCipher::directionRefusals()
{
    QFETCH(int, setUp);
    QFETCH(bool, encrypts);
    QFETCH(bool, decrypts);
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray input = QByteArray::fromHex("00112233445566778899aabbccddeeff");

    aes_schedule cx{};
    // Results of the key set-ups are not compared here; fipsExamples covers the accepted lengths
    // and rejectedKeyLength the refused ones.
    switch (SetUp(setUp)) {
    case NeverSetUp:
        break;
    case BlockLengthOnly:
        QCOMPARE(aes_blk_len(16, &cx), kOk);
        break;
    case ForEncryption:
        aes_enc_key(bytes(key), 16, &cx);
        break;
    case ForDecryption:
        aes_dec_key(bytes(key), 16, &cx);
        break;
    // The later set-up wins, so encryption has to be refused afterwards.
    case EncryptionThenDecryption:
        aes_enc_key(bytes(key), 16, &cx);
        aes_dec_key(bytes(key), 16, &cx);
        break;
    case RejectedForEncryption:
        aes_enc_key(bytes(key), 128, &cx);
        break;
    case RejectedForDecryption:
        aes_dec_key(bytes(key), 128, &cx);
        break;
    }

    // The output buffer is longer than a block: nothing may be written when
    // refused, and never more than 16 bytes.
    const QByteArray untouched(32, char(0xa5));
    QByteArray out = untouched;
    QCOMPARE(aes_enc_blk(bytes(input), bytes(out), &cx), encrypts ? kOk : kRefused);
    // After an accepted call only bytes 16 to 31 are compared, and they must still be 0xa5. After
    // a refused one mid(0) compares all 32.
    QCOMPARE(out.mid(encrypts ? 16 : 0).toHex(), untouched.mid(encrypts ? 16 : 0).toHex());

    // Restoring the pattern keeps the bytes of an accepted encryption from being taken for output
    // of the decryption.
    out = untouched;
    QCOMPARE(aes_dec_blk(bytes(input), bytes(out), &cx), decrypts ? kOk : kRefused);
    QCOMPARE(out.mid(decrypts ? 16 : 0).toHex(), untouched.mid(decrypts ? 16 : 0).toHex());
}

void TestCipher::blockLength_data()
{
    QTest::addColumn<quint32>("length");
    QTest::addColumn<bool>("accepted");
    // Rounds are the larger of key and block length in words, plus 6. The 16-byte key has 4 words,
    // so a 24-byte block gives 6 + 6 = 12 and a 32-byte block 8 + 6 = 14. Refused lengths fall
    // back to 16 bytes and 10 rounds.
    QTest::addColumn<quint32>("roundsFor16ByteKey");

    QTest::newRow("16") << 16u << true << 10u;
    QTest::newRow("24") << 24u << true << 12u;
    QTest::newRow("32") << 32u << true << 14u;
    QTest::newRow("20") << 20u << false << 10u;
    QTest::newRow("0") << 0u << false << 10u;
    QTest::newRow("128 (bits)") << 128u << false << 10u;
}

// Follows the order callers need: the block length first, then the key, because the expansion
// sizes the schedule by block_len, and the block call last. Changing the length after the key
// drops the direction, so the key has to be set up again.
void TestCipher::blockLength()
{
    QFETCH(quint32, length);
    QFETCH(bool, accepted);
    QFETCH(quint32, roundsFor16ByteKey);
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray input = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray cipherText = QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");

    // Guard words right behind the context catch an expansion that runs past
    // round_keys, which the longest schedules (120 words) come close to.
    struct Guarded
    {
        aes_schedule cx;
        quint32 guard[8];
    } g{};
    std::fill(std::begin(g.guard), std::end(g.guard), 0xdeadbeefu);

    for (const bool decrypt : {false, true}) {
        // A context set up before: the block length must clear its direction.
        QCOMPARE(aes_enc_key(bytes(key), 16, &g.cx), kOk);
        QCOMPARE(aes_blk_len(length, &g.cx), accepted ? kOk : kRefused);
        QCOMPARE(g.cx.block_len, accepted ? length : 0u);

        // A refused length leaves zero, which the key set-up takes as 16.
        const quint32 blockBytes = accepted ? length : 16u;
        // The conditional yields a function pointer, so one call serves either direction.
        QCOMPARE((decrypt ? aes_dec_key : aes_enc_key)(bytes(key), 16, &g.cx), kOk);
        QCOMPARE(g.cx.rounds, roundsFor16ByteKey);
        QCOMPARE(g.cx.block_len, blockBytes | (decrypt ? 2u : 1u));

        // Blocks other than 16 bytes are refused without a byte written.
        QByteArray out(32, char(0xa5));
        const QByteArray before = out;
        // Each direction starts from its half of the FIPS-197 C.1 pair, so a 16-byte result can be
        // compared with the other half.
        const auto status = decrypt ? aes_dec_blk(bytes(cipherText), bytes(out), &g.cx)
                                    : aes_enc_blk(bytes(input), bytes(out), &g.cx);
        if (blockBytes == 16) {
            QCOMPARE(status, kOk);
            QCOMPARE(out.left(16).toHex(), (decrypt ? input : cipherText).toHex());
        } else {
            QCOMPARE(status, kRefused);
            QCOMPARE(out.toHex(), before.toHex());
        }

        // The longest expansion for this block length.
        QCOMPARE(aes_blk_len(length, &g.cx), accepted ? kOk : kRefused);
        const QByteArray longKey(32, char(0x5c));
        QCOMPARE((decrypt ? aes_dec_key : aes_enc_key)(bytes(longKey), 32, &g.cx), kOk);
        // A 32-byte key has 8 words, as many as the largest block, so there are 14 rounds for each
        // length. The schedule then takes 15 times the words of a block: 60, 90 or 120.
        QCOMPARE(g.cx.rounds, 14u);
        QVERIFY(std::all_of(std::begin(g.guard), std::end(g.guard),
                            [](quint32 w) { return w == 0xdeadbeefu; }));
    }
}

void TestCipher::uncleanedBlockLength()
{
    // A context whose block_len was never cleared holds some leftover value;
    // the key set-up must not size the schedule by it.
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray input = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    struct Guarded
    {
        aes_schedule cx;
        // An expansion sized by a huge length would run far past round_keys, hence more guard
        // words than in blockLength.
        quint32 guard[64];
    } g{};
    std::fill(std::begin(g.guard), std::end(g.guard), 0xdeadbeefu);
    // Read as a length this is over four billion bytes, with both direction bits clear. It is not
    // 16, 24 or 32, so the set-up has to fall back to 16-byte blocks and 10 rounds, as it does for
    // zero.
    g.cx.block_len = 0xfffff000u;

    QCOMPARE(aes_enc_key(bytes(key), 16, &g.cx), kOk);
    QCOMPARE(g.cx.rounds, 10u);
    QCOMPARE(g.cx.block_len, 16u | 1u);
    QVERIFY(std::all_of(std::begin(g.guard), std::end(g.guard),
                        [](quint32 w) { return w == 0xdeadbeefu; }));
    QByteArray out(16, '\0');
    QCOMPARE(aes_enc_blk(bytes(input), bytes(out), &g.cx), kOk);
    QCOMPARE(out.toHex(), QByteArray("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

void TestCipher::credentialTransform_data()
{
    QTest::addColumn<QByteArray>("credential");
    QTest::addColumn<QByteArray>("expected");

    // Expected bytes worked out by hand from the definition: each byte of
    // the credential and its zero XOR the key character at its position.
    QTest::newRow("empty, len 1") << QByteArray("") << QByteArray::fromHex("74");
    // Against the key characters t3st-K: 0x61 ^ 0x74 = 0x15, 0x6c ^ 0x33 = 0x5f, and so on up to
    // the zero, which gives 0x4b, the K.
    QTest::newRow("5 characters, len 6")
        << QByteArray("alice") << QByteArray::fromHex("155f1a17484b");
    QTest::newRow("15 characters, len 16")
        << QByteArray("henhouse-keeper") << QByteArray::fromHex("1c561d1c423e401c025b545743514736");
    // The sixteenth character fills the block, so the zero at index 16 falls outside it. The last
    // byte is '1' XOR '6', 0x31 ^ 0x36 = 0x07.
    QTest::newRow("16 characters, len 17")
        << QByteArray("coop-door-admin1")
        << QByteArray::fromHex("175c1c04002f5c165d1d50565e5d5b07");
    QTest::newRow("40 characters, len 41")
        << QByteArray("Forty characters of password, give or ta")
        << QByteArray::fromHex("325c0100546b50114e42505147514745");
}

void TestCipher::credentialTransform()
{
    QFETCH(QByteArray, credential);
    QFETCH(QByteArray, expected);
    const int len = int(credential.size()) + 1;
    // The part of the input that fits into the single 16-byte block. For alice len and used are
    // both 6; for the 40-character row they are 41 and 16.
    const int used = std::min(len, 16);

    // Non-zero bytes behind the credential's zero must not leak into the
    // output: only `len` bytes of the input are taken.
    QByteArray in = credential;
    in.append('\0');
    in.append(QByteArray(64, 'Z'));

    const QByteArray untouched(80, char(0xee));
    QByteArray out = untouched;
    // The return value is len even where only 16 bytes were transformed, so it does not tell how
    // many bytes were written.
    QCOMPARE(aes_encrypt_string(bytes(in), len, bytes(out), kTestSharedKey.constData()), len);
    QCOMPARE(out.left(used).toHex(), expected.toHex());
    // The terminating zero lies inside the block only up to len 16, and there it lets the key
    // character through unchanged.
    if (len <= 16)
        QCOMPARE(out[len - 1], kTestSharedKey[len - 1]);
    // The bytes after a short credential are the key's own: nothing from the
    // stack goes out.
    QCOMPARE(out.mid(used, 16 - used).toHex(), kTestSharedKey.mid(used).toHex());
    // Exactly 16 bytes are written.
    QCOMPARE(out.mid(16).toHex(), untouched.mid(16).toHex());

    // A longer key is taken by its first 16 characters.
    const QByteArray longerKey = kTestSharedKey + "-and-more";
    // Starting from the same pattern allows the whole 80-byte buffers to be compared.
    QByteArray outLongerKey = untouched;
    QCOMPARE(aes_encrypt_string(bytes(in), len, bytes(outLongerKey), longerKey.constData()), len);
    QCOMPARE(outLongerKey.toHex(), out.toHex());
}

// XOR with the same key undoes itself: 0x61 becomes 0x15 under key byte 0x74, and 0x15 becomes
// 0x61 again. The loop covers the accepted lengths 1 to 128; transformRefusals has 0 and 129 on
// either side.
void TestCipher::transformTwiceGivesInput()
{
    std::mt19937 rng(41);
    for (int len = 1; len <= 128; ++len) {
        const QByteArray in = randomBytes(rng, len);
        QByteArray once(16, '\0');
        QByteArray twice(16, '\0');
        // Random input has no terminator and may hold zeros in the middle, so the call has to go
        // by len and not by the end of a string.
        QCOMPARE(aes_encrypt_string(bytes(in), len, bytes(once), kTestSharedKey.constData()), len);
        // The second pass takes the complete block, so its length is 16 whatever len was.
        QCOMPARE(aes_encrypt_string(bytes(once), 16, bytes(twice), kTestSharedKey.constData()), 16);
        // The block is zero-filled behind a short credential.
        const QByteArray block = (in + QByteArray(16, '\0')).left(16);
        QCOMPARE(twice.toHex(), block.toHex());
    }
}

void TestCipher::transformRefusals_data()
{
    QTest::addColumn<int>("len");
    QTest::addColumn<QByteArray>("key");
    // A separate flag is needed because constData() of a null QByteArray still points to an empty
    // string, so the key column alone cannot produce a null pointer.
    QTest::addColumn<bool>("nullKey");

    QTest::newRow("len 0") << 0 << kTestSharedKey << false;
    QTest::newRow("len -1") << -1 << kTestSharedKey << false;
    QTest::newRow("len 129") << 129 << kTestSharedKey << false;
    QTest::newRow("len min") << std::numeric_limits<int>::min() << kTestSharedKey << false;
    QTest::newRow("len max") << std::numeric_limits<int>::max() << kTestSharedKey << false;
    // Only a pointer reaches the transform, so the length shows by the terminator, which left(15)
    // places after the fifteenth character.
    QTest::newRow("key of 15 characters") << 6 << kTestSharedKey.left(15) << false;
    QTest::newRow("empty key") << 6 << QByteArray("") << false;
    QTest::newRow("no key") << 6 << QByteArray() << true;
}

void TestCipher::transformRefusals()
{
    QFETCH(int, len);
    QFETCH(QByteArray, key);
    QFETCH(bool, nullKey);

    const QByteArray in(256, 'x');
    const QByteArray untouched(32, char(0x5a));
    QByteArray out = untouched;
    // Zero cannot be confused with success, since an accepted call returns its len, which is at
    // least 1.
    QCOMPARE(aes_encrypt_string(bytes(in), len, bytes(out), nullKey ? nullptr : key.constData()),
             0);
    QCOMPARE(out.toHex(), untouched.toHex());
}

void TestCipher::sharedKeyCheck_data()
{
    QTest::addColumn<QByteArray>("key");
    // Part of the expected message; an empty string marks a key that has to be accepted.
    QTest::addColumn<QString>("problemMentions");

    QTest::newRow("16 printable characters") << kTestSharedKey << QString();
    // 16 characters that include both ends of the printable ASCII range, the space 0x20 and the
    // tilde 0x7e.
    QTest::newRow("spaces and punctuation") << QByteArray(" ~{}[]!?\"'\\ `|^ ") << QString();
    QTest::newRow("empty") << QByteArray() << QStringLiteral("No shared key");
    QTest::newRow("15 characters") << kTestSharedKey.left(15) << QStringLiteral("15 characters");
    QTest::newRow("17 characters") << kTestSharedKey + "7" << QStringLiteral("17 characters");
    // The semicolon is part of the search text and rules out the plural form for a count of 1.
    QTest::newRow("1 character") << QByteArray("#") << QStringLiteral("1 character;");
    // Positions count from 1: the tab has index 4 and is reported as position 5.
    QTest::newRow("tab") << QByteArray("t3st\tK3y/0123456") << QStringLiteral("position 5");
    // An octal escape takes at most three digits, so the zero byte ends after \000 and 0123456
    // follows it. The explicit 16 keeps the bytes behind the zero.
    QTest::newRow("zero byte") << QByteArray("t3st-K3y\0000123456", 16)
                               << QStringLiteral("position 9");
    QTest::newRow("DEL") << QByteArray("t3st-K3y/012345\x7f") << QStringLiteral("position 16");
    // 16 characters but 17 bytes: the character is the problem, not the count.
    QTest::newRow("non-ASCII letter")
        << QByteArray("schl\xc3\xbcssel-123456") << QStringLiteral("position 5");
}

void TestCipher::sharedKeyCheck()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, problemMentions);

    // Passing the size lets the check see a zero byte and what follows it; a view made from the
    // pointer alone would stop there.
    const QString problem =
        QString::fromStdString(sharedKeyProblem(std::string_view(key.constData(), key.size())));
    if (problemMentions.isEmpty()) {
        QCOMPARE(problem, QString());
        return;
    }
    QVERIFY2(problem.contains(problemMentions), qPrintable(problem));
    // The message goes on screen; it must not show the key.
    if (key.size() >= 8)
        QVERIFY2(!problem.contains(QString::fromLatin1(key.left(8))), qPrintable(problem));
}

// Provides main() without an application object, as no test here needs an event loop. Q_OBJECT in
// a .cpp file makes the moc include after it necessary.
QTEST_APPLESS_MAIN(TestCipher)
#include "tst_cipher.moc"
