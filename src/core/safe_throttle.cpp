/*
 * Writes and reads the safe throttle record as compact JSON with three required times, and merges
 * two stored copies field by field.
 */
#include "core/safe_throttle.hpp"

#include <algorithm>
#include <limits>

#include "base/strict_json.hpp"
#include "core/json_fields.hpp"

namespace kelvaris::core {

std::string write_safe_throttle(const Throttle& throttle) {
    return "{\"failures\":" + std::to_string(throttle.failures) +
           ",\"lockedUntilMs\":" + std::to_string(throttle.locked_until_ms) +
           ",\"lastFailureMs\":" + std::to_string(throttle.last_failure_ms) + "}";
}

std::optional<Throttle> read_safe_throttle(std::string_view text) {
    auto parsed = json::parse_strict(text, 64);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // Each key is required: a missing key or a value that is not a whole number within max makes
    // the whole record unreadable.
    auto number = [&](const char* key, std::uint64_t max) -> std::optional<std::uint64_t> {
        const auto found = parsed->find(key);
        if (found == parsed->end()) return std::nullopt;
        return detail::whole_number(*found, max);
    };
    const auto failures = number("failures", std::numeric_limits<std::uint32_t>::max());
    const auto locked = number("lockedUntilMs", std::numeric_limits<std::uint64_t>::max());
    const auto last = number("lastFailureMs", std::numeric_limits<std::uint64_t>::max());
    if (!failures || !locked || !last) return std::nullopt;
    // Only the three written fields come from the text; the fourth is always left none.
    return Throttle{static_cast<std::uint32_t>(*failures), *locked, *last, std::nullopt};
}

// Starts from zeros and skips missing copies, so two missing copies give an all-zero throttle.
// Each field is taken separately: a with 3 failures and lock 0, merged with b with 2 failures and
// lock 9000, gives 3 failures and lock 9000.
Throttle merge_safe_throttles(const std::optional<Throttle>& a, const std::optional<Throttle>& b) {
    Throttle merged;
    for (const auto* copy : {&a, &b}) {
        if (!*copy) continue;
        merged.failures = std::max(merged.failures, (*copy)->failures);
        merged.locked_until_ms = std::max(merged.locked_until_ms, (*copy)->locked_until_ms);
        merged.last_failure_ms = std::max(merged.last_failure_ms, (*copy)->last_failure_ms);
    }
    return merged;
}

}  // namespace kelvaris::core
