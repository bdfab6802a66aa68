/*
 * Decides whether the hidden walk-away window, the one with camera access, should exist, and
 * creates or destroys it to match. sentinel_wanted combines setup, the walk-away and face
 * settings, pause, a pending wake challenge, the away and OS-locked flags, quitting and an
 * installing update. sync_sentinel_window acts on that answer, gated by the sentinel_allowed and
 * sentinel_opening flags in core.page.
 */
#include <algorithm>

#include "core/meta.hpp"
#include "core/pause.hpp"
#include "protect/protect.hpp"

namespace kelvaris::protect {
namespace {

constexpr std::string_view kSentinelLabel = "sentinel";

bool wake_challenge_pending(core::Core& core) {
    return core.unlock.challenges.with([](const core::ChallengeMap& challenges) {
        return std::any_of(challenges.begin(), challenges.end(), [](const auto& entry) {
            return entry.second.kind.type == core::ChallengeKind::Type::wake;
        });
    });
}

void close_sentinel_window(core::Core& core) {
    const auto& shell = core.services.shell;
    if (shell && shell->has_window(kSentinelLabel)) (void)shell->destroy(kSentinelLabel);
}

}  // namespace

bool sentinel_wanted(core::Core& core) {
    if (!core::is_setup_done(core.setup.setup_meta)) return false;
    const bool watching = core.setup.settings.read(
        [](const core::Settings& settings) { return settings.walk_away && settings.methods.face; });
    // While a wake challenge is pending no sentinel is wanted, so any open one is closed.
    if (!watching || core::is_paused(core) || wake_challenge_pending(core)) return false;
    const auto flags = core.protection.session_flags.get();
    if (flags.machine_away || flags.os_session_locked) return false;
    return !core.jobs.stopping.load() && !core.jobs.registry->update_installing();
}

void sync_sentinel_window(core::Core& core, bool wanted) {
    if (!wanted) {
        close_sentinel_window(core);
        return;
    }
    if (!core.page.sentinel_allowed.load()) return;
    // exchange returns the previous flag, so of two concurrent callers only the first goes on; the
    // flag is cleared below whether or not a window was built.
    if (core.page.sentinel_opening.exchange(true)) return;  // another opening is under way
    const auto& shell = core.services.shell;
    if (shell && !shell->has_window(kSentinelLabel)) {
        // Presence starts empty with the new window, so absence recorded earlier cannot count
        // toward the walk-away limit.
        core.protection.presence.set(core::PresenceState{});
        shell::WindowSpec spec;
        spec.label = std::string(kSentinelLabel);
        spec.url = "index.html?view=sentinel";
        spec.title = "Kelvaris walk-away";
        spec.width = 320;
        spec.height = 240;
        // The window stays hidden, unfocused and off the taskbar; it needs only its page and the
        // camera.
        spec.visible = false;
        spec.focused = false;
        spec.skip_taskbar = true;
        spec.camera = true;
        (void)shell->create_window(spec);  // a failed build is tried again at the next sync
    }
    core.page.sentinel_opening.exchange(false);
}

}  // namespace kelvaris::protect
