// One AES block per call: aes_enc_blk and aes_dec_blk beside OpenSSL, each
// through the same call shape (a context set up once, one 16-byte block in,
// one block out, here the same buffer so that every call depends on the one
// before, as chained single-block use does).
//
// OpenSSL picks its AES code when it starts, from the processor features
// that its OPENSSL_ia32cap mask leaves visible, so one run measures one of
// its paths; the run-bench target runs this program once per mask. Our code
// does not depend on the mask, so every run also measures it again and
// prints the speed ratios against the OpenSSL path of that run.
//
// A run fails when an entry could not run or a ratio is missing. With
// --smoke each entry runs once, briefly: that it works, not how fast.

// The low-level AES_encrypt/AES_decrypt interface is deprecated for
// applications, but it is OpenSSL's table code without the EVP layer, which
// shows how much of the EVP time is dispatch rather than cipher.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "bench/smoke_mode.h"
#include "cipher/aes.h"

#include <benchmark/benchmark.h>
#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Any fixed bytes do: the table lookups depend on the data, but the cost of
// a block does not.
const std::uint8_t kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                               0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                               0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const std::uint8_t kBlock[16] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                 0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};

enum class Direction
{
    Encrypt,
    Decrypt
};

const char *directionName(Direction d)
{
    return d == Direction::Encrypt ? "encrypt" : "decrypt";
}

void roostwick(benchmark::State &state, Direction d, int keyBytes)
{
    aes_schedule cx{};
    auto blockFn = aes_enc_blk;
    if (d == Direction::Encrypt) {
        aes_enc_key(kKey, std::uint32_t(keyBytes), &cx);
    } else {
        aes_dec_key(kKey, std::uint32_t(keyBytes), &cx);
        blockFn = aes_dec_blk;
    }
    alignas(16) std::uint8_t block[16];
    std::memcpy(block, kBlock, sizeof block);
    for (auto _ : state) {
        if (blockFn(block, block, &cx) != 1) {
            state.SkipWithError("block operation refused");
            break;
        }
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 16);
}

void openSslEvp(benchmark::State &state, Direction d, int keyBytes)
{
    const EVP_CIPHER *cipher = keyBytes == 16   ? EVP_aes_128_ecb()
                               : keyBytes == 24 ? EVP_aes_192_ecb()
                                                : EVP_aes_256_ecb();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, kKey, nullptr,
                          d == Direction::Encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        state.SkipWithError("OpenSSL context set-up failed");
        return;
    }
    alignas(16) std::uint8_t block[16];
    std::memcpy(block, kBlock, sizeof block);
    int written = 0;
    for (auto _ : state) {
        if (EVP_CipherUpdate(ctx.get(), block, &written, block, 16) != 1 || written != 16) {
            state.SkipWithError("OpenSSL block operation failed");
            break;
        }
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 16);
}

void openSslLowLevel(benchmark::State &state, Direction d, int keyBytes)
{
    AES_KEY key;
    const int status = d == Direction::Encrypt ? AES_set_encrypt_key(kKey, keyBytes * 8, &key)
                                               : AES_set_decrypt_key(kKey, keyBytes * 8, &key);
    if (status != 0) {
        state.SkipWithError("OpenSSL key set-up failed");
        return;
    }
    auto blockFn = d == Direction::Encrypt ? AES_encrypt : AES_decrypt;
    alignas(16) std::uint8_t block[16];
    std::memcpy(block, kBlock, sizeof block);
    for (auto _ : state) {
        blockFn(block, block, &key);
        benchmark::DoNotOptimize(block);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 16);
}

const char *const kOurs = "roostwick";
const char *const kEvp = "openssl-evp";
const char *const kLowLevel = "openssl-lowlevel";

