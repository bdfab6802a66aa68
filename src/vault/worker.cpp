// The lock worker: locks the items add_to_vault listed, one job after another, and rewrites each
// entry from what is on disk afterwards. Files are encrypted and folders walked without the vault
// mutex; it is held only to update the list, settle the report and save.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/startup_threads.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/format.hpp"
#include "krvault/names.hpp"
#include "vault/locking.hpp"

namespace kelvaris::vault {

namespace fs = std::filesystem;

namespace {

// Visits the tree below `root` depth first, a stack of folders, never following a link; folders
// that cannot be read are skipped. `visit` sees each entry with its own (unfollowed) status and
// answers whether to go on.
void walk_tree(const fs::path& root,
               const std::function<bool(const fs::path&, const fs::file_status&)>& visit) {
    std::vector<fs::path> stack{root};
    while (!stack.empty()) {
        const fs::path folder = std::move(stack.back());
        stack.pop_back();
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) continue;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) break;
            std::error_code status_error;
            const fs::file_status status = it->symlink_status(status_error);
            if (status_error) continue;
            if (!visit(it->path(), status)) return;
            if (fs::is_directory(status)) stack.push_back(it->path());
        }
    }
}

// The "“{}” was not added: {}" form, for an item this key cannot read.
std::string not_added_message(const fs::path& path, std::string_view reason) {
    return "“" + item_display_name(path) + "” was not added: " + std::string(reason);
}

std::string file_name_text(const fs::path& path) {
    return path.filename().string();
}

// What one job came to.
struct JobOutcome {
    bool ok = false;
    core::Entry entry;  // on success the new entry
    bool readded = false;
    std::vector<std::string> lines;
    std::vector<std::pair<fs::path, KitKind>> kits;
    std::string message;  // on failure
    // A failure that leaves something locked, so the entry stays: the locked file of a file job,
    // or the count of locked files in a folder whose marker was written before it broke off.
    std::optional<fs::path> kept_locked;
    std::optional<std::uint64_t> kept_folder_files;
};

JobOutcome failure(std::string message) {
    JobOutcome outcome;
    outcome.message = std::move(message);
    return outcome;
}

core::Entry new_folder_entry(core::Core& core, const std::string& id, const fs::path& folder) {
    core::Entry entry;
    entry.id = id;
    entry.path = folder.string();
    entry.name = file_name_text(folder);
    entry.kind = core::EntryKind::folder;
    entry.added_at = core.services.clock->now_ms();
    return entry;
}

JobOutcome readd_folder(core::Core& core, const crypto::Key32& key, const LockJob& job) {
    if (auto error = check_folder_key(key, job.source))
        return failure(not_added_message(job.source, error_reason(*error)));
    JobOutcome outcome;
    outcome.ok = true;
    outcome.readded = true;
    outcome.entry = new_folder_entry(core, job.id, job.source);
    if (const auto marker = krvault::read_folder_marker(job.source))
        outcome.entry.file_count = marker->file_count;
    return outcome;
}

JobOutcome lock_folder(core::Core& core, const crypto::Key32& key, const LockJob& job,
                       ProgressEmitter& emitter) {
    auto locked = lock_folder_in_place(key, job.source, job.id, emitter.folder_sink());
    if (!locked) return failure(std::move(locked.error()));
    JobOutcome outcome;
    outcome.ok = true;
    outcome.entry = std::move(locked->entry);
    outcome.entry.added_at = core.services.clock->now_ms();
    outcome.lines = std::move(locked->lines);
    outcome.kits = std::move(locked->kits);
    return outcome;
}

