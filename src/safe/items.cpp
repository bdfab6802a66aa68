// Blob files and the small record operations the opening, the moves and the item commands share.
#include "safe/items.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"
#include "safe/contexts.hpp"
#include "vault/vault.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;

fs::path path_of(std::string_view text) {
    return fs::path(std::string(text));
}

// The name counts as taken when any entry's status can be read there, of whatever type; a link is
// looked at itself and not followed, so a dangling link also takes the name, and a path whose
// status cannot be read counts as free.
bool name_taken(const fs::path& path) {
    return krvault::path_status(path, krvault::Follow::never).has_value();
}

// Lower-cases ASCII letters, and the one other character whose full lower case is ASCII: the
// Kelvin sign (U+212A, "k"). Every extension compared here is ASCII, so for these comparisons
// this equals full Unicode lower-casing.
std::string lower_extension(std::string_view text) {
    static constexpr std::string_view kKelvin = "\xE2\x84\xAA";
    std::string lower;
    lower.reserve(text.size());
    // A Kelvin sign is three bytes. On a match, i skips the two bytes after the first, and the
    // loop's ++i steps past the last. Any other byte at or above 0x80 is copied unchanged, so
    // other non-ASCII letters keep their case.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, kKelvin.size()) == kKelvin) {
            lower.push_back('k');
            i += kKelvin.size() - 1;
            continue;
        }
        const char c = text[i];
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return lower;
}

// The group an extension (lower case) belongs to for keep_extension, or -1.
int extension_group(std::string_view extension) {
    // Rows are padded to four entries with empty strings. The empty check stops an empty extension
    // from matching a padding slot. For example, "jpeg" and "jfif" both give 0, "html" gives 2 and
    // "png" gives -1.
    static constexpr std::string_view kGroups[][4] = {{"jpg", "jpeg", "jpe", "jfif"},
                                                      {"tif", "tiff", "", ""},
                                                      {"htm", "html", "", ""},
                                                      {"mpg", "mpeg", "", ""}};
    for (int group = 0; group < 4; ++group) {
        for (std::string_view member : kGroups[group])
            if (!member.empty() && member == extension) return group;
    }
    return -1;
}

// Plain range tests, so the answer depends neither on the locale nor on whether char is signed,
// unlike std::isalnum.
bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// 100 ns ticks since 1601-01-01 UTC, or nothing for a time that has none (before 1601, beyond
// the tick count, or nanoseconds out of range).
std::optional<std::uint64_t> time_ticks(std::int64_t seconds, std::uint32_t nanos) {
    constexpr std::int64_t kEpochGap = 11644473600;  // seconds from 1601 to 1970
    constexpr std::uint64_t kTicksPerSecond = 10000000;
    // A time before 1601 has no tick count. For any seconds at or above -kEpochGap, the sum on the
    // next line is at least zero.
    if (nanos > 999999999 || seconds < -kEpochGap) return std::nullopt;
    // Negative seconds wrap in the cast, but unsigned addition is modular, so the sum is still
    // exact. For example, -1 gives 11644473599.
    const auto since_1601 = static_cast<std::uint64_t>(seconds) + static_cast<std::uint64_t>(kEpochGap);
    // The ticks are since_1601 * 10^7 + nanos / 100, and this keeps them within uint64. With nanos
    // 999999999, the added part is 9999999 ticks.
    if (since_1601 > (std::numeric_limits<std::uint64_t>::max() - nanos / 100) / kTicksPerSecond)
        return std::nullopt;
    return vault::file_time_ticks(krvault::FileTime{seconds, nanos});
}

// The blob was made from the outside file as it still is: same size and same last-write time.
bool blob_stands_for(const fs::path& blob, const fs::path& outside, const crypto::Key32& key) {
    const auto header = krvault::read_header_at(key, blob);
    const auto status = krvault::path_status(outside, krvault::Follow::never);
    if (!header || !status || status->type != krvault::FileType::regular) return false;
    if (status->size != header->size) return false;
    const auto outside_ticks = time_ticks(status->mtime.seconds, status->mtime.nanos);
    const auto blob_ticks = time_ticks(header->mtime, header->mtime_nanos);
    return outside_ticks && blob_ticks && *outside_ticks == *blob_ticks;
}

}  // namespace

