// The tray's pause and quit once set up: both are confirmed in a lock window of their own.
#include "applock/applock.hpp"
#include "core/challenges.hpp"
#include "protect/protect.hpp"

namespace kelvaris::protect {
namespace {

void ask(core::Core& core, core::ChallengeKind::Type type, std::string_view key) {
    const std::string id = core.unlock.challenges.with([&](core::ChallengeMap& map) {
        return core::open_challenge(map, core::ChallengeKind{type, {}, {}});
    });
    applock::open_applock_windows(core, key, id, {});
}

}  // namespace

void ask_to_pause(core::Core& core) {
    ask(core, core::ChallengeKind::Type::pause, kPauseKey);
}

void ask_to_quit(core::Core& core) {
    ask(core, core::ChallengeKind::Type::quit, kQuitKey);
}

}  // namespace kelvaris::protect
