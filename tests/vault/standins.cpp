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
// Guards `saved`. Both `save_vault_list` and `load_vault_list` hold it while they touch the map,
// so calls from different threads see one consistent map.
std::mutex saved_mutex;
// Keeps the entries last saved for each list file path, in memory, ignoring the key.
// `load_vault_list` answers only from here, so a file that was not saved through `save_vault_list`
// reads as absent.
std::map<fs::path, std::vector<core::Entry>> saved;
}  // namespace

// Scans the entries under the vault state's lock and copies out the first one whose id matches. An
// unknown id gives `kNoSuchItem` as the error.
Expected<core::Entry, std::string> find_vault_entry(core::Core& core, std::string_view id) {
    return core.vault.state.with([&](const core::VaultState& state) -> Expected<core::Entry, std::string> {
        for (const auto& e : state.entries)
            if (e.id == id) return e;
        return unexpected(std::string(kNoSuchItem));
    });
}
Expected<void, std::string> save_vault_list(const core::VaultState& state, const fs::path& data_dir,
                                            const crypto::Key32&) {
    // A state whose list failed to load is refused before anything is stored or written, and the
    // error carries that failure's text.
    if (state.unreadable)
        return unexpected("the vault list could not be read (" + *state.unreadable +
                          "); use Find locked files to rebuild it");
    std::lock_guard lock(saved_mutex);
    saved[data_dir / kListFileName] = state.entries;
    fs::create_directories(data_dir);
    // Leaves a one-byte file at the list path, so checks that the list file exists or read its
    // bytes find one. The bytes are the same on every save.
    std::ofstream(data_dir / kListFileName) << "x";
    return {};
}
Expected<std::optional<std::vector<core::Entry>>, std::string> load_vault_list(const fs::path& file,
                                                                               const crypto::Key32&) {
    std::lock_guard lock(saved_mutex);
    if (!saved.count(file)) return std::optional<std::vector<core::Entry>>{};
    return std::optional<std::vector<core::Entry>>(saved[file]);
}
// Always fails with a fixed text, so any test path that reaches it ends in an error.
Expected<void, std::string> add_to_vault(core::Core&, const std::vector<std::string>&, LockReporter) {
    return unexpected(std::string("stand-in"));
}
Expected<void, std::string> lock_new(core::Core&, std::string_view) {
    return unexpected(std::string("stand-in"));
}

}  // namespace kelvaris::vault