fs::path blob_path(const fs::path& folder, std::string_view blob) {
    return folder / kBlobsFolder / path_of(std::string(blob) + std::string(kBlobSuffix));
}

// Every record is tried, even after a failure. A blob that is already gone counts as removed. If
// two removals fail with messages A and B, the result is "A; B", and if none fail it is nothing.
std::optional<std::string> remove_blobs(const fs::path& folder, const std::vector<core::FileRec>& files) {
    std::optional<std::string> failures;
    for (const core::FileRec& file : files) {
        const auto removed = krvault::remove_file(blob_path(folder, file.blob));
        if (removed || removed.error() == std::errc::no_such_file_or_directory) continue;
        if (failures) {
            *failures += "; ";
        } else {
            failures.emplace();
        }
        *failures += removed.error().message();
    }
    return failures;
}

std::string new_record_id(std::string_view prefix) {
    return std::string(prefix) + crypto::random_hex(8);
}

core::Media media_of_name(std::string_view name) {
    // Only the text after the last dot counts: "a.tar.JPG" gives "jpg", which is a photo. A
    // leading dot still splits, so ".png" is a photo as well.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return core::Media::other;
    const std::string extension = lower_extension(name.substr(dot + 1));
    for (std::string_view photo : {"jpg", "jpeg", "png", "gif", "bmp", "webp", "avif"})
        if (extension == photo) return core::Media::photo;
    for (std::string_view video : {"mp4", "m4v", "mov", "ogv", "webm"})
        if (extension == video) return core::Media::video;
    return core::Media::other;
}

// If "a.txt" is taken, the candidates are "a (2).txt", "a (3).txt" and so on up to "a (9999).txt".
// A name with no dot, or with only a leading one such as ".env", is not split, so its candidate is
// ".env (2)". When all of those are taken, a random hex number takes the place of n.
fs::path unique_path_in(const fs::path& folder, std::string_view name) {
    const fs::path first = folder / path_of(name);
    if (!name_taken(first)) return first;
    const auto dot = name.rfind('.');
    const bool split = dot != std::string_view::npos && dot != 0;
    const std::string stem(split ? name.substr(0, dot) : name);
    const std::string extension(split ? name.substr(dot) : std::string_view());
    for (int n = 2; n <= 9999; ++n) {
        fs::path candidate = folder / path_of(stem + " (" + std::to_string(n) + ")" + extension);
        if (!name_taken(candidate)) return candidate;
    }
    return folder / path_of(stem + " (" + crypto::random_hex(4) + ")" + extension);
}

// The extension comes from the last path part of the first file record. It must be 1 to 10 ASCII
// letters or digits, or the typed name is kept as it is. For example, with "IMG.JPG", "beach"
// becomes "beach.JPG", "beach.jpeg" is kept because it is in the same group, and "beach.png"
// becomes "beach.png.JPG".
std::string keep_extension(const core::Item& item, std::string_view new_name) {
    const std::string typed(new_name);
    if (item.kind != core::EntryKind::file || item.files.empty()) return typed;
    std::string_view old_name = item.files.front().rel;
    if (const auto slash = old_name.rfind('/'); slash != std::string_view::npos)
        old_name.remove_prefix(slash + 1);
    const auto old_dot = old_name.rfind('.');
    // A name with no dot or with only a leading one, such as ".bashrc", has no extension to keep.
    if (old_dot == std::string_view::npos || old_dot == 0) return typed;
    const std::string_view old_extension = old_name.substr(old_dot + 1);
    if (old_extension.empty() || old_extension.size() > 10 ||
        !std::all_of(old_extension.begin(), old_extension.end(), ascii_alnum))
        return typed;
    if (const auto new_dot = new_name.rfind('.'); new_dot != std::string_view::npos) {
        const std::string old_lower = lower_extension(old_extension);
        const std::string new_lower = lower_extension(new_name.substr(new_dot + 1));
        if (old_lower == new_lower) return typed;
        const int group = extension_group(old_lower);
        if (group >= 0 && group == extension_group(new_lower)) return typed;
    }
    return typed + "." + std::string(old_extension);
}

