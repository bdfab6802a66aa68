// STANDIN: stand-ins for what other parts of the vault provide, until they are merged.
#include <fstream>
#include <map>
#include <mutex>

#include "krvault/folder.hpp"
#include "krvault/format.hpp"
#include "krvault/names.hpp"
#include "vault/locking.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {
namespace fs = std::filesystem;
namespace {
std::mutex saved_mutex;
std::map<fs::path, std::vector<core::Entry>> saved;
}  // namespace

Expected<core::Entry, std::string> find_vault_entry(core::Core& core, std::string_view id) {
    return core.vault.state.with([&](const core::VaultState& state) -> Expected<core::Entry, std::string> {
        for (const auto& e : state.entries)
            if (e.id == id) return e;
        return unexpected(std::string(kNoSuchItem));
    });
}
Expected<void, std::string> save_vault_list(const core::VaultState& state, const fs::path& data_dir,
                                            const crypto::Key32&) {
    if (state.unreadable)
        return unexpected("the vault list could not be read (" + *state.unreadable +
                          "); use Find locked files to rebuild it");
    std::lock_guard lock(saved_mutex);
    saved[data_dir / kListFileName] = state.entries;
    fs::create_directories(data_dir);
    std::ofstream(data_dir / kListFileName) << "x";
    return {};
}
Expected<std::optional<std::vector<core::Entry>>, std::string> load_vault_list(const fs::path& file,
                                                                               const crypto::Key32&) {
    std::lock_guard lock(saved_mutex);
    if (!saved.count(file)) return std::optional<std::vector<core::Entry>>{};
    return std::optional<std::vector<core::Entry>>(saved[file]);
}
std::vector<fs::path> plain_files_in_folder(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        const std::string name = it->path().filename().string();
        if (name == krvault::kFolderMarkerName || krvault::is_reserved_name(name) ||
            krvault::is_locked_file(it->path()))
            continue;
        out.push_back(it->path());
    }
    return out;
}
std::optional<fs::path> find_plain_twin(const core::Entry& entry) {
    if (entry.kind != core::EntryKind::file) return std::nullopt;
    const fs::path twin = fs::path(entry.path).parent_path() / entry.name;
    if (twin == fs::path(entry.path)) return std::nullopt;
    std::error_code error;
    const auto status = fs::symlink_status(twin, error);
    if (error || !fs::is_regular_file(status) || krvault::is_locked_file(twin)) return std::nullopt;
    return twin;
}
std::vector<std::string> not_locked_lines(const std::vector<core::NotLocked>& records) {
    std::vector<std::string> lines;
    for (const auto& r : records) lines.push_back(r.file + ": " + r.why);
    return lines;
}
std::string not_locked_summary(std::string_view verb, const std::vector<std::string>& lines) {
    std::string out(verb);
    for (const auto& l : lines) out += "\n" + l;
    return out;
}
Expected<void, std::string> add_to_vault(core::Core&, const std::vector<std::string>&, LockReporter) {
    return unexpected(std::string("stand-in"));
}
LockReporter message_box_reporter(core::Core&) {
    return {};
}
Expected<void, std::string> lock_new(core::Core&, std::string_view) {
    return unexpected(std::string("stand-in"));
}

}  // namespace kelvaris::vault
