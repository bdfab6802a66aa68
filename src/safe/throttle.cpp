/*
 * Works out, charges and takes back the Safe's unlock lock-out on a core::Throttle, and writes it
 * out. A try goes through throttle_charge, which clamps stored times to at most an hour ahead,
 * then either refuses with the remaining wait or counts the failure at once. refund_attempt later
 * takes that charge back, given a snapshot from before it. The remaining wait is measured against
 * an effective now, which the monotonic anchor pulls back when the wall clock has jumped ahead; a
 * last failure lying in the future adds its gap. Sums and differences go through add and minus,
 * which saturate instead of wrapping.
 */
#include "safe/throttle.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/credentials.hpp"
#include "core/safe_throttle.hpp"
#include "crypto/secret.hpp"
#include "krvault/atomic_file.hpp"

namespace kelvaris::safe {
namespace {

// The forward jump of the wall clock past monotonic time that counts as the clock being moved.
constexpr std::uint64_t kForwardSlackMs = 120000;
// How far the last failure may lie ahead of now before the clock counts as moved back.
constexpr std::uint64_t kBackwardSlackMs = 5000;
constexpr std::uint64_t kFirstLockMs = 30000;
constexpr std::uint32_t kMaxShift = 20;

std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

// The lock-out after the given number of failures (from the third on).
std::uint64_t lock_for(std::uint32_t failures) {
    // Only called with 3 or more failures, so failures - 3 never wraps, and the capped shift keeps
    // the product in range. Three failures give 30 s, four 60 s, nine 1920 s, and from ten on the
    // one-hour cap.
    return std::min(kFirstLockMs << std::min(failures - 3, kMaxShift), kMaxLockoutMs);
}

}  // namespace

std::uint64_t monotonic_ms(core::SafeState& state) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(state.clock->monotonic()).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void throttle_clamp(core::Throttle& throttle, std::uint64_t now) {
    const std::uint64_t cap = add(now, kMaxLockoutMs);
    throttle.locked_until_ms = std::min(throttle.locked_until_ms, cap);
    // A stored lock-out or last failure far ahead, such as after the clock was set back, can then
    // lock for at most an hour from now.
    if (throttle.last_failure_ms > cap) throttle.last_failure_ms = now;
}

std::uint64_t throttle_remaining_ms(const core::Throttle& throttle, std::uint64_t now,
                                    std::uint64_t mono_ms) {
    std::uint64_t effective = now;
    if (throttle.anchor) {
        const auto [wall0, mono0] = *throttle.anchor;
        const std::uint64_t wall_elapsed = minus(now, wall0);
        const std::uint64_t mono_elapsed = minus(mono_ms, mono0);
        // Example: the anchor is wall 1000000 and monotonic 500, and now is 1300000 but monotonic
        // only 10500. The wall clock ran 300 s in 10 s, so effective becomes 1010000, and a lock
        // until 1030000 still has 20000 ms to go.
        if (wall_elapsed > add(mono_elapsed, kForwardSlackMs)) effective = add(wall0, mono_elapsed);
    }
    std::uint64_t extra = 0;
    // A last failure more than 5 s ahead of effective means the clock went back. The wait is then
    // the gap plus, from the third failure, the lock-out that count earns.
    if (throttle.last_failure_ms > add(effective, kBackwardSlackMs)) {
        extra = throttle.last_failure_ms - effective;
        if (throttle.failures >= 3) extra = add(extra, lock_for(throttle.failures));
    }
    const std::uint64_t locked = minus(throttle.locked_until_ms, effective);
    return std::min(std::max(locked, extra), kMaxLockoutMs);
}

std::optional<std::uint64_t> throttle_charge(core::Throttle& throttle, std::uint64_t now,
                                             std::uint64_t mono_ms) {
    throttle_clamp(throttle, now);
    if (const std::uint64_t remaining = throttle_remaining_ms(throttle, now, mono_ms); remaining > 0)
        return remaining;
    throttle_record_failure(throttle, now, mono_ms);
    return std::nullopt;
}

void throttle_record_failure(core::Throttle& throttle, std::uint64_t now, std::uint64_t mono_ms) {
    if (throttle.failures != std::numeric_limits<std::uint32_t>::max()) ++throttle.failures;
    if (throttle.failures >= 3) {
        const std::uint64_t candidate =
            std::max(add(now, lock_for(throttle.failures)), throttle.locked_until_ms);
        throttle.locked_until_ms = std::min(candidate, add(now, kMaxLockoutMs));
    }
    // The last failure never moves back. The anchor pairs this wall time with monotonic time for
    // the forward-jump check.
    throttle.last_failure_ms = std::max(throttle.last_failure_ms, now);
    throttle.anchor = std::pair{now, mono_ms};
}

void refund_attempt(core::Throttle& throttle, const core::Throttle& snapshot) {
    if (throttle.failures > 0) --throttle.failures;
    if (throttle.failures > snapshot.failures) return;  // a parallel step failed meanwhile: its lock stays
    throttle.locked_until_ms = snapshot.locked_until_ms;
    throttle.last_failure_ms = snapshot.last_failure_ms;
    throttle.anchor = snapshot.anchor;
}

void save_safe_throttle(core::SafeState& state) {
    std::lock_guard order(state.throttle_save_lock);
    const core::Throttle throttle = state.inner.with([](core::SafeInner& inner) { return inner.throttle; });
    const std::string text = core::write_safe_throttle(throttle);
    const auto bytes = crypto::as_bytes(text);
    // Either copy alone keeps the count; a failed write leaves the other to do so.
    (void)krvault::write_atomic(state.folder / core::kSafeThrottleFile, bytes);
    if (state.keychain) (void)core::store_credential(*state.keychain, core::kSafeThrottleEntry, bytes);
}

const core::UnlockAttempt* find_attempt(const core::SafeInner& inner, std::string_view id,
                                        std::uint64_t now) {
    if (!inner.attempt || inner.attempt->id != id) return nullptr;
    // An attempt older than kAttemptLifetimeMs (5 minutes) counts as absent; minus makes a start
    // time after now count as age 0.
    if (minus(now, inner.attempt->started) > kAttemptLifetimeMs) return nullptr;
    return &*inner.attempt;
}

}  // namespace kelvaris::safe
