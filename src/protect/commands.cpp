#include "protect/commands.hpp"

#include <cstdint>
#include <string>
#include <string_view>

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
