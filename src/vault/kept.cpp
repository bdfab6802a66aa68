// The notices' commands: showing the copies kept in "kept", wiping them, and forgetting that the
// list was restored from its backup.
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/access.hpp"
#include "crypto/random.hpp"
#include "krvault/error.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"
#include "vault/opened.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {

namespace fs = std::filesystem;

namespace {

using commands::Call;
using commands::Json;
using commands::Reply;
using commands::View;
using commands::Views;

// A wipe first renames "kept" to this prefix and a random part in the local data folder; a crash
// mid-wipe leaves such a folder, which the next wipe removes too.
constexpr std::string_view kWipingPrefix = ".kept-wiping-";

// The ids of the items that have a copy in "kept" (folders "<ms>-<id>" holding files).
std::set<std::string> ids_with_kept_copies(const fs::path& kept) {
    std::set<std::string> ids;
    std::error_code error;
    for (fs::directory_iterator it(kept, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const auto dash = name.find('-');
        if (dash == std::string::npos) continue;
        const std::string id = name.substr(dash + 1);
        if (!id.starts_with("v-")) continue;
        if (!list_files_recursive(it->path()).empty()) ids.insert(id);
    }
    return ids;
}

Expected<void, std::string> wipe_kept_folder(core::Core& core) {
    const fs::path kept = core.local_data_dir / kKeptFolder;
    fs::path aside;
    {
        // No copy is moved into "kept" while it is renamed aside; a later keep makes a new one.
        std::lock_guard hold(kept_folder_mutex());
        const auto status = krvault::path_status(kept, krvault::Follow::never);
        if (!status) {
            if (status.error() != std::errc::no_such_file_or_directory)
                return unexpected(krvault::map_io_error(kept, status.error()).message());
        } else if (status->type != krvault::FileType::directory) {
            // A file or a link where the folder should be is not ours to remove.
            return unexpected(krvault::VaultError::at(krvault::ErrorKind::not_a_directory, kept).message());
        } else {
            aside = core.local_data_dir / (std::string(kWipingPrefix) + crypto::random_hex(6));
            if (auto moved = krvault::rename_no_replace(kept, aside); !moved)
                return unexpected(krvault::map_io_error(kept, moved.error()).message());
        }
    }

    std::vector<fs::path> wiping;
    std::error_code error;
    for (fs::directory_iterator it(core.local_data_dir, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        if (it->path().filename().string().starts_with(kWipingPrefix)) wiping.push_back(it->path());
    }
    if (!aside.empty() && std::find(wiping.begin(), wiping.end(), aside) == wiping.end())
        wiping.push_back(aside);
    for (const fs::path& folder : wiping) {
        if (auto removed = krvault::remove_tree(folder); !removed) {
            // What could not be removed goes back where the notice counts it.
            std::lock_guard hold(kept_folder_mutex());
            if (!krvault::rename_no_replace(folder, kept)) {
                if (krvault::make_dirs(kept))
                    (void)krvault::rename_no_replace(folder, kept / folder.filename());
            }
            return unexpected(removed.error().message());
        }
    }
    return {};
}

Reply kept_clear(core::Core& core) {
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    if (auto wiped = wipe_kept_folder(core); !wiped) return unexpected(std::move(wiped.error()));
    // Vault mutex, then the kept folder's: a keep that arrives after this look sets its item's
    // error again once it takes the vault mutex.
    core.vault.state.with([&](core::VaultState& state) {
        std::set<std::string> still_kept;
        {
            std::lock_guard hold(kept_folder_mutex());
            still_kept = ids_with_kept_copies(core.local_data_dir / kKeptFolder);
        }
        std::erase_if(state.errors, [&](const auto& error) {
            return error.second.starts_with(kEditsNotSavedPrefix) && !still_kept.contains(error.first);
        });
    });
    core.services.shell->emit_all("vault://changed", nullptr);
    return Json(nullptr);
}

Reply kept_open(core::Core& core) {
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    auto kept = vault_folder(core.local_data_dir, kKeptFolder);
    if (!kept) return unexpected(std::move(kept.error()));
    if (auto shown = core.services.opener->open(kept->string()); !shown)
        return unexpected(std::move(shown.error()));
    return Json(nullptr);
}

Reply restored_dismiss(core::Core& core) {
    if (auto unlocked = core::require_unlocked(core); !unlocked) return unexpected(unlocked.error());
    core.vault.state.with([](core::VaultState& state) { state.restored_note.reset(); });
    return Json(nullptr);
}

}  // namespace

std::uint64_t count_kept_copies(const fs::path& local_data_dir) {
    return list_files_recursive(local_data_dir / kKeptFolder).size();
}

std::vector<commands::Command> kept_commands() {
    std::vector<commands::Command> table;
    table.push_back(commands::immediate<>("vault_kept_open", {}, Views{View::main},
                                          [](Call& call) -> Reply { return kept_open(*call.core); }));
    table.push_back(commands::immediate<>("vault_kept_clear", {}, Views{View::main},
                                          [](Call& call) -> Reply { return kept_clear(*call.core); }));
    table.push_back(commands::immediate<>("vault_restored_dismiss", {}, Views{View::main},
                                          [](Call& call) -> Reply { return restored_dismiss(*call.core); }));
    return table;
}

}  // namespace kelvaris::vault
