// The vault key in memory with the list it opens, and what start-up settles of the items a
// previous run was locking or unlocking when it stopped.
#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/format.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"
#include "krvault/names.hpp"
#include "vault/opened.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {
namespace fs = std::filesystem;

namespace {

// ---- folders

bool is_real_folder(const fs::path& path) {
    const auto status = krvault::path_status(path, krvault::Follow::never);
    return status && status->type == krvault::FileType::directory;
}

// The folder and every folder below it; a link is neither listed nor entered, and a folder that
// cannot be read is listed but not entered. A root that is no folder (gone, or a link) gives none.
std::vector<fs::path> folders_of_tree(const fs::path& root) {
    std::vector<fs::path> out;
    if (!is_real_folder(root)) return out;
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        fs::path folder = std::move(stack.back());
        stack.pop_back();
        out.push_back(folder);
        auto dir = krvault::Dir::open(folder, krvault::Follow::never);
        if (!dir) continue;
        auto entries = dir->entries();
        if (!entries) continue;
        for (const krvault::Dir::Entry& entry : *entries) {
            if (entry.type == krvault::FileType::directory) stack.push_back(folder / entry.name);
        }
    }
    return out;
}

// The folders whose left-over temporary files an item may have: a folder item's whole tree, a
// file item's folder. A path without a folder names none (never the working folder).
std::vector<fs::path> folders_of_item(const core::Entry& entry) {
    const fs::path path(entry.path);
    if (entry.kind == core::EntryKind::folder) return folders_of_tree(path);
    if (!path.has_parent_path()) return {};
    return {path.parent_path()};
}

// ---- one interrupted item

enum class Outcome : std::uint8_t { drop, clear, keep };

struct Settled {
    std::string id;
    Outcome outcome = Outcome::keep;
    std::optional<std::string> notice;
};

std::string interrupted_notice(std::string_view name) {
    return "Kelvaris stopped while it was locking \u201c" + std::string(name) +
           "\u201d, so it is not locked. Lock it again.";
}

// Whether the plain file is what the locked file holds, judged by the header: a regular file (not
// a link) of the recorded size and modification time.
bool file_state_matches(const crypto::Key32& key, const fs::path& locked, const fs::path& plain) {
    const auto info = krvault::read_header_at(key, locked);
    if (!info) return false;
    const auto status = krvault::path_status(plain, krvault::Follow::never);
    if (!status || status->type != krvault::FileType::regular) return false;
    const auto recorded = krvault::stored_mtime(*info);
    return recorded && status->size == info->size && status->mtime == *recorded;
}

bool is_complete_locked_file(const crypto::Key32& key, const fs::path& path) {
    return krvault::is_locked_file(path) && krvault::read_header_at(key, path).has_value();
}

Outcome settle_folder(const core::Entry& entry) {
    const fs::path folder(entry.path);
    const bool exists = krvault::path_exists(folder);
    const bool marked = exists && krvault::read_folder_marker(folder).has_value();
    if (*entry.pending == core::PendingOp::unlock) {
        // Without its marker the unlock had finished.
        return marked ? Outcome::keep : Outcome::drop;
    }
    if (!exists) return Outcome::clear;
    if (!marked) return Outcome::keep;
    return plain_files_in_folder(folder).empty() ? Outcome::clear : Outcome::keep;
}

Settled settle_file(const crypto::Key32& key, const core::Entry& entry) {
    Settled settled{entry.id, Outcome::keep, std::nullopt};
    const fs::path locked(entry.path);
    std::optional<fs::path> plain;
    if (locked.has_parent_path()) plain = locked.parent_path() / entry.name;
    const bool plain_exists = plain && krvault::path_exists(*plain);

    if (*entry.pending == core::PendingOp::unlock) {
        if (!krvault::path_exists(locked)) {
            settled.outcome = Outcome::drop;
        } else if (plain_exists && file_state_matches(key, locked, *plain)) {
            // The plain file is back whole: the locked copy is all that was left to remove.
            settled.outcome = krvault::remove_file(locked) ? Outcome::drop : Outcome::clear;
        } else {
            settled.outcome = Outcome::clear;
        }
        return settled;
    }
    if (is_complete_locked_file(key, locked)) {
        // Locked but the source not yet removed: remove it now, overwritten, as the lock would have.
        if (plain_exists && file_state_matches(key, locked, *plain)) (void)krvault::wipe_file(*plain);
        settled.outcome = Outcome::clear;
        return settled;
    }
    settled.outcome = Outcome::drop;
    if (plain_exists) settled.notice = interrupted_notice(entry.name);
    return settled;
}

Settled settle(const crypto::Key32& key, const core::Entry& entry) {
    // Retired names go back first, so a source moved aside just before its removal counts as there.
    for (const fs::path& folder : folders_of_item(entry)) (void)krvault::remove_temp_files(folder);
    if (entry.kind == core::EntryKind::folder) return {entry.id, settle_folder(entry), std::nullopt};
    return settle_file(key, entry);
}