JobOutcome lock_one_file(core::Core& core, const crypto::Key32& key, const LockJob& job,
                         ProgressEmitter& emitter) {
    std::error_code size_error;
    std::uint64_t bytes_total = fs::file_size(job.source, size_error);
    if (size_error) bytes_total = 0;
    std::uint64_t bytes_done = 0;

    fs::path locked_path;
    bool readded = false;
    if (krvault::is_locked_file(job.source)) {
        locked_path = job.source;
        readded = true;
    } else {
        if (const KitKind kit = is_recovery_kit_file(job.source); kit != KitKind::neither)
            return failure(not_locked_message(job.source, kit_text(kit)));
        const krvault::ByteProgress progress = [&](std::uint64_t bytes) {
            bytes_done += bytes;
            emitter.emit(0, 1, job.source, bytes_done, bytes_total, false);
        };
        auto locked = krvault::lock_file(key, job.source, job.target, progress);
        if (!locked) return failure(not_locked_message(job.source, error_reason(locked.error())));
        locked_path = std::move(*locked);
    }

    auto header = krvault::read_header_at(key, locked_path);
    if (!header) {
        JobOutcome outcome = failure(not_added_message(job.source, error_reason(header.error())));
        // The plain file is gone: the locked one is all there is, so the entry must stay.
        if (!readded) outcome.kept_locked = locked_path;
        return outcome;
    }
    JobOutcome outcome;
    outcome.ok = true;
    outcome.readded = readded;
    core::Entry& entry = outcome.entry;
    entry.id = job.id;
    entry.path = locked_path.string();
    entry.name = std::string(header->name.view());
    entry.kind = core::EntryKind::file;
    entry.is_image = is_image_name(entry.name);
    entry.size = header->size;
    entry.file_count = 1;
    entry.added_at = core.services.clock->now_ms();
    return outcome;
}

// The text under which the report knows the job's item.
std::string report_key(const LockJob& job, const std::vector<LockCandidate>& candidates) {
    for (const LockCandidate& candidate : candidates)
        if (candidate.path == job.source) return candidate.given;
    return job.source.string();
}

void erase_entries(core::VaultState& state, const std::string& id) {
    std::erase_if(state.entries, [&](const core::Entry& entry) { return entry.id == id; });
}

core::Entry* find_entry(core::VaultState& state, const std::string& id) {
    const auto found = std::find_if(state.entries.begin(), state.entries.end(),
                                    [&](const core::Entry& e) { return e.id == id; });
    return found == state.entries.end() ? nullptr : &*found;
}

// Steps 5 to 9 of one job under the vault mutex: the list, the report, the save. Returns the
// "vault://error" texts to send once the mutex is released.
std::vector<std::string> settle_job(core::Core& core, const crypto::Key32& key, const LockJob& job,
                                    const std::string& key_text, JobOutcome& outcome, LockReport* report) {
    std::vector<std::string> errors;
    core.vault.state.with([&](core::VaultState& state) {
        state.busy.erase(job.id);
        state.queued.erase(job.id);

        if (outcome.ok) {
            if (outcome.readded) state.readded.insert(job.id);
            std::string message;
            if (!outcome.lines.empty()) {
                std::string summary = not_locked_summary("locked", outcome.lines);
                message = "In “" + outcome.entry.name + "”, " + summary;
                state.errors[job.id] = std::move(summary);
            } else {
                state.errors.erase(job.id);
            }
            if (core::Entry* listed = find_entry(state, job.id)) {
                *listed = outcome.entry;
            } else {
                state.entries.push_back(outcome.entry);
            }
            if (report) {
                if (outcome.lines.empty()) {
                    report->mark_done(key_text, outcome.entry.name);
                } else {
                    report->mark_refused(key_text, refusal_reason(message));
                    report->mark_done(key_text, item_display_name(job.source));
                }
            }
        } else {
            const bool kept = outcome.kept_folder_files || outcome.kept_locked;
            if (core::Entry* listed = kept ? find_entry(state, job.id) : nullptr) {
                listed->pending.reset();
                if (outcome.kept_folder_files) listed->file_count = *outcome.kept_folder_files;
                if (outcome.kept_locked) listed->path = outcome.kept_locked->string();
            }
            if (kept) {
                state.errors[job.id] = outcome.message;
                if (report) {
                    report->mark_refused(key_text, refusal_reason(outcome.message));
                    report->mark_done(key_text, item_display_name(job.source));
                }
            } else {
                erase_entries(state, job.id);
                if (report) {
                    report->mark_refused(key_text, refusal_reason(outcome.message));
                } else {
                    errors.push_back(outcome.message);
                }
            }
        }

        if (auto saved = save_vault_list(state, core.data_dir, key); !saved) {
            errors.push_back(saved.error());
            if (report) report->mark_refused(key_text, std::string(kSaveFailedPrefix) + saved.error());
        }
    });
    return errors;
}

}  // namespace