// Which of OpenSSL's AES paths the mask of this run selects, for the report.
// A mask "~0x..." clears the given bits of the processor-feature vector: bit
// 57 is AES-NI, bit 41 SSSE3, which OpenSSL's vector-permute AES needs. A
// value without "~" replaces the vector, and an empty one clears it whole.
std::string openSslPath()
{
    const char *mask = std::getenv("OPENSSL_ia32cap");
    if (mask == nullptr)
        return "OPENSSL_ia32cap unset: all processor features (AES-NI where present)";
    const std::string setting = std::string("OPENSSL_ia32cap=") + mask;
    if (mask[0] != '~')
        return setting;
    const unsigned long long cleared = std::strtoull(mask + 1, nullptr, 0);
    const bool noAesNi = cleared & (1ull << 57);
    const bool noSsse3 = cleared & (1ull << 41);
    if (noAesNi && noSsse3)
        return setting + ": AES-NI and SSSE3 masked (table path)";
    if (noAesNi)
        return setting + ": AES-NI masked (SSSE3 vector-permute path)";
    return setting;
}

// The console report, followed by our speed relative to each OpenSSL entry
// of the same run: OpenSSL's time per block over ours, so above 1 means
// faster than OpenSSL. With repetitions the medians are compared.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Without colours: the output goes into a results file and a test log
    // (a reporter of our own does not follow --benchmark_color).
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            if (run.error_occurred) {
                ++m_failed;
                continue;
            }
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median)
                m_timePerBlock[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nSpeed per block relative to OpenSSL (OpenSSL time / our time), %s\n",
                    openSslPath().c_str());
        for (const char *direction : {"encrypt", "decrypt"}) {
            for (const char *size : {"AES-128", "AES-192", "AES-256"}) {
                const std::string tail = std::string("/") + size;
                const auto ours = m_timePerBlock.find(std::string(direction) + "/" + kOurs + tail);
                if (ours == m_timePerBlock.end()) {
                    ++m_missing;
                    continue;
                }
                std::printf("  %s %s:", direction, size);
                for (const char *impl : {kEvp, kLowLevel}) {
                    const auto other =
                        m_timePerBlock.find(std::string(direction) + "/" + impl + tail);
                    if (other != m_timePerBlock.end())
                        std::printf("  %.2fx %s", other->second / ours->second, impl);
                    else
                        ++m_missing;
                }
                std::printf("\n");
            }
        }
        std::fflush(stdout);
    }

    // Entries that stopped with an error, and ratios that could not be
    // given.
    int failed() const { return m_failed; }
    int missing() const { return m_missing; }

private:
    std::map<std::string, double> m_timePerBlock;
    int m_failed = 0;
    int m_missing = 0;
};

void registerAll(bool smoke)
{
    struct Size
    {
        const char *name;
        int bytes;
    };
    for (const Direction d : {Direction::Encrypt, Direction::Decrypt}) {
        for (const Size size : {Size{"AES-128", 16}, Size{"AES-192", 24}, Size{"AES-256", 32}}) {
            const std::string tail = std::string("/") + size.name;
            const std::string head = std::string(directionName(d)) + "/";
            const int bytes = size.bytes;
            for (auto *b : {
                     benchmark::RegisterBenchmark(
                         (head + kOurs + tail).c_str(),
                         [d, bytes](benchmark::State &s) { roostwick(s, d, bytes); }),
                     benchmark::RegisterBenchmark(
                         (head + kEvp + tail).c_str(),
                         [d, bytes](benchmark::State &s) { openSslEvp(s, d, bytes); }),
                     benchmark::RegisterBenchmark(
                         (head + kLowLevel + tail).c_str(),
                         [d, bytes](benchmark::State &s) { openSslLowLevel(s, d, bytes); }),
                 }) {
                // Medians of several short runs ride out the noise of a
                // shared machine better than one long run.
                if (smoke)
                    b->MinTime(0.001);
                else
                    b->MinTime(0.1)->Repetitions(5)->ReportAggregatesOnly(true);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bool smoke = takeSmokeOption(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("openssl_path", openSslPath());
    benchmark::AddCustomContext("openssl_version", OpenSSL_version(OPENSSL_VERSION));
#ifdef __OPTIMIZE__
    benchmark::AddCustomContext("roostwick_build", "optimised");
#else
    benchmark::AddCustomContext("roostwick_build", "NOT optimised: numbers are meaningless");
#endif
    registerAll(smoke);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failed() > 0 || reporter.missing() > 0) {
        std::fprintf(stderr, "bench_cipher: %d entries failed, %d ratios missing\n",
                     reporter.failed(), reporter.missing());
        return 1;
    }
    return 0;
}
