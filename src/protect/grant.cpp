/*
 * Turns a successful verification into its effect. The challenge leaves the map first, so only the
 * first success for an id gets past that step. The shared state (grant time, guards, session
 * flags, presence) is then reset before the unlock for the challenge's kind runs. Quit stops after
 * asking to quit; every other kind then tells the pages, resyncs the sentinel and, for wake, ends
 * the cover generation.
 */
#include "applock/applock.hpp"
#include "core/attempt_guard.hpp"
#include "core/challenges.hpp"
#include "protect/protect.hpp"

namespace kelvaris::protect {

void grant_challenge(core::Core& core, std::string_view id) {
    const auto granted =
        core.unlock.challenges.with([&](core::ChallengeMap& map) { return core::remove_challenge(map, id); });
    // Granted already, cancelled or never opened: a second success changes nothing.
    if (!granted) return;
    const auto kind = granted->kind.type;
    const std::uint64_t now = core.services.clock->now_ms();
    // The idle rule measures quiet time from this stamp as well, so a fresh grant restarts the
    // idle count even when the system has long been idle.
    core.protection.last_grant_at.exchange(now);
    core::reset_guards(core);
    if (kind == core::ChallengeKind::Type::main) {
        core.unlock.unlocked.exchange(true);
        core.protection.last_main_activity_at.exchange(now);
    }
    core.protection.session_flags.set(core::SessionFlags{});
    core.protection.presence.set(core::PresenceState{});

    switch (kind) {
        case core::ChallengeKind::Type::main:
            // The main window asks one challenge at a time; one left over would answer nothing.
            core.unlock.challenges.with([](core::ChallengeMap& map) {
                if (auto other = core::find_challenge(map, core::ChallengeKind{}))
                    core::remove_challenge(map, *other);
            });
            break;
        case core::ChallengeKind::Type::quit:
            applock::close_applock_windows(core, kQuitKey);
            request_quit(core);
            return;
        case core::ChallengeKind::Type::wake:
            applock::grant_wake(core);
            break;
        case core::ChallengeKind::Type::app:
            applock::grant_app(core, granted->kind);
            break;
        case core::ChallengeKind::Type::pause:
            applock::close_applock_windows(core, kPauseKey);
            set_paused_until(core, now + kPauseGrantMs);
            break;
    }

    emit_session_changed(core);
    const bool wanted = sentinel_wanted(core);
    const auto& shell = core.services.shell;
    // An existing sentinel window is closed here rather than kept; only when none exists does
    // `wanted` decide, so a later sync opens a fresh one with the presence just cleared.
    sync_sentinel_window(core, shell && shell->has_window(kSentinelLabel) ? false : wanted);
    // Comes after the session event and the sentinel sync, so the cover pages hear of the grant
    // last.
    if (kind == core::ChallengeKind::Type::wake) end_cover_generation(core, id);
}

}  // namespace kelvaris::protect
