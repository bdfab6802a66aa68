/*
 * Runs the watcher thread's periodic pass. Every tick, watch_tick reads the rules and lists the
 * processes. Under the state lock it releases applications that are paused or no longer locked,
 * refreshes the per-pid match cache, freezes newly matched processes, ends applications whose
 * frozen processes have all exited, and prunes grants, warnings and closed pids. It then applies
 * the collected actions after the lock, in the order releases, freezes, ended.
 */
#include "applock/watcher.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "applock/actions.hpp"
#include "applock/identity.hpp"
#include "core/pause.hpp"

namespace kelvaris::applock {
namespace {

constexpr auto kTick = std::chrono::milliseconds(400);

// False when no rule has the id or when that rule is disabled.
bool is_app_locked(const std::vector<core::AppRule>& rules, const std::string& id) {
    return std::any_of(rules.begin(), rules.end(),
                       [&](const auto& rule) { return rule.id == id && rule.enabled; });
}

// An FNV-1a 64 step. Each text's length is fed first as eight bytes, low byte first, then its
// bytes: ["ab","c"] mixes lengths 2 and 1 while ["a","bc"] mixes 1 and 2, so the two hash
// differently.
void mix(std::uint64_t& hash, std::string_view bytes) {
    constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    // The length first, so that no two lists of texts hash as one text.
    for (std::size_t n = bytes.size(), i = 0; i < 8; ++i, n >>= 8) {
        hash ^= n & 0xffU;
        hash *= kPrime;
    }
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= kPrime;
    }
}

}  // namespace

// Covers only id, path and enabled, in list order; renaming a rule leaves the fingerprint, and so
// the match cache, unchanged.
std::uint64_t rules_fingerprint(const std::vector<core::AppRule>& rules) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto& rule : rules) {
        mix(hash, rule.id);
        mix(hash, rule.path);
        mix(hash, rule.enabled ? "1" : "0");
    }
    return hash;
}

void watch_tick(core::Core& core) {
    // Nothing at all is done on a tick while an update is installing.
    if (core.jobs.registry->update_installing()) return;
    const auto rules = core.setup.settings.read([](const core::Settings& settings) { return settings.apps; });
    // With no rules and nothing frozen there is nothing to do, so the process listing is skipped.
    if (rules.empty()) {
        const bool frozen = core.applock.state.with(
            [](const core::AppLockData& state) { return !state.frozen_apps.empty(); });
        if (!frozen) return;
    }
    auto listed = running_processes(core);
    // A failed listing is not an empty machine: nothing is released or forgotten on it.
    if (!listed) return;
    const auto& snapshot = *listed;
    // A pause makes every frozen application be released below and prevents any new freeze.
    const bool active = !core::is_paused(core);
    const std::optional<std::string> own_exe =
        core.own_exe ? std::optional(core.own_exe->string()) : std::nullopt;

    std::vector<AppLockAction> releases;
    std::vector<AppLockAction> freezes;
    std::vector<AppLockAction> ended;
    core.applock.state.with([&](core::AppLockData& state) {
        std::unordered_set<std::uint32_t> live;
        for (const auto& process : snapshot) live.insert(process.pid);

        // Applications whose protection is paused or whose rule went or was switched off.
        std::vector<std::string> to_release;
        for (const auto& [id, pids] : state.frozen_apps) {
            // For example, an application frozen under rule "app-…" is released once that rule is
            // switched off, deleted or protection is paused.
            if (!(active && is_app_locked(rules, id))) to_release.push_back(id);
        }
        for (const auto& id : to_release) {
            if (auto pids = take_frozen_pids(state, id))
                releases.push_back(ReleaseAndResume{id, {pids->begin(), pids->end()}});
        }

        const std::uint64_t fingerprint = rules_fingerprint(rules);
        // Cached matches were made against the old rules, so all of them are discarded.
        if (fingerprint != state.rules_fingerprint) {
            state.match_cache.clear();
            state.rules_fingerprint = fingerprint;
        }
        // Dead pids leave the cache; a reused pid running another executable fails the exe test
        // below and is matched again.
        std::erase_if(state.match_cache, [&](const auto& entry) { return !live.contains(entry.first); });
        for (const auto& process : snapshot) {
            const auto cached = state.match_cache.find(process.pid);
            // The cache stores the rule id or none for every live pid, including never-locked
            // ones, so an unchanged process is not matched again each tick.
            if (cached != state.match_cache.end() && cached->second.exe == process.exe) continue;
            const auto rule = find_locking_rule(rules, process, own_exe);
            state.match_cache.insert_or_assign(
                process.pid, core::CachedMatch{process.exe, rule ? std::optional(rule->id) : std::nullopt});
        }

        if (active) {
            for (const auto& process : snapshot) {
                const auto cached = state.match_cache.find(process.pid);
                if (cached == state.match_cache.end() || !cached->second.rule_id) continue;
                const std::string& id = *cached->second.rule_id;
                // Processes of an allowed application, or with a warning, or already closed are
                // not frozen.
                if (state.allowed.contains(id) || state.warnings.contains(process.pid) ||
                    state.closed_pids.contains(process.pid))
                    continue;
                const auto rule =
                    std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.id == id; });
                if (rule == rules.end()) continue;
                if (record_frozen_pid(state, id, process.pid))
                    freezes.push_back(Freeze{id, rule->name, process.pid});
            }
        }

        // Applications none of whose frozen processes runs any more.
        std::vector<std::string> emptied;
        for (auto& [id, pids] : state.frozen_apps) {
            // Exited pids are dropped; an application left with no frozen pid gets ReleaseApp,
            // which carries no pids to resume.
            std::erase_if(pids, [&](std::uint32_t pid) { return !live.contains(pid); });
            if (pids.empty()) emptied.push_back(id);
        }
        for (const auto& id : emptied) {
            take_frozen_pids(state, id);
            ended.push_back(ReleaseApp{id});
        }

        // Built from the cache, which now holds only live pids.
        std::unordered_set<std::string> running_rules;
        for (const auto& [pid, match] : state.match_cache) {
            if (match.rule_id) running_rules.insert(*match.rule_id);
        }
        // A grant lasts while any process of the application is running and its rule stays
        // enabled; after the last one exits, the next launch is challenged again.
        std::erase_if(state.allowed, [&](const std::string& id) {
            return !running_rules.contains(id) || !is_app_locked(rules, id);
        });
        std::erase_if(state.warnings, [&](const auto& entry) {
            return !live.contains(entry.first) || !is_app_locked(rules, entry.second.rule_id);
        });
        // Closed pids are forgotten once they are gone, so a later process reusing the pid can be
        // frozen.
        std::erase_if(state.closed_pids, [&](std::uint32_t pid) { return !live.contains(pid); });
    });

    std::vector<AppLockAction> batch = std::move(releases);
    batch.insert(batch.end(), freezes.begin(), freezes.end());
    batch.insert(batch.end(), ended.begin(), ended.end());
    if (!batch.empty()) apply_applock_actions(core, batch);
}

void run_applock_watcher(core::Core& core, std::stop_token stop) {
    auto& clock = *core.services.clock;
    // The first pass runs one tick after start; the loop ends when sleep_for returns false.
    while (clock.sleep_for(kTick, stop)) {
        // Core's stop flag ends the watcher even without a stop request on its token.
        if (core.jobs.stopping.load()) return;
        watch_tick(core);
    }
}

}  // namespace kelvaris::applock
