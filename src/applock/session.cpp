// What the rest of the program does to app lock: the full locking pass, the grants and the
// cancellation of a challenge, and the settings' pruning.
#include <algorithm>

#include "applock/actions.hpp"
#include "applock/applock.hpp"
#include "applock/frozen.hpp"
#include "applock/identity.hpp"

namespace kelvaris::applock {
namespace {

// A copy of the rules taken under the settings' read lock, so matching runs without holding that
// lock.
std::vector<core::AppRule> current_rules(core::Core& core) {
    return core.setup.settings.read([](const core::Settings& settings) { return settings.apps; });
}

// Passed to the never-locked test so that the program's own processes are never frozen.
std::optional<std::string> own_exe_of(const core::Core& core) {
    return core.own_exe ? std::optional(core.own_exe->string()) : std::nullopt;
}

}  // namespace

// Clears every grant, then, when active, freezes each listed process that an enabled rule locks,
// skipping pids with a warning or already closed. Returns the number of Freeze actions; when
// inactive the snapshot is empty, so only the grants are cleared and 0 is returned.
std::size_t lock_apps(core::Core& core, bool active) {
    std::vector<RunningProcess> snapshot;
    if (active) {
        auto listed = running_processes(core);
        // Without a listing nothing can be frozen; what is allowed still ends.
        if (listed) snapshot = std::move(*listed);
    }
    const auto rules = current_rules(core);
    const auto own_exe = own_exe_of(core);
    std::vector<AppLockAction> batch;
    core.applock.state.with([&](core::AppLockData& state) {
        // With the grants cleared, every protected application needs a new challenge before it may
        // run unfrozen again.
        state.allowed.clear();
        for (const auto& process : snapshot) {
            if (state.warnings.contains(process.pid) || state.closed_pids.contains(process.pid)) continue;
            const auto rule = find_locking_rule(rules, process, own_exe);
            if (!rule) continue;
            if (record_frozen_pid(state, rule->id, process.pid))
                batch.push_back(Freeze{rule->id, rule->name, process.pid});
        }
    });
    // The actions run after the state lock is released.
    apply_applock_actions(core, batch);
    return batch.size();
}

// Marks the rule allowed so that the watcher does not freeze its processes again, resumes the pids
// frozen for it, and closes its app lock windows.
void grant_app(core::Core& core, const core::ChallengeKind& kind) {
    const auto pids = core.applock.state.with([&](core::AppLockData& state) {
        state.allowed.insert(kind.rule_id);
        // A rule with nothing frozen yields an empty set, so the release call receives no pids.
        return take_frozen_pids(state, kind.rule_id).value_or(std::set<std::uint32_t>{});
    });
    release_frozen_pids(core, {pids.begin(), pids.end()}, Release::resume);
    close_applock_windows(core, kind.rule_id);
}

// The listing is taken before the state lock. Each enabled rule with a matching running process is
// granted; every frozen application is resumed whether or not it was granted. On a failed listing
// nothing is granted, but everything frozen is still resumed.
void grant_wake(core::Core& core) {
    auto listed = running_processes(core);
    const auto rules = current_rules(core);
    const auto taken = core.applock.state.with([&](core::AppLockData& state) {
        if (listed) {
            for (const auto& rule : rules) {
                const bool running = std::any_of(listed->begin(), listed->end(), [&](const auto& process) {
                    return rule_matches_process(rule, process);
                });
                if (rule.enabled && running) state.allowed.insert(rule.id);
            }
        }
        // Empties frozen_apps and returns its old contents in one step, inside the lock.
        return std::exchange(state.frozen_apps, {});
    });
    std::vector<std::uint32_t> pids;
    for (const auto& [id, set] : taken) pids.insert(pids.end(), set.begin(), set.end());
    release_frozen_pids(core, pids, Release::resume);
    // Challenges and windows are cleared only for the rules that had frozen processes.
    for (const auto& [id, set] : taken) {
        drop_app_challenges(core, id);
        close_applock_windows(core, id);
    }
}

// Terminates the pids frozen for the rule instead of resuming them. They go into closed_pids so
// that lock_apps and the watcher skip them while they are still dying; the watcher forgets them
// once they are gone.
void cancel_app(core::Core& core, const std::string& rule_id) {
    const auto pids = core.applock.state.with([&](core::AppLockData& state) {
        auto taken = take_frozen_pids(state, rule_id).value_or(std::set<std::uint32_t>{});
        state.closed_pids.insert(taken.begin(), taken.end());
        return taken;
    });
    release_frozen_pids(core, {pids.begin(), pids.end()}, Release::terminate);
    close_applock_windows(core, rule_id);
}

// Drops grants and warnings whose rule is absent from the given rules or disabled. Frozen
// applications are left as they are here.
void prune_for_rules(core::Core& core, const std::vector<core::AppRule>& rules) {
    const auto locked = [&](const std::string& id) {
        return std::any_of(rules.begin(), rules.end(),
                           [&](const auto& rule) { return rule.id == id && rule.enabled; });
    };
    core.applock.state.with([&](core::AppLockData& state) {
        std::erase_if(state.allowed, [&](const std::string& id) { return !locked(id); });
        std::erase_if(state.warnings, [&](const auto& entry) { return !locked(entry.second.rule_id); });
    });
}

}  // namespace kelvaris::applock
