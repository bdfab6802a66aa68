// Settles what a save cut off can leave beside a locked file: a previous version under a leftover
// name, the locked file missing with only such a leftover, or a plain file of the same name.
// Content is only deleted when a copy in "session" or "kept" proves it is held elsewhere.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "krvault/format.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"
#include "krvault/names.hpp"
#include "krvault/random_access.hpp"
#include "vault/opened.hpp"
#include "vault/scan.hpp"

namespace kelvaris::vault {

namespace fs = std::filesystem;

namespace {

// Size of each of the two buffers that is_prefix_of_copy compares at a time.
constexpr std::size_t kCompareBlock = 65536;

// "first" holds paths that carry an owning item's id (session/<id>/… and kept/<entry>/<id>/…);
// "second" holds paths inside "kept" without the id. Only "first" can prove a locked file
// complete, and it is searched first for a plain file too.
struct PlainCopies {
    std::vector<fs::path> first;   // where an exact copy of the whole file is kept
    std::vector<fs::path> second;  // kept copies laid out below a folder of "kept"
};

// Links are not followed, so a link to a regular file does not count.
bool is_regular(const fs::path& path) {
    const auto status = krvault::path_status(path, krvault::Follow::never);
    return status && status->type == krvault::FileType::regular;
}

// The entries of a folder that is not a link; none when it cannot be listed.
std::vector<krvault::Dir::Entry> list_folder(const fs::path& folder) {
    auto dir = krvault::Dir::open(folder, krvault::Follow::never);
    if (!dir) return {};
    auto entries = dir->entries();
    if (!entries) return {};
    return std::move(*entries);
}

// The path's components without empty ones (a trailing "/" adds one).
std::vector<fs::path> components(const fs::path& path) {
    // For "/a/b/" this gives "/", "a" and "b", so a trailing slash does not change a key built
    // with joined().
    std::vector<fs::path> parts;
    for (const fs::path& part : path)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

fs::path joined(std::vector<fs::path>::const_iterator begin, std::vector<fs::path>::const_iterator end) {
    fs::path path;
    for (auto part = begin; part != end; ++part) path /= *part;
    return path;
}

// What the pass reads once to find plain copies: the list's items by folder and by file, and
// what "kept" holds with the folders directly inside each of its entries.
class CopyPlaces {
  public:
    // Reads "kept" once, with the folders directly inside each of its entries, then indexes the
    // list. Each lookup later touches only these indexes and the files it tests.
    CopyPlaces(const fs::path& local_data_dir, const std::vector<core::Entry>& entries)
        : session_(local_data_dir / kSessionFolder) {
        const fs::path kept = local_data_dir / kKeptFolder;
        for (const auto& item : list_folder(kept)) {
            Kept entry{kept / item.name, {}};
            for (const auto& inside : list_folder(entry.path))
                if (inside.type == krvault::FileType::directory)
                    entry.folders.push_back(entry.path / inside.name);
            kept_.push_back(std::move(entry));
        }
        // Folder items are keyed by their joined components, and an empty path is skipped. File
        // items are keyed by (parent folder, plain name), not by the locked file's name, so they
        // match the plain path that lookups ask for.
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const core::Entry& entry = entries[index];
            const auto parts = components(fs::path(entry.path));
            if (entry.kind == core::EntryKind::folder) {
                if (!parts.empty())
                    folders_[joined(parts.begin(), parts.end())].emplace_back(index, entry.id);
            } else {
                files_[{fs::path(entry.path).parent_path(), entry.name}].emplace_back(index, entry.id);
            }
        }
    }

    // Where a plain copy of X can be found: under each item that X belongs to (in list order),
    // in "session" and in what "kept" holds.
    PlainCopies plain_copy_locations(const fs::path& plain) const {
        std::vector<std::tuple<std::size_t, std::string, fs::path>> owners;
        const auto parts = components(plain);
        // Only proper prefixes are tried, so a folder item at the plain path itself is no owner.
        // For /h/u/docs/a.txt with a folder item /h/u/docs, n=4 finds it, and the rest is "a.txt".
        for (std::size_t n = 1; n < parts.size(); ++n) {
            const auto folder =
                folders_.find(joined(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(n)));
            if (folder == folders_.end()) continue;
            const fs::path rest = joined(parts.begin() + static_cast<std::ptrdiff_t>(n), parts.end());
            for (const auto& [index, id] : folder->second) owners.emplace_back(index, id, rest);
        }
        // A file item's copies sit directly in its session folder, so only its file name is kept
        // as the path below the item.
        if (const auto file = files_.find({plain.parent_path(), plain.filename().string()});
            file != files_.end())
            for (const auto& [index, id] : file->second) owners.emplace_back(index, id, plain.filename());
        // Owners are put in list order, so copies of earlier items come first.
        std::sort(owners.begin(), owners.end(),
                  [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });

        PlainCopies copies;
        std::set<fs::path> seen;
        // Each candidate path is added at most once, and only when it is a regular file that is
        // not a link.
        const auto add = [&](std::vector<fs::path>& list, fs::path candidate) {
            if (seen.count(candidate) || !is_regular(candidate)) return;
            seen.insert(candidate);
            list.push_back(std::move(candidate));
        };
        for (const auto& [index, id, rel] : owners) {
            add(copies.first, session_ / id / rel);
            for (const Kept& kept : kept_) add(copies.first, kept.path / id / rel);
        }
        // Each entry of "kept" is searched both directly and through every folder directly inside
        // it, for every owner's path below the item.
        for (const Kept& kept : kept_) {
            for (const auto& [index, id, rel] : owners) {
                add(copies.second, kept.path / rel);
                for (const fs::path& folder : kept.folders) add(copies.second, folder / rel);
            }
        }
        return copies;
    }

  private:
    struct Kept {
        fs::path path;
        std::vector<fs::path> folders;  // directly inside it, not links
    };
    using Owners = std::vector<std::pair<std::size_t, std::string>>;  // (index in the list, id)

    fs::path session_;
    std::vector<Kept> kept_;
    std::map<fs::path, Owners> folders_;                        // by the folder item's path
    std::map<std::pair<fs::path, std::string>, Owners> files_;  // by (parent folder, name)
};

// Whether the locked file decrypts to exactly the copy's bytes.
bool locked_equals_copy(const crypto::Key32& key, const fs::path& locked, const fs::path& copy) {
    // A locked file that cannot be opened or read with this key, or a copy that cannot be read,
    // counts as different.
    auto reader = krvault::open_random_access(key, locked);
    if (!reader) return false;
    auto plain = krvault::File::open_read(copy);
    if (!plain) return false;
    const auto length = plain->size();
    // Different sizes fail here, before any decryption, so a copy that is longer or shorter never
    // matches.
    if (!length || *length != reader->size()) return false;
    // Chunks are decrypted in order and compared with the copy read sequentially. The copy's bytes
    // go into SecretBytes because they are plain content.
    for (std::uint64_t index = 0; index < reader->chunk_count(); ++index) {
        const auto chunk = krvault::read_chunk(*reader, index);
        if (!chunk) return false;
        crypto::SecretBytes bytes(chunk->size());
        const auto got = plain->read_up_to(bytes);
        if (!got || *got != bytes.size() || !std::equal(bytes.begin(), bytes.end(), chunk->begin()))
            return false;
    }
    return true;
}

// True when F is not empty and equals the start of C (or all of it).
bool is_prefix_of_copy(const fs::path& file, const fs::path& copy) {
    auto shorter = krvault::File::open_read(file);
    auto longer = krvault::File::open_read(copy);
    if (!shorter || !longer) return false;
    const auto short_status = shorter->status();
    const auto long_status = longer->status();
    // A file is never its own copy: deleting it would delete the only one.
    if (!short_status || !long_status || short_status->same_file(*long_status)) return false;
    const auto short_size = shorter->size();
    const auto long_size = longer->size();
    // An empty file, or one longer than the copy, is never a prefix. A 100000-byte file is
    // compared as 65536 bytes and then 34464.
    if (!short_size || !long_size || *short_size == 0 || *short_size > *long_size) return false;
    crypto::SecretBytes a(kCompareBlock);
    crypto::SecretBytes b(kCompareBlock);
    std::uint64_t left = *short_size;
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCompareBlock));
        const auto got_a = shorter->read_up_to(std::span(a).first(want));
        const auto got_b = longer->read_up_to(std::span(b).first(want));
        // A short read on either side fails the test rather than comparing partial blocks.
        if (!got_a || !got_b || *got_a != want || *got_b != want) return false;
        if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(want), b.begin())) return false;
        left -= want;
    }
    return true;
}

