// Protection: the unlocked session and its end, quitting, and the walk-away sentinel window.
//
// Every function here may be called from any thread and takes Core's locks one at a time,
// never while waiting for the main thread.
#pragma once

#include <vector>

#include "commands/command.hpp"
#include "core/core.hpp"

namespace kelvaris::protect {

// Sends "session://changed" with the current `unlocked` flag to every page, then refreshes the
// tray. A failed emit is ignored.
void emit_session_changed(core::Core& core);

// Ends the unlocked session quietly, without covers: when the session was unlocked, clears it
// and tells the pages.
void expire_session(core::Core& core);

// The full lock behind "Lock now", Ctrl+Alt+L and the page's lock_now. Does nothing before
// setup; otherwise ends a running pause and ends the session.
void lock_sequence(core::Core& core);

// Quits: refuses new jobs, and with none running sets `stopping` and asks the shell to exit
// with 0.
void request_quit(core::Core& core);

// Whether the walk-away sentinel window should exist now.
bool sentinel_wanted(core::Core& core);
// Opens or closes the sentinel window to match `wanted`; nothing opens before the start-up
// sequence allowed it, and two callers never open two windows.
void sync_sentinel_window(core::Core& core, bool wanted);

// The commands of protection: lock_now, presence.
std::vector<commands::Command> protect_commands();

}  // namespace kelvaris::protect
