/*
 * Runs the ping, answer and reload cycle for the main page around the shared counters in
 * Core.page.page_watch. A focus after a long idle spell sends a ping; each ping takes the next
 * number from pings_sent and starts a detached thread that sleeps, then compares last_answered
 * with its number. Answers raise last_answered, and a blank answer or a timed-out ping sets
 * last_reload_at, which holds back new pings for the pause.
 */
#include "app/page_watchdog.hpp"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <system_error>
#include <thread>

#include "app/main_window.hpp"

namespace kelvaris::app {
namespace {

// Example: now 1000, then 1500 gives 0 rather than a wrapped huge value.
std::uint64_t since(std::uint64_t now, std::uint64_t then) {
    return now > then ? now - then : 0;  // a clock that went back counts as no time
}

}  // namespace

void reload_main_webview(core::Core& core) {
    (void)core.services.shell->reload(kMainLabel);
}

void main_window_focused(const std::shared_ptr<core::Core>& core) {
    const std::uint64_t now = core->services.clock->now_ms();
    const std::uint64_t before = core->protection.last_main_activity_at.exchange(now);
    // Back after a long while: the page may have died meanwhile.
    if (since(now, before) > kPingAfterIdleMs) ping_main_page(core);
}

void ping_main_page(const std::shared_ptr<core::Core>& core) {
    const std::uint64_t now = core->services.clock->now_ms();
    // The number is taken under the lock, so two pings never share one; with a reload at 10000 and
    // now 20000, 10000 is under 15000 and no ping is sent.
    const auto n = core->page.page_watch.with([&](core::PageWatch& watch) -> std::optional<std::uint64_t> {
        if (watch.last_reload_at && since(now, *watch.last_reload_at) < kPingPauseAfterReloadMs)
            return std::nullopt;
        return ++watch.pings_sent;
    });
    if (!n) return;
    core->services.shell->emit_all(kPagePingEvent, nlohmann::json(*n));
    try {
        // A weak pointer, so a waiting watchdog never keeps Core alive.
        std::thread(page_watchdog, std::weak_ptr<core::Core>(core), *n).detach();
    } catch (const std::system_error&) {
        // Without its watchdog this ping only goes unchecked; the next one brings another.
    }
}

void page_watchdog(const std::weak_ptr<core::Core>& weak, std::uint64_t n) {
    std::shared_ptr<platform::Clock> clock;
    std::stop_token ended;
    {
        const auto core = weak.lock();
        if (!core) return;
        clock = core->services.clock;
        ended = core->page.watchdog_stop.get_token();
    }
    // Returns false when Core's watchdog_stop is requested during the wait.
    if (!clock->sleep_for(kPageAnswerWait, ended)) return;
    const auto core = weak.lock();
    if (!core) return;
    const std::uint64_t now = core->services.clock->now_ms();
    const bool gave_up = core->page.page_watch.with([&](core::PageWatch& watch) {
        if (watch.last_answered >= n) return false;  // answered, or a later watchdog acted
        // Marking n as handled means watchdogs of older pings find last_answered at least their
        // number and do not reload again.
        watch.last_answered = n;
        watch.last_reload_at = now;
        return true;
    });
    if (!gave_up) return;
    std::fprintf(stderr, "the main page did not answer within %lld ms: reloading it\n",
                 static_cast<long long>(kPageAnswerWait.count()));
    reload_main_webview(*core);
}

void page_answered(core::Core& core, std::uint64_t n, bool blank) {
    const std::uint64_t now = core.services.clock->now_ms();
    const bool reload = core.page.page_watch.with([&](core::PageWatch& watch) {
        if (n < 1 || n > watch.pings_sent) return false;  // never sent
        // The max keeps a late answer to an older ping from lowering the mark.
        watch.last_answered = std::max(watch.last_answered, n);
        if (!blank) return false;
        watch.last_reload_at = now;
        return true;
    });
    if (!reload) return;
    std::fprintf(stderr, "the main page answered with nothing on screen: reloading it\n");
    reload_main_webview(core);
}

}  // namespace kelvaris::app
