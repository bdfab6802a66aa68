// Items opened for use: their plain copies in "session", sealing them back into the vault,
// the copies that could not go back ("kept"), what a start finds left over, finding locked files
// again, and repairing saves a crash cut off.
//
// Folders: "session" and "kept" are in Core.local_data_dir, 0700, never links. An item's copies
// are in "session/<id>", laid out as the item is; a copy that cannot go back is moved to
// "kept/<ms>-<id>/<path in the item>" and never wiped unless the user asks.
//
// Locks: the vault mutex is held only for bookkeeping, never while a file is encrypted or
// decrypted; an item under work is in VaultState.busy and out of VaultState.opened meanwhile.
// Every move into "kept" and its wipe hold kept_folder_mutex(), so a wipe never takes a copy
// that was being kept.
//
// Crash rules: a copy is sealed from a snapshot into a temporary file that replaces the locked
// file only once verified; a copy leaves "session" only when it is sealed or in "kept"; at start
// what "session" still holds either matches its locked file exactly (removed) or goes to "kept".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "commands/command.hpp"
#include "core/core.hpp"
#include "core/state/vault.hpp"
#include "crypto/secret.hpp"
#include "krvault/io.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {

inline constexpr std::string_view kSessionFolder = "session";
inline constexpr std::string_view kKeptFolder = "kept";
inline constexpr std::string_view kEditsNotSavedPrefix = "Edits could not be saved back";

// ---- names and the change test (names.cpp)

bool junk_file_name(std::string_view name);
bool lock_or_junk_name(std::string_view name);
bool editor_temp_name(std::string_view name);
bool app_temp_file(const std::filesystem::path& path);
bool is_internal_temp_path(const std::filesystem::path& path);
bool ignorable_file(const std::filesystem::path& path);
// The paths, in order, that are some record's copy or not ignorable.
std::vector<std::filesystem::path> relevant_copies(const std::vector<core::OpenedFile>& records,
                                                   const std::vector<std::filesystem::path>& found);

enum class CopyState : std::uint8_t { unchanged, changed, missing };
CopyState copy_state(const core::OpenedFile& record);

commands::Json sync_report_json(const SyncReport& report);

// ---- the two folders (folders.cpp)

// "session" or "kept" in the local data folder, made 0700 when missing. A link there, or a
// folder of another user, is refused with a clear text.
Expected<std::filesystem::path, std::string> vault_folder(const std::filesystem::path& local_data_dir,
                                                          std::string_view which);
// Held for every move into "kept" and for its wipe.
std::mutex& kept_folder_mutex();

// ---- sealing one item back (seal.cpp)

struct SealOutcome {
    std::optional<std::uint64_t> new_file_count;
    std::vector<std::filesystem::path> kept;
    // One per copy that could not go back. More reasons than kept paths: a copy could not be
    // kept either and is still in the session folder (a recorded one with its record).
    std::vector<std::string> reasons;
    std::vector<core::Entry> new_entries;
    std::uint64_t saved = 0;
    std::uint64_t removed = 0;
};

// What sealing needs besides the item: the key, the local data folder and a clock whose sleep
// makes the pause before deleted copies are believed.
struct SealContext {
    const crypto::Key32& key;
    std::filesystem::path local_data_dir;
    platform::Clock& clock;
};

SealOutcome seal_opened_item(const SealContext& context, const core::Entry& entry, core::OpenedItem& item);
Expected<std::filesystem::path, std::string> seal_plain_copy(const crypto::Key32& key,
                                                             const std::filesystem::path& plain,
                                                             std::string_view header_name,
                                                             const std::filesystem::path& target,
                                                             bool replace);
// Moves (or copies) a copy to "kept/<ms>-<id>/<path below root>"; none when neither worked, and
// then the copy stays where it was.
std::optional<std::filesystem::path> keep_copy(const std::filesystem::path& local_data_dir,
                                               std::string_view id, const std::filesystem::path& root,
                                               const std::filesystem::path& plain);
// Call with the vault mutex held.
void apply_seal_outcome(core::VaultState& state, const std::string& id, const SealOutcome& outcome);
// Moves what "session" holds into "kept/<ms>-unsaved-<hex>", except entries whose name `skip`
// accepts and thumbnails; returns the number of files that arrived.
std::uint64_t keep_unsaved_copies(const std::filesystem::path& local_data_dir,
                                  const std::function<bool(std::string_view)>& skip);

// ---- what a start finds in "session" (leftover.cpp)

void clear_session_temp_files(const std::filesystem::path& local_data_dir);
// With the list and key, copies equal to their locked file are removed; the rest of "session"
// goes to "kept/<ms>-unsaved-session". Returns the number of files kept.
std::uint64_t recover_leftover_session(const std::filesystem::path& local_data_dir,
                                       const std::vector<core::Entry>* list, const crypto::Key32* key);

// ---- sealing all opened items back (sync.cpp); sync_opened_items is in vault.hpp

// Seals one item and removes its session folder, unless an app still holds a copy there (the
// item then stays open and counts in left_open). Returns the item when it stays open.
std::optional<core::OpenedItem> seal_and_close_item(core::Core& core, const crypto::Key32& key,
                                                    const core::Entry& entry, core::OpenedItem item,
                                                    SyncReport& report, SealOutcome& outcome);
// Seals an item its caller took out of VaultState.opened and takes the id out of busy.
SyncReport finish_opened_item(core::Core& core, const crypto::Key32& key, const std::string& id,
                              core::OpenedItem item);
void emit_sync_report(core::Core& core, const SyncReport& report);
// "vault://synced" for one item's open or unlock: {saved, kept, on, name}.
void emit_item_sync_report(core::Core& core, std::uint64_t saved, std::uint64_t kept, std::string_view on,
                           std::string_view name);

// ---- repairing interrupted saves (repair.cpp)

// Settles leftovers of the listed items (all of them without `found`). True when the list changed.
bool repair_interrupted_saves(std::vector<core::Entry>& entries, const crypto::Key32& key,
                              const std::filesystem::path& local_data_dir,
                              const std::set<std::string>* found);

// ---- the commands of this half (open.cpp, unlock.cpp, kept.cpp, find.cpp, sync.cpp)

std::vector<commands::Command> open_commands();    // vault_open
std::vector<commands::Command> unlock_commands();  // vault_unlock
std::vector<commands::Command> kept_commands();  // vault_kept_open, vault_kept_clear, vault_restored_dismiss
std::vector<commands::Command> scan_commands();  // vault_scan
std::vector<commands::Command> relock_commands();  // vault_relock_session

}  // namespace kelvaris::vault
