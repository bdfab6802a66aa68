// Opening the store under a key: what an interruption left is settled before the index is used,
// and nothing the user had is ever written over (an unreadable index is set aside, a blob no
// record names comes back as a recovered item).
#include "safe/open.hpp"

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "core/sealed_file.hpp"
#include "krvault/format.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"
#include "safe/contexts.hpp"
#include "safe/index.hpp"
#include "safe/items.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;

bool present(const fs::path& path) {
    return krvault::path_status(path, krvault::Follow::never).has_value();
}

// Whether a sealed file opens under the key: a missing file, a read error and a failed
// authentication all count as not opening.
bool opens(const fs::path& path, const crypto::Key32& key, std::string_view context, core::SizeBound bound) {
    auto read = core::read_sealed_file(path, key.span(), context, krvault::Follow::never, bound);
    return read && read->has_value();
}

SafeResult<void> rename_over(const fs::path& from, const fs::path& to) {
    if (auto renamed = krvault::rename_replace(from, to); !renamed)
        return fail(SafeError::io(renamed.error().message()));
    if (auto synced = krvault::sync_dir(to.parent_path()); !synced)
        return fail(SafeError::io(synced.error().message()));
    return {};
}

// Moves an index that no key opens out of the way under a time-stamped name, never replacing
// anything: the next save must not write over what may be the only copy of the logins.
void set_aside_unreadable(const fs::path& folder, std::uint64_t now) {
    fs::path from = folder / kIndexFile;
    // Only the backup is left (it was the one that failed): that is the copy to keep.
    if (!present(from)) from = folder / kIndexBackupFile;
    for (std::uint64_t stamp = now; stamp < now + 1000; ++stamp) {
        const fs::path to = folder / (std::string(kIndexUnreadablePrefix) + std::to_string(stamp));
        auto renamed = krvault::rename_no_replace(from, to);
        if (renamed) {
            (void)krvault::sync_dir(folder);
            return;
        }
        if (renamed.error() != std::errc::file_exists) return;
    }
}

bool any_moving_file_held(core::SafeState& state, const core::Index& index) {
    for (const core::Item& item : index.items)
        for (const core::FileRec& file : item.files)
            if (file.moving_from && is_being_moved(state, file.id)) return true;
    return false;
}

// Whether a folder can be listed and lists something.
bool lists_entries(const std::string& folder) {
    auto dir = krvault::Dir::open(folder, krvault::Follow::links);
    if (!dir) return false;
    auto entries = dir->entries();
    return entries && !entries->empty();
}

// Settles the moves into the Safe that were cut short. Whether the index changed.
bool settle_moves(core::SafeState& state, const crypto::Key32& key, core::Index& index) {
    bool changed = false;
    std::vector<core::Interrupted> interrupted;
    for (core::Item& item : index.items) {
        SettleContext context{state, key, item.kind == core::EntryKind::folder, false, 0, std::nullopt};
        std::erase_if(item.files, [&](core::FileRec& file) { return !settle_moving_file(file, context); });
        changed = changed || context.changed;
        if (context.left_outside > 0) {
            if (context.is_folder)
                item.left = core::Left{context.left_outside, context.left_from.value_or("")};
            interrupted.push_back(
                core::Interrupted{item.name, context.left_outside, context.left_from.value_or("")});
        } else if (item.left && (item.kind != core::EntryKind::folder || !lists_entries(item.left->from))) {
            item.left.reset();
            changed = true;
        }
    }
    index.interrupted.insert(index.interrupted.end(), interrupted.begin(), interrupted.end());
    const std::size_t before = index.items.size();
    drop_empty_items(index.items);
    return changed || index.items.size() != before;
}

