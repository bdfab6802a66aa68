// The attempt guard's record and how start-up reads its two stored copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaris::core {

inline constexpr std::string_view kGuardFileName = "guard.json";

// Attempts charged since the last reset, and the time (epoch milliseconds) before which no
// attempt is accepted; 0 means no lock.
struct Guard {
    std::uint32_t failures = 0;
    std::uint64_t locked_until_ms = 0;

    bool operator==(const Guard&) const = default;
};

// The wait that `failures` charged attempts impose on the next: none for fewer than five, then
// 30 s doubling to at most 15 minutes.
std::uint64_t lockout_wait_ms(std::uint32_t failures);

struct Charge {
    bool refused = false;
    std::uint64_t retry_ms = 0;  // refused: how long until an attempt is accepted
};
// Every attempt is charged before the secret is checked. A lock the count does not justify is
// first cut back to what it does; a refused attempt is not counted. Saturates, never wraps.
Charge charge_attempt(Guard& guard, std::uint64_t now_ms);
// Milliseconds until the next attempt is accepted (after the same cut-back); 0 when none.
std::uint64_t remaining_wait(Guard& guard, std::uint64_t now_ms);
// Returns an attempt that did not count.
void give_back_attempt(Guard& guard, std::uint64_t now_ms);

// {"failures":N,"lockedUntilMs":N}, compact, in this order.
std::string write_guard(const Guard& guard);

// Reads {"failures": N, "lockedUntilMs": N} (both required, other keys ignored, no key twice)
// or the array [failures, lockedUntilMs]. Anything else gives none.
std::optional<Guard> read_guard(std::string_view text);

// Each field is the larger of the two copies; without a credential copy, the file copy.
Guard reconcile_guards(const Guard& file_copy, const std::optional<Guard>& credential_copy);

}  // namespace kelvaris::core
