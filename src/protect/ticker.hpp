// The one-second ticker ("kelvaris-ticker"): the time-based rules of protection. Walking away
// from the camera, covers that follow a changed set of monitors, the Safe's auto-lock, the main
// window's shown state and activity, the end of a pause, and every fifth tick the idle rules.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/core.hpp"

namespace kelvaris::protect {

// What the ticker remembers from one tick to the next.
struct TickerState {
    std::uint64_t tick = 1;
    // The monitors seen on the previous tick while a wake challenge was pending.
    std::optional<std::vector<core::MonitorKey>> monitors;
    bool was_paused = false;
};

// One tick's rules, without the sleep before it; the caller counts the ticks.
void tick_once(core::Core& core, TickerState& state);

// Ticks every second until the stop is requested or Core is stopping.
void run_ticker(core::Core& core, std::stop_token stop);

}  // namespace kelvaris::protect
