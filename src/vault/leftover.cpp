// What a start finds in "session": the program's own working files are removed, copies that hold
// exactly what their locked file holds are removed, and whatever else is left moves to "kept" in
// one piece, so that "session" starts empty and no edit is lost. Left-over copies are never
// sealed back here: an app may have left a copy half written.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "krvault/file.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"
#include "krvault/names.hpp"
#include "vault/opened.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {
namespace fs = std::filesystem;

namespace {

// Two moves into "kept" in the same millisecond get the next free name.
constexpr int kNameAttempts = 100;

std::uint64_t wall_clock_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The locked file a left-over copy belongs to, or none: a folder item's copy at r/n belongs to
// <path>/r/<n>.krv; a file item has only the copy directly in its folder.
std::optional<fs::path> counterpart(const core::Entry& entry, const fs::path& item_folder,
                                    const fs::path& file) {
    const fs::path relative_folder = file.parent_path().lexically_relative(item_folder);
    if (entry.kind == core::EntryKind::file) {
        if (relative_folder != ".") return std::nullopt;
        return fs::path(entry.path);
    }
    if (relative_folder.empty()) return std::nullopt;
    fs::path folder(entry.path);
    if (relative_folder != ".") folder /= relative_folder;
    return folder / krvault::locked_file_name(file.filename().string());
}

// Whether the copy holds exactly what its locked file holds, judged by the header: the name, the
// size and the modification time. A copy that cannot be compared does not.
bool matches_locked(const crypto::Key32& key, const fs::path& locked, const fs::path& copy) {
    const auto info = krvault::read_header_at(key, locked);
    if (!info) return false;
    const auto status = krvault::path_status(copy, krvault::Follow::never);
    if (!status || status->type != krvault::FileType::regular) return false;
    const auto recorded = krvault::stored_mtime(*info);
    return info->name.view() == copy.filename().native() && status->size == info->size && recorded &&
           status->mtime == *recorded;
}

void remove_sealed_copies(const fs::path& session, const std::vector<core::Entry>& list,
                          const crypto::Key32& key) {
    std::map<std::string, const core::Entry*> by_id;
    for (const core::Entry& entry : list) by_id.emplace(entry.id, &entry);
    auto dir = krvault::Dir::open(session, krvault::Follow::never);
    if (!dir) return;
    auto entries = dir->entries();
    if (!entries) return;
    for (const krvault::Dir::Entry& child : *entries) {
        const auto found = by_id.find(child.name);
        if (found == by_id.end() || child.type != krvault::FileType::directory) continue;
        const core::Entry& entry = *found->second;
        const fs::path item_folder = session / child.name;
        for (const fs::path& file : list_files_recursive(item_folder)) {
            const auto locked = counterpart(entry, item_folder, file);
            if (locked && matches_locked(key, *locked, file)) (void)krvault::remove_path(file);
        }
        // An app's lock and junk files alone hold nothing of the user's.
        const std::vector<fs::path> left = list_files_recursive(item_folder);
        if (left.empty()) continue;
        bool only_lock_or_junk = true;
        for (const fs::path& file : left)
            only_lock_or_junk = only_lock_or_junk && lock_or_junk_name(file.filename().string());
        if (!only_lock_or_junk) continue;
        for (const fs::path& file : left) (void)krvault::remove_path(file);
    }
}

// Moves "session" whole to "kept/<ms>-unsaved-session"; false when it could not be moved.
bool move_session_to_kept(const fs::path& local_data_dir, const fs::path& session) {
    std::lock_guard lock(kept_folder_mutex());
    auto kept = vault_folder(local_data_dir, kKeptFolder);
    if (!kept) return false;
    (void)krvault::make_dirs(*kept);  // a "kept" that cannot be made fails the move below
    const std::string base = std::to_string(wall_clock_ms()) + "-unsaved-session";
    for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
        const std::string name = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        auto moved = krvault::rename_no_replace(session, *kept / name);
        if (moved) return true;
        if (moved.error() != std::errc::file_exists) return false;
    }
    return false;
}

}  // namespace

void clear_session_temp_files(const fs::path& local_data_dir) {
    const fs::path session = local_data_dir / kSessionFolder;
    for (const fs::path& file : list_files_recursive(session)) {
        // Judged below "session" only: the data folder's own path is no working file.
        if (is_internal_temp_path(file.lexically_relative(session))) (void)krvault::remove_path(file);
    }
}

std::uint64_t recover_leftover_session(const fs::path& local_data_dir, const std::vector<core::Entry>* list,
                                       const crypto::Key32* key) {
    // A "session" that is a link or another user's is left as it is.
    auto session_folder = vault_folder(local_data_dir, kSessionFolder);
    if (!session_folder) return 0;
    const fs::path session = *session_folder;
    clear_session_temp_files(local_data_dir);
    if (list && key) remove_sealed_copies(session, *list, *key);

    const std::uint64_t left = list_files_recursive(session).size();
    if (left > 0 && !move_session_to_kept(local_data_dir, session)) return 0;
    // Only links, empty folders and nothing else are left to remove.
    (void)krvault::remove_tree(session);
    (void)krvault::make_dirs(session);
    return left;
}

}  // namespace kelvaris::vault
