// Core's part for protection: the pause, what the walk-away sentinel reports, the session's
// away flags, the times the idle rules measure from, and the bookkeeping of the lock-screen
// covers.
//
// Locks: `pause`, `presence`, `session_flags`, `covers` and `cover_displays` have a mutex each,
// held only to read or update the few fields (never while a window is opened or closed); the
// times are atomics. Take one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/locked.hpp"

namespace kelvaris::core {

struct PauseState {
    std::optional<std::uint64_t> paused_until;  // epoch ms; none: protection is on

    bool operator==(const PauseState&) const = default;
};

// What the sentinel page last reported.
struct PresenceState {
    std::optional<std::uint64_t>
        absent_since;  // epoch ms of the first "noFace" of a run; none while a face is seen
    std::optional<std::uint64_t> last_report;  // epoch ms of the latest report

    bool operator==(const PresenceState&) const = default;
};

struct SessionFlags {
    bool machine_away = false;       // the computer slept or the display went off
    bool os_session_locked = false;  // the desktop session is locked

    bool operator==(const SessionFlags&) const = default;
};

// A cover generation whose challenge was granted: its windows go by `deadline` (the clock's
// monotonic time) at the latest.
struct EndedGeneration {
    std::uint64_t generation = 0;
    std::chrono::nanoseconds deadline{0};

    bool operator==(const EndedGeneration&) const = default;
};

// The covers' generations: each lock shows one set of windows, "cover-<generation>-<index>".
struct CoverRegistry {
    std::uint64_t current_generation = 0;          // kept after it ended
    std::optional<std::string> current_challenge;  // the wake challenge it shows; none once ended
    std::uint64_t generation_counter = 0;          // the last number handed out; never reused
    std::vector<EndedGeneration> ended;            // in the order they ended
};

// One monitor as the covers compare monitor sets, in physical pixels.
struct MonitorKey {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double scale = 1.0;
};

// The monitors a generation's covers were opened on.
struct CoverDisplays {
    std::uint64_t generation = 0;
    std::optional<std::vector<MonitorKey>> monitors;  // none until covers were first opened
};

struct ProtectionState {
    explicit ProtectionState(std::uint64_t now_ms) : last_main_activity_at(now_ms) {}

    Locked<PauseState> pause;
    Locked<PresenceState> presence;
    Locked<SessionFlags> session_flags;
    // Epoch ms: the last focus of the main window or main unlock; the idle expiry measures from it.
    std::atomic<std::uint64_t> last_main_activity_at;
    // Epoch ms of the last granted challenge of any kind; the idle lock measures from it.
    std::atomic<std::uint64_t> last_grant_at{0};
    Locked<CoverRegistry> covers;
    Locked<CoverDisplays> cover_displays;
};

}  // namespace kelvaris::core
