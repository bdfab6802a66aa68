/*
 * Keeps the table of suspended processes and its file in step. A record is a pid and the start
 * time seen when it was suspended, and a pid is acted on only while its live start still equals
 * that one, so a reused pid is left alone. A release gathers the requested pids and earlier
 * unreleased ones, reads their start times outside the table's lock, then acts and saves under it.
 * At start, the last run's file is parsed, matching processes are resumed, and the table is
 * rebuilt from those that failed.
 */
#include "applock/frozen.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>

#include "applock/applock.hpp"
#include "base/strict_json.hpp"
#include "core/atomic_file.hpp"
#include "krvault/atomic_file.hpp"

namespace kelvaris::applock {
namespace {

// A file of pids holds a few numbers per suspended process; more values than this is damage.
constexpr std::size_t kMaxFileValues = 3 * 65536;

Expected<void, std::string> act(platform::Processes& processes, std::uint32_t pid, std::uint64_t start,
                                Release action) {
    return action == Release::resume ? processes.resume(pid, start) : processes.terminate(pid, start);
}

// Only an unsigned JSON integer no greater than `most` passes; for a pid, 4294967296 is refused.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value, std::uint64_t most) {
    if (!value.is_number_unsigned()) return std::nullopt;
    const auto number = value.get<std::uint64_t>();
    if (number > most) return std::nullopt;
    return number;
}

}  // namespace

std::string frozen_file_text(const core::FrozenPids& table) {
    std::string text = "[";
    for (const auto& [pid, start] : table.pids) {
        // A size above 1 means a record already follows the opening bracket, so commas fall only
        // between records: pid 42 with start 9 alone gives [{"pid":42,"start":9}].
        if (text.size() > 1) text += ',';
        text += "{\"pid\":" + std::to_string(pid) + ",\"start\":" + std::to_string(start) + "}";
    }
    return text + "]";
}

Expected<std::vector<std::pair<std::uint32_t, std::uint64_t>>, std::string> parse_frozen_file(
    std::string_view text, std::uint32_t own_pid) {
    auto parsed = json::parse_strict(text, kMaxFileValues);
    if (!parsed) return unexpected(parsed.error());
    if (!parsed->is_array()) return unexpected(std::string("not a list of processes"));
    std::vector<std::pair<std::uint32_t, std::uint64_t>> records;
    for (const auto& record : *parsed) {
        // An object with any member besides the two keys is skipped, not fatal, so one damaged
        // record does not lose the rest.
        if (!record.is_object() || record.size() != 2 || !record.contains("pid") || !record.contains("start"))
            continue;
        const auto pid = whole_number(record["pid"], std::numeric_limits<std::uint32_t>::max());
        const auto start = whole_number(record["start"], std::numeric_limits<std::uint64_t>::max());
        // Neither the kernel's idle task, nor init, nor ourselves was ever suspended by us.
        if (!pid || !start || *pid <= 1 || *pid == own_pid) continue;
        // The first record of a pid wins; a later one is dropped even with another start, so no
        // pid is acted on twice.
        const bool repeated = std::any_of(records.begin(), records.end(),
                                          [&](const auto& earlier) { return earlier.first == *pid; });
        if (repeated) continue;
        records.emplace_back(static_cast<std::uint32_t>(*pid), *start);
    }
    return records;
}

