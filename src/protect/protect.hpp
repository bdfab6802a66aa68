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
#include <thread>
#include <vector>

#include "core/core.hpp"
#include "platform/session_events.hpp"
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
// setup; otherwise ends a running pause, ends the session, covers every monitor and locks the
// protected applications.
void lock_sequence(core::Core& core);

// Ends the unlocked session: the Safe closes, the pages hear "session://changed" (false) even
// when it was locked already, and a thread of its own seals opened vault items back.
void lock_session(core::Core& core);

// Forgets a recovery kit picked for a Safe recovery and closes the Safe ("safe://locked" when it
// was open); whether it was open.
bool lock_safe_now(core::Core& core);
// Keeps the main window out of screen captures while the Safe is open or its page is on screen.
void update_capture_protection(core::Core& core);

// ---- the lock-screen covers ("cover-<generation>-<index>", one per monitor)
// Covers every monitor with the lock page of the pending wake challenge (made when there is
// none). Nothing before setup.
void show_covers(core::Core& core);
// On the main thread: the monitors changed while the covers wait; a new generation covers them.
void refresh_covers_for_displays(core::Core& core, const std::string& challenge);
// The wake challenge was granted: its covers' pages hear "cover://unlocked" with the time by
// which they go, and a backstop closes what is left then.
void end_cover_generation(core::Core& core, std::string_view challenge);
// A cover's page is done saying goodbye: its window closes when its generation has ended.
bool cover_done(core::Core& core, std::string_view label);
// The generation of a cover label ("cover-", generation, "-", index); none for other labels.
std::optional<std::uint64_t> parse_cover_label(std::string_view label);
// A cover the user minimised or moved is put back over its monitor, on top.
void keep_cover_in_place(core::Core& core, const shell::WindowEvent& event);

// ---- events of the session and of the machine, and time
// On the main thread: records the machine's state and locks on the way out and on the way back.
void handle_wake_event(core::Core& core, platform::WakeEvent event);
// Starts listening for them; each event is handled on the main thread, and a sleep waits until
// its event was. The listener's text when it did not start within 10 seconds.
Expected<void, std::string> start_wake_listener(const std::shared_ptr<core::Core>& core,
                                                platform::SessionEvents& events);
// The one-second ticker ("kelvaris-ticker"); it ends on `stopping` or when asked, and the owner
// joins it. None when the thread cannot be started.
std::jthread start_ticker(const std::shared_ptr<core::Core>& core);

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
