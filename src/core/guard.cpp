/*
 * Keeps the attempt guard's count and lock time. charge_attempt counts an attempt before the
 * secret is checked, and once more than four are charged it sets a lock. give_back_attempt takes
 * one back and remaining_wait reports the wait. Both charge_attempt and remaining_wait first clamp
 * the stored lock to what the count allows. The record is written as compact JSON and read from an
 * object or a two-element array, and reconcile_guards keeps the larger of each field from two
 * copies.
 */
#include "core/guard.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "base/strict_json.hpp"
#include "core/json_fields.hpp"

namespace kelvaris::core {
namespace {

constexpr std::uint32_t kFreeAttempts = 4;
constexpr std::uint64_t kFirstWaitMs = 30000;
constexpr std::uint64_t kLongestWaitMs = 900000;
// Beyond this many doublings the wait is long past its ceiling.
constexpr std::uint32_t kMostDoublings = 16;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Tested as a > max - b so the sum is never formed when it would wrap; the result then sticks
    // at the maximum.
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// A lock longer than the charged failures justify (an edited file, a clock set back) is cut to
// what they do.
void clamp(Guard& guard, std::uint64_t now_ms) {
    // The ceiling is counted from now, so a stored lock can only shrink: with 5 failures at now
    // 1000, a lock of 10,000,000 becomes 31000.
    const std::uint64_t limit = saturating_add(now_ms, lockout_wait_ms(guard.failures));
    guard.locked_until_ms = std::min(guard.locked_until_ms, limit);
}

std::uint64_t lock_end(std::uint32_t failures, std::uint64_t now_ms) {
    return failures <= kFreeAttempts ? 0 : saturating_add(now_ms, lockout_wait_ms(failures));
}

}  // namespace

std::uint64_t lockout_wait_ms(std::uint32_t failures) {
    if (failures <= kFreeAttempts) return 0;
    // Five failures give 0 doublings and 30 s, six give 60 s, and ten give 30000 << 5 = 960000,
    // which is cut to 900000. Capping the shift at 16 keeps it far from overflow for any count.
    const std::uint32_t doublings = std::min(failures - (kFreeAttempts + 1), kMostDoublings);
    return std::min(kFirstWaitMs << doublings, kLongestWaitMs);
}

Charge charge_attempt(Guard& guard, std::uint64_t now_ms) {
    clamp(guard, now_ms);
    // A refused attempt is not counted, so waiting it out is the only way on.
    if (guard.locked_until_ms > now_ms) return {true, guard.locked_until_ms - now_ms};
    // The count stops at its maximum rather than wrapping to 0, which would drop the lock.
    if (guard.failures < std::numeric_limits<std::uint32_t>::max()) ++guard.failures;
    // The fifth charged attempt sets a lock ending 30 s from now, so the sixth is the first one
    // refused.
    guard.locked_until_ms = lock_end(guard.failures, now_ms);
    return {false, 0};
}

std::uint64_t remaining_wait(Guard& guard, std::uint64_t now_ms) {
    clamp(guard, now_ms);
    return guard.locked_until_ms > now_ms ? guard.locked_until_ms - now_ms : 0;
}

void give_back_attempt(Guard& guard, std::uint64_t now_ms) {
    if (guard.failures > 0) --guard.failures;
    // The lock is recounted from now with the lower count; going from 5 to 4 failures clears it.
    guard.locked_until_ms = lock_end(guard.failures, now_ms);
}

std::string write_guard(const Guard& guard) {
    return "{\"failures\":" + std::to_string(guard.failures) +
           ",\"lockedUntilMs\":" + std::to_string(guard.locked_until_ms) + "}";
}

std::optional<Guard> read_guard(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return std::nullopt;
    const nlohmann::json* failures = nullptr;
    const nlohmann::json* locked_until = nullptr;
    if (parsed->is_object()) {
        const auto f = parsed->find("failures");
        const auto l = parsed->find("lockedUntilMs");
        if (f == parsed->end() || l == parsed->end()) return std::nullopt;
        failures = &*f;
        locked_until = &*l;
    } else if (parsed->is_array() && parsed->size() == 2) {
        failures = &(*parsed)[0];
        locked_until = &(*parsed)[1];
    } else {
        return std::nullopt;
    }
    // Bounding by the uint32 maximum here lets the cast below keep every value.
    const auto f = detail::whole_number(*failures, std::numeric_limits<std::uint32_t>::max());
    const auto l = detail::whole_number(*locked_until, std::numeric_limits<std::uint64_t>::max());
    if (!f || !l) return std::nullopt;
    return Guard{static_cast<std::uint32_t>(*f), *l};
}

Guard reconcile_guards(const Guard& file_copy, const std::optional<Guard>& credential_copy) {
    if (!credential_copy) return file_copy;
    // Taking each field's maximum means lowering one stored copy cannot shorten a lock or erase
    // failures.
    return {std::max(file_copy.failures, credential_copy->failures),
            std::max(file_copy.locked_until_ms, credential_copy->locked_until_ms)};
}

}  // namespace kelvaris::core
