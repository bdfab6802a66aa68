// Whether a key a PIN or recovery key unwrapped is this computer's vault key.
#include "core/credentials.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {

bool accept_vault_key(core::Core& core, const crypto::Key32& candidate) {
    // Held throughout, keyring included: two acceptances at once install one key.
    return core.unlock.vault_key.with([&](std::optional<crypto::Key32>& in_memory) {
        if (in_memory) return crypto::constant_time_equal(in_memory->span(), candidate.span());
        auto& store = *core.services.credentials;
        // A keyring that cannot be read does not stand in the way of a right PIN or recovery key.
        if (auto stored = core::load_vault_key(store); stored && *stored) {
            if (!crypto::constant_time_equal((*stored)->span(), candidate.span())) return false;
        }
        // Stored again when the entry went missing; a failure only means the next start asks again.
        (void)core::store_credential(store, core::kVaultKeyEntry, candidate.span());
        // The vault list is read with the key here once the vault exists.
        in_memory = candidate;
        return true;
    });
}

}  // namespace kelvaris::unlock
