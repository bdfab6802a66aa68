// The app-lock watcher: every 400 ms it freezes protected processes that started, releases
// applications whose rule went or whose protection paused, and forgets what no longer runs.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core.hpp"

namespace kelvaris::applock {

// One tick: decides under the app-lock lock and applies the decisions after. A tick whose
// process listing fails changes nothing.
void watch_tick(core::Core& core);

// The hash of what the match cache depends on: each rule's id, path and enabled flag, in order.
std::uint64_t rules_fingerprint(const std::vector<core::AppRule>& rules);

// The watcher thread's body: ticks until Core is stopping or the stop is requested.
void run_applock_watcher(core::Core& core, std::stop_token stop);

}  // namespace kelvaris::applock
