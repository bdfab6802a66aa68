// "Find locked files": walks a folder the user picked for locked items the list does not hold,
// puts them back on it (re-pointing items that were moved) and repairs their interrupted saves.
// The walk never follows a link, enters each folder once, stays out of the kernel's pseudo file
// systems and opens only regular files, without blocking and without following links.
#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "core/access.hpp"
#include "core/atomic_file.hpp"
#include "crypto/random.hpp"
#include "krvault/folder.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"
#include "krvault/names.hpp"
#include "vault/locking.hpp"
#include "vault/opened.hpp"
#include "vault/scan.hpp"

namespace kelvaris::vault {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJobLabel = "Finding locked files";

// File systems of the kernel's own: nothing of the user's is there, and some never end. devtmpfs
// reports itself as tmpfs, so it is walked like any tmpfs; only regular files are opened there.
bool is_pseudo_file_system(const fs::path& folder) {
    // Two magic numbers the system's headers lack.
    constexpr unsigned long kConfigFs = 0x62656570;
    constexpr unsigned long kFuseControl = 0x65735543;
    static constexpr unsigned long kPseudo[] = {
        PROC_SUPER_MAGIC, SYSFS_MAGIC,        DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
        DEBUGFS_MAGIC,    TRACEFS_MAGIC,      SECURITYFS_MAGIC,   PSTOREFS_MAGIC,     BPF_FS_MAGIC,
        kConfigFs,        AUTOFS_SUPER_MAGIC, kFuseControl,
    };
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return false;
    const auto type = static_cast<unsigned long>(info.f_type);
    return std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo);
}

std::string path_text(const fs::path& path) {
    return utf8::with_replacements(path.string());
}

// The folder as given, without trailing separators (so that its last component is its name).
fs::path without_trailing_separator(fs::path dir) {
    while (!dir.has_filename() && dir.has_relative_path()) dir = dir.parent_path();
    return dir;
}

struct Walk {
    const crypto::Key32& key;
    core::Core& core;
    std::set<std::string> listed;
    std::vector<core::Entry> found;
    std::uint64_t other_vault = 0;

    core::Entry new_entry(const fs::path& path, core::EntryKind kind) {
        core::Entry entry;
        entry.id = "v-" + crypto::random_hex(8);
        entry.path = path_text(path);
        entry.kind = kind;
        entry.added_at = core.services.clock->now_ms();
        return entry;
    }

    void found_folder(const fs::path& folder) {
        if (listed.count(path_text(folder))) return;
        if (check_folder_key(key, folder)) {
            ++other_vault;
            return;
        }
        core::Entry entry = new_entry(folder, core::EntryKind::folder);
        entry.name =
            folder.has_filename() ? utf8::with_replacements(folder.filename().string()) : std::string();
        const auto marker = krvault::read_folder_marker(folder);
        entry.file_count = marker ? marker->file_count : 0;
        found.push_back(std::move(entry));
    }

    // A locked file at `path`; with `only_named` its header must hold that name.
    void found_file(const fs::path& path, const std::optional<std::string>& only_named = std::nullopt) {
        const auto header = krvault::read_header_at(key, path);
        if (!header) {
            ++other_vault;
            return;
        }
        if (only_named && header->name.view() != *only_named) return;
        core::Entry entry = new_entry(path, core::EntryKind::file);
        entry.name = std::string(header->name.view());
        entry.is_image = is_image_name(entry.name);
        entry.size = header->size;
        entry.file_count = 1;
        found.push_back(std::move(entry));
    }

    void run(const fs::path& dir) {
        std::vector<fs::path> stack{without_trailing_separator(dir)};
        std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
        while (!stack.empty()) {
            const fs::path folder = std::move(stack.back());
            stack.pop_back();
            auto opened = krvault::Dir::open(folder, krvault::Follow::never);
            if (!opened) continue;
            // Bind mounts can show a folder inside itself: each is entered once.
            const auto self = opened->status(".");
            if (!self || !visited.insert({self->device, self->inode}).second) continue;
            if (is_pseudo_file_system(folder)) continue;
            if (krvault::read_folder_marker(folder)) {
                found_folder(folder);
                continue;
            }
            list(*opened, folder, stack);
        }
    }