void run_lock_worker(LockWorkerInput input) {
    core::Core& core = *input.core;
    core::wait_for_temp_sweep(*core.jobs.temp_sweep_done, *core.services.clock);

    for (const LockJob& job : input.jobs) {
        const std::string key_text = report_key(job, input.candidates);
        ProgressEmitter emitter(core, job.id);
        JobOutcome outcome = !job.is_folder       ? lock_one_file(core, input.key, job, emitter)
                             : job.already_locked ? readd_folder(core, input.key, job)
                                                  : lock_folder(core, input.key, job, emitter);
        // A folder whose marker is written had files locked, or may have: it stays listed.
        // Counted here, as the walk must not hold the vault mutex.
        if (!outcome.ok && job.is_folder && !job.already_locked && krvault::read_folder_marker(job.source))
            outcome.kept_folder_files = count_locked_files(job.source);
        for (const auto& [kit, kind] : outcome.kits)
            emit_text_event(core, "vault://error",
                            "“" + item_display_name(kit) + "” in " + item_display_name(job.source) +
                                " was left unlocked: " + std::string(kit_text(kind)));

        const auto errors = settle_job(core, input.key, job, key_text, outcome, input.report.get());
        for (const std::string& error : errors) emit_text_event(core, "vault://error", error);
        core.services.shell->emit_all("vault://changed", nullptr);
    }

    // The report first, so that the reporter hears before the job ends; the key last.
    input.report.reset();
    input.job.reset();
    input.key = crypto::Key32{};
}

Expected<FolderLockOutcome, std::string> lock_folder_in_place(const crypto::Key32& key,
                                                              const fs::path& folder, const std::string& id,
                                                              const krvault::ProgressSink& sink) {
    // A Photos library anywhere below refuses the whole folder before anything is written.
    std::optional<fs::path> library;
    walk_tree(folder, [&](const fs::path& path, const fs::file_status& status) {
        if (fs::is_directory(status) && is_photos_library(path)) {
            library = path;
            return false;
        }
        return true;
    });
    if (library) return unexpected(photos_library_text(*library));

    const auto refused = [&](const krvault::VaultError& error) {
        return unexpected(not_locked_message(folder, error_reason(error)));
    };
    if (auto is_folder = krvault::require_directory(folder); !is_folder) return refused(is_folder.error());

    FolderLockOutcome outcome;
    krvault::FolderReport report;
    std::uint64_t already_locked = 0;
    const auto entries = krvault::scan_folder(
        folder, report, krvault::skip_locked_filter(already_locked, [&](const fs::path& file) {
            const KitKind kit = is_recovery_kit_file(file);
            if (kit == KitKind::neither) return false;
            outcome.kits.emplace_back(file, kit);
            return true;
        }));
    // Marked before any file is touched, so that a stop midway leaves a folder known as locked.
    if (auto marked = krvault::write_folder_marker(folder, already_locked); !marked)
        return refused(marked.error());
    const std::uint64_t locked = krvault::process_folder_entries(
        folder, entries, report, sink,
        [&](const krvault::FolderEntry& entry, const krvault::ByteProgress& progress) {
            return krvault::lock_entry_step(key, entry, progress);
        });
    if (auto marked = krvault::write_folder_marker(folder, already_locked + locked); !marked)
        return refused(marked.error());

    const auto marker = krvault::read_folder_marker(folder);
    core::Entry& entry = outcome.entry;
    entry.id = id;
    entry.path = folder.string();
    entry.name = item_display_name(folder);
    entry.kind = core::EntryKind::folder;
    entry.file_count = marker ? marker->file_count : locked;
    entry.not_locked = failures_to_not_locked(report.failures, folder);
    outcome.lines = not_locked_lines(entry.not_locked);
    return outcome;
}

bool is_counted_locked_file(const fs::path& path) {
    const std::string name = path.filename().string();
    if (krvault::is_temp_file_name(name) || name.starts_with(krvault::kMarkerTempPrefix) ||
        name.find(".krv.prev-") != std::string::npos)
        return false;
    return krvault::is_locked_file(path);
}

std::uint64_t count_locked_files(const fs::path& folder) {
    std::uint64_t count = 0;
    walk_tree(folder, [&](const fs::path& path, const fs::file_status& status) {
        if (fs::is_regular_file(status) && is_counted_locked_file(path)) ++count;
        return true;
    });
    return count;
}

std::optional<krvault::VaultError> check_folder_key(const crypto::Key32& key, const fs::path& folder) {
    std::optional<krvault::VaultError> result;
    walk_tree(folder, [&](const fs::path& path, const fs::file_status& status) {
        if (fs::is_directory(status) || fs::is_symlink(status) || !is_counted_locked_file(path)) return true;
        if (auto header = krvault::read_header_at(key, path); !header) result = header.error();
        return false;
    });
    return result;
}

}  // namespace kelvaris::vault
