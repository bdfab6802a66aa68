// The file vault: files and folders locked where they are, the sealed list of them
// ("vault.sealed" with its backup "vault.sealed.bak"), adding to it, and what start-up settles.
//
// Locks: the vault mutex (core.vault.state) is taken first and the vault key's lock inside it,
// only to copy or put the key. The list file is read and written under the vault mutex; nothing
// is encrypted or walked under it (items under work are in `busy`). Workers are threads of their
// own holding Core by a shared reference; each waits for the start-up sweep first.
//
// Crash rules: an item is saved with `pending` "lock" before its worker starts and loses it only
// once its files are locked, so a crash at any step leaves each file plain or locked (krvault's
// pipelines), and the next start settles the marks (open_vault_at_start). A list that cannot be
// read is never written over: a save sets it aside as "vault.sealed.damaged-<ms>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "core/state/vault.hpp"
#include "crypto/secret.hpp"

namespace krvault {
struct FileTime;
}  // namespace krvault

namespace kelvaris::vault {

inline constexpr std::string_view kListFileName = "vault.sealed";
inline constexpr std::string_view kBackupFileName = "vault.sealed.bak";
inline constexpr std::string_view kDamagedPrefix = "vault.sealed.damaged-";
// Larger than any list of real use (10,000 items take about 3 MiB), smaller than memory.
inline constexpr std::uint64_t kMaxListFileBytes = 64ull << 20;

inline constexpr std::string_view kNoSuchItem = "no such item";

// ---- the list (store.cpp)

// Reads one list file: none when it does not exist, else its entries or why it cannot be read.
Expected<std::optional<std::vector<core::Entry>>, std::string> load_vault_list(
    const std::filesystem::path& file, const crypto::Key32& key);
// The state at start, after setup and after a restore: "vault.sealed", else its backup.
core::VaultState load_vault_state(const std::filesystem::path& data_dir, const crypto::Key32& key);
// Writes the entries; refuses while the list is unreadable. Call with the vault mutex held.
Expected<void, std::string> save_vault_list(const core::VaultState& state,
                                            const std::filesystem::path& data_dir, const crypto::Key32& key);
// A copy of the entry, or kNoSuchItem.
Expected<core::Entry, std::string> find_vault_entry(core::Core& core, std::string_view id);
// The list's JSON (compact, keys in stored order) and its strict reader.
std::string entries_json(const std::vector<core::Entry>& entries);
Expected<std::vector<core::Entry>, std::string> read_entries_json(std::string_view text);

// ---- the key and the start (start.cpp)

// Puts a vault key in memory together with the list it opens: loads the list under the vault
// mutex and, inside it, installs key and state when no confirmed key is held. A key held already
// is only compared. `confirmed`: the keyring holds this key (false: taken on trust while the
// keyring could not be read). Returns whether the key in memory is now equal to `key`.
bool put_key_in_place(core::Core& core, const crypto::Key32& key, bool confirmed);
// Whether a key taken without the keyring opens this computer's list (or there is no list).
bool key_opens_list(const std::filesystem::path& data_dir, const crypto::Key32& key);
// The vault's part of the start, once the keyring gave the key: puts it in place with the list,
// settles the items a previous run left pending, saves when that changed something, and returns
// the folders whose left-over temporary files the sweep removes.
// Before the key goes in, the session folder is settled: the program's working files removed,
// interrupted saves repaired over the whole list (saved when that changed it), and left-over
// copies either removed (equal to their locked file) or moved to "kept".
std::vector<std::filesystem::path> open_vault_at_start(core::Core& core, const crypto::Key32& key);
// The start without the vault key: every left-over copy in "session" moves to "kept".
void open_vault_without_key(core::Core& core);

// ---- adding (add.cpp, rules.cpp)

struct RefusedPath {
    std::string path;    // as given
    std::string reason;  // the bare reason

    bool operator==(const RefusedPath&) const = default;
};
// Hears once how every path of a call ended, for a call that no page waits for.
using LockReporter = std::function<void(std::vector<std::string> done, std::vector<RefusedPath> refused)>;

// Checks the paths, lists what may be locked with `pending` "lock" and starts a worker thread.
// Without a reporter refusals go out as "vault://error" events and the call fails when nothing
// could be taken; with one every path ends in the report.
Expected<void, std::string> add_to_vault(core::Core& core, const std::vector<std::string>& paths,
                                         LockReporter reporter = {});
// The reporter of "--lock": gathers the reports that end close together and shows one box.
LockReporter message_box_reporter(core::Core& core);

enum class KitKind : std::uint8_t { neither, vault, safe };
KitKind is_recovery_kit_file(const std::filesystem::path& path);
// Why the path may not be locked, or none.
std::optional<std::string> check_lockable(const core::Core& core, const std::filesystem::path& path);
// Every regular file below the folder; links never followed; unreadable folders skipped.
std::vector<std::filesystem::path> list_files_recursive(const std::filesystem::path& folder);
// The files of a locked folder not locked yet (among the first 50,000 found).
std::vector<std::filesystem::path> plain_files_in_folder(const std::filesystem::path& folder);

// ---- opened items (sync.cpp; the rest of them in opened.hpp)

// A file time as 100 ns ticks since 1601-01-01 UTC (names.cpp): what a record keeps of a copy's
// last write, and how the Safe compares a file with the time its blob keeps. A time before 1601
// gives 0.
std::uint64_t file_time_ticks(const krvault::FileTime& time);

// What sealing opened items back did: the payload of "vault://synced" and the answer of
// vault_relock_session.
struct SyncReport {
    std::uint64_t saved = 0;
    std::uint64_t kept = 0;
    std::uint64_t removed = 0;
    std::uint64_t added = 0;
    std::uint64_t left_open = 0;

    bool operator==(const SyncReport&) const = default;
    bool any() const { return saved + kept + removed + added + left_open > 0; }
};
// The number of copies kept in "kept" because they could not be sealed back.
std::uint64_t count_kept_copies(const std::filesystem::path& local_data_dir);
// Seals every item opened for use back into the vault, saves the list and sends "vault://synced"
// when something happened. Any thread; it may take long, so never call it on the main thread or
// under a lock of Core.
SyncReport sync_opened_items(core::Core& core);

}  // namespace kelvaris::vault
