/*
 * Two gates for commands. require_unlocked needs both a finished setup and the unlocked flag.
 * vault_key_to_store_under reads the key inside vault_key.with and checks that a key is present
 * before it checks the unconfirmed flag.
 */
#include "core/access.hpp"

#include "core/meta.hpp"

namespace kelvaris::core {

Expected<void, std::string> require_unlocked(const Core& core) {
    if (!is_setup_done(core.setup.setup_meta) || !core.unlock.unlocked.load())
        return unexpected(std::string(kLockedRefusal));
    return {};
}

Expected<crypto::Key32, std::string> vault_key_to_store_under(Core& core) {
    return core.unlock.vault_key.with(
        [&](const std::optional<crypto::Key32>& key) -> Expected<crypto::Key32, std::string> {
            if (!key) return unexpected(std::string(kNoVaultKey));
            if (core.unlock.vault_key_unconfirmed) return unexpected(std::string(kUnconfirmedVaultKey));
            return *key;
        });
}

}  // namespace kelvaris::core
