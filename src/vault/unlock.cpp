// Unlocking an item for good: an opened copy is sealed back first so that its edits are in the
// plain result, the locked files are unlocked in place on a worker thread, and the item leaves
// the list. The command waits for the worker's one answer on the blocking pool.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/access.hpp"
#include "core/startup_threads.hpp"
#include "krvault/error.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"
#include "vault/locking.hpp"
#include "vault/opened.hpp"
#include "vault/opening.hpp"

namespace kelvaris::vault {

namespace fs = std::filesystem;

namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// The worker's one answer: the copies kept after a successful unlock, or why it failed.
using UnlockAnswer = Expected<std::uint64_t, std::string>;

// What one unlock worker owns. Dropping it ends the job, wipes the key and closes the channel,
// so a worker that ends without answering still releases the waiting command.
struct UnlockJob {
    // Fulfilled exactly once, at the end of run_unlock_worker. If the job is dropped without a
    // value, the waiting future's get throws std::future_error, which unlock_task turns into
    // kClosedChannel.
    std::promise<UnlockAnswer> answer;
    std::string id;
    core::Entry entry;
    // Held until the worker's last steps and reset only after the answer is set, so the registry
    // counts the job as running while the list is still being settled.
    std::optional<core::JobGuard> job;
    std::shared_ptr<core::Core> core;
    // A copy of the vault key for this job; the worker and the thread-start failure path both
    // overwrite it with zeros when done.
    crypto::Key32 key;
};

std::string not_unlocked_text(std::string_view name, std::string_view reason) {
    return "“" + std::string(name) + "” was not unlocked: " + std::string(reason);
}

// Linear search that returns the first entry with the id. The pointer is only valid inside the
// same state.with call, before state.entries changes.
core::Entry* find_entry(core::VaultState& state, const std::string& id) {
    for (core::Entry& entry : state.entries)
        if (entry.id == id) return &entry;
    return nullptr;
}

// Unlocks the item's files; empty when every file is plain again, else the failure text.
std::optional<std::string> unlock_on_disk(const crypto::Key32& key, const core::Entry& entry,
                                          const std::vector<fs::path>& nested, ProgressEmitter& emitter) {
    // Returns std::nullopt on success, or a user-facing reason. The item's entry is left for the
    // caller to settle.
    const fs::path path(entry.path);
    if (entry.kind == core::EntryKind::file) {
        auto unlocked = krvault::unlock_file(key, path);
        if (unlocked) return std::nullopt;
        // A plain file of the same name blocks the unlock, so the user is told to move it instead
        // of seeing the bare error reason.
        if (unlocked.error().kind() == krvault::ErrorKind::destination_exists)
            return not_unlocked_text(entry.name, "a file called “" + entry.name +
                                                     "” is already in that folder. Move or rename it, "
                                                     "then unlock again");
        return not_unlocked_text(entry.name, error_reason(unlocked.error()));
    }

    if (auto is_folder = krvault::require_directory(path); !is_folder)
        return not_unlocked_text(entry.name, error_reason(is_folder.error()));
    krvault::FolderReport report;
    // nested_item_filter answers true for files inside another listed item below this folder, so
    // those items are passed to the filter together with the locked-only rule.
    const auto files = krvault::scan_folder(
        path, report,
        krvault::locked_only_filter([&](const fs::path& file) { return nested_item_filter(nested, file); }));
    const krvault::EntryStep step = [&](const krvault::FolderEntry& file, const krvault::ByteProgress&) {
        return krvault::unlock_entry_step(key, file);
    };
    // Per-file failures are collected in report.failures rather than stopping the walk, so one bad
    // file does not leave the rest locked.
    krvault::process_folder_entries(path, files, report, emitter.folder_sink(), step);

    // The failed files are still locked, so the marker is rewritten with their count. The folder
    // stays known as locked and keeps its entry. For example, 3 failures give a marker count of 3.
    if (!report.failures.empty()) {
        if (auto marked = krvault::write_folder_marker(path, report.failures.size()); !marked)
            return not_unlocked_text(entry.name, error_reason(marked.error()));
        const auto records = failures_to_not_locked(report.failures, path);
        return not_locked_summary("unlocked", not_locked_lines(records));
    }
    // Every file is plain, so a leftover marker would make the folder look locked again. It is
    // removed only when present.
    const fs::path marker = path / krvault::kFolderMarkerName;
    if (krvault::path_exists(marker)) {
        if (auto removed = krvault::remove_path(marker); !removed)
            return not_unlocked_text(entry.name, error_reason(removed.error()));
    }
    return std::nullopt;
}

// Moves what the copies of an unlocked item still hold that is not in the plain result into
// "kept". Returns the count kept and whether every such copy arrived there.
std::pair<std::uint64_t, bool> keep_remaining_copies(core::Core& core, const std::string& id,
                                                     const core::Entry& entry, const core::OpenedItem& item) {
    // Counts every file under the session root that keep_copy accepted. all_kept turns false on
    // the first one it refused.
    std::uint64_t kept = 0;
    bool all_kept = true;
    for (const fs::path& file : list_files_recursive(item.root)) {
        // The loop has no break, so when several records share a plain path, the last one wins.
        const core::OpenedFile* record = nullptr;
        for (const core::OpenedFile& candidate : item.files)
            if (candidate.plain == file) record = &candidate;
        // A file with no record is kept unless ignorable_file says otherwise. A recorded file is
        // kept only if its copy changed, and in folders junk names are skipped.
        if (record == nullptr) {
            if (ignorable_file(file)) continue;
        } else {
            if (entry.kind == core::EntryKind::folder && junk_file_name(record->name)) continue;
            if (copy_state(*record) != CopyState::changed) continue;
        }
        if (keep_copy(core.local_data_dir, id, item.root, file)) {
            ++kept;
        } else {
            all_kept = false;
        }
    }
    return {kept, all_kept};
}

void run_unlock_worker(UnlockJob job) {
    core::Core& core = *job.core;
    // Blocks until the start-up sweep is done, so the sweep cannot remove files this worker is
    // using.
    core::wait_for_temp_sweep(*core.jobs.temp_sweep_done, *core.services.clock);
    // Kept in an optional so it can be destroyed before the job guard at the end.
    std::optional<ProgressEmitter> emitter(std::in_place, core, job.id);
    const std::string& id = job.id;

    // Starts from the entry captured at call time and is replaced by the listed one if it is still
    // there.
    core::Entry working = job.entry;
    std::optional<core::OpenedItem> opened;
    // The opened item is taken out of state, so no other sealing touches it while this worker
    // seals it.
    core.vault.state.with([&](core::VaultState& state) {
        state.unlocking.insert(id);
        if (const core::Entry* current = find_entry(state, id)) working = *current;
        if (auto found = state.opened.find(id); found != state.opened.end()) {
            opened = std::move(found->second);
            state.opened.erase(found);
        }
    });

    // Edits saved into an open copy go into the locked files first, so the plain result has them.
    std::optional<SealOutcome> sealed;
    if (opened)
        sealed = seal_opened_item(SealContext{job.key, core.local_data_dir, *core.services.clock}, working,
                                  *opened);

    std::vector<fs::path> nested;
    // The opened item is copied back into state after sealing. The success branch later moves it
    // out again to keep its remaining copies.
    core.vault.state.with([&](core::VaultState& state) {
        if (sealed) {
            apply_seal_outcome(state, id, *sealed);
            state.opened[id] = *opened;
        }
        // Saved before any file is touched: a crash leaves the mark for the next start to report.
        if (core::Entry* current = find_entry(state, id)) current->pending = core::PendingOp::unlock;
        (void)save_vault_list(state, core.data_dir, job.key);
        if (working.kind == core::EntryKind::folder) {
            const fs::path inside(working.path);
            for (const core::Entry& other : state.entries)
                if (other.id != id && path_within(fs::path(other.path), inside))
                    nested.emplace_back(other.path);
        }
    });

    // Runs without the vault mutex, because decrypting and walking folders can take long.
    const std::optional<std::string> failed = unlock_on_disk(job.key, working, nested, *emitter);

    // The default answer: success with no copies kept.
    UnlockAnswer answer = std::uint64_t{0};
    std::optional<core::OpenedItem> to_keep;    // an unlocked item's copies
    std::optional<core::OpenedItem> to_finish;  // a failed unlock's copies, sealed back again
    core.vault.state.with([&](core::VaultState& state) {
        state.unlocking.erase(id);
        // Erasing tells whether the id was in unlocking_at_lock. Only in that case is a failed
        // unlock's opened item finished here. Otherwise it stays in state.opened.
        const bool resealed_meanwhile = state.unlocking_at_lock.erase(id) > 0;
        if (!failed) {
            // Success: the entry and its error leave the list. busy is kept while copies are still
            // to be moved.
            std::erase_if(state.entries, [&](const core::Entry& entry) { return entry.id == id; });
            state.errors.erase(id);
            if (auto found = state.opened.find(id); found != state.opened.end()) {
                to_keep = std::move(found->second);
                state.opened.erase(found);
            } else {
                state.busy.erase(id);
            }
        } else {
            answer = unexpected(*failed);
            // Failure: the pending mark is cleared because the files stay locked, and the reason
            // becomes the item's listed error.
            if (core::Entry* current = find_entry(state, id)) current->pending.reset();
            state.errors[id] = *failed;
            auto found = state.opened.find(id);
            if (resealed_meanwhile && found != state.opened.end()) {
                to_finish = std::move(found->second);
                state.opened.erase(found);
            } else {
                state.busy.erase(id);
            }
        }
        (void)save_vault_list(state, core.data_dir, job.key);
    });

    // The copies are moved outside the mutex, and busy is cleared only once this is done.
    if (to_keep) {
        // The id stays busy meanwhile, so no sealing of all items touches its session folder.
        const auto [kept, all_kept] = keep_remaining_copies(core, id, working, *to_keep);
        // A copy that could go nowhere stays in its folder; the next sealing or start keeps it.
        if (all_kept) (void)krvault::remove_tree(to_keep->root);
        // The answer becomes the count of copies kept.
        answer = kept;
        core.vault.state.with([&](core::VaultState& state) { state.busy.erase(id); });
    }
    if (to_finish) (void)finish_opened_item(core, job.key, id, std::move(*to_finish));

    if (sealed && !sealed->kept.empty())
        emit_item_sync_report(core, sealed->saved, sealed->kept.size(), "unlock", working.name);
    core.services.shell->emit_all("vault://changed", nullptr);
    // The answer is sent after the list is saved and events are emitted, so the command returns
    // only once the state is settled. Then the emitter, the guard and the key are cleared, in that
    // order.
    job.answer.set_value(std::move(answer));
    emitter.reset();
    job.job.reset();
    job.key = crypto::Key32{};
}

asio::awaitable<Reply> unlock_task(Call call, std::string id) {
    core::Core& core = *call.core;
    // Refuses while the vault itself is locked.
    if (auto unlocked = core::require_unlocked(core); !unlocked) co_return unexpected(unlocked.error());
    auto entry = find_vault_entry(core, id);
    if (!entry) co_return unexpected(std::move(entry.error()));
    std::optional<crypto::Key32> key = core.unlock.vault_key.get();
    if (!key) co_return unexpected(std::string(core::kNoVaultKey));

    // Returns false if the id is already busy, so two unlocks or a lock and an unlock never run on
    // one item at once.
    const bool marked = core.vault.state.with([&](core::VaultState& state) {
        if (state.busy.contains(id)) return false;
        state.busy.insert(id);
        state.unlocking.insert(id);
        return true;
    });
    if (!marked) {
        key.reset();
        co_return unexpected("“" + entry->name + "” is busy. Wait until it is done, then try again.");
    }

    // begin_job can refuse. Its reason is then reported after the marks set above are undone.
    auto guard = core::begin_job(core.jobs.registry, kUnlockJobLabel);
    std::optional<std::string> not_started;
    if (!guard) not_started = std::move(guard.error());

    std::future<UnlockAnswer> answer;
    if (!not_started) {
        core.services.shell->emit_all("vault://changed", nullptr);
        // A shared_ptr so the thread's lambda can be copied. The worker moves the job out, leaving
        // the shared shell empty.
        auto job = std::make_shared<UnlockJob>();
        answer = job->answer.get_future();
        job->id = id;
        job->entry = *entry;
        job->job = std::move(*guard);
        job->core = core.shared_from_this();
        job->key = *key;
        try {
            std::thread([job] { run_unlock_worker(std::move(*job)); }).detach();
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "vault: the unlock worker did not start: %s\n", error.what());
            job->job.reset();
            job->key = crypto::Key32{};
            not_started = "Kelvaris could not start unlocking: " + std::string(error.what());
        }
    }

