// Sealing every opened item back: at the session lock, at quit, before an update and on the
// page's "Lock opened". The vault mutex is held only for the bookkeeping; the items being sealed
// are in `busy` meanwhile. A session folder is removed only once nothing in it is left to lose:
// each copy sealed or in "kept", and no app holding one open.
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/jobs.hpp"
#include "core/startup_threads.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"
#include "krvault/names.hpp"
#include "vault/opened.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {
namespace fs = std::filesystem;

namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

constexpr std::string_view kRelockJobLabel = "Saving opened files back into the Vault";

std::optional<crypto::Key32> copy_vault_key(core::Core& core) {
    return core.unlock.vault_key.with([](const std::optional<crypto::Key32>& key) { return key; });
}

std::optional<core::Entry> copy_entry(const core::VaultState& state, const std::string& id) {
    for (const core::Entry& entry : state.entries)
        if (entry.id == id) return entry;
    return std::nullopt;
}

// An office suite's lock file (".~lock.<name>#") says a copy is still open in it, even when the
// suite does not keep the copy itself open.
bool is_office_lock_name(std::string_view name) {
    return name.size() > 8 && name.starts_with(".~lock.") && name.ends_with('#');
}

// Whether everything of the user's below the item's folder is sealed, or gone: every copy that is
// not an app's temporary or lock file is recorded and unchanged since its record was written. A
// copy that could be neither sealed nor kept fails this, so its folder stays.
bool nothing_left_to_lose(const fs::path& folder, const core::OpenedItem& item) {
    for (const fs::path& file : list_files_recursive(folder)) {
        if (ignorable_file(file.lexically_relative(folder))) continue;
        bool sealed = false;
        for (const core::OpenedFile& record : item.files) {
            if (record.plain == file) {
                sealed = copy_state(record) == CopyState::unchanged;
                break;
            }
        }
        if (!sealed) return false;
    }
    return true;
}

// Whether an app still has something of the folder open.
bool held_open(core::Core& core, const fs::path& folder) {
    if (core.services.open_files && core.services.open_files->held_open_below(folder)) return true;
    for (const fs::path& file : list_files_recursive(folder))
        if (is_office_lock_name(file.filename().string())) return true;
    return false;
}

// Removes the item's session folder when that loses nothing; false when it is still there.
bool close_session_folder(core::Core& core, const fs::path& folder, const core::OpenedItem& item,
                          const SealOutcome& outcome) {
    // More reasons than kept copies: a copy that could not be kept either is still there.
    const bool all_kept = outcome.reasons.size() <= outcome.kept.size();
    if (!all_kept || !nothing_left_to_lose(folder, item) || held_open(core, folder))
        return !krvault::path_exists(folder);
    return krvault::remove_tree(folder).has_value() || !krvault::path_exists(folder);
}

// The records of an item that stays open: those whose copy is still there, and an emptied copy
// marked as wiped, so that opening it again does not take the empty file for the user's.
void keep_open_records(core::OpenedItem& item) {
    std::vector<core::OpenedFile> kept;
    for (core::OpenedFile& record : item.files) {
        if (!krvault::path_status(record.plain, krvault::Follow::links)) continue;
        if (auto status = krvault::path_status(record.plain, krvault::Follow::never);
            status && record.size != 0 && status->size == 0) {
            record.size = 0;
            record.modified = file_time_ticks(status->mtime);
            record.wiped = true;
        }
        kept.push_back(std::move(record));
    }
    item.files = std::move(kept);
}

// One record of the work list of sync_opened_items.
struct Work {
    std::string id;
    std::optional<core::Entry> entry;
    core::OpenedItem item;
};

struct Sealed {
    std::string id;
    SealOutcome outcome;
    std::optional<core::OpenedItem> item;  // when it stays open
};

