// Applying app-lock decisions: releasing applications and freezing processes, then opening the
// challenge and the lock windows of every application that ends up frozen. The only place where
// processes are suspended.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/core.hpp"

namespace kelvaris::applock {

// The application has no frozen process left: its challenges drop and its windows close.
struct ReleaseApp {
    std::string id;
    bool operator==(const ReleaseApp&) const = default;
};
// These processes resume (ascending), then as ReleaseApp.
struct ReleaseAndResume {
    std::string id;
    std::vector<std::uint32_t> pids;
    bool operator==(const ReleaseAndResume&) const = default;
};
// Suspend this process of the application.
struct Freeze {
    std::string id;
    std::string name;
    std::uint32_t pid = 0;
    bool operator==(const Freeze&) const = default;
};
using AppLockAction = std::variant<ReleaseApp, ReleaseAndResume, Freeze>;

// Carries out a batch: every release first, then the freezes; never fails.
void apply_applock_actions(core::Core& core, const std::vector<AppLockAction>& batch);

// ---- under the app-lock lock
// Whether the pid is new for the rule's application.
bool record_frozen_pid(core::AppLockData& state, const std::string& rule_id, std::uint32_t pid);
std::optional<std::set<std::uint32_t>> take_frozen_pids(core::AppLockData& state, const std::string& rule_id);
// Whether the application has no frozen process left afterwards.
bool forget_app_pid(core::AppLockData& state, const std::string& rule_id, std::uint32_t pid);
std::vector<std::string> applock_warnings(const core::AppLockData& state);

// Removes every pending app challenge of this rule. Takes the challenge map's lock.
void drop_app_challenges(core::Core& core, const std::string& rule_id);

// What the user is told of an application one of whose processes could not be frozen.
std::string cannot_lock_text(const std::string& app_name);

}  // namespace kelvaris::applock
