// verify_pin as the page calls it (Core on fakes, through the dispatcher: challenge look-up, the
// guard's charge saved to disk, the unwrap on the blocking pool, the key compared, the grant
// with its guard reset saved) against krvault's bare unwrap of the same wrapped key, at the
// product's cost and at the least Argon2id accepts, where the command's own share stands out
// from the key derivation's noise. Goal: the command adds at most 5 ms to the unwrap.
//
// The data folder is made in $TMPDIR. On a disk, the two saves of the guard (the charge before
// the unwrap, the reset at the grant) each wait for a flushed write; with TMPDIR=/dev/shm
// what remains is the command's own work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "app/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/challenges.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "krvault/key.hpp"
#include "support/bytes.hpp"
#include "support/program_commands.hpp"

namespace {

using namespace kelvaris;
namespace fakes = kelvaris::testing;

constexpr std::string_view kPin = "482916";

// Argument 0: the product's cost; 1: the least Argon2id accepts.
crypto::Argon2Cost cost_of(std::int64_t arg) {
    return arg == 0 ? krvault::kWrapCost : crypto::Argon2Cost{8, 1, 1};
}

class PinProgram {
  public:
    static PinProgram& get(std::int64_t cost) {
        static PinProgram product(cost_of(0));
        static PinProgram cheap(cost_of(1));
        return cost == 0 ? product : cheap;
    }

    const krvault::WrappedKey& wrapped() const { return wrapped_; }
    shell::InvokeHandler& handler() { return handler_; }
    // A challenge of a kind that needs no window in front of the user.
    std::string open() {
        return core_->unlock.challenges.with([](core::ChallengeMap& map) {
            return core::open_challenge(map, core::ChallengeKind::app("bench", "Bench"));
        });
    }

  private:
    explicit PinProgram(crypto::Argon2Cost cost) {
        core_->setup.setup_meta.set(core::Meta{1, 1, std::nullopt, 0});
        core_->unlock.vault_key.set(key_);
        auto wrapped = krvault::wrap_key_with_cost(key_.span(), kPin, cost);
        if (!wrapped) std::abort();
        wrapped_ = *wrapped;
        if (!core::store_credential(*program_.fakes.credentials, core::kPinWrapEntry, wrapped_)) std::abort();
    }

    fakes::TempDir dir_;
    fakes::FakeProgramCommands program_{dir_};
    std::shared_ptr<core::Core>& core_ = program_.core;
    shell::InvokeHandler& handler_ = program_.handler;
    crypto::Key32 key_ = fakes::random_key();
    krvault::WrappedKey wrapped_{};
};

void BareUnwrap(benchmark::State& state) {
    const auto& wrapped = PinProgram::get(state.range(0)).wrapped();
    for (auto _ : state) {
        auto key = krvault::unwrap_key(wrapped, kPin);
        if (!key) state.SkipWithError("unwrap failed");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BareUnwrap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void VerifyPinCommand(benchmark::State& state) {
    auto& program = PinProgram::get(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string id = program.open();
        state.ResumeTiming();
        auto answer =
            fakes::invoke(program.handler(), "verify_pin", {{"id", id}, {"pin", kPin}}, "applock-bench");
        if (!answer || (*answer)["ok"] != true) state.SkipWithError("not verified");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(VerifyPinCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
