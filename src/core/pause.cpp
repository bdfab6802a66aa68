/*
 * Reads the pause end under the pause lock and clears it once the clock reaches it; a pause ending
 * at 5000 reads as over at exactly 5000.
 */
#include "core/pause.hpp"

namespace kelvaris::core {

std::optional<std::uint64_t> paused_until(Core& core) {
    const std::uint64_t now = core.services.clock->now_ms();
    return core.protection.pause.with([&](PauseState& pause) -> std::optional<std::uint64_t> {
        if (pause.paused_until && now >= *pause.paused_until) pause.paused_until.reset();
        return pause.paused_until;
    });
}

bool is_paused(Core& core) {
    return paused_until(core).has_value();
}

}  // namespace kelvaris::core
