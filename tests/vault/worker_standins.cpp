// Stand-ins for the store until it is merged; removed then.
#include "vault/locking.hpp"

namespace kelvaris::vault {

// Fails with a fixed text only when the state is marked unreadable. Otherwise it returns success
// without writing anything, so tests can make saving fail by setting unreadable.
Expected<void, std::string> save_vault_list(const core::VaultState& state, const std::filesystem::path&,
                                            const crypto::Key32&) {
    if (state.unreadable) return unexpected(std::string("the vault list could not be read"));
    return {};
}
// Searches the in-memory list under the state lock and returns the first entry with this id. If
// none matches, it returns the no-such-item text.
Expected<core::Entry, std::string> find_vault_entry(core::Core& core, std::string_view id) {
    return core.vault.state.with([&](const core::VaultState& state) -> Expected<core::Entry, std::string> {
        for (const auto& entry : state.entries)
            if (entry.id == id) return entry;
        return unexpected(std::string(kNoSuchItem));
    });
}

}  // namespace kelvaris::vault
