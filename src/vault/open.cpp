// Opening a locked item for use: its files are decrypted into "session/<id>" on a worker thread
// of their own, recorded as an OpenedItem so that edits can be sealed back, and the copy (or the
// item's session folder) is handed to the default app.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/access.hpp"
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

// Wraps the reason in the user-facing sentence shared by every open failure in this file.
std::string not_opened_text(std::string_view name, std::string_view reason) {
    return "“" + std::string(name) + "” could not be opened: " + std::string(reason);
}

// Follows links, so a link whose target exists counts as readable.
bool readable_following_links(const fs::path& path) {
    return krvault::path_status(path, krvault::Follow::links).has_value();
}

// Makes `folder` below `root` and checks that every component from `root` down is a real folder:
// an app may have left a link in an item's session folder, and no copy goes through one.
Expected<void, std::string> make_folder_below(const fs::path& root, const fs::path& folder,
                                              std::set<fs::path>& checked) {
    // `checked` holds folders already verified in this run, so each folder's chain is walked only
    // once per item.
    if (checked.contains(folder)) return {};
    if (auto made = krvault::make_dirs(folder); !made)
        return unexpected(krvault::map_io_error(folder, made.error()).message());
    // The folders are created first and then checked from `root` down. For example, root
    // "session/abc" and folder "session/abc/docs/x" check abc, then abc/docs, then abc/docs/x; the
    // first link or non-folder found stops the copy.
    fs::path at = root;
    const fs::path below = folder.lexically_relative(root);
    auto check = [&](const fs::path& path) -> Expected<void, std::string> {
        const auto status = krvault::path_status(path, krvault::Follow::never);
        if (!status) return unexpected(krvault::map_io_error(path, status.error()).message());
        if (status->type != krvault::FileType::directory)
            return unexpected(krvault::VaultError::at(krvault::ErrorKind::not_a_directory, path).message());
        return {};
    };
    if (auto ok = check(at); !ok) return ok;
    for (const fs::path& part : below) {
        // When folder equals root, the relative path is ".", so only root itself is checked.
        if (part.empty() || part == ".") continue;
        at /= part;
        if (auto ok = check(at); !ok) return ok;
    }
    checked.insert(folder);
    return {};
}

// Removes the empty folders below `folder` and the folder itself when it ends up empty; links
// are never followed and nothing but empty folders goes.
void remove_empty_folders(const fs::path& folder) {
    // Does not follow links, so a link found here is never descended into.
    const auto status = krvault::path_status(folder, krvault::Follow::never);
    if (!status || status->type != krvault::FileType::directory) return;
    std::error_code error;
    std::vector<fs::path> children;
    // Listing stops at the first error, and the children are collected before the recursion so
    // that removals do not disturb the iterator.
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        children.push_back(it->path());
    for (const fs::path& child : children) remove_empty_folders(child);
    (void)krvault::remove_dir(folder);
}

// The regular files below a folder, links not followed.
bool holds_files(const fs::path& folder) {
    // True when at least one regular file remains anywhere below the folder.
    return !list_files_recursive(folder).empty();
}

void remove_copies(const std::vector<fs::path>& made) {
    for (const fs::path& copy : made) (void)krvault::remove_path(copy);
}

struct Decrypted {
    core::OpenedItem item;
    std::vector<fs::path> made;  // the copies this run wrote
};

// A file entry is decrypted straight into `target` and its copy becomes the opened path. A folder
// entry copies each locked file into the same relative place below `target`, and `target` becomes
// the opened path. If any copy fails, the copies made so far are removed.
Expected<Decrypted, std::string> decrypt_item(OpenJob& job, const fs::path& target,
                                              ProgressEmitter& emitter) {
    Decrypted out;
    out.item.root = target;
    std::set<fs::path> checked;
    if (job.entry.kind == core::EntryKind::file) {
        if (auto ok = make_folder_below(target, target, checked); !ok)
            return unexpected(std::move(ok.error()));
        auto copy = open_file_copy(job.key, job.entry, fs::path(job.entry.path), target);
        if (!copy) return unexpected(std::move(copy.error()));
        out.item.opened = copy->plain;
        out.made.push_back(copy->plain);
        out.item.files.push_back(std::move(*copy));
        return out;
    }

    const fs::path folder(job.entry.path);
    if (auto is_folder = krvault::require_directory(folder); !is_folder)
        return unexpected(not_opened_text(job.entry.name, error_reason(is_folder.error())));
    krvault::FolderReport report;
    const auto files = krvault::scan_folder(folder, report, krvault::locked_only_filter());
    const std::uint64_t total = files.size();
    for (std::uint64_t i = 0; i < total; ++i) {
        const fs::path& locked = files[i].path;
        // Progress is reported before each file, counting the files already done, and a forced
        // report is sent after the loop ends.
        emitter.emit(i, total, locked, 0, 0, false);
        // Normal form: a file at the top would else be recorded as "<id>/./name", which sealing
        // would not match to its copy.
        fs::path place = (target / locked.parent_path().lexically_relative(folder)).lexically_normal();
        // Normalising "target/." gives "target/" with an empty file name; taking parent_path drops
        // the trailing separator so the path compares equal to `target`.
        if (!place.has_filename()) place = place.parent_path();
        auto made_folder = make_folder_below(target, place, checked);
        // A folder failure becomes the copy's error, so both cases share the cleanup below.
        Expected<core::OpenedFile, std::string> copy = made_folder
                                                           ? open_file_copy(job.key, job.entry, locked, place)
                                                           : unexpected(std::move(made_folder.error()));
        if (!copy) {
            // Only the files are removed here; empty folders are left for the worker to clear.
            remove_copies(out.made);
            out.made.clear();
            return unexpected(std::move(copy.error()));
        }
        out.made.push_back(copy->plain);
        out.item.files.push_back(std::move(*copy));
    }
    emitter.emit(total, total, folder, 0, 0, true);
    // An empty folder still opens.
    (void)krvault::make_dirs(target);
    out.item.opened = target;
    return out;
}