    void list(const krvault::Dir& opened, const fs::path& folder, std::vector<fs::path>& stack) {
        auto entries = opened.entries();
        if (!entries) return;
        // Plain name -> the newest previous version of it here.
        std::map<std::string, std::pair<krvault::FileTime, fs::path>> leftovers;
        for (const auto& item : *entries) {
            fs::path path = folder / item.name;
            // The list holds text: a path that is not UTF-8 could only be listed as another name.
            if (!utf8::is_valid(item.name)) continue;
            if (item.type == krvault::FileType::directory) {
                stack.push_back(std::move(path));
                continue;
            }
            // Links, FIFOs, sockets and devices are never opened.
            if (item.type != krvault::FileType::regular || listed.count(path_text(path))) continue;
            if (is_counted_locked_file(path)) {
                found_file(path);
                continue;
            }
            auto plain = previous_version_plain_name(item.name);
            if (!plain) continue;
            const auto status = opened.status(item.name);
            if (!status) continue;
            const auto time = std::pair(status->mtime.seconds, status->mtime.nanos);
            auto [it, inserted] = leftovers.try_emplace(std::move(*plain), status->mtime, path);
            const auto& held = it->second.first;
            if (!inserted && time > std::pair(held.seconds, held.nanos)) it->second = {status->mtime, path};
        }
        for (const auto& [plain, newest] : leftovers) {
            if (krvault::path_exists(folder / krvault::locked_file_name(plain))) continue;
            if (krvault::is_locked_file(newest.second)) found_file(newest.second, plain);
        }
    }
};

// Whether the item is still where the list says.
bool holds_item(const core::Entry& entry) {
    const fs::path path(entry.path);
    if (!krvault::path_status(path, krvault::Follow::links)) return false;
    if (entry.kind == core::EntryKind::folder) return krvault::read_folder_marker(path).has_value();
    return krvault::is_locked_file(path);
}

// Found items onto the list: one that was moved keeps its id and time; the rest are appended.
void merge_found(core::VaultState& state, std::vector<core::Entry> found) {
    for (core::Entry& item : found) {
        const auto moved =
            std::find_if(state.entries.begin(), state.entries.end(), [&](const core::Entry& e) {
                return e.kind == item.kind && e.name == item.name &&
                       (item.kind == core::EntryKind::folder || e.size == item.size) && !holds_item(e);
            });
        if (moved == state.entries.end()) {
            state.entries.push_back(std::move(item));
            continue;
        }
        moved->path = item.path;
        moved->file_count = item.file_count;
        moved->pending.reset();
        state.errors.erase(moved->id);
    }
}

asio::awaitable<commands::Reply> scan_task(commands::Call call, std::string dir) {
    core::Core& core = *call.core;
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    const std::optional<crypto::Key32> key =
        core.unlock.vault_key.with([](const std::optional<crypto::Key32>& held) { return held; });
    if (!key) co_return unexpected(std::string(core::kNoVaultKey));
    auto job = core::begin_job(core.jobs.registry, kJobLabel);
    if (!job) co_return unexpected(std::move(job).error());
    auto work = [&] { return find_locked_files(fs::path(dir), *key, core, std::move(*job)); };
    try {
        auto result = co_await core.services.runtime->blocking(work);
        if (!result) co_return unexpected(std::move(result).error());
        co_return commands::Json{{"added", result->added}, {"otherVault", result->other_vault}};
    } catch (const std::exception& error) {
        co_return unexpected(std::string(error.what()));
    }
}

}  // namespace

Expected<ScanResult, std::string> find_locked_files(const fs::path& dir, const crypto::Key32& key,
                                                    core::Core& core, core::JobGuard job) {
    Walk walk{key, core, {}, {}, 0};
    core.vault.state.with([&](const core::VaultState& state) {
        for (const core::Entry& entry : state.entries) walk.listed.insert(entry.path);
    });
    walk.run(dir);

    const ScanResult result{walk.found.size(), walk.other_vault};
    auto saved = core.vault.state.with([&](core::VaultState& state) -> Expected<void, std::string> {
        if (state.unreadable) {
            const std::string why = *std::exchange(state.unreadable, std::nullopt);
            const fs::path list = core.data_dir / kListFileName;
            if (krvault::path_exists(list))
                (void)core::set_aside_unusable(list, core.services.clock->now_ms(), "vault", why,
                                               "Find locked files starts a new list");
        }
        std::set<std::string> found_paths;
        for (const core::Entry& item : walk.found) found_paths.insert(item.path);
        merge_found(state, std::move(walk.found));
        std::set<std::string> found_ids;
        for (const core::Entry& entry : state.entries)
            if (found_paths.count(entry.path)) found_ids.insert(entry.id);
        (void)repair_interrupted_saves(state.entries, key, core.local_data_dir, &found_ids);
        return save_vault_list(state, core.data_dir, key);
    });
    if (!saved) return unexpected(std::move(saved).error());
    if (core.services.shell) core.services.shell->emit_all("vault://changed", nullptr);
    job.end();
    return result;
}

std::vector<commands::Command> scan_commands() {
    std::vector<commands::Command> table;
    // A task: the walk and the repair read files on the blocking pool.
    table.push_back(
        commands::task<std::string>("vault_scan", {"dir"}, commands::Views{commands::View::main}, scan_task));
    return table;
}

}  // namespace kelvaris::vault
