/*
 * Runs the once-a-second protection rules on the ticker thread: the sentinel and the walk-away
 * lock, new covers after a monitor change, the Safe's auto-lock, the main window's shown report
 * and activity stamp, pause changes, and every fifth tick the idle rules. TickerState carries what
 * must outlast a tick: the last monitor set, the previous pause state and the tick count.
 * run_ticker sleeps before each tick, so the first rules run a second after start, and it returns
 * when the sleep fails or `stopping` is set.
 */
#include "protect/ticker.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "applock/applock.hpp"
#include "core/challenges.hpp"
#include "core/meta.hpp"
#include "core/pause.hpp"
#include "protect/covers.hpp"
#include "protect/protect.hpp"
#include "safe/safe.hpp"
#include "tray/tray.hpp"

namespace kelvaris::protect {
namespace {

constexpr auto kTick = std::chrono::seconds(1);
constexpr std::uint64_t kReportFreshMs = 3000;
constexpr std::uint64_t kSafeIdleMs = 120000;
constexpr std::uint64_t kSafeTransferIdleMs = 600000;
constexpr std::uint64_t kSafeSystemIdleSeconds = 120;
constexpr std::uint64_t kIdleRuleEvery = 5;

// a − b, or 0 when the clock stepped back.
std::uint64_t since(std::uint64_t now, std::uint64_t then) {
    // now 1000 and then 1500 give 0, not a wrapped huge value, so a backward clock step never
    // looks like a timeout.
    return now > then ? now - then : 0;
}

std::optional<std::uint64_t> idle_seconds(core::Core& core) {
    return core.services.idle ? core.services.idle->idle_seconds() : std::nullopt;
}

// The user left the camera's view for the walk-away time while the sentinel kept reporting:
// the session ends and the desktop session locks too.
void walk_away_rule(core::Core& core, std::uint64_t now) {
    // Widened before multiplying: 90 seconds become 90000 ms.
    const std::uint64_t limit_ms =
        std::uint64_t{core.setup.settings.read([](const core::Settings& s) { return s.walk_away_seconds; })} *
        1000;
    const bool away = core.protection.presence.with([&](core::PresenceState& presence) {
        if (!presence.absent_since || !presence.last_report) return false;
        // A last report older than 3 s means the sentinel stopped reporting, so its absence is not
        // trusted.
        if (since(now, *presence.last_report) > kReportFreshMs) return false;
        if (since(now, *presence.absent_since) < limit_ms) return false;
        // Cleared under the same lock, so one absence locks once, not on every tick.
        presence = core::PresenceState{};
        return true;
    });
    if (!away) return;
    lock_session(core);
    const auto& locker = core.services.session_locker;
    const auto locked =
        locker ? locker->lock() : Expected<void, std::string>(unexpected(std::string("no locker")));
    if (!locked) {
        std::fprintf(stderr, "walk-away lock: %s\n", locked.error().c_str());
        return;
    }
    // Set only after the desktop lock succeeded; it makes sentinel_wanted false, so the sync below
    // closes the sentinel.
    core.protection.session_flags.with([](core::SessionFlags& flags) { flags.os_session_locked = true; });
    sync_sentinel_window(core, sentinel_wanted(core));
}

// While the covers wait, a change of monitors that has held for a tick gets covers of its own.
void cover_refresh_rule(core::Core& core, TickerState& state) {
    const auto challenge = core.unlock.challenges.with([](const core::ChallengeMap& map) {
        return core::find_challenge(map, core::ChallengeKind{core::ChallengeKind::Type::wake, {}, {}});
    });
    if (!challenge) {
        state.monitors.reset();
        return;
    }
    const auto monitors =
        core.services.monitors ? core.services.monitors->monitors() : std::vector<shell::Monitor>{};
    auto ordered = order_monitors(monitors);
    // A refresh needs the same non-empty set on two ticks in a row: a set first seen now is stored
    // and acted on next tick only if unchanged.
    const bool stable = state.monitors && !state.monitors->empty() && !ordered.empty() &&
                        same_monitor_set(*state.monitors, ordered);
    const bool refresh = stable && covers_outdated(core, ordered);
    state.monitors = std::move(ordered);
    if (!refresh || !core.services.shell) return;
    (void)core.services.shell->post([weak = core.weak_from_this(), id = *challenge] {
        if (const auto alive = weak.lock()) refresh_covers_for_displays(*alive, id);
    });
}

void safe_rules(core::Core& core, std::uint64_t now) {
    if (!safe::safe_is_open(core)) return;
    // With transfer dialogs open the Safe gets 10 minutes instead of 2.
    const std::uint64_t limit = core.safe.open_dialogs.load() > 0 ? kSafeTransferIdleMs : kSafeIdleMs;
    const auto idle = idle_seconds(core);
    if (since(now, core.safe.last_activity.load()) >= limit || (idle && *idle >= kSafeSystemIdleSeconds)) {
        lock_safe_now(core);
        return;
    }
    const auto& shell = core.services.shell;
    if (!shell || !shell->has_window(kMainLabel)) return;
    const auto state = shell->window_state(kMainLabel);
    // The Safe also closes while the main window is minimised or hidden.
    if (state && (state->minimized || !state->visible)) lock_safe_now(core);
}

void idle_rules(core::Core& core, std::uint64_t now) {
    const std::uint32_t minutes =
        core.setup.settings.read([](const core::Settings& s) { return s.idle_minutes; });
    if (!core::is_setup_done(core.setup.setup_meta) || minutes == 0) return;
    const std::uint64_t limit_s = std::uint64_t{minutes} * 60;
    const std::uint64_t since_main = since(now, core.protection.last_main_activity_at.load());
    if (const auto idle = idle_seconds(core)) {
        // The smaller of system idle and the seconds since the last grant: idle 900 s but a grant
        // 60 s ago gives 60, so a fresh unlock is not locked again at once.
        const std::uint64_t quiet = std::min(*idle, since(now, core.protection.last_grant_at.load()) / 1000);
        if (quiet >= limit_s) {
            const bool allowed_apps =
                core.applock.state.with([](const core::AppLockData& data) { return !data.allowed.empty(); });
            // Locks only when something is unlocked; lock_apps gets true only when no pause runs.
            if (allowed_apps || core.unlock.unlocked.load()) {
                lock_session(core);
                applock::lock_apps(core, !core::is_paused(core));
            }
            return;
        }
    }
    // Reached when idle data is missing or the quiet time is below the limit: 5 minutes without
    // main-window activity (300000 ms) still expire the session.
    if (since_main >= limit_s * 1000) expire_session(core);
}

}  // namespace

void tick_once(core::Core& core, TickerState& state) {
    const bool wanted = sentinel_wanted(core);
    sync_sentinel_window(core, wanted);
    const auto& shell = core.services.shell;
    if (wanted && shell && shell->has_window(kSentinelLabel))
        walk_away_rule(core, core.services.clock->now_ms());

    cover_refresh_rule(core, state);
    safe_rules(core, core.services.clock->now_ms());

    if (core.page.main_shown_wanted.load() || core.page.main_shown_reported.load())
        post_refresh_main_shown(core.shared_from_this());
    // Using the main window keeps the unlocked session alive.
    if (core.page.main_focused.load())
        core.protection.last_main_activity_at.exchange(core.services.clock->now_ms());

    const bool paused = core::is_paused(core);
    // A pause starting or ending changes sentinel_wanted and the tray, so both are resynced once
    // per change.
    if (paused != state.was_paused) {
        tray::refresh_tray(core);
        sync_sentinel_window(core, sentinel_wanted(core));
        state.was_paused = paused;
    }

    if (state.tick % kIdleRuleEvery == 0) idle_rules(core, core.services.clock->now_ms());
}

void run_ticker(core::Core& core, std::stop_token stop) {
    TickerState state;
    for (;;) {
        // A failed sleep is taken as a stop request.
        if (!core.services.clock->sleep_for(kTick, stop) || core.jobs.stopping.load()) return;
        tick_once(core, state);
        ++state.tick;
    }
}

}  // namespace kelvaris::protect
