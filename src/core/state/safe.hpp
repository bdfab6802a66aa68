// Core's part for the Safe, as far as locking the computer needs it: whether a Safe session is
// open, when it was last used, what runs in it, whether its page is on screen, and a recovery
// kit picked for a Safe recovery.
//
// Locks: `session` and `picked_kit` have a mutex each, held only to look or swap; the rest are
// atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/locked.hpp"

namespace kelvaris::core {

// An open Safe session; it holds what the open Safe needs in memory.
struct SafeSession {};

struct SafeState {
    Locked<std::optional<SafeSession>> session;       // present while the Safe is open
    std::atomic<std::uint64_t> last_activity_at{0};   // epoch ms
    std::atomic<std::uint32_t> transfers_running{0};  // exports and moves into the Safe
    std::atomic<bool> safe_page_visible{false};
    Locked<std::optional<std::filesystem::path>> picked_kit;  // for a Safe recovery, until used
};

}  // namespace kelvaris::core