void save_frozen_pids(const core::FrozenPids& table, const std::filesystem::path& path) {
    const std::string text = frozen_file_text(table);
    (void)krvault::write_atomic(path,
                                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool forget_frozen_pid(core::FrozenPids& table, std::uint32_t pid, std::optional<std::uint64_t> live_start) {
    const auto found = table.pids.find(pid);
    if (found == table.pids.end()) return false;
    // Example: recorded 500 and live 500 gives true; live 501 or none gives false, and the record
    // is dropped in all three cases.
    const bool same = live_start && *live_start == found->second;
    table.pids.erase(found);
    table.unreleased.erase(pid);
    return same;
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> snapshot_frozen(core::Core& core) {
    return core.applock.frozen.table.with([](const core::FrozenPids& table) {
        return std::vector<std::pair<std::uint32_t, std::uint64_t>>(table.pids.begin(), table.pids.end());
    });
}

void release_frozen_pids(core::Core& core, const std::vector<std::uint32_t>& pids, Release action) {
    auto& processes = *core.services.processes;
    // What earlier releases could not finish is tried again with this one.
    std::vector<std::pair<std::uint32_t, Release>> work;
    for (const auto pid : pids) work.emplace_back(pid, action);
    core.applock.frozen.table.with([&](const core::FrozenPids& table) {
        // A requested pid keeps the caller's action; an unreleased pid that was not requested gets
        // the action it failed with, true meaning terminate.
        for (const auto& [pid, terminate] : table.unreleased) {
            const bool listed =
                std::any_of(work.begin(), work.end(), [&](const auto& w) { return w.first == pid; });
            if (!listed) work.emplace_back(pid, terminate ? Release::terminate : Release::resume);
        }
    });
    if (work.empty()) return;

    std::vector<std::uint32_t> ids;
    for (const auto& [pid, what] : work) ids.push_back(pid);
    // Queried before the table's lock is taken, so the process call never runs under it; the loop
    // below reads live[i] as the start of work[i].
    const auto live = processes.start_times(ids);

    auto& frozen = core.applock.frozen;
    frozen.table.with([&](core::FrozenPids& table) {
        bool changed = false;
        for (std::size_t i = 0; i < work.size(); ++i) {
            const auto [pid, what] = work[i];
            const auto recorded = table.pids.find(pid);
            // A pid that is not recorded, or was dropped between the two locks, is skipped.
            if (recorded == table.pids.end()) continue;
            const std::uint64_t start = recorded->second;
            if (!live[i] || *live[i] != start) {
                // Ended, or the pid belongs to another process now: left alone.
                forget_frozen_pid(table, pid, live[i]);
                changed = true;
                continue;
            }
            // On success the record goes, so neither the next release nor the next start touches
            // the pid again.
            if (act(processes, pid, start, what)) {
                forget_frozen_pid(table, pid, live[i]);
                changed = true;
            } else {
                // Still stopped and still ours: keep it, so that it is not stopped for good.
                changed =
                    table.unreleased.insert_or_assign(pid, what == Release::terminate).second || changed;
            }
        }
        if (changed) save_frozen_pids(table, frozen.path);
    });
}

void resume_all_frozen(core::Core& core) {
    std::vector<std::uint32_t> pids;
    for (const auto& [pid, start] : snapshot_frozen(core)) pids.push_back(pid);
    release_frozen_pids(core, pids, Release::resume);
}

void reconcile_frozen_at_start(core::Core& core) {
    auto& processes = *core.services.processes;
    auto& frozen = core.applock.frozen;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> records;
    // A failed read or no text leaves records empty; the save below then writes [] over the file.
    if (auto read = core::read_whole_file(frozen.path, krvault::Follow::never); read && *read) {
        if (auto parsed = parse_frozen_file(**read, processes.own_pid())) {
            records = std::move(*parsed);
        } else {
            std::fprintf(stderr, "app lock: %s could not be read (%s); nothing to resume\n",
                         frozen.path.c_str(), parsed.error().c_str());
        }
    }
    std::vector<std::uint32_t> ids;
    for (const auto& [pid, start] : records) ids.push_back(pid);
    const auto live =
        records.empty() ? std::vector<std::optional<std::uint64_t>>{} : processes.start_times(ids);

    std::size_t resumed = 0;
    frozen.table.with([&](core::FrozenPids& table) {
        // Replaced, not merged: whatever the table held before is discarded.
        table = {};
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto [pid, start] = records[i];
            if (!live[i] || *live[i] != start) continue;
            if (processes.resume(pid, start)) {
                ++resumed;
            } else {
                // Kept, so that the next start tries again while the process lives.
                table.pids.emplace(pid, start);
                table.unreleased.emplace(pid, false);
            }
        }
        // Saved even when nothing changed, so the last run's records are replaced by exactly what
        // this run keeps.
        save_frozen_pids(table, frozen.path);
    });
    if (resumed > 0) {
        std::fprintf(stderr, "resumed %zu app process(es) the last run left suspended\n", resumed);
        std::fflush(stderr);
    }
}

}  // namespace kelvaris::applock
