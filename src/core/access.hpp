// What a command needs before it may touch the user's data.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/core.hpp"

namespace kelvaris::core {

inline constexpr std::string_view kLockedRefusal = "locked";

// Succeeds only when setup is done and the session is unlocked; otherwise "locked".
Expected<void, std::string> require_unlocked(const Core& core);

}  // namespace kelvaris::core