Expected<fs::path, std::string> export_blob(const crypto::Key32& key, const fs::path& blob,
                                            const fs::path& folder, std::string_view wanted_name) {
    if (auto made = krvault::make_dirs(folder); !made) return unexpected(made.error().message());
    // decrypt_to chooses the copy's path in the folder itself. The rename below happens only when
    // that name differs from the wanted one.
    auto copy = krvault::decrypt_to(key, blob, folder);
    if (!copy) return unexpected(copy.error().message());
    if (copy->filename().string() == wanted_name) return std::move(*copy);
    // rename_no_replace does not overwrite a file that appears between this free-name check and
    // the rename.
    fs::path target = unique_path_in(folder, wanted_name);
    // A copy that cannot be renamed is still the user's file under another name: no failure.
    if (!krvault::rename_no_replace(*copy, target)) return std::move(*copy);
    return target;
}

// The pointer is into the vector, so any erase or reallocation, such as drop_empty_items, leaves
// it dangling. Only the first item with the id is found.
core::Item* find_item(std::vector<core::Item>& items, std::string_view id) {
    for (core::Item& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

void drop_empty_items(std::vector<core::Item>& items) {
    // An item of any kind with no file records goes, and the remaining items keep their order.
    std::erase_if(items, [](const core::Item& item) { return item.files.empty(); });
}

void collect_blob_names(const std::vector<core::FileRec>& files, std::set<std::string>& names) {
    for (const core::FileRec& file : files) {
        names.insert(file.blob);
        // A file in the middle of a rotation names two blobs, and both are kept in use. Names
        // already in the set stay there.
        if (file.rotating_to) names.insert(*file.rotating_to);
    }
}

bool is_being_moved(core::SafeState& state, std::string_view file_id) {
    // The moving_files lock is held only for this lookup, so the answer can be out of date by the
    // time the caller acts on it.
    return state.moving_files.with(
        [&](const std::set<std::string>& moving) { return moving.contains(std::string(file_id)); });
}

// Returns false to drop the record. The cases are: a file not being moved, or being moved right
// now, is left alone and kept. With neither copy, it is dropped. With a blob matching the outside
// file, the outside copy wins, and the blob is removed while a removal error is ignored. With only
// the outside file, it is dropped and counted as left outside. With a blob present otherwise, the
// move is done and the file is kept.
bool settle_moving_file(core::FileRec& file, SettleContext& context) {
    if (!file.moving_from) return true;
    if (is_being_moved(context.state, file.id)) return true;
    // Every case below either drops the record or clears moving_from, so the index changes in each
    // one.
    context.changed = true;
    const fs::path blob = blob_path(context.state.folder, file.blob);
    const fs::path outside = path_of(*file.moving_from);
    const bool blob_exists = name_taken(blob);
    const bool outside_exists = name_taken(outside);
    if (!blob_exists && !outside_exists) return false;
    if (blob_exists && outside_exists && blob_stands_for(blob, outside, context.key)) {
        // The file outside was never removed: it stays the only copy.
        ++context.left_outside;
        note_left_from(context.left_from, context.is_folder, *file.moving_from, file.rel);
        (void)krvault::remove_file(blob);
        return false;
    }
    if (!blob_exists) {
        ++context.left_outside;
        note_left_from(context.left_from, context.is_folder, *file.moving_from, file.rel);
        return false;
    }
    file.moving_from.reset();
    return true;
}

// Only the first place noted is kept. For a folder, one parent is stripped for each part of rel.
// For example, "/home/u/Trip/sub/a.txt" with rel "sub/a.txt" gives "/home/u/Trip". Stripping stops
// at the root, so "/a.txt" with rel "x/y/a.txt" gives "/".
void note_left_from(std::optional<std::string>& place, bool is_folder, std::string_view moving_from,
                    std::string_view rel) {
    if (place) return;
    if (!is_folder) {
        place = std::string(moving_from);
        return;
    }
    fs::path where = path_of(moving_from);
    const auto components = 1 + std::count(rel.begin(), rel.end(), '/');
    for (std::ptrdiff_t i = 0; i < components && where.has_relative_path(); ++i) where = where.parent_path();
    place = where.string();
}

}  // namespace kelvaris::safe