// What the list in memory says now, under the vault mutex: every entry, and the interrupted ones
// that no one works on, which are marked busy until they are settled.
struct Snapshot {
    std::vector<core::Entry> entries;
    std::vector<core::Entry> interrupted;
};

Snapshot take_interrupted(core::Core& core) {
    return core.vault.state.with([](core::VaultState& state) {
        Snapshot snapshot{state.entries, {}};
        for (const core::Entry& entry : state.entries) {
            if (entry.pending && state.busy.insert(entry.id).second) snapshot.interrupted.push_back(entry);
        }
        return snapshot;
    });
}

void apply_settled(core::Core& core, const crypto::Key32& key, const std::vector<Settled>& settled) {
    core.vault.state.with([&](core::VaultState& state) {
        for (const Settled& item : settled) {
            state.busy.erase(item.id);
            const auto found = std::find_if(state.entries.begin(), state.entries.end(),
                                            [&](const core::Entry& entry) { return entry.id == item.id; });
            if (found == state.entries.end()) continue;
            if (item.outcome == Outcome::drop) {
                state.entries.erase(found);
            } else if (item.outcome == Outcome::clear) {
                found->pending.reset();
            }
        }
        // Every interrupted item changed the list, whatever its outcome. A failed save is written
        // by the next one.
        if (!settled.empty()) (void)save_vault_list(state, core.data_dir, key);
    });
}

}  // namespace

bool put_key_in_place(core::Core& core, const crypto::Key32& key, bool confirmed) {
    auto& held_key = core.unlock.vault_key;
    std::atomic<bool>& unconfirmed = core.unlock.vault_key_unconfirmed;
    // Answers for the key held now: nullopt when `key` is to go in, else the result.
    auto only_compare = [&](std::optional<crypto::Key32>& held) -> std::optional<bool> {
        if (!held) return std::nullopt;
        if (crypto::constant_time_equal(held->span(), key.span())) {
            if (confirmed) unconfirmed = false;
            return true;
        }
        if (!unconfirmed) return false;
        return std::nullopt;  // a key taken on trust gives way
    };
    return core.vault.state.with([&](core::VaultState& state) {
        // The key's lock only to look and to put: the list is read under the vault mutex alone.
        if (auto answer = held_key.with(only_compare)) return *answer;
        core::VaultState loaded = load_vault_state(core.data_dir, key);
        return held_key.with([&](std::optional<crypto::Key32>& held) {
            // Keys put in without the vault mutex are looked at again.
            if (auto answer = only_compare(held)) return *answer;
            state = std::move(loaded);
            held = key;
            unconfirmed = !confirmed;
            return true;
        });
    });
}

void open_vault_without_key(core::Core& core) {
    (void)recover_leftover_session(core.local_data_dir, nullptr, nullptr);
}

bool key_opens_list(const fs::path& data_dir, const crypto::Key32& key) {
    bool any_list = false;
    for (const std::string_view name : {kListFileName, kBackupFileName}) {
        auto list = load_vault_list(data_dir / name, key);
        if (list && *list) return true;
        if (!list) any_list = true;
    }
    return !any_list;
}

std::vector<fs::path> open_vault_at_start(core::Core& core, const crypto::Key32& key) {
    // "session" is settled while no item can be opened yet: before the key is in memory.
    clear_session_temp_files(core.local_data_dir);
    core::VaultState on_disk = load_vault_state(core.data_dir, key);
    const std::vector<core::Entry> as_loaded = on_disk.entries;
    const bool repaired = repair_interrupted_saves(on_disk.entries, key, core.local_data_dir, nullptr);
    (void)recover_leftover_session(core.local_data_dir, &on_disk.entries, &key);

    // Only the key in memory may settle anything.
    if (!put_key_in_place(core, key, true)) return {};
    if (repaired) {
        core.vault.state.with([&](core::VaultState& state) {
            // The repair applies to the list it started from only; another is repaired next time.
            if (state.entries != as_loaded) return;
            state.entries = std::move(on_disk.entries);
            (void)save_vault_list(state, core.data_dir, key);
        });
    }
    const Snapshot snapshot = take_interrupted(core);

    std::set<fs::path> sweep;
    for (const core::Entry& entry : snapshot.entries) {
        for (fs::path& folder : folders_of_item(entry)) sweep.insert(std::move(folder));
    }

    std::vector<Settled> settled;
    std::vector<std::string> notices;
    for (const core::Entry& entry : snapshot.interrupted) {
        settled.push_back(settle(key, entry));
        if (settled.back().notice) notices.push_back(*settled.back().notice);
    }
    apply_settled(core, key, settled);
    if (!notices.empty()) {
        core.vault.interrupted_locks.with(
            [&](std::vector<std::string>& held) { held.insert(held.end(), notices.begin(), notices.end()); });
    }
    // An open page asked for the list before the keyring answered.
    if (const auto& shell = core.services.shell) shell->emit_all("vault://changed", nullptr);
    return {sweep.begin(), sweep.end()};
}

}  // namespace kelvaris::vault
