// App lock: protected applications (the settings' app rules) are stopped the moment they run
// and covered by a lock window on their monitor until the user is verified there; closing the
// application from that window ends it.
//
// Processes are named by pid and start, so a reused pid is never touched. Every process the
// program suspends is written to "suspended.json" (local data folder) before it is suspended,
// and leaves the file only once it was resumed or ended, or no longer runs with that start:
// after a crash or a kill the next start resumes it (reconcile_frozen_at_start).
//
// Locks: Core.applock's app-lock lock, frozen lock and icon lock, one at a time (see
// core/state/applock.hpp). Every function here may be called from any thread with no lock of
// Core held; none waits for the main thread while holding one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/core.hpp"
#include "core/settings.hpp"
#include "core/state/unlock.hpp"

namespace kelvaris::applock {

// ---- start and end of the run
// Before any thread or window exists: resumes every process the last run left suspended that
// still runs with its recorded start, then leaves "suspended.json" holding only what could not
// be resumed although it still runs (tried again at the next start).
void reconcile_frozen_at_start(core::Core& core);

// The watcher ("kelvaris-applock", every 400 ms) and the one-off renaming of rules
// ("kelvaris-app-names"). Both end on Core's `stopping`; the owner joins them after the event
// loop ended. A thread that cannot be started is left out.
std::vector<std::jthread> start_threads(const std::shared_ptr<core::Core>& core);

// ---- what other features do to app lock
// One full locking pass (the machine locks): nothing stays allowed for the session and, when
// `active`, every running process of an enabled rule is frozen. Returns the number of
// processes newly handed over to be frozen.
std::size_t lock_apps(core::Core& core, bool active);

// A verified app challenge: the application is allowed for the session, its processes resume
// and its lock windows close.
void grant_app(core::Core& core, const core::ChallengeKind& kind);
// A verified wake challenge: every protected application running now is allowed for the
// session, every frozen process resumes, and every application's challenges and lock windows go.
void grant_wake(core::Core& core);
// "Close" on an application's lock window: its processes end (and are never frozen again while
// they take to go), its challenges drop and its windows close.
void cancel_app(core::Core& core, const std::string& rule_id);

// Resumes every process the program holds suspended (quitting, before an update installs).
void resume_all_frozen(core::Core& core);

// The lock windows of a key (a rule id, "quit" or "pause"). Opening places the window over the
// monitor the given processes show themselves on, else under the pointer; opening again for a
// key that has a window moves, shows and focuses it.
void open_applock_windows(core::Core& core, std::string_view key, std::string_view challenge_id,
                          const std::vector<std::uint32_t>& pids);
void close_applock_windows(core::Core& core, std::string_view key);

// ---- what app lock reports
// The distinct texts of the processes that could not be frozen, by pid, each once.
std::vector<std::string> applock_warnings(core::Core& core);

// A settings record was put in force: session allowances and warnings of rules that are gone
// or switched off are dropped. Frozen processes are left to the watcher.
void prune_for_rules(core::Core& core, const std::vector<core::AppRule>& rules);

}  // namespace kelvaris::applock
