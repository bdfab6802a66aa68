#include "vault/opened.hpp"

namespace kelvaris::vault {

// Placeholders until the rules land; nothing calls them yet.
bool junk_file_name(std::string_view) {
    return false;
}
bool lock_or_junk_name(std::string_view) {
    return false;
}
bool editor_temp_name(std::string_view) {
    return false;
}
bool app_temp_file(const std::filesystem::path&) {
    return false;
}
bool is_internal_temp_path(const std::filesystem::path&) {
    return false;
}
bool ignorable_file(const std::filesystem::path&) {
    return false;
}
std::vector<std::filesystem::path> relevant_copies(const std::vector<core::OpenedFile>&,
                                                   const std::vector<std::filesystem::path>& found) {
    return found;
}
std::uint64_t file_time_ticks(const krvault::FileTime&) {
    return 0;
}
CopyState copy_state(const core::OpenedFile&) {
    return CopyState::changed;
}
commands::Json sync_report_json(const SyncReport&) {
    return commands::Json::object();
}

}  // namespace kelvaris::vault