    try {
        if (not_started) {
            // Undoing the marks may finish an opened item, which does file work, so it runs on the
            // blocking pool.
            auto cancel = [&] { cancel_unlock_task(core, id, *key); };
            co_await core.services.runtime->blocking(cancel);
            key.reset();
            co_return unexpected(std::move(*not_started));
        }
        // The key copy is not needed while waiting and is wiped before the long wait.
        key.reset();
        auto wait = [&]() -> UnlockAnswer {
            try {
                return answer.get();
            } catch (const std::future_error&) {
                return unexpected(std::string(kClosedChannel));
            }
        };
        UnlockAnswer got = co_await core.services.runtime->blocking(wait);
        if (!got) {
            // A closed channel becomes a command error. A worker's reported failure is a normal
            // reply with ok false.
            if (got.error() == kClosedChannel) co_return unexpected(std::move(got.error()));
            co_return Json{{"ok", false}, {"error", got.error()}, {"kept", 0}};
        }
        co_return Json{{"ok", true}, {"error", nullptr}, {"kept", *got}};
    } catch (const std::exception& error) {
        co_return unexpected(std::string(error.what()));
    }
}

}  // namespace

// Compares whole components after lexical normalisation, without touching the disk. For example,
// "/a/b/c" is within "/a/b", "/a/bc" is not, and a path is within itself.
bool path_within(const fs::path& path, const fs::path& base) {
    const fs::path a = path.lexically_normal();
    const fs::path b = base.lexically_normal();
    auto it = a.begin();
    for (const fs::path& part : b) {
        // "/a/b/" normalises with an empty last element, which is skipped so it matches like
        // "/a/b".
        if (part.empty()) continue;  // a trailing separator
        if (it == a.end() || *it != part) return false;
        ++it;
    }
    return true;
}