// Adopts the blobs no record names that open under the Safe's key or, while a rotation is under
// way, under one of its journal keys (the pass then re-keys them). Whether any was adopted.
bool adopt_orphans(const fs::path& folder, const crypto::Key32& key,
                   const std::vector<crypto::Key32>& journal, core::Index& index, std::uint64_t now) {
    const fs::path blobs = folder / kBlobsFolder;
    auto dir = krvault::Dir::open(blobs, krvault::Follow::never);
    if (!dir) return false;
    auto entries = dir->entries();
    if (!entries) return false;
    std::set<std::string> referenced;
    for (const core::Item& item : index.items) collect_blob_names(item.files, referenced);
    bool adopted = false;
    for (const auto& entry : *entries) {
        const std::string& name = entry.name;
        if (name.size() < kBlobSuffix.size() || !name.ends_with(kBlobSuffix) || !utf8::is_valid(name))
            continue;
        const std::string stem = name.substr(0, name.size() - kBlobSuffix.size());
        if (referenced.contains(stem)) continue;
        // Never a folder or a link; anything but a regular file is refused by the header read
        // without waiting on it.
        const auto status = dir->status(name);
        if (!status || status->type != krvault::FileType::regular) continue;
        const fs::path path = blobs / name;
        auto info = krvault::read_header_at(key, path);
        for (std::size_t i = 0; !info && i < journal.size(); ++i)
            info = krvault::read_header_at(journal[i], path);
        if (!info) continue;
        core::FileRec file;
        file.id = new_record_id("f-");
        file.rel = std::string(info->name.view());
        file.size = info->size;
        file.blob = stem;
        file.media = media_of_name(file.rel);
        core::Item item;
        item.id = new_record_id("i-");
        item.name = file.rel;
        item.kind = core::EntryKind::file;
        item.added_at = now;
        item.files.push_back(std::move(file));
        item.recovered = true;
        index.items.push_back(std::move(item));
        referenced.insert(stem);
        adopted = true;
    }
    return adopted;
}

}  // namespace

SafeResult<void> commit_pending_index(core::SafeState& state, const crypto::Key32& key) {
    const fs::path& folder = state.folder;
    const fs::path next = folder / kIndexNextFile;
    if (!present(next)) return {};
    if (opens(next, key, kIndexContext, core::SizeBound::record_file)) {
        // The new key took effect: its index becomes the index.
        (void)krvault::remove_file(folder / kIndexBackupFile);
        if (auto renamed = rename_over(next, folder / kIndexFile); !renamed) return renamed;
        (void)krvault::remove_file(folder / kRotatePrevFile);
        return {};
    }
    if (opens(folder / kIndexFile, key, kIndexContext, core::SizeBound::record_file)) {
        // The re-set never took effect: its index goes and the journal is as it was before it.
        (void)krvault::remove_file(next);
        const fs::path previous = folder / kRotatePrevFile;
        if (present(previous)) return rename_over(previous, folder / kRotateFile);
        (void)krvault::remove_file(folder / kRotateFile);
        (void)krvault::sync_dir(folder);
    }
    return {};
}

SafeResult<core::Index> open_store(core::SafeState& state, const crypto::Key32& key, std::uint64_t now) {
    const fs::path& folder = state.folder;
    if (auto committed = commit_pending_index(state, key); !committed)
        return fail(std::move(committed).error());

    bool changed = false;
    core::Index index;
    auto loaded = load_index(folder, key.span());
    if (!loaded) {
        std::fprintf(stderr, "safe index: %s\n", loaded.error().text().c_str());
        set_aside_unreadable(folder, now);
        changed = true;
    } else if (*loaded) {
        index = std::move(**loaded);
    }

    if (!any_moving_file_held(state, index)) (void)krvault::remove_temp_files(folder / kBlobsFolder);
    if (settle_moves(state, key, index)) changed = true;

    // A rotation under way: its journal's keys are needed before orphans are looked at, so that a
    // blob still under a previous key comes back too and is re-keyed in this same opening.
    auto journal = read_journal(folder, key);
    if (!journal) return fail(std::move(journal).error());
    static const std::vector<crypto::Key32> kNoKeys;
    const std::vector<crypto::Key32>& keys = *journal ? **journal : kNoKeys;
    if (adopt_orphans(folder, key, keys, index, now)) changed = true;
    if (*journal) {
        auto saved = rekey_pass(state, key, keys, index);
        if (!saved) return fail(std::move(saved).error());
        if (*saved) changed = false;
    }

    if (changed) {
        if (auto saved = save_index(folder, key.span(), index); !saved) return fail(std::move(saved).error());
    }
    return index;
}

}  // namespace kelvaris::safe
