// The main page's watchdog. When the user comes back to the main window, the page gets a
// numbered ping ("page://ping"); a page that does not answer within three seconds, or answers
// that it has nothing on screen, is loaded again. After a reload the pings pause for fifteen
// seconds, so the new page has time to start.
//
// Core.page.page_watch is locked only for its read-modify-write, never while an event is sent, a
// line is written or the page reloads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/core.hpp"

namespace kelvaris::app {

inline constexpr std::string_view kPagePingEvent = "page://ping";
inline constexpr auto kPageAnswerWait = std::chrono::milliseconds(3000);
inline constexpr std::uint64_t kPingPauseAfterReloadMs = 15000;

// Window "main" got the focus: the time is noted as main-window activity, and when more than
// kPingAfterIdleMs passed since the last, the page is pinged. Called on the main thread.
inline constexpr std::uint64_t kPingAfterIdleMs = 300000;
void main_window_focused(const std::shared_ptr<core::Core>& core);

// Sends the next ping unless the pings pause after a reload, and starts its watchdog thread.
// Called on the main thread.
void ping_main_page(const std::shared_ptr<core::Core>& core);

// The body of ping n's thread: waits three seconds on Core's clock, then reloads the main page
// unless ping n or a later one was answered or given up on. Ends at once, doing nothing, when
// Core goes while it waits.
void page_watchdog(const std::weak_ptr<core::Core>& core, std::uint64_t n);

// The page's answer to ping n (page_alive). Counts only for a ping really sent; a page with
// nothing on screen is reloaded at once and the pings pause.
void page_answered(core::Core& core, std::uint64_t n, bool blank);

// Loads the main window's page again; a missing window or a failure is ignored.
void reload_main_webview(core::Core& core);

}  // namespace kelvaris::app
