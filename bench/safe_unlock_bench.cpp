// Opening the Safe at the cost of a new Safe (Argon2id 256 MiB, 4 passes, 1 lane) on a 100-item
// Safe, beside the bare key derivation at the same cost: what the unlock adds around the
// derivation (header, device key, throttle writes, unwrapping, opening the index) should stay
// within a few percent of it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crypto/argon2.hpp"
#include "crypto/random.hpp"
#include "safe/open.hpp"
#include "safe/safe_fixture.hpp"
#include "support/fake_core.hpp"

namespace {

using namespace kelvaris;
namespace kt = kelvaris::testing;

constexpr core::KdfParams kSafeDefault{262144, 4, 1};

// The same as crypto_bench's, so both run in one process under the same load.
void BM_Argon2idSafeDefault(benchmark::State& state) {
    const auto salt = crypto::random_array<16>();
    const auto password = crypto::random_array<16>();
    std::vector<std::uint8_t> out(32);
    for (auto _ : state)
        if (!crypto::argon2id(out, password, salt, {262144, 4, 1})) state.SkipWithError("argon2id failed");
}
BENCHMARK(BM_Argon2idSafeDefault)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnlockSafeDefault(benchmark::State& state) {
    kt::TempDir dir;
    kt::FakeServices fakes;
    auto core = kt::make_fake_core(fakes, dir);
    const auto answers = kt::safe_answers();
    kt::SafeOptions options;
    options.index = kt::safe_index(100);
    options.kdf = kSafeDefault;
    (void)kt::make_test_safe(core->safe, answers, options);
    const std::string id = kt::new_safe_attempt_id();

    for (auto _ : state) {
        kt::pass_safe_levels(core->safe, id, fakes.clock->now_ms());
        const auto result = safe::unlock_safe(*core, id, answers, false);
        if (!result.ok) state.SkipWithError("the Safe did not open");
    }
}
BENCHMARK(BM_UnlockSafeDefault)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
