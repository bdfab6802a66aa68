/*
 * Removes the item with the given id from the vault list, along with its recorded error, saves the
 * list with the vault key and announces the change to every window.
 */
#include <optional>
#include <string>

#include "core/access.hpp"
#include "vault/page.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {

Expected<void, std::string> forget_vault_item(core::Core& core, std::string_view id) {
    auto saved = core.vault.state.with([&](core::VaultState& state) -> Expected<void, std::string> {
        std::erase_if(state.entries, [&](const core::Entry& entry) { return entry.id == id; });
        state.errors.erase(std::string(id));
        // The key's lock inside the vault mutex, only for the copy.
        const std::optional<crypto::Key32> key =
            core.unlock.vault_key.with([](const std::optional<crypto::Key32>& held) { return held; });
        // Without a key, the entry is already gone from memory but nothing is saved and no change
        // is announced.
        if (!key) return unexpected(std::string(core::kNoVaultKey));
        return save_vault_list(state, core.data_dir, *key);
    });
    if (saved && core.services.shell) core.services.shell->emit_all("vault://changed", nullptr);
    return saved;
}

}  // namespace kelvaris::vault
