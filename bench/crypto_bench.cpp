// Throughput of the primitives that every locked file and key derivation stands on.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/aead.hpp"
#include "crypto/argon2.hpp"
#include "crypto/blake3.hpp"
#include "crypto/random.hpp"

namespace {

using namespace kelvaris::crypto;

// 64 KiB, the chunk that both AEAD benchmarks seal or open per iteration and the smaller of the
// two Blake3 input sizes.
constexpr std::size_t kChunk = 65536;

void BM_AeadEncrypt64KiB(benchmark::State& state) {
    const auto key = random_array<32>();
    auto nonce = random_array<24>();
    // `out` is sized for the sealed chunk, which carries the tag after the data.
    std::vector<std::uint8_t> plain(kChunk), out(kChunk + kAeadTagSize);
    random_bytes(plain);
    XChaCha20Poly1305 cipher(key);
    std::uint32_t counter = 0;
    for (auto _ : state) {
        // Only byte 22 changes, so nonces repeat every 256 iterations: counter 257 casts to 1, the
        // same nonce as the first round.
        nonce[22] = static_cast<std::uint8_t>(++counter);  // a new nonce per chunk, as a stream does
        if (!cipher.encrypt(nonce, {}, plain, out)) state.SkipWithError("encrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput counts plain bytes only, not the tag.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_AeadEncrypt64KiB);

void BM_AeadDecrypt64KiB(benchmark::State& state) {
    const auto key = random_array<32>();
    const auto nonce = random_array<24>();
    std::vector<std::uint8_t> plain(kChunk), sealed(kChunk + kAeadTagSize), out(kChunk);
    random_bytes(plain);
    XChaCha20Poly1305 cipher(key);
    // Sealed once before the loop, so each iteration times only the opening and tag check of the
    // same ciphertext.
    if (!cipher.encrypt(nonce, {}, plain, sealed)) state.SkipWithError("encrypt failed");
    for (auto _ : state) {
        if (!cipher.decrypt(nonce, {}, sealed, out)) state.SkipWithError("decrypt failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_AeadDecrypt64KiB);

void BM_Blake3(benchmark::State& state) {
    // `range(0)` is the input length: 65,536 or 16 << 20 = 16,777,216 bytes.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)));
    random_bytes(data);
    for (auto _ : state) benchmark::DoNotOptimize(blake3_hash(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Blake3)->Arg(kChunk)->Arg(16 << 20);

// The Safe's default cost for new key wrappings: 256 MiB, 4 passes, 1 lane.
void BM_Argon2idSafeDefault(benchmark::State& state) {
    const auto salt = random_array<16>();
    const auto password = random_array<16>();
    std::vector<std::uint8_t> out(32);
    for (auto _ : state)
        if (!argon2id(out, password, salt, {262144, 4, 1})) state.SkipWithError("argon2id failed");
}
// A fixed three runs, reported in milliseconds per derivation.
BENCHMARK(BM_Argon2idSafeDefault)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same inputs and cost through `argon2id_reference`, so its time sits directly beside the one
// above.
void BM_Argon2idReferenceSafeDefault(benchmark::State& state) {
    const auto salt = random_array<16>();
    const auto password = random_array<16>();
    std::vector<std::uint8_t> out(32);
    for (auto _ : state)
        if (!argon2id_reference(out, password, salt, {262144, 4, 1})) state.SkipWithError("argon2id failed");
}
BENCHMARK(BM_Argon2idReferenceSafeDefault)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