// The thread captures its own shared_ptr and moves the job out of it. If creating the thread
// throws, the caller's pointer still owns the job and can release its guard and key.
Expected<void, std::string> start_open_worker(std::shared_ptr<OpenJob> job) {
    try {
        std::thread([job] { run_open_worker(std::move(*job)); }).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "vault: the open worker did not start: %s\n", error.what());
        return unexpected("Kelvaris could not start opening: " + std::string(error.what()));
    }
    return {};
}

enum class OpenMode : std::uint8_t { busy, reopen, decrypt };

Reply open_item(core::Core& core, const std::string& id) {
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    auto entry = find_vault_entry(core, id);
    if (!entry) return unexpected(std::move(entry.error()));
    std::optional<crypto::Key32> key = core.unlock.vault_key.get();
    if (!key) return unexpected(std::string(core::kNoVaultKey));

    OpenMode mode = OpenMode::decrypt;
    fs::path reopen_path;
    std::uint64_t kept = 0;
    // The busy test, the choice of mode and the busy mark happen in one hold, so two requests for
    // the same id start at most one worker.
    core.vault.state.with([&](core::VaultState& state) {
        if (state.busy.contains(id)) {
            mode = OpenMode::busy;
            return;
        }
        const auto opened = state.opened.find(id);
        // A registered copy that is still reachable and is not an unchanged wiped copy is shown
        // again as it is, without decrypting.
        if (opened != state.opened.end() && readable_following_links(opened->second.opened) &&
            !opened_copy_unchanged(opened->second)) {
            mode = OpenMode::reopen;
            reopen_path = opened->second.opened;
            return;
        }
        // What an earlier opening left behind goes to "kept" before a fresh copy is made.
        if (opened == state.opened.end())
            kept =
                keep_unsaved_copies(core.local_data_dir, [&](std::string_view name) { return name != id; });
        state.busy.insert(id);
    });

    // A busy item is not an error: the reply is null and the running worker finishes the open.
    if (mode == OpenMode::busy) return Json(nullptr);
    if (mode == OpenMode::reopen) {
        if (auto shown = core.services.opener->open(reopen_path.string()); !shown)
            return unexpected(std::move(shown.error()));
        return Json(nullptr);
    }

    const auto unmark = [&] {
        core.vault.state.with([&](core::VaultState& state) { state.busy.erase(id); });
    };
    // Copies that moved are reported whatever happens next.
    if (kept != 0) emit_item_sync_report(core, 0, kept, "open", entry->name);
    auto guard = core::begin_job(core.jobs.registry, kOpenJobLabel);
    if (!guard) {
        unmark();
        return unexpected(std::move(guard.error()));
    }
    core.services.shell->emit_all("vault://changed", nullptr);

    auto job = std::make_shared<OpenJob>();
    job->id = id;
    job->entry = std::move(*entry);
    job->job = std::move(*guard);
    job->core = core.shared_from_this();
    job->key = *key;
    // The worker's copy is now the only copy of the key held here.
    key.reset();
    // Undoes everything in order: clears the busy mark, releases the job guard, zeroes the key
    // copy, then tells the pages.
    if (auto started = start_open_worker(job); !started) {
        unmark();
        job->job.reset();
        job->key = crypto::Key32{};
        core.services.shell->emit_all("vault://changed", nullptr);
        return unexpected(std::move(started.error()));
    }
    return Json(nullptr);
}

}  // namespace