struct Candidate {
    fs::path path;
    krvault::FileTime modified;
};

bool header_names(const crypto::Key32& key, const fs::path& path, std::string_view name) {
    // Reading the header needs the key, so a leftover under another key, or a damaged one, is not
    // taken as a version of this file.
    const auto header = krvault::read_header_at(key, path);
    return header && header->name.view() == name;
}

// Settles the leftovers of one locked file P of plain name N.
void settle_leftovers(const crypto::Key32& key, const fs::path& locked, const std::string& name,
                      const std::vector<fs::path>& leftovers, const PlainCopies& copies) {
    // Candidates are the leftovers that are locked files whose header names N. One whose status
    // cannot be read is skipped.
    std::vector<Candidate> candidates;
    for (const fs::path& leftover : leftovers) {
        if (!krvault::is_locked_file(leftover) || !header_names(key, leftover, name)) continue;
        const auto status = krvault::path_status(leftover, krvault::Follow::links);
        if (!status) continue;
        candidates.push_back({leftover, status->mtime});
    }
    // Oldest first by modification time (seconds, then nanoseconds, then path), so back() is the
    // newest version.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified.seconds != b.modified.seconds) return a.modified.seconds < b.modified.seconds;
        if (a.modified.nanos != b.modified.nanos) return a.modified.nanos < b.modified.nanos;
        return a.path < b.path;
    });

    if (!krvault::path_exists(locked)) {
        // With the locked file gone, the newest version is renamed into its place without
        // replacing anything that appeared meanwhile. A failed rename is ignored, and the other
        // versions stay.
        if (!candidates.empty()) (void)krvault::rename_no_replace(candidates.back().path, locked);
    } else if (!candidates.empty()) {
        // The previous versions are deleted only once an exact copy decrypts equal to the current
        // locked file. Without such a copy every version stays.
        for (const fs::path& copy : copies.first) {
            if (!locked_equals_copy(key, locked, copy)) continue;
            for (const Candidate& candidate : candidates) (void)krvault::remove_file(candidate.path);
            break;
        }
    }

    const fs::path plain = locked.parent_path() / name;
    // A plain file named N beside the locked file is considered only when the locked path really
    // is a locked file, so a plain file without a locked twin is never touched.
    if (!is_regular(plain) || !krvault::is_locked_file(locked)) return;
    for (const auto* list : {&copies.first, &copies.second}) {
        for (const fs::path& copy : *list) {
            // The first copy that holds the plain file's bytes as its start decides, and "first"
            // copies are tried before "second" ones.
            if (!is_prefix_of_copy(plain, copy)) continue;
            (void)krvault::remove_path(plain);
            return;
        }
    }
}

