/*
 * Puts the edits made to the plain copies of an opened vault item back into the vault.
 * seal_opened_item lists the copies under the item's root and hands the new or changed ones to
 * CopySealer, which seals each one through seal_plain_copy: the copy is snapshotted into a
 * WorkFolder with copy_keeping_time, then seal_snapshot encrypts the snapshot and links or renames
 * the result into place. A copy that cannot be sealed is moved or copied into "kept" by keep_copy,
 * and its reason is recorded. In a folder item, locked files whose copies were deleted are removed
 * only after a pause, a second listing and a check for apps that save under temporary names.
 * Results gather in a SealOutcome that apply_seal_outcome writes into the vault state, and
 * keep_copy and keep_unsaved_copies both take kept_folder_mutex while writing "kept".
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "crypto/random.hpp"
#include "crypto/secret.hpp"
#include "krvault/file.hpp"
#include "krvault/folder.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"
#include "krvault/names.hpp"
#include "vault/locking.hpp"
#include "vault/opened.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

// A work folder is this prefix plus random hex, made beside the plain copy and holding only the
// snapshot.
constexpr std::string_view kSaveFolderPrefix = ".kelvaris-save-";
constexpr std::string_view kSnapshotName = "copy";
// 1 MiB (1,048,576 bytes) read and written per step of copy_keeping_time.
constexpr std::size_t kCopyBlock = std::size_t{1} << 20;
// Apps that save by deleting and writing again leave a copy missing for a moment: deleted
// copies are believed only when they are still gone after this pause.
constexpr std::chrono::milliseconds kMissingPause{1000};

// The reason given when dest_ is no longer a folder at the moment a copy would be sealed.
constexpr std::string_view kFolderGone =
    "the folder it was in was moved, renamed or deleted while it was open, so there was nowhere to put it "
    "back";
// The reason attached to each app temporary file that seal_opened_item moves to "kept" because it
// cannot be matched to a missing one.
constexpr std::string_view kAmbiguousTemp =
    "a file with a name like this is missing from its place in the folder, and Kelvaris could not tell "
    "whether this is that file (moved or renamed) or one an app made, so it was not wiped";
// The start of the error text that apply_seal_outcome stores for an item, followed by the reasons
// joined with "; ".
constexpr std::string_view kEditsNotSavedText =
    "Edits could not be saved back, so they were kept unencrypted (see the notice at the top): ";

// A clock set before the epoch gives 0 rather than wrapping around. The value names kept folders,
// so they sort by the time they were made.
std::uint64_t wall_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string file_name_of(const fs::path& path) {
    return path.filename().string();
}

// The components of `path` after those of `root`, when `root` is a leading part of it with
// something left.
std::optional<fs::path> below(const fs::path& path, const fs::path& root) {
    // Components are compared one by one, so "/ab/c" is not below "/a". With path "/a/b/c": root
    // "/a" gives "b/c", root "/a/b/c" gives none because nothing is left, and root "/x" gives
    // none.
    auto it = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++it) {
        if (it == path.end() || *it != *r) return std::nullopt;
    }
    if (it == path.end()) return std::nullopt;
    fs::path rest;
    for (; it != path.end(); ++it) rest /= *it;
    return rest;
}

// The path within the item, to place a copy: below root, else the file name alone.
fs::path relative_in_item(const fs::path& path, const fs::path& root) {
    // A copy outside root still gets a place: only its name is used, so "/other/x.txt" lands as
    // "x.txt" at the top of the item.
    if (auto rest = below(path, root)) return *rest;
    return path.filename();
}

// How a copy is named to the user: "“a/b.txt”", the path below root (all of it when not below).
std::string quoted_name(const fs::path& path, const fs::path& root) {
    // Path "/s/r/a/b.txt" with root "/s/r" shows as “a/b.txt”. Outside root, relative_path drops
    // the leading "/", so "/x/y" shows as “x/y”.
    const fs::path shown = below(path, root).value_or(path.relative_path());
    std::string text;
    for (const fs::path& component : shown) {
        if (!text.empty()) text += '/';
        text += component.string();
    }
    return "“" + text + "”";
}

bool is_folder(const fs::path& path) {
    // Links are followed, so a link to a folder counts as a folder.
    const auto status = krvault::path_status(path, krvault::Follow::links);
    return status && status->type == krvault::FileType::directory;
}

bool readable(const fs::path& path) {
    // Any status that can be read counts, following links: a link whose target is gone is not
    // readable, and its record is treated as missing.
    return krvault::path_status(path, krvault::Follow::links).has_value();
}

// What copy_keeping_time fails with when an app wrote to the file while it was being copied.
std::error_code changed_while_copied() {
    // seal_plain_copy tells this case apart only by comparing error codes. Any other failure that
    // returns the same code would also be reported as a changed source.
    return std::make_error_code(std::errc::resource_unavailable_try_again);
}

// Copies a regular file to a new name, never replacing and never through a link, keeping its
// modification time so that the change test and the comparisons at start still match it.
// Flushed to the disk when the copy may become the only one. A file that an app is still
// writing fails: half a save is no copy of it.
Expected<void, std::error_code> copy_keeping_time(const fs::path& from, const fs::path& to, bool durable) {
    auto source = krvault::File::open_existing(from, krvault::Follow::never);
    if (!source) return unexpected(source.error());
    const auto status = source->status();
    if (!status) return unexpected(status.error());
    if (status->type != krvault::FileType::regular)
        return unexpected(std::make_error_code(std::errc::invalid_argument));
    auto target = krvault::File::create_new(to);
    if (!target) return unexpected(target.error());
    // Every failure after the target exists goes through here: the target is closed and removed,
    // so a failed copy leaves no partial file behind.
    const auto discard = [&](std::error_code error) -> Expected<void, std::error_code> {
        target->close();
        (void)krvault::remove_file(to);
        return unexpected(error);
    };
    crypto::SecretBytes buffer(kCopyBlock);
    for (;;) {
        const auto got = source->read_up_to(buffer);
        if (!got) return discard(got.error());
        if (auto wrote = target->write_all(std::span<const std::uint8_t>(buffer).first(*got)); !wrote)
            return discard(wrote.error());
        // A short read ends the copy. A 2 MiB file reads 1 MiB, then 1 MiB, then 0 bytes; that
        // empty read writes nothing and breaks the loop.
        if (*got < buffer.size()) break;
    }
    const auto after = source->status();
    if (!after) return discard(after.error());
    // The size and modification time read at the start are compared with those read at the end. A
    // change means an app wrote to the file while it was being read.
    if (after->size != status->size || after->mtime != status->mtime) return discard(changed_while_copied());
    // The target gets the source's time from the start, not the copy's own time, so later change
    // tests see the same time as the plain file.
    if (auto timed = target->set_mtime(status->mtime); !timed) return discard(timed.error());
    // Syncing is asked for only by the kept paths; a snapshot is removed soon after and is not
    // synced.
    if (durable) {
        if (auto synced = target->sync(); !synced) return discard(synced.error());
    }
    target->close();
    return {};
}

std::string system_text(const std::error_code& error) {
    return error.message();
}

// The work folder of one copy's sealing; removed with everything in it when dropped.
class WorkFolder {
  public:
    explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
    // Removal happens only once make() has been called, whether it succeeded or not.
    ~WorkFolder() {
        if (made_) (void)krvault::remove_tree(path_);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    Expected<void, std::error_code> make() {
        auto made = krvault::make_dirs(path_);
        // Even a failed make may have left a folder behind.
        made_ = true;
        if (!made) return unexpected(made.error());
        return {};
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
    bool made_ = false;
};

// Every check runs before anything is written: the snapshot must be a regular file that is not
// already locked, and the header name must be valid and not reserved. In replace mode the target
// must already be a locked file; otherwise the target must not exist.
krvault::Result<fs::path> seal_snapshot(const crypto::Key32& key, const fs::path& snapshot,
                                        std::string_view header_name, const fs::path& target, bool replace) {
    using krvault::ErrorKind;
    using krvault::VaultError;
    const auto status = krvault::path_status(snapshot, krvault::Follow::never);
    if (!status) return krvault::fail(krvault::map_io_error(snapshot, status.error()));
    if (status->type == krvault::FileType::directory || status->type == krvault::FileType::symlink)
        return krvault::fail(VaultError::at(ErrorKind::not_a_file, snapshot));
    // These facts (size, modification time) fill the header and are checked again after
    // encryption.
    auto facts = krvault::check_source_file(snapshot);
    if (!facts) return krvault::fail(std::move(facts).error());
    if (auto valid = krvault::validate_file_name(header_name); !valid)
        return krvault::fail(std::move(valid).error());
    // The start-up sweep acts on these names: no locked file stores one.
    if (krvault::is_reserved_name(header_name)) return krvault::fail(VaultError::invalid_name(header_name));
    if (krvault::is_locked_file(snapshot))
        return krvault::fail(VaultError::at(ErrorKind::already_locked, snapshot));
    if (!replace && krvault::path_exists(target))
        return krvault::fail(VaultError::at(ErrorKind::destination_exists, target));
    if (replace && !krvault::is_locked_file(target))
        return krvault::fail(VaultError::at(ErrorKind::not_locked, target));

    auto target_name = krvault::file_name_utf8(target);
    if (!target_name) return krvault::fail(std::move(target_name).error());
    std::string_view base = *target_name;
    // The temporary file is named from the target's name with the locked extension taken off. A
    // name that is only the extension keeps it.
    if (base.size() > krvault::kLockedExtension.size() && base.ends_with(krvault::kLockedExtension))
        base.remove_suffix(krvault::kLockedExtension.size());

    krvault::FileInfo info;
    info.name.assign(header_name.data(), header_name.size());
    info.size = facts->size;
    krvault::store_mtime(info, facts->mtime);
    auto temp = krvault::encrypt_to_temp(key, snapshot, info, krvault::parent_dir(target), base);
    if (!temp) return krvault::fail(std::move(temp).error());
    // If the snapshot changed while it was being encrypted, the result is refused and the
    // temporary file goes with `temp`.
    if (auto same = krvault::ensure_unchanged(snapshot, *facts); !same)
        return krvault::fail(std::move(same).error());

    if (!replace) {
        // The temporary file goes when `temp` is dropped; the target keeps its content.
        if (auto linked = krvault::link_no_replace(temp->path(), target); !linked)
            return krvault::fail(std::move(linked).error());
        return target;
    }
    // The rename replaces the old locked file in one step, so readers see either the old content
    // or the new.
    if (auto renamed = krvault::rename_replace(temp->path(), target); !renamed)
        return krvault::fail(krvault::map_io_error(target, renamed.error()));
    // Once renamed, the temporary path is the target, so `temp` must not remove it when dropped.
    temp->disarm();
    (void)krvault::sync_dir(krvault::parent_dir(target));
    return target;
}

// One pass of seal_copies: what is new or changed among the given copies goes back into the
// vault; what cannot go back is moved to "kept" with its reason.
class CopySealer {
  public:
    CopySealer(const SealContext& context, const core::Entry& entry, core::OpenedItem& item,
               SealOutcome& outcome, const fs::path& dest)
        : context_(context), entry_(entry), item_(item), outcome_(outcome), dest_(dest) {}

    // Each path is compared with its record: an unchanged copy is skipped, and a new or changed
    // one is sealed and its record updated or added. A copy that fails is moved to "kept" and its
    // record dropped, unless it cannot be moved either, in which case the record stays and the
    // item stays open.
    void run(const std::vector<fs::path>& paths) {
        // The first record of a path wins.
        std::map<fs::path, std::size_t> index;
        // emplace ignores a later record with the same plain path, which is why the first record
        // wins.
        for (std::size_t i = 0; i < item_.files.size(); ++i) index.emplace(item_.files[i].plain, i);
        std::set<std::size_t> drop;
        const bool folder_item = entry_.kind == core::EntryKind::folder;

        for (const fs::path& p : paths) {
            const std::string name = file_name_of(p);
            const auto status = krvault::path_status(p, krvault::Follow::never);
            if (!status) continue;
            const auto found = index.find(p);
            const bool recorded = found != index.end();
            // 0 is only a filler: position is read only when recorded is true.
            const std::size_t position = recorded ? found->second : 0;
            const std::uint64_t ticks = file_time_ticks(status->mtime);
            if (recorded) {
                const core::OpenedFile& record = item_.files[position];
                // The copy is unchanged only when the record has a time and both its size and time
                // match. A record without a time is always sealed again.
                if (record.modified && record.size == status->size && *record.modified == ticks) continue;
            }

            const fs::path rel = relative_in_item(p, item_.root);
            // A copy at root/a/b.txt goes into dest_/a; one at root/b.txt goes straight into
            // dest_.
            const fs::path target_folder = rel.has_parent_path() ? dest_ / rel.parent_path() : dest_;
            const std::string header_name = recorded ? item_.files[position].name : name;
            Expected<fs::path, std::string> sealed = unexpected(std::string(kFolderGone));
            // The error stays kFolderGone unless dest_ is still a folder when the copy is reached.
            if (is_folder(dest_)) sealed = seal_one(p, recorded, position, name, target_folder, header_name);

            if (!sealed) {
                // A recorded junk file of a folder item that fails is dropped without a reason;
                // its record stays unchanged.
                if (recorded && folder_item && junk_file_name(item_.files[position].name)) continue;
                // Never lose it: a copy that cannot be kept either stays in place with its record,
                // and the item stays open.
                const auto kept = keep_copy(context_.local_data_dir, entry_.id, item_.root, p);
                outcome_.reasons.push_back(quoted_name(p, item_.root) + ": " + sealed.error());
                if (kept) {
                    outcome_.kept.push_back(*kept);
                    if (recorded) {
                        // The copy no longer exists at p, so its record goes. The rebuild is done
                        // after the loop so that positions stay valid until then.
                        drop.insert(position);
                        index.erase(p);
                    }
                }
                continue;
            }

            // A recorded copy counts as saved unless it is a lock or junk name in a folder item. A
            // new copy counts only in a folder item, because in a file item it becomes an entry of
            // its own.
            const bool counted =
                recorded ? !(folder_item && lock_or_junk_name(item_.files[position].name)) : folder_item;
            if (counted) ++outcome_.saved;
            if (!recorded && !folder_item)
                outcome_.new_entries.push_back(new_entry(*sealed, name, status->size));
            core::OpenedFile record{p, header_name, *sealed, status->size, ticks, false};
            if (recorded) {
                item_.files[position] = std::move(record);
            } else {
                item_.files.push_back(std::move(record));
                // A path that appears twice in `paths` is treated as recorded the second time.
                index.emplace(p, item_.files.size() - 1);
            }
        }

        if (drop.empty()) return;
        // The remaining records keep their order.
        std::vector<core::OpenedFile> kept_records;
        for (std::size_t i = 0; i < item_.files.size(); ++i)
            if (!drop.contains(i)) kept_records.push_back(std::move(item_.files[i]));
        item_.files = std::move(kept_records);
    }

  private:
    Expected<fs::path, std::string> seal_one(const fs::path& p, bool recorded, std::size_t position,
                                             const std::string& name, const fs::path& target_folder,
                                             const std::string& header_name) {
        // In a file item, a recorded copy replaces its locked file when that is still a locked
        // file, and is written new at that path otherwise. A copy the item did not have gets a
        // unique new name in dest_.
        if (entry_.kind == core::EntryKind::file) {
            if (recorded) {
                const fs::path target = item_.files[position].locked.value_or(fs::path(entry_.path));
                return seal_plain_copy(context_.key, p, header_name, target, krvault::is_locked_file(target));
            }
            return seal_plain_copy(context_.key, p, name, krvault::unique_path(dest_, name), false);
        }
        if (!recorded) {
            (void)krvault::make_dirs(target_folder);
            return seal_plain_copy(context_.key, p, name, krvault::unique_path(target_folder, name), false);
        }
        const core::OpenedFile& record = item_.files[position];
        // In a folder item, a recorded copy replaces the locked file it came from. If that file is
        // gone, the copy is written under a fresh unique name in its subfolder, and missing
        // subfolders are made first.
        const fs::path target =
            record.locked.value_or(target_folder / krvault::locked_file_name(record.name));
        if (krvault::is_locked_file(target))
            return seal_plain_copy(context_.key, p, header_name, target, true);
        (void)krvault::make_dirs(target_folder);
        return seal_plain_copy(context_.key, p, header_name, krvault::unique_path(target_folder, record.name),
                               false);
    }

    core::Entry new_entry(const fs::path& locked, const std::string& name, std::uint64_t size) const {
        core::Entry entry;
        // The new entry gets its own random id and stands alone, holding one file.
        entry.id = "v-" + crypto::random_hex(8);
        entry.path = locked.string();
        entry.name = name;
        entry.kind = core::EntryKind::file;
        entry.is_image = is_image_name(name);
        entry.size = size;
        entry.file_count = 1;
        entry.added_at = context_.clock.now_ms();
        return entry;
    }

    const SealContext& context_;
    const core::Entry& entry_;
    core::OpenedItem& item_;
    SealOutcome& outcome_;
    const fs::path& dest_;
};

void seal_copies(const SealContext& context, const core::Entry& entry, core::OpenedItem& item,
                 SealOutcome& outcome, const fs::path& dest, const std::vector<fs::path>& paths) {
    CopySealer(context, entry, item, outcome, dest).run(paths);
}

// Counting is by file name only, not by path: records at a/x.tmp and b/x.tmp give {"x.tmp": 2}.
std::map<std::string, std::uint64_t> count_names(const std::vector<core::OpenedFile>& records) {
    std::map<std::string, std::uint64_t> counts;
    for (const core::OpenedFile& record : records) ++counts[file_name_of(record.plain)];
    return counts;
}

// Deletes the locked files of copies the user deleted from an opened folder, with the folder's
// rules for temporary names; returns whether a temporary name's deletion changed the folder.
bool delete_missing(const std::vector<core::OpenedFile>& missing, const core::OpenedItem& item,
                    const fs::path& dest, std::map<std::string, std::uint64_t>& replaced, bool ambiguous,
                    SealOutcome& outcome) {
    // A locked file that a present record still points to is never deleted, even if an older
    // record pointed to it too.
    std::set<fs::path> still_listed;
    for (const core::OpenedFile& record : item.files)
        if (record.locked) still_listed.insert(*record.locked);
    // Caches each parent folder's existence, so it is checked once per folder.
    std::map<fs::path, bool> folder_there;
    bool changed = false;
    for (const core::OpenedFile& record : missing) {
        if (!record.locked) continue;
        bool temporary = false;
        // A missing app temporary file uses up one replacement of its name and counts as moved.
        // With gone {"x.tmp": 2} and replaced {"x.tmp": 1}, the first record is counted as moved
        // and the second is skipped when ambiguous; otherwise it is deleted like any file.
        if (app_temp_file(record.plain)) {
            auto count = replaced.find(file_name_of(record.plain));
            if (count != replaced.end() && count->second > 0) {
                --count->second;
                temporary = true;
            } else if (ambiguous) {
                continue;
            }
        }
        if (!temporary && lock_or_junk_name(record.name)) {
            // An app's lock file or the system's junk goes with its folder, never on its own.
            const fs::path folder = record.plain.parent_path();
            auto there = folder_there.find(folder);
            if (there == folder_there.end()) there = folder_there.emplace(folder, is_folder(folder)).first;
            // A lock or junk file is deleted only when its folder is gone as well.
            if (there->second) continue;
        }
        const fs::path& locked = *record.locked;
        // Only locked files below dest that are still locked files are deleted.
        if (still_listed.contains(locked) || !below(locked, dest) || !krvault::is_locked_file(locked))
            continue;
        if (!krvault::remove_path(locked)) continue;
        // Removing a moved temporary file changes the folder but is not a deletion made by the
        // user, so outcome.removed does not count it.
        if (temporary)
            changed = true;
        else
            ++outcome.removed;
    }
    return changed;
}

}  // namespace

// Changed copies are sealed first. In a file item, missing records are then just dropped. In a
// folder item, deletions are believed only after kMissingPause and a second listing, and a
// temporary name that vanished is matched by name against app temporary files that appeared
// elsewhere before any locked file is removed.
SealOutcome seal_opened_item(const SealContext& context, const core::Entry& entry, core::OpenedItem& item) {
    SealOutcome outcome;
    const fs::path& root = item.root;
    // If the root cannot be read, nothing is sealed and every record is kept.
    if (!readable(root)) return outcome;
    const bool folder_item = entry.kind == core::EntryKind::folder;
    // A folder item's locked files live in the entry's folder; a file item's live beside its
    // locked file.
    const fs::path dest = folder_item ? fs::path(entry.path) : fs::path(entry.path).parent_path();

    const std::vector<fs::path> current = list_files_recursive(root);
    seal_copies(context, entry, item, outcome, dest, relevant_copies(item.files, current));

    const auto is_missing = [](const core::OpenedFile& record) { return !readable(record.plain); };
    if (!folder_item) {
        std::erase_if(item.files, is_missing);
        return outcome;
    }

    bool changed = false;
    if (std::any_of(item.files.begin(), item.files.end(), is_missing)) {
        const std::vector<fs::path> relevant = relevant_copies(item.files, current);
        const bool app_temps = std::any_of(current.begin(), current.end(), [](const fs::path& path) {
            return app_temp_file(path) && !is_internal_temp_path(path);
        });
        // Neither user copies nor app temporary files remain.
        if (relevant.empty() && !app_temps) {
            // Nothing of the user's is left in the session folder: that is no reason to empty the
            // locked folder.
            std::erase_if(item.files, is_missing);
        } else {
            (void)context.clock.sleep_for(kMissingPause);
            // Only copies that are new in the second listing are sealed, since those of the first
            // were sealed above.
            const std::vector<fs::path> current2 = list_files_recursive(root);
            const std::set<fs::path> first(relevant.begin(), relevant.end());
            std::vector<fs::path> second;
            for (const fs::path& path : relevant_copies(item.files, current2))
                if (!first.contains(path)) second.push_back(path);
            seal_copies(context, entry, item, outcome, dest, second);

            std::vector<core::OpenedFile> present;
            std::vector<core::OpenedFile> missing;
            for (core::OpenedFile& record : item.files)
                (is_missing(record) ? missing : present).push_back(std::move(record));
            item.files = std::move(present);

            // Apps save by writing a temporary name and renaming it: a temporary name gone here
            // and the same name new elsewhere is one file moved, not one deleted.
            std::map<std::string, std::uint64_t> gone;
            for (const core::OpenedFile& record : missing)
                if (app_temp_file(record.plain)) ++gone[file_name_of(record.plain)];
            std::map<std::string, std::uint64_t> replaced;
            bool ambiguous = false;
            if (!gone.empty()) {
                std::set<fs::path> present_paths;
                for (const core::OpenedFile& record : item.files) present_paths.insert(record.plain);
                std::vector<fs::path> matching;
                std::vector<fs::path> others;
                // Candidates are app temporary files in the second listing that no present record
                // holds and that are not the program's own.
                for (const fs::path& path : current2) {
                    if (present_paths.contains(path) || !app_temp_file(path) || is_internal_temp_path(path))
                        continue;
                    (gone.contains(file_name_of(path)) ? matching : others).push_back(path);
                }
                seal_copies(context, entry, item, outcome, dest, matching);
                // The files of `matching` are no present record's, so each record of one is new.
                std::vector<core::OpenedFile> appended;
                for (const core::OpenedFile& record : item.files)
                    if (!present_paths.contains(record.plain)) appended.push_back(record);
                replaced = count_names(appended);
                // Fewer new records than matching paths means some matches failed to seal, so
                // missing temporary files that are not replaced are not deleted.
                ambiguous = appended.size() < matching.size();
                for (const auto& [name, count] : gone) {
                    const auto sealed = replaced.find(name);
                    // The first name where more went missing than were sealed moves every other
                    // new app temporary file to "kept" with kAmbiguousTemp, and `break` makes sure
                    // this happens only once.
                    if (count <= (sealed == replaced.end() ? 0 : sealed->second)) continue;
                    for (const fs::path& path : others) {
                        if (auto kept = keep_copy(context.local_data_dir, entry.id, root, path))
                            outcome.kept.push_back(*kept);
                        outcome.reasons.push_back(quoted_name(path, root) + ": " +
                                                  std::string(kAmbiguousTemp));
                    }
                    if (!others.empty()) ambiguous = true;
                    break;
                }
            }
            // Deleting needs some sign that the user is still working in the folder; otherwise the
            // missing records are simply dropped.
            if (!relevant.empty() || !second.empty() || !replaced.empty())
                changed = delete_missing(missing, item, dest, replaced, ambiguous, outcome);
        }
    }

    if (changed || outcome.saved != 0 || outcome.removed != 0) {
        const std::uint64_t count = count_locked_files(dest);
        // The marker is rewritten only when the folder already has one; the new count still
        // reaches the entry.
        if (krvault::read_folder_marker(dest)) (void)krvault::write_folder_marker(dest, count);
        outcome.new_file_count = count;
    }
    return outcome;
}

Expected<fs::path, std::string> seal_plain_copy(const crypto::Key32& key, const fs::path& plain,
                                                std::string_view header_name, const fs::path& target,
                                                bool replace) {
    // Sealing works on a snapshot, so an app writing the plain copy cannot change the bytes being
    // encrypted. The work folder and snapshot are removed on every return.
    WorkFolder work(krvault::parent_dir(plain) / (std::string(kSaveFolderPrefix) + crypto::random_hex(6)));
    if (auto made = work.make(); !made) return unexpected(system_text(made.error()));
    const fs::path snapshot = work.path() / kSnapshotName;
    // The snapshot is temporary, so it is not synced.
    if (auto copied = copy_keeping_time(plain, snapshot, false); !copied) {
        if (copied.error() == changed_while_copied())
            return unexpected(
                error_reason(krvault::VaultError::at(krvault::ErrorKind::source_changed, plain)));
        return unexpected(system_text(copied.error()));
    }
    auto sealed = seal_snapshot(key, snapshot, header_name, target, replace);
    if (!sealed) return unexpected(error_reason(sealed.error()));
    return *sealed;
}

std::optional<fs::path> keep_copy(const fs::path& local_data_dir, std::string_view id, const fs::path& root,
                                  const fs::path& plain) {
    // The wipe of "kept" takes the same lock: a copy is either wholly in before it or after it.
    const std::lock_guard lock(kept_folder_mutex());
    const auto kept = vault_folder(local_data_dir, kKeptFolder);
    if (!kept) return std::nullopt;
    const fs::path destination =
        *kept / (std::to_string(wall_now_ms()) + "-" + std::string(id)) / relative_in_item(plain, root);
    (void)krvault::make_dirs(destination.parent_path());
    // A move takes the copy out of the session folder. If the move fails, a synced copy is made
    // instead and the original stays in place.
    if (krvault::rename_no_replace(plain, destination)) {
        (void)krvault::sync_dir(destination.parent_path());
        return destination;
    }
    if (copy_keeping_time(plain, destination, true)) {
        (void)krvault::sync_dir(destination.parent_path());
        return destination;
    }
    return std::nullopt;
}

// The item's file count is updated if a new one was worked out, the new entries are added, and any
// reasons replace the item's stored error text.
void apply_seal_outcome(core::VaultState& state, const std::string& id, const SealOutcome& outcome) {
    if (outcome.new_file_count) {
        const auto found = std::find_if(state.entries.begin(), state.entries.end(),
                                        [&](const core::Entry& entry) { return entry.id == id; });
        if (found != state.entries.end()) found->file_count = *outcome.new_file_count;
    }
    state.entries.insert(state.entries.end(), outcome.new_entries.begin(), outcome.new_entries.end());
    if (outcome.reasons.empty()) return;
    std::string text(kEditsNotSavedText);
    for (std::size_t i = 0; i < outcome.reasons.size(); ++i) {
        if (i > 0) text += "; ";
        text += outcome.reasons[i];
    }
    state.errors[id] = std::move(text);
}

// Each top-level session item, except those skip accepts and ".thumb-" names, goes into one
// "unsaved" folder for this call, moved whole when possible and copied file by file otherwise. The
// count is of files, so an item with no files is left alone.
std::uint64_t keep_unsaved_copies(const fs::path& local_data_dir,
                                  const std::function<bool(std::string_view)>& skip) {
    const auto session = vault_folder(local_data_dir, kSessionFolder);
    if (!session) return 0;
    auto folder = krvault::Dir::open(*session, krvault::Follow::never);
    if (!folder) return 0;
    auto entries = folder->entries();
    if (!entries) return 0;

    const std::lock_guard lock(kept_folder_mutex());
    const auto kept = vault_folder(local_data_dir, kKeptFolder);
    if (!kept) return 0;
    // A fresh folder each call, with random hex after the time, so two calls in the same
    // millisecond are unlikely to meet.
    const fs::path target = *kept / (std::to_string(wall_now_ms()) + "-unsaved-" + crypto::random_hex(3));
    std::uint64_t count = 0;
    for (const krvault::Dir::Entry& item : *entries) {
        const std::string& name = item.name;
        if ((skip && skip(name)) || name.starts_with(".thumb-")) continue;
        const fs::path from = *session / name;
        const std::vector<fs::path> files = item.type == krvault::FileType::directory
                                                ? list_files_recursive(from)
                                                : std::vector<fs::path>{from};
        if (files.empty()) continue;
        (void)krvault::make_dirs(target);
        if (krvault::rename_no_replace(from, target / name)) {
            count += files.size();
            continue;
        }
        // Copied file by file, the originals stay where they were.
        for (const fs::path& file : files) {
            // A top-level file goes to target/name; a file inside a folder keeps its path below
            // that folder.
            const fs::path to = file == from ? target / name : target / name / relative_in_item(file, from);
            (void)krvault::make_dirs(to.parent_path());
            if (copy_keeping_time(file, to, true)) ++count;
        }
    }
    (void)krvault::sync_dir(target);
    return count;
}

}  // namespace kelvaris::vault
