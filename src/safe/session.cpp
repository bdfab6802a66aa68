#include <optional>

#include "safe/safe.hpp"

namespace kelvaris::safe {

bool safe_is_open(core::Core& core) {
    return core.safe.session.with(
        [](const std::optional<core::SafeSession>& session) { return session.has_value(); });
}

bool close_safe(core::Core& core) {
    return core.safe.session.exchange(std::nullopt).has_value();
}

void lock_safe_and_clipboard(core::Core& core) {
    // Nothing is copied from the Safe until it holds entries; closing it is all there is.
    (void)close_safe(core);
}

}  // namespace kelvaris::safe