bool is_leftover_of(std::string_view file_name, std::string_view name) {
    // For N = "a.txt", ".a.txt" followed by the marker matches. The text right after N must begin
    // the marker, so a longer name that merely starts with N does not match.
    if (!file_name.starts_with('.')) return false;
    file_name.remove_prefix(1);
    return file_name.starts_with(name) && file_name.substr(name.size()).starts_with(kPreviousMarker);
}

fs::path proper_locked_path(const fs::path& folder, std::string_view name) {
    return folder / krvault::locked_file_name(name);
}

// Step 1: an item whose path is a previous version of itself gets it back under its proper name.
bool restore_items_at_leftovers(std::vector<core::Entry>& entries, const crypto::Key32& key,
                                std::set<std::string>& touched) {
    bool changed = false;
    std::set<std::string> dropped;
    for (core::Entry& entry : entries) {
        if (entry.kind != core::EntryKind::file) continue;
        const fs::path path(entry.path);
        if (!is_leftover_of(path.filename().string(), entry.name) || !path.has_parent_path()) continue;
        if (!header_names(key, path, entry.name)) continue;
        const fs::path folder = path.parent_path();
        fs::path target = proper_locked_path(folder, entry.name);
        // If the proper name is taken, a unique name in the same folder is used instead.
        if (krvault::path_exists(target)) target = krvault::unique_path(folder, entry.name);
        // When the rename fails, the item keeps its leftover path and is left for the later steps.
        if (!krvault::rename_no_replace(path, target)) continue;
        // If another file item already lists the path the version now sits at, that item is
        // touched and this one is dropped, so the list does not hold two items for one file.
        const auto holder = std::find_if(entries.begin(), entries.end(), [&](const core::Entry& other) {
            return other.kind == core::EntryKind::file && other.id != entry.id &&
                   fs::path(other.path) == target;
        });
        if (holder != entries.end()) {
            touched.insert(holder->id);
            dropped.insert(entry.id);
        } else {
            entry.path = utf8::with_replacements(target.string());
            touched.insert(entry.id);
        }
        changed = true;
    }
    // Dropped items are erased only after the loop, because erasing inside it would invalidate the
    // loop's references.
    std::erase_if(entries, [&](const core::Entry& entry) { return dropped.count(entry.id) > 0; });
    return changed;
}

// Every previous-version leftover below a folder item, grouped by (folder, plain name).
using LeftoverGroups = std::map<std::pair<fs::path, std::string>, std::vector<fs::path>>;

