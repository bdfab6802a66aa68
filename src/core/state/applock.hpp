// Core's part for app lock: which protected applications are frozen and which processes the
// program holds suspended, what the user allowed for the session, what could not be locked,
// and the icons shown for applications.
//
// Locks, never two at once and never the one while waiting on the other:
// - `state`: the app-lock lock. Look-ups, inserts and removals only.
// - `frozen.table`: the frozen lock, held across the write of "suspended.json" (so the file
//   never lags the map) and across one batch's suspends.
// - `icons.mutex`: the icon cache's lock, released while a request waits.
// No process is listed and no window is touched under any of them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/locked.hpp"

namespace kelvaris::core {

// A process that could not be frozen, with what the user is told.
struct AppLockWarning {
    std::string rule_id;
    std::string text;

    bool operator==(const AppLockWarning&) const = default;
};

// The watcher's memory of which rule locks a running process.
struct CachedMatch {
    std::optional<std::string> exe;
    std::optional<std::string> rule_id;

    bool operator==(const CachedMatch&) const = default;
};

struct AppLockData {
    std::map<std::string, std::set<std::uint32_t>> frozen_apps;  // rule id → its frozen pids
    std::set<std::string> allowed;                               // rule ids unlocked for the session
    std::set<std::uint32_t> closed_pids;                         // closed from their lock window
    std::map<std::uint32_t, AppLockWarning> warnings;            // by pid, ascending
    std::unordered_map<std::uint32_t, CachedMatch> match_cache;
    std::uint64_t rules_fingerprint = 0;
};

// Every process the program holds suspended: pid → start. A process stays recorded until it was
// resumed or ended, or no longer runs with that start.
struct FrozenPids {
    std::map<std::uint32_t, std::uint64_t> pids;
    // Recorded processes no application holds any more, whose resume (or end) failed: tried again
    // at the next release of anything and at the next start.
    std::map<std::uint32_t, bool> unreleased;  // pid → true: to be ended, false: to be resumed

    bool operator==(const FrozenPids&) const = default;
};

// Mirrored in "suspended.json" in the local data folder.
struct FrozenTable {
    explicit FrozenTable(std::filesystem::path file) : path(std::move(file)) {}

    const std::filesystem::path path;
    Locked<FrozenPids> table;
};

// Icons answered for executables (a data address, or none for a path that has none), by the
// path's comparison key; `order` is the first-in, first-out eviction order of `cache`.
struct AppIconCache {
    std::mutex mutex;
    std::condition_variable stored;  // an extraction stored its result
    std::unordered_map<std::string, std::optional<std::string>> cache;
    std::deque<std::string> order;
    std::unordered_set<std::string> pending;
};

struct AppLockState {
    explicit AppLockState(std::filesystem::path suspended_file) : frozen(std::move(suspended_file)) {}

    Locked<AppLockData> state;
    FrozenTable frozen;
    AppIconCache icons;
};

}  // namespace kelvaris::core
