// Core's part for the pages and windows of the shell: notices waiting for the main page, the
// main page's watchdog, the main window's shown state and the sentinel's flags.
//
// Locks: `notices` and `page_watch` have a mutex each, held only to append, take or update;
// the flags are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/locked.hpp"

namespace kelvaris::core {

// A message queued for the main page.
struct Notice {
    std::string kind;  // "ok", "err", ...
    std::string text;

    bool operator==(const Notice&) const = default;
};

// The main page's watchdog.
struct PageWatch {
    std::optional<std::uint64_t> last_reload_at;  // epoch ms of the last reload it ordered
    std::uint64_t pings_sent = 0;                 // number of the last ping sent; the first is 1
    std::uint64_t last_answered = 0;              // highest ping answered or given up on

    bool operator==(const PageWatch&) const = default;
};

struct PageState {
    Locked<std::vector<Notice>> notices;
    Locked<PageWatch> page_watch;
    std::atomic<bool> sentinel_opening{false};
    std::atomic<bool> sentinel_allowed{false};
    // The main window: focused as the shell reports it, meant to be shown, and the shown state
    // last sent to the page.
    std::atomic<bool> main_focused{false};
    std::atomic<bool> main_shown_wanted{false};
    std::atomic<bool> main_shown_reported{false};
};

}  // namespace kelvaris::core
