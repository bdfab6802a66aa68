// Placeholder: replaced by the real implementation.
#include "safe/throttle.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

std::uint64_t monotonic_ms(core::SafeState& state) {
    std::abort();
}
void throttle_clamp(core::Throttle& throttle, std::uint64_t now) {
    std::abort();
}
std::uint64_t throttle_remaining_ms(const core::Throttle& throttle, std::uint64_t now,
                                    std::uint64_t mono_ms) {
    std::abort();
}
std::optional<std::uint64_t> throttle_charge(core::Throttle& throttle, std::uint64_t now,
                                             std::uint64_t mono_ms) {
    std::abort();
}
void throttle_record_failure(core::Throttle& throttle, std::uint64_t now, std::uint64_t mono_ms) {
    std::abort();
}
void refund_attempt(core::Throttle& throttle, const core::Throttle& snapshot) {
    std::abort();
}
void save_safe_throttle(core::SafeState& state) {
    std::abort();
}
const core::UnlockAttempt* find_attempt(const core::SafeInner& inner, std::string_view id,
                                        std::uint64_t now) {
    std::abort();
}

}  // namespace kelvaris::safe
