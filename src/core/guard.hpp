// The attempt guard's record and how start-up reads its two stored copies.
#pragma once

#include <cstdint>
#include <optional>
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

// Reads {"failures": N, "lockedUntilMs": N} (both required, other keys ignored, no key twice)
// or the array [failures, lockedUntilMs]. Anything else gives none.
std::optional<Guard> read_guard(std::string_view text);

// Each field is the larger of the two copies; without a credential copy, the file copy.
Guard reconcile_guards(const Guard& file_copy, const std::optional<Guard>& credential_copy);

}  // namespace kelvaris::core
