// The recovery key and its copies, the recovery kit written through the save dialog, and the
// restores of an existing vault.
//
// The recovery key itself is never stored: only the vault key wrapped under it, in
// "keys/recovery.wrap", its keyring mirror and the kit's "Vault backup". The raw key exists
// only while a key is made or checked, in buffers that are zeroed when they go.
//
// Locks: Core's setup session, setup record, vault key, waiting key and attempt guard are each
// taken briefly and one at a time; no key derivation, dialog, file or keyring step runs under
// any of them (the setup record is the one exception: it is written under its own lock, so
// that of two writers the later one stays on disk).
//
// Crashes: "recovery.wrap" and the kit are replaced atomically, so a crash leaves the old or
// the new copy, each of which opens with its own key. The setup session is memory only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/core.hpp"
#include "crypto/secret.hpp"
#include "krvault/key.hpp"

namespace kelvaris::setup {

// A new recovery key in display form, and the vault key wrapped under it.
struct MadeRecoveryKey {
    crypto::SecretString display_key;
    krvault::WrappedKey wrapped{};
};

// Makes a recovery key and wraps the vault key under it: one slow key derivation, so only on
// the blocking pool. A failure of the wrapping gives its message.
Expected<MadeRecoveryKey, std::string> make_recovery_key(const crypto::Key32& vault_key);
using RecoveryKeyMaker = std::function<Expected<MadeRecoveryKey, std::string>(const crypto::Key32&)>;

// Overwrites the waiting key's whole buffer, then forgets it.
void forget_waiting_key(std::optional<crypto::SecretString>& waiting);

// The blocking part of regenerate_recovery: makes a key, then, if the session is still
// unlocked, replaces "recovery.wrap", notes the new key's time in the setup record, mirrors the
// file into the keyring and keeps the key as the waiting one. Gives the new display key,
// "locked" when the session locked while the key was made (nothing is written then), or the
// write's error text (the old key keeps working). Makers are serialised, and one asked when
// `made_when_asked` keys had been made (Core's count, read as the command starts) answers the
// key another made since, if any: calls at once all answer the one key stored.
Expected<crypto::SecretString, std::string> regenerate_recovery_key(
    core::Core& core, const crypto::Key32& vault_key, std::uint64_t made_when_asked,
    const RecoveryKeyMaker& make = make_recovery_key);

}  // namespace kelvaris::setup
