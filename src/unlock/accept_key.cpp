// Whether a key a PIN or recovery key unwrapped is this computer's vault key.
#include "core/credentials.hpp"
#include "unlock/unlock.hpp"

namespace kelvaris::unlock {

bool accept_vault_key(core::Core& core, const crypto::Key32& candidate) {
    // Held throughout, keyring included: two acceptances at once install one key.
    return core.unlock.vault_key.with([&](std::optional<crypto::Key32>& in_memory) {
        std::atomic<bool>& unconfirmed = core.unlock.vault_key_unconfirmed;
        if (in_memory && !unconfirmed)
            return crypto::constant_time_equal(in_memory->span(), candidate.span());
        auto& store = *core.services.credentials;
        auto stored = core::load_vault_key(store);
        if (stored && *stored && !crypto::constant_time_equal((*stored)->span(), candidate.span())) {
            // The keyring answers again: a key taken on trust meanwhile gives way to the one
            // start-up would have loaded.
            if (in_memory) {
                in_memory = std::move(**stored);
                unconfirmed = false;
            }
            return false;
        }
        if (stored && !*stored) {
            // Stored again when the entry went missing; a failure only means the next start asks again.
            (void)core::store_credential(store, core::kVaultKeyEntry, candidate.span());
        }
        // A keyring that cannot be read (locked, damaged, gone) does not keep the owner out, but
        // nothing is written over an entry that may hold the real key, and the key stays
        // unconfirmed until the keyring answers.
        unconfirmed = !stored;
        // The vault list is read with the key here once the vault exists.
        in_memory = candidate;
        return true;
    });
}

}  // namespace kelvaris::unlock
