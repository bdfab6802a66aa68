// Protection: the unlocked session and its end, quitting, the walk-away sentinel window, and
// what protection knows of the main window: whether it is really in front of the user (the face
// checks and a main challenge rely on that), and that hiding it ends the session. The main
// window's placement and geometry belong to the program (app/main_window.hpp).
//
// Every function here may be called from any thread and takes Core's locks one at a time,
// never while waiting for the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.hpp"
#include "shell/shell.hpp"

namespace kelvaris::protect {

inline constexpr std::string_view kSentinelLabel = "sentinel";

// The keys of the lock windows that confirm quitting and pausing ("applock-quit", "applock-pause").
inline constexpr std::string_view kQuitKey = "quit";
inline constexpr std::string_view kPauseKey = "pause";
// How long a verified pause lasts.
inline constexpr std::uint64_t kPauseGrantMs = 15 * 60 * 1000;

// The tray's pause and quit once set up: each opens its challenge and its lock window under the
// pointer; the grant does the rest.
void ask_to_pause(core::Core& core);
void ask_to_quit(core::Core& core);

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
// the challenge's kind names: the session for main; the application for app (and every running
// protected application for wake); quitting for quit; 15 minutes' pause for pause.
void grant_challenge(core::Core& core, std::string_view id);

// Whether the walk-away sentinel window should exist now.
bool sentinel_wanted(core::Core& core);
// Opens or closes the sentinel window to match `wanted`; nothing opens before the start-up
// sequence allowed it, and two callers never open two windows.
void sync_sentinel_window(core::Core& core, bool wanted);

// ---- the main window
inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kMainShownEvent = "main://shown";

// A cover ("cover-…") or app-lock ("applock-…") window: one that keeps something locked.
bool is_lock_window_label(std::string_view label);

// The shown test: focused, meant to be visible, and the window visible and not minimised.
bool main_window_shown(core::Core& core);
// True: records the intention and re-reports from the main thread. False: reports false at once.
void set_main_shown(const std::shared_ptr<core::Core>& core, bool shown);
// On the main thread: sends "main://shown" when the shown state differs from the last report.
void refresh_main_shown(core::Core& core);
void post_refresh_main_shown(const std::shared_ptr<core::Core>& core);
void emit_main_shown(core::Core& core, bool shown);
void emit_bool_event(shell::Shell& shell, std::string_view event, bool flag);

// Hides window "main", reports it not shown and ends the unlocked session.
void hide_main_window(const std::shared_ptr<core::Core>& core);

}  // namespace kelvaris::protect
