/*
 * Carries out app-lock action batches. Releases run first. Freezes then go through `freeze_all`,
 * which writes each new process to the frozen table and its file before suspending it. Failures
 * get a second look at their start times. Each outcome then becomes a held application, a
 * forgotten pid or a user warning. Unless a wake challenge is pending, every held application
 * finally gets one challenge and its lock windows. The frozen table, the app-lock state and the
 * challenge map are each locked separately here, one at a time. The small `AppLockData` helpers
 * expect the caller to hold the app-lock lock.
 */
#include "applock/actions.hpp"

#include <algorithm>
#include <cstdio>

#include "applock/applock.hpp"
#include "applock/frozen.hpp"
#include "applock/identity.hpp"
#include "core/challenges.hpp"

namespace kelvaris::applock {
namespace {

// held: suspended now or already in the table; gone: no longer runs with its start; failed:
// suspend failed yet it still runs with that start.
enum class Outcome { held, gone, failed };

struct FreezeResult {
    const Freeze* action;
    // The start time reported for the pid; empty when the process is not running.
    std::optional<std::uint64_t> start;
    Outcome outcome = Outcome::gone;
    std::string error;
};

void release_app(core::Core& core, const std::string& id) {
    drop_app_challenges(core, id);
    close_applock_windows(core, id);
}

// Records and suspends the batch's processes. The file names every one of them before the
// first is suspended.
std::vector<FreezeResult> freeze_all(core::Core& core, const std::vector<const Freeze*>& freezes) {
    auto& processes = *core.services.processes;
    std::vector<std::uint32_t> ids;
    for (const auto* freeze : freezes) ids.push_back(freeze->pid);
    // Indexed in step with `ids`, so `starts[i]` belongs to `freezes[i]`.
    const auto starts = processes.start_times(ids);

    std::vector<FreezeResult> results;
    for (std::size_t i = 0; i < freezes.size(); ++i)
        results.push_back({freezes[i], starts[i], Outcome::gone, {}});

    std::vector<FreezeResult*> failures;
    auto& frozen = core.applock.frozen;
    frozen.table.with([&](core::FrozenPids& table) {
        // Once quitting has begun, the clean-up may already have let everything go: nothing new
        // is stopped that nobody would resume.
        if (core.jobs.stopping.load()) return;
        std::vector<FreezeResult*> to_suspend;
        for (auto& result : results) {
            if (!result.start) continue;  // gone
            result.outcome = Outcome::held;
            // Already held: not stopped twice, and no longer waiting to be let go.
            if (table.pids.contains(result.action->pid)) {
                table.unreleased.erase(result.action->pid);
                continue;
            }
            table.pids.emplace(result.action->pid, *result.start);
            to_suspend.push_back(&result);
        }
        if (to_suspend.empty()) return;
        // Saved before any suspend, so after a crash in mid-batch every process about to be
        // stopped is on file for the next start to resume.
        save_frozen_pids(table, frozen.path);
        for (auto* result : to_suspend) {
            if (auto stopped = processes.suspend(result->action->pid, *result->start); !stopped) {
                // A failed suspend leaves the table, and the file is saved again after the loop.
                forget_frozen_pid(table, result->action->pid, result->start);
                result->error = stopped.error();
                failures.push_back(result);
            }
        }
        if (!failures.empty()) save_frozen_pids(table, frozen.path);
    });
    if (failures.empty()) return results;

    // A failure of a process that has since ended is no failure to report.
    std::vector<std::uint32_t> failed_ids;
    for (const auto* failure : failures) failed_ids.push_back(failure->action->pid);
    // Example: pid 812 with start T fails to suspend; a second look still giving T marks it
    // failed, while no start or a different one marks it gone.
    const auto again = processes.start_times(failed_ids);
    for (std::size_t i = 0; i < failures.size(); ++i)
        failures[i]->outcome = again[i] == failures[i]->start ? Outcome::failed : Outcome::gone;
    return results;
}

}  // namespace

std::string cannot_lock_text(const std::string& app_name) {
    return app_name + " could not be locked (it may run as another user)";
}

bool record_frozen_pid(core::AppLockData& state, const std::string& rule_id, std::uint32_t pid) {
    // `operator[]` creates an empty set for a new rule; `second` is true only when the pid was not
    // already there.
    return state.frozen_apps[rule_id].insert(pid).second;
}

std::optional<std::set<std::uint32_t>> take_frozen_pids(core::AppLockData& state,
                                                        const std::string& rule_id) {
    // Removes the rule's entry and hands over its set; empty when the rule had none.
    auto node = state.frozen_apps.extract(rule_id);
    if (!node) return std::nullopt;
    return std::move(node.mapped());
}

bool forget_app_pid(core::AppLockData& state, const std::string& rule_id, std::uint32_t pid) {
    const auto found = state.frozen_apps.find(rule_id);
    // An unknown rule has nothing frozen, so it counts as none left.
    if (found == state.frozen_apps.end()) return true;
    found->second.erase(pid);
    if (!found->second.empty()) return false;
    // The last pid removes the rule's entry, so no empty set is kept.
    state.frozen_apps.erase(found);
    return true;
}

std::vector<std::string> applock_warnings(const core::AppLockData& state) {
    std::vector<std::string> texts;
    // Warnings are keyed by pid, so two processes of one application share one text; texts keep
    // the order in which the iteration first meets them.
    for (const auto& [pid, warning] : state.warnings) {
        if (std::find(texts.begin(), texts.end(), warning.text) == texts.end()) texts.push_back(warning.text);
    }
    return texts;
}

std::vector<std::string> applock_warnings(core::Core& core) {
    return core.applock.state.with([](const core::AppLockData& state) { return applock_warnings(state); });
}

void drop_app_challenges(core::Core& core, const std::string& rule_id) {
    core.unlock.challenges.with([&](core::ChallengeMap& map) {
        // Only app challenges of this rule go; wake and other kinds stay.
        std::erase_if(map, [&](const auto& entry) {
            return entry.second.kind.type == core::ChallengeKind::Type::app &&
                   entry.second.kind.rule_id == rule_id;
        });
    });
}

void apply_applock_actions(core::Core& core, const std::vector<AppLockAction>& batch) {
    // Phase 1: every release before any freeze.
    std::vector<const Freeze*> freezes;
    // Every release in the batch runs before any freeze, wherever it sits in the batch.
    for (const auto& action : batch) {
        if (const auto* release = std::get_if<ReleaseApp>(&action)) {
            release_app(core, release->id);
        } else if (const auto* resume = std::get_if<ReleaseAndResume>(&action)) {
            // The processes resume before the application's challenges and windows go.
            release_frozen_pids(core, resume->pids, Release::resume);
            release_app(core, resume->id);
        } else {
            freezes.push_back(&std::get<Freeze>(action));
        }
    }
    if (freezes.empty()) return;

    // Phases 2 and 3: record and suspend.
    const auto results = freeze_all(core, freezes);

    // Phase 4: outcomes.
    std::vector<std::pair<std::string, std::string>> held;  // (id, name), in order of first appearance
    for (const auto& result : results) {
        const Freeze& freeze = *result.action;
        switch (result.outcome) {
            case Outcome::held:
                // Held applications are deduplicated by id; the first name seen is kept.
                if (std::none_of(held.begin(), held.end(),
                                 [&](const auto& app) { return app.first == freeze.id; }))
                    held.emplace_back(freeze.id, freeze.name);
                break;
            case Outcome::gone: {
                // The gone pid is forgotten; if it was the application's last, the application is
                // released.
                const bool none_left = core.applock.state.with(
                    [&](core::AppLockData& state) { return forget_app_pid(state, freeze.id, freeze.pid); });
                if (none_left) release_app(core, freeze.id);
                break;
            }
            case Outcome::failed: {
                std::fprintf(stderr, "app lock: %s (pid %u) could not be paused: %s\n", freeze.name.c_str(),
                             freeze.pid, result.error.c_str());
                std::fflush(stderr);
                const std::string text = cannot_lock_text(freeze.name);
                bool announced = false;
                const bool none_left = core.applock.state.with([&](core::AppLockData& state) {
                    // Checked before this warning is inserted, so the text is announced only the
                    // first time it appears; `insert_or_assign` replaces an older warning of the
                    // same pid.
                    const auto before = applock_warnings(state);
                    announced = std::find(before.begin(), before.end(), text) != before.end();
                    state.warnings.insert_or_assign(freeze.pid, core::AppLockWarning{freeze.id, text});
                    return forget_app_pid(state, freeze.id, freeze.pid);
                });
                // Emitted after the app-lock lock is released.
                if (!announced && core.services.shell)
                    core.services.shell->emit_all("applock://warning", text);
                if (none_left) release_app(core, freeze.id);
                break;
            }
        }
    }

    // Phase 5: behind the lock screen the wake grant deals with every frozen application.
    const bool wake_pending = core.unlock.challenges.with([](const core::ChallengeMap& map) {
        return core::find_challenge(map, core::ChallengeKind{core::ChallengeKind::Type::wake, {}, {}})
            .has_value();
    });
    // A pending wake challenge means its grant resumes every frozen application, so no app
    // challenges or windows open.
    if (wake_pending) return;
    struct FrozenApp {
        std::string id;
        std::string name;
        std::vector<std::uint32_t> pids;
    };
    std::vector<FrozenApp> apps = core.applock.state.with([&](const core::AppLockData& state) {
        std::vector<FrozenApp> found;
        for (const auto& [id, name] : held) {
            const auto entry = state.frozen_apps.find(id);
            // Applications whose frozen set emptied during this batch get no challenge.
            if (entry == state.frozen_apps.end() || entry->second.empty()) continue;
            found.push_back({id, name, {entry->second.begin(), entry->second.end()}});
        }
        return found;
    });
    for (const auto& app : apps) {
        const std::string challenge = core.unlock.challenges.with([&](core::ChallengeMap& map) {
            // One challenge per application; its windows receive that challenge's id and the
            // frozen pids.
            return core::open_challenge(map, core::ChallengeKind::app(app.id, app.name));
        });
        open_applock_windows(core, app.id, challenge, app.pids);
    }
}

}  // namespace kelvaris::applock
