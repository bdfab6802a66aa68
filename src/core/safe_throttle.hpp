// The Safe attempt throttle's stored form, which start-up reads before the Safe feature runs:
// "throttle.json" in the Safe folder and the keyring entry "safe-attempt-guard" hold the same
// compact JSON {"failures":N,"lockedUntilMs":N,"lastFailureMs":N}. Its rules are the Safe's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/state/safe.hpp"

namespace kelvaris::core {

inline constexpr std::string_view kSafeThrottleFile = "throttle.json";
inline constexpr std::string_view kSafeThrottleEntry = "safe-attempt-guard";

std::string write_safe_throttle(const Throttle& throttle);
// The three numbers (all required, none twice, other keys ignored); anything else gives none.
std::optional<Throttle> read_safe_throttle(std::string_view text);
// Each field the larger of the copies read; no anchor.
Throttle merge_safe_throttles(const std::optional<Throttle>& a, const std::optional<Throttle>& b);

}  // namespace kelvaris::core
