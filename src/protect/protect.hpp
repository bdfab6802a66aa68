// Protection: the unlocked session and its end, quitting, and the walk-away sentinel window.
//
// Every function here may be called from any thread and takes Core's locks one at a time,
// never while waiting for the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"
#include "core/core.hpp"

namespace kelvaris::protect {

inline constexpr std::string_view kSentinelLabel = "sentinel";

// Sends "session://changed" with the current `unlocked` flag to every page, then refreshes the
// tray. A failed emit is ignored.
void emit_session_changed(core::Core& core);

// Ends the unlocked session quietly, without covers: when the session was unlocked, clears it
// and tells the pages.
void expire_session(core::Core& core);

// The full lock behind "Lock now", Ctrl+Alt+L and the page's lock_now. Does nothing before
// setup; otherwise ends a running pause and ends the session.
void lock_sequence(core::Core& core);

// Stores the pause's end (epoch milliseconds; none: protection resumes), refreshes the tray and
// sends "pause://changed" with the end or null.
void set_paused_until(core::Core& core, std::optional<std::uint64_t> until_ms);

// Quits. New jobs are refused from now on. With none running: `stopping`, the clean-up and the
// shell's exit with 0. Otherwise, once per run, an "ok" notice naming the running jobs goes to
// the main page ("app://notice") and a thread waits for them to end, then does the same on
// the main thread.
void request_quit(core::Core& core);

// What is done once before the program ends, by whichever path gets here first. With
// `keep_frozen` (an exit that did not come through request_quit) suspended apps stay suspended
// for the next start to resume.
void shutdown_cleanup(core::Core& core, bool keep_frozen);

// The text of the quit notice for these running jobs: their labels with a lower-case first
// letter, in byte order, each once, joined by " and ".
std::string quit_notice_text(const std::vector<std::string>& labels);

// After a successful verification, on the thread that ran it: consumes the challenge (an id no
// longer pending does nothing at all), clears the guards and the away states, and unlocks what
// the challenge's kind names: the session for main; quitting for quit.
void grant_challenge(core::Core& core, std::string_view id);

// Whether the walk-away sentinel window should exist now.
bool sentinel_wanted(core::Core& core);
// Opens or closes the sentinel window to match `wanted`; nothing opens before the start-up
// sequence allowed it, and two callers never open two windows.
void sync_sentinel_window(core::Core& core, bool wanted);

// The commands of protection: lock_now, presence.
std::vector<commands::Command> protect_commands();

}  // namespace kelvaris::protect