Expected<core::OpenedFile, std::string> open_file_copy(const crypto::Key32& key, const core::Entry& entry,
                                                       const fs::path& locked, const fs::path& folder) {
    // The header is read first so that later errors can name the file by its stored name.
    auto header = krvault::read_header_at(key, locked);
    if (!header) return unexpected(not_opened_text(entry.name, error_reason(header.error())));
    const std::string stored(header->name.view());
    auto copy = krvault::decrypt_to(key, locked, folder);
    if (!copy) return unexpected(not_opened_text(stored, error_reason(copy.error())));
    const auto status = krvault::path_status(*copy, krvault::Follow::never);
    // A copy whose status cannot be read is removed, so no copy is left without a record.
    if (!status) {
        (void)krvault::remove_path(*copy);
        return unexpected(krvault::map_io_error(*copy, status.error()).message());
    }
    core::OpenedFile record;
    record.plain = std::move(*copy);
    record.name = stored;
    record.locked = locked;
    // Size and ticks are the baseline that copy_state later compares against.
    record.size = status->size;
    record.modified = file_time_ticks(status->mtime);
    record.wiped = false;
    return record;
}

// True when some wiped record is the item's opened path and the file there still matches that
// record.
bool opened_copy_unchanged(const core::OpenedItem& item) {
    for (const core::OpenedFile& record : item.files) {
        if (record.wiped && record.plain == item.opened && copy_state(record) == CopyState::unchanged)
            return true;
    }
    return false;
}

void run_open_worker(OpenJob job) {
    core::Core& core = *job.core;
    // Kept in an optional so it can be destroyed before the job guard and the key are released at
    // the end.
    std::optional<ProgressEmitter> emitter(std::in_place, core, job.id);

    // A link or another user's folder at "session" is refused before anything is written.
    auto session = vault_folder(core.local_data_dir, kSessionFolder);
    // If the session folder is refused, `target` stays empty and `decrypted` carries that refusal.
    const fs::path target = session ? *session / job.id : fs::path();
    Expected<Decrypted, std::string> decrypted =
        session ? decrypt_item(job, target, *emitter) : unexpected(std::move(session.error()));

    std::optional<fs::path> to_open;
    core.vault.state.with([&](core::VaultState& state) {
        // The session state is read in the same hold as the item's record, so both are seen
        // together.
        const bool unlocked = core.unlock.unlocked.load();
        state.busy.erase(job.id);
        const auto registered = state.opened.find(job.id);
        const bool is_registered = registered != state.opened.end();
        const bool wiped_in_place = is_registered && opened_copy_unchanged(registered->second);

        if (!decrypted) {
            state.errors[job.id] = decrypted.error();
            if (!session) return;
            // Only what this run made has gone; whatever else is there stays.
            if (!is_registered) {
                remove_empty_folders(target);
            } else if (!wiped_in_place) {
                const bool has_files = holds_files(target);
                if (readable_following_links(registered->second.opened) || !has_files)
                    state.opened.erase(registered);
                if (!has_files) remove_empty_folders(target);
            }
            return;
        }

        if (!unlocked) {
            // The session locked while this run decrypted: nothing is opened.
            if (!is_registered) {
                remove_copies(decrypted->made);
                remove_empty_folders(target);
            } else if (wiped_in_place) {
                remove_copies(decrypted->made);
            } else {
                // A registered item that was not wiped keeps its copies; only the new error is
                // cleared.
                state.errors.erase(job.id);
            }
            return;
        }

        // For an item that was wiped in place, the fresh records are appended and its opened path
        // is updated. A registered item that was not wiped keeps its record unchanged.
        if (wiped_in_place) {
            core::OpenedItem& item = registered->second;
            item.opened = decrypted->item.opened;
            for (core::OpenedFile& record : decrypted->item.files) item.files.push_back(std::move(record));
        } else if (!is_registered) {
            state.opened.emplace(job.id, decrypted->item);
        }
        state.errors.erase(job.id);
        to_open = decrypted->item.opened;
    });

    // The app's failure leaves the item open: the page offers Open again.
    if (to_open) (void)core.services.opener->open(to_open->string());
    core.services.shell->emit_all("vault://changed", nullptr);
    emitter.reset();
    job.job.reset();
    job.key = crypto::Key32{};
}

// Builds the command table for opening items; only "vault_open" is in it.
std::vector<commands::Command> open_commands() {
    std::vector<commands::Command> table;
    // Answers at once; the decryption runs on a worker thread of its own.
    table.push_back(commands::immediate<std::string>(
        "vault_open", {"id"}, Views{View::main},
        [](Call& call, std::string id) -> Reply { return open_item(*call.core, id); }));
    return table;
}

}  // namespace kelvaris::vault
