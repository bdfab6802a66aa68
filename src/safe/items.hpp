// Stored items and their blobs: a file in the Safe is "blobs/<name>.krv", a locked file under the
// Safe key whose header keeps the file's name, size and time. The small operations the opening,
// the moves and the item commands share. Nothing here locks but is_being_moved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/safe.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::safe {

std::filesystem::path blob_path(const std::filesystem::path& folder, std::string_view blob);
// Nothing, or the failures other than a missing file joined with "; ".
std::optional<std::string> remove_blobs(const std::filesystem::path& folder,
                                        const std::vector<core::FileRec>& files);
std::string new_record_id(std::string_view prefix);
core::Media media_of_name(std::string_view name);
std::filesystem::path unique_path_in(const std::filesystem::path& folder, std::string_view name);
std::string keep_extension(const core::Item& item, std::string_view new_name);
// The decrypted copy's path, or the error's text.
Expected<std::filesystem::path, std::string> export_blob(const crypto::Key32& key,
                                                         const std::filesystem::path& blob,
                                                         const std::filesystem::path& folder,
                                                         std::string_view wanted_name);
core::Item* find_item(std::vector<core::Item>& items, std::string_view id);
void drop_empty_items(std::vector<core::Item>& items);
void collect_blob_names(const std::vector<core::FileRec>& files, std::set<std::string>& names);
bool is_being_moved(core::SafeState& state, std::string_view file_id);

// What opening gives settle_moving_file for the files of one item.
struct SettleContext {
    core::SafeState& state;
    const crypto::Key32& key;
    bool is_folder = false;
    bool changed = false;                  // set when the index changed
    std::uint64_t left_outside = 0;        // files still outside
    std::optional<std::string> left_from;  // where they are, once noted
};
// Whether the record stays.
bool settle_moving_file(core::FileRec& file, SettleContext& context);
void note_left_from(std::optional<std::string>& place, bool is_folder, std::string_view moving_from,
                    std::string_view rel);

}  // namespace kelvaris::safe
