// Core's part for protection: the pause, what the walk-away sentinel reports, the session's
// away flags and the times the idle rules measure from.
//
// Locks: `pause`, `presence` and `session_flags` have a mutex each, held only to read or
// update the few fields; the times are atomics. Take one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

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

struct ProtectionState {
    explicit ProtectionState(std::uint64_t now_ms) : last_main_activity_at(now_ms) {}

    Locked<PauseState> pause;
    Locked<PresenceState> presence;
    Locked<SessionFlags> session_flags;
    // Epoch ms: the last focus of the main window or main unlock; the idle expiry measures from it.
    std::atomic<std::uint64_t> last_main_activity_at;
    // Epoch ms of the last granted challenge of any kind; the idle lock measures from it.
    std::atomic<std::uint64_t> last_grant_at{0};
};

}  // namespace kelvaris::core
