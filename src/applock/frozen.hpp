// The processes the program holds suspended (Core.applock.frozen) and "suspended.json", which
// always names every one of them, so that a run that ends abnormally leaves them for the next
// start to resume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core.hpp"

namespace kelvaris::applock {

enum class Release { resume, terminate };

// "suspended.json": [{"pid":1,"start":2},...] without white space; [] when empty.
std::string frozen_file_text(const core::FrozenPids& table);
// The records of a "suspended.json" text. Records that cannot be pids of other processes (0, 1,
// our own) or repeat a pid are skipped; a text that is not such a list is an error.
Expected<std::vector<std::pair<std::uint32_t, std::uint64_t>>, std::string> parse_frozen_file(
    std::string_view text, std::uint32_t own_pid);

// Writes the file from the table. Called under the frozen lock; a failure is ignored (the
// previous file stays whole, and the next save brings it up to date).
void save_frozen_pids(const core::FrozenPids& table, const std::filesystem::path& path);

// Drops the pid's record and answers whether the process may be acted on: it was recorded and
// still runs with the recorded start. Called under the frozen lock.
bool forget_frozen_pid(core::FrozenPids& table, std::uint32_t pid, std::optional<std::uint64_t> live_start);

// Every (pid, start) recorded.
std::vector<std::pair<std::uint32_t, std::uint64_t>> snapshot_frozen(core::Core& core);

// For each pid that is recorded and still the process that was suspended: the action. A
// process whose action fails stays recorded and is tried again at the next release and the
// next start; one that ended or whose pid was reused is dropped. The file is rewritten when a
// record changed. Resumes also retry what earlier releases could not resume.
void release_frozen_pids(core::Core& core, const std::vector<std::uint32_t>& pids, Release action);

}  // namespace kelvaris::applock