// True for a file inside any nested item. The folder's own ".kelvaris.krv" is always answered
// false.
bool nested_item_filter(const std::vector<fs::path>& nested, const fs::path& file) {
    if (file.filename() == ".kelvaris.krv") return false;
    for (const fs::path& item : nested)
        if (path_within(file, item)) return true;
    return false;
}

// Undoes unlock_task's marks when no worker ran. The key is taken by value and wiped here.
void cancel_unlock_task(core::Core& core, const std::string& id, crypto::Key32 key) {
    std::optional<core::OpenedItem> to_finish;
    core.vault.state.with([&](core::VaultState& state) {
        state.unlocking.erase(id);
        const bool resealed_meanwhile = state.unlocking_at_lock.erase(id) > 0;
        auto found = state.opened.find(id);
        if (resealed_meanwhile && found != state.opened.end()) {
            to_finish = std::move(found->second);
            state.opened.erase(found);
        } else {
            state.busy.erase(id);
        }
    });
    SyncReport report;
    if (to_finish) report = finish_opened_item(core, key, id, std::move(*to_finish));
    key = crypto::Key32{};
    if (report.any()) emit_sync_report(core, report);
    core.services.shell->emit_all("vault://changed", nullptr);
}

std::vector<commands::Command> unlock_commands() {
    std::vector<commands::Command> table;
    // A task: the waiting for the worker's answer holds a blocking-pool thread.
    table.push_back(commands::task<std::string>("vault_unlock", {"id"}, Views{View::main}, unlock_task));
    return table;
}

}  // namespace kelvaris::vault
