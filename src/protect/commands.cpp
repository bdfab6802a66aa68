#include "protect/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/access.hpp"
#include "protect/protect.hpp"

namespace kelvaris::protect {
namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

constexpr std::string_view kPresenceRefusal = "presence is only accepted from the sentinel";
// Reports further apart than this start a new absence.
constexpr std::uint64_t kPresenceGapMs = 3000;
// The longest pause the page may ask for: a day.
constexpr std::uint64_t kMaxPauseMinutes = 1440;

// What the sentinel page saw: no face keeps the time of the first such report of a run; any
// other word counts as a face seen.
void record_presence(core::Core& core, bool face_seen) {
    const std::uint64_t now = core.services.clock->now_ms();
    core.protection.presence.with([&](core::PresenceState& presence) {
        const bool fresh = !presence.last_report ||
                           (now > *presence.last_report ? now - *presence.last_report : 0) > kPresenceGapMs;
        if (face_seen) {
            presence.absent_since.reset();
        } else if (fresh || !presence.absent_since) {
            presence.absent_since = now;
        }
        presence.last_report = now;
    });
}

}  // namespace

std::vector<commands::Command> protect_commands() {
    std::vector<commands::Command> table;

    table.push_back(
        commands::task<>("lock_now", {}, Views{View::main}, [](Call call) -> asio::awaitable<Reply> {
            lock_sequence(*call.core);
            co_return Json(nullptr);
        }));

    table.push_back(commands::task<std::uint32_t>(
        "pause", {"minutes"}, Views{View::main},
        [](Call call, std::uint32_t minutes) -> asio::awaitable<Reply> {
            core::Core& core = *call.core;
            if (auto unlocked = core::require_unlocked(core); !unlocked)
                co_return unexpected(unlocked.error());
            std::optional<std::uint64_t> until;
            if (minutes > 0)
                until = core.services.clock->now_ms() +
                        std::min<std::uint64_t>(minutes, kMaxPauseMinutes) * 60000;
            set_paused_until(core, until);
            sync_sentinel_window(core, sentinel_wanted(core));
            co_return Json(nullptr);
        }));

    // What matters is which window calls: a cover whose generation has ended closes.
    table.push_back(
        commands::task<>("cover_done", {}, Views{View::cover}, [](Call call) -> asio::awaitable<Reply> {
            cover_done(*call.core, call.window);
            co_return Json(nullptr);
        }));

    table.push_back(commands::immediate<std::string>("presence", {"state"}, Views{View::sentinel},
                                                     [](Call& call, std::string state) -> Reply {
                                                         if (call.window != kSentinelLabel)
                                                             return unexpected(std::string(kPresenceRefusal));
                                                         record_presence(*call.core, state != "noFace");
                                                         return Json(nullptr);
                                                     }));

    return table;
}

}  // namespace kelvaris::protect