void collect_folder_leftovers(const fs::path& root, LeftoverGroups& groups) {
    // Walks the tree with a stack instead of recursion. Dir::open never follows links, and folders
    // already seen by (device, inode) are skipped, so loops end.
    std::vector<fs::path> stack{root};
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
    while (!stack.empty()) {
        const fs::path folder = std::move(stack.back());
        stack.pop_back();
        auto dir = krvault::Dir::open(folder, krvault::Follow::never);
        if (!dir) continue;
        // A bind mount can show a folder inside itself.
        const auto self = dir->status(".");
        if (!self || !visited.insert({self->device, self->inode}).second) continue;
        auto entries = dir->entries();
        if (!entries) continue;
        for (const auto& item : *entries) {
            if (item.type == krvault::FileType::directory) {
                stack.push_back(folder / item.name);
            } else if (item.type == krvault::FileType::regular) {
                // Files are grouped by the folder they are in and the plain name their leftover
                // name gives, whether or not the locked file itself exists.
                if (auto plain = previous_version_plain_name(item.name))
                    groups[{folder, std::move(*plain)}].push_back(folder / item.name);
            }
        }
    }
}

std::size_t component_count(const std::string& path) {
    return components(fs::path(path)).size();
}

}  // namespace

std::optional<std::string> previous_version_plain_name(std::string_view name) {
    if (!name.starts_with('.')) return std::nullopt;
    // The last occurrence of the marker is used. A marker at index 1 would leave an empty name, so
    // ".<marker>" gives none, while ".a<marker>" gives "a".
    const std::size_t marker = name.rfind(kPreviousMarker);
    if (marker == std::string_view::npos || marker < 2) return std::nullopt;
    return std::string(name.substr(1, marker - 1));
}

bool repair_interrupted_saves(std::vector<core::Entry>& entries, const crypto::Key32& key,
                              const fs::path& local_data_dir, const std::set<std::string>* found) {
    std::set<std::string> touched;
    const bool changed = restore_items_at_leftovers(entries, key, touched);
    // Built after step 1, so the copy lookups see restored paths and no dropped items.
    const CopyPlaces places(local_data_dir, entries);
    // Items that step 1 touched are settled even when `found` leaves them out.
    const auto looked_at = [&](const core::Entry& entry) {
        return found == nullptr || found->count(entry.id) > 0 || touched.count(entry.id) > 0;
    };

    // A leftover-named file that is itself a listed item is never treated as another item's
    // leftover.
    std::set<fs::path> item_paths;
    for (const core::Entry& entry : entries) item_paths.insert(fs::path(entry.path));

    // Several items in one folder share a single listing of that folder.
    std::map<fs::path, std::vector<std::string>> listings;  // each folder listed once
    for (const core::Entry& entry : entries) {
        if (entry.kind != core::EntryKind::file || !looked_at(entry)) continue;
        const fs::path locked(entry.path);
        if (!locked.has_parent_path()) continue;
        const fs::path folder = locked.parent_path();
        std::vector<fs::path> leftovers;
        // Only an item at its proper name gathers leftovers. An item elsewhere is settled only
        // when step 1 touched it, and then with no leftovers, so only its plain-file check runs.
        if (locked == proper_locked_path(folder, entry.name)) {
            auto listed = listings.find(folder);
            if (listed == listings.end()) {
                std::vector<std::string> names;
                for (auto& item : list_folder(folder)) names.push_back(std::move(item.name));
                listed = listings.emplace(folder, std::move(names)).first;
            }
            for (const std::string& name : listed->second) {
                fs::path leftover = folder / name;
                if (is_leftover_of(name, entry.name) && !item_paths.count(leftover))
                    leftovers.push_back(std::move(leftover));
            }
        } else if (!touched.count(entry.id)) {
            continue;
        }
        const auto copies = places.plain_copy_locations(folder / entry.name);
        settle_leftovers(key, locked, entry.name, leftovers, copies);
    }

    std::vector<const core::Entry*> folders;
    for (const core::Entry& entry : entries)
        if (entry.kind == core::EntryKind::folder && looked_at(entry)) folders.push_back(&entry);
    // Inner folder items first.
    std::stable_sort(folders.begin(), folders.end(), [](const core::Entry* a, const core::Entry* b) {
        return component_count(a->path) > component_count(b->path);
    });
    for (const core::Entry* folder_entry : folders) {
        LeftoverGroups groups;
        collect_folder_leftovers(fs::path(folder_entry->path), groups);
        for (const auto& [where, leftovers] : groups) {
            const auto& [folder, name] = where;
            const auto copies = places.plain_copy_locations(folder / name);
            // The locked path is derived from the folder and plain name, not taken from the list,
            // because groups are built from the files found on disk.
            settle_leftovers(key, proper_locked_path(folder, name), name, leftovers, copies);
        }
    }
    // Only step 1 changes the list; steps 2 and 3 change only what is on disk.
    return changed;
}

}  // namespace kelvaris::vault
