// The attempt throttle: every failed level counts; from the third failure each try waits
// 30 s doubling to one hour. Kept in the state mutex, stored in "throttle.json" and the keyring
// entry "safe-attempt-guard" (the stored form is core/safe_throttle.hpp). Monotonic time guards
// against the wall clock moving forward within a run; the stored last failure against it going
// back. Every function here but save_safe_throttle runs under the state mutex; `mono_ms` is
// Clock::monotonic in ms. The keyring and the file are written after the mutex is released (a
// charge is saved before the derivation it pays for starts).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/state/safe.hpp"

namespace kelvaris::safe {

inline constexpr std::uint64_t kAttemptLifetimeMs = 300000;
inline constexpr std::uint64_t kMaxLockoutMs = 3600000;

std::uint64_t monotonic_ms(core::SafeState& state);

void throttle_clamp(core::Throttle& throttle, std::uint64_t now);
std::uint64_t throttle_remaining_ms(const core::Throttle& throttle, std::uint64_t now, std::uint64_t mono_ms);
// Clamps; refuses with the remaining time, or records one failure and answers std::nullopt.
std::optional<std::uint64_t> throttle_charge(core::Throttle& throttle, std::uint64_t now,
                                             std::uint64_t mono_ms);
void throttle_record_failure(core::Throttle& throttle, std::uint64_t now, std::uint64_t mono_ms);
// Takes back one charge; restores the snapshot's times unless another failure came meanwhile.
// The caller saves after releasing the mutex.
void refund_attempt(core::Throttle& throttle, const core::Throttle& snapshot);
// Writes the throttle as it is now to "throttle.json" and the keyring; failures are ignored.
// Called without the state mutex; saves are ordered by `throttle_save_lock`, and each copies the
// throttle under the mutex only once it holds that lock, so the last write is the latest state.
void save_safe_throttle(core::SafeState& state);

const core::UnlockAttempt* find_attempt(const core::SafeInner& inner, std::string_view id, std::uint64_t now);

}  // namespace kelvaris::safe
