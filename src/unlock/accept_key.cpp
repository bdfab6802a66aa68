// Whether a key a PIN or recovery key unwrapped is this computer's vault key.
#include "core/credentials.hpp"
#include "unlock/unlock.hpp"
#include "vault/vault.hpp"

namespace kelvaris::unlock {
namespace {

// What the keyring says of the candidate, decided under the key's lock.
struct Decision {
    enum class Kind : std::uint8_t {
        compared,     // a confirmed key is held: `accepted` is the answer
        refused,      // the keyring holds another key
        keyring_key,  // the keyring holds another key, which replaces one taken on trust
        confirmed,    // the keyring holds the candidate (or holds it now)
        unconfirmed,  // the keyring could not be read
    } kind;
    bool accepted = false;
    std::optional<crypto::Key32> stored;  // keyring_key only
};

Decision decide(core::Core& core, const crypto::Key32& candidate) {
    // Held throughout, keyring included: two acceptances at once store one key.
    return core.unlock.vault_key.with([&](const std::optional<crypto::Key32>& in_memory) -> Decision {
        if (in_memory && !core.unlock.vault_key_unconfirmed) {
            return {Decision::Kind::compared,
                    crypto::constant_time_equal(in_memory->span(), candidate.span()), std::nullopt};
        }
        auto& store = *core.services.credentials;
        auto stored = core::load_vault_key(store);
        if (stored && *stored && !crypto::constant_time_equal((*stored)->span(), candidate.span())) {
            // The keyring answers again: a key taken on trust meanwhile gives way to the one
            // start-up would have loaded.
            if (in_memory) return {Decision::Kind::keyring_key, false, std::move(**stored)};
            return {Decision::Kind::refused, false, std::nullopt};
        }
        if (stored && !*stored) {
            // Stored again when the entry went missing; a failure only means the next start asks again.
            (void)core::store_credential(store, core::kVaultKeyEntry, candidate.span());
        }
        // A keyring that cannot be read (locked, damaged, gone) does not keep the owner out, but
        // nothing is written over an entry that may hold the real key, and the key stays
        // unconfirmed until the keyring answers.
        return {stored ? Decision::Kind::confirmed : Decision::Kind::unconfirmed, false, std::nullopt};
    });
}

}  // namespace

bool accept_vault_key(core::Core& core, const crypto::Key32& candidate) {
    Decision decision = decide(core, candidate);
    // The key goes in with its list outside the key's lock: the vault mutex comes first.
    switch (decision.kind) {
        case Decision::Kind::compared:
            return decision.accepted;
        case Decision::Kind::refused:
            return false;
        case Decision::Kind::keyring_key:
            (void)vault::put_key_in_place(core, *decision.stored, true);
            return false;
        case Decision::Kind::confirmed:
            return vault::put_key_in_place(core, candidate, true);
        case Decision::Kind::unconfirmed:
            // Whoever can write the data folder could plant a wrap of a key of their own; the
            // list of this computer's vault tells the two apart.
            if (!vault::key_opens_list(core.data_dir, candidate)) return false;
            return vault::put_key_in_place(core, candidate, false);
    }
    return false;
}

}  // namespace kelvaris::unlock