// Without the vault key nothing can be sealed: the registrations go, and every copy moves to "kept".
SyncReport sync_without_key(core::Core& core) {
    SyncReport report;
    core.vault.state.with([&](core::VaultState& state) {
        state.opened.clear();
        report.kept = recover_leftover_session(core.local_data_dir, nullptr, nullptr);
    });
    return report;
}

void remove_emptied(const fs::path& session, const std::vector<krvault::Dir::Entry>& entries,
                    const std::set<std::string>& in_use);

// Under the vault mutex: what "session" holds beside the items still at work or open moves to
// "kept"; what is then left of them, if it is nothing of the user's, is removed.
void clear_session_leftovers(core::Core& core, const core::VaultState& state,
                             const std::set<std::string>& done, SyncReport& report) {
    std::set<std::string> in_use(state.busy.begin(), state.busy.end());
    for (const auto& [id, item] : state.opened) in_use.insert(id);
    report.kept += keep_unsaved_copies(core.local_data_dir, [&](std::string_view name) {
        const std::string id(name);
        return done.contains(id) || in_use.contains(id);
    });
    auto session_folder = vault_folder(core.local_data_dir, kSessionFolder);
    if (!session_folder) return;
    const fs::path session = *session_folder;
    if (auto dir = krvault::Dir::open(session, krvault::Follow::never)) {
        if (auto entries = dir->entries()) remove_emptied(session, *entries, in_use);
    }
    (void)krvault::make_dirs(session);
}

// What is left of the entries not in use once their copies went to "kept": removed when it holds
// nothing but the program's working files. A copy that could not be kept stays for the next start.
void remove_emptied(const fs::path& session, const std::vector<krvault::Dir::Entry>& entries,
                    const std::set<std::string>& in_use) {
    for (const krvault::Dir::Entry& child : entries) {
        if (in_use.contains(child.name)) continue;
        const fs::path path = session / child.name;
        std::vector<fs::path> files =
            child.type == krvault::FileType::directory ? list_files_recursive(path) : std::vector<fs::path>{};
        if (child.type == krvault::FileType::regular) files.push_back(path);
        bool only_working_files = true;
        for (const fs::path& file : files)
            only_working_files =
                only_working_files && is_internal_temp_path(file.lexically_relative(session));
        if (!only_working_files) continue;
        if (child.type == krvault::FileType::directory) {
            (void)krvault::remove_tree(path);
        } else {
            (void)krvault::remove_path(path);
        }
    }
}

asio::awaitable<Reply> relock_task(Call call) {
    core::Core& core = *call.core;
    auto relock = [&] {
        // Quitting or an install refuses a job; the sealing runs all the same.
        auto job = core::begin_job(core.jobs.registry, kRelockJobLabel);
        const SyncReport report = sync_opened_items(core);
        if (const auto& shell = core.services.shell) shell->emit_all("vault://changed", nullptr);
        if (job) job->end();
        return report;
    };
    try {
        const SyncReport report = co_await core.services.runtime->blocking(relock);
        co_return sync_report_json(report);
    } catch (const std::exception& error) {
        co_return unexpected(std::string(error.what()));
    }
}

}  // namespace

