// Placeholder: replaced by the real implementation.
#include "safe/items.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

std::filesystem::path blob_path(const std::filesystem::path& folder, std::string_view blob) {
    std::abort();
}
std::optional<std::string> remove_blobs(const std::filesystem::path& folder,
                                        const std::vector<core::FileRec>& files) {
    std::abort();
}
std::string new_record_id(std::string_view prefix) {
    std::abort();
}
core::Media media_of_name(std::string_view name) {
    std::abort();
}
std::filesystem::path unique_path_in(const std::filesystem::path& folder, std::string_view name) {
    std::abort();
}
std::string keep_extension(const core::Item& item, std::string_view new_name) {
    std::abort();
}
Expected<std::filesystem::path, std::string> export_blob(const crypto::Key32& key,
                                                         const std::filesystem::path& blob,
                                                         const std::filesystem::path& folder,
                                                         std::string_view wanted_name) {
    std::abort();
}
core::Item* find_item(std::vector<core::Item>& items, std::string_view id) {
    std::abort();
}
void drop_empty_items(std::vector<core::Item>& items) {
    std::abort();
}
void collect_blob_names(const std::vector<core::FileRec>& files, std::set<std::string>& names) {
    std::abort();
}
bool is_being_moved(core::SafeState& state, std::string_view file_id) {
    std::abort();
}
bool settle_moving_file(core::FileRec& file, SettleContext& context) {
    std::abort();
}
void note_left_from(std::optional<std::string>& place, bool is_folder, std::string_view moving_from,
                    std::string_view rel) {
    std::abort();
}

}  // namespace kelvaris::safe
