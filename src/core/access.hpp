// What a command needs before it may touch the user's data.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "core/core.hpp"

namespace kelvaris::core {

inline constexpr std::string_view kLockedRefusal = "locked";

// The refusal of what needs the vault key while it is not in memory.
inline constexpr std::string_view kNoVaultKey =
    "the vault key is not available (use your PIN or recovery key)";

// The refusal of what would store something new under a vault key that the keyring has not
// confirmed (see UnlockState::vault_key_unconfirmed): it might not be this computer's key.
inline constexpr std::string_view kUnconfirmedVaultKey =
    "the keyring could not confirm the vault key: unlock the keyring, then lock and unlock Kelvaris again";

// Succeeds only when setup is done and the session is unlocked; otherwise "locked".
Expected<void, std::string> require_unlocked(const Core& core);

// A copy of the vault key for what makes a new copy or record under it (a PIN copy, a recovery
// key, the face): kNoVaultKey without one, kUnconfirmedVaultKey while the keyring has not
// confirmed it, so that a key taken on trust never replaces what the real key opens.
Expected<crypto::Key32, std::string> vault_key_to_store_under(Core& core);

}  // namespace kelvaris::core