SyncReport sync_opened_items(core::Core& core) {
    // Sealing writes temporary files beside the locked ones, which the start-up sweep removes;
    // with nothing opened no such file is made, so a quit right after the start does not wait.
    const bool any_opened =
        core.vault.state.with([](const core::VaultState& state) { return !state.opened.empty(); });
    if (any_opened) core::wait_for_temp_sweep(*core.jobs.temp_sweep_done, *core.services.clock);
    std::optional<crypto::Key32> key = copy_vault_key(core);
    if (!key) {
        const SyncReport report = sync_without_key(core);
        if (report.any()) emit_sync_report(core, report);
        return report;
    }

    SyncReport report;
    std::vector<Work> work;
    std::set<std::string> marked;
    core.vault.state.with([&](core::VaultState& state) {
        state.unlocking_at_lock.insert(state.unlocking.begin(), state.unlocking.end());
        std::map<std::string, core::OpenedItem> opened = std::move(state.opened);
        state.opened.clear();
        for (auto& [id, item] : opened) {
            // The unlock worker seals its own item.
            if (state.unlocking.contains(id)) {
                state.opened.emplace(id, std::move(item));
                continue;
            }
            std::optional<core::Entry> entry = copy_entry(state, id);
            if (entry && state.busy.insert(id).second) marked.insert(id);
            work.push_back({id, std::move(entry), std::move(item)});
        }
    });

    std::set<std::string> done;
    std::vector<Sealed> sealed;
    for (Work& record : work) {
        // An item forgotten while open is not sealed; its copies go to "kept" below.
        if (!record.entry) continue;
        done.insert(record.id);
        Sealed result{record.id, {}, std::nullopt};
        result.item =
            seal_and_close_item(core, *key, *record.entry, std::move(record.item), report, result.outcome);
        sealed.push_back(std::move(result));
    }

    core.vault.state.with([&](core::VaultState& state) {
        for (Sealed& result : sealed) {
            if (marked.contains(result.id)) state.busy.erase(result.id);
            apply_seal_outcome(state, result.id, result.outcome);
            if (result.item) state.opened.insert_or_assign(result.id, std::move(*result.item));
        }
        // A list that cannot be saved now stays in memory and is written by the next save.
        if (!work.empty()) (void)save_vault_list(state, core.data_dir, *key);
        clear_session_leftovers(core, state, done, report);
    });

    if (report.any()) emit_sync_report(core, report);
    return report;
}

std::optional<core::OpenedItem> seal_and_close_item(core::Core& core, const crypto::Key32& key,
                                                    const core::Entry& entry, core::OpenedItem item,
                                                    SyncReport& report, SealOutcome& outcome) {
    outcome = seal_opened_item(SealContext{key, core.local_data_dir, *core.services.clock}, entry, item);
    report.saved += outcome.saved;
    report.kept += outcome.kept.size();
    report.removed += outcome.removed;
    report.added += outcome.new_entries.size();

    const fs::path folder = core.local_data_dir / kSessionFolder / entry.id;
    if (close_session_folder(core, folder, item, outcome) ||
        !krvault::path_status(folder, krvault::Follow::links))
        return std::nullopt;
    keep_open_records(item);
    ++report.left_open;
    return item;
}

SyncReport finish_opened_item(core::Core& core, const crypto::Key32& key, const std::string& id,
                              core::OpenedItem item) {
    const std::optional<core::Entry> entry =
        core.vault.state.with([&](const core::VaultState& state) { return copy_entry(state, id); });
    SyncReport report;
    SealOutcome outcome;
    std::optional<core::OpenedItem> still_open;
    if (entry) still_open = seal_and_close_item(core, key, *entry, std::move(item), report, outcome);
    core.vault.state.with([&](core::VaultState& state) {
        state.busy.erase(id);
        if (!entry) return;
        apply_seal_outcome(state, id, outcome);
        if (still_open) state.opened.insert_or_assign(id, std::move(*still_open));
        (void)save_vault_list(state, core.data_dir, key);
    });
    return report;
}

void emit_sync_report(core::Core& core, const SyncReport& report) {
    if (const auto& shell = core.services.shell) shell->emit_all("vault://synced", sync_report_json(report));
}

void emit_item_sync_report(core::Core& core, std::uint64_t saved, std::uint64_t kept, std::string_view on,
                           std::string_view name) {
    const auto& shell = core.services.shell;
    if (!shell) return;
    shell->emit_all(
        "vault://synced",
        Json{{"saved", saved}, {"kept", kept}, {"on", std::string(on)}, {"name", std::string(name)}});
}

std::vector<commands::Command> relock_commands() {
    std::vector<commands::Command> table;
    // Not only while unlocked: the session lock's own sealing may have left items open.
    table.push_back(commands::task<>("vault_relock_session", {}, Views{View::main}, relock_task));
    return table;
}

}  // namespace kelvaris::vault
