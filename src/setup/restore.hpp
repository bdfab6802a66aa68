// The restore commands' bodies, which recovery_commands() lists: bringing back the vault key of
// a vault that exists already, from a recovery kit or the local recovery copy (restore_vault)
// or from the PIN copy in the keyring (restore_with_pin).
//
// Every try of a key or PIN is charged on the shared attempt guard before the slow unwrap, and
// the guard is cleared only once the key is accepted as this computer's vault key: a kit of
// another vault, or a PIN that opens a copy of another key, stays counted. A key or PIN of the
// wrong form, and a kit file that cannot be read, cost no try.
#pragma once

#include <optional>
#include <string>

#include "commands/command.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::setup {

// {kitPath?, recoveryKey}: resolves with {"recoveryKey": the display form of the key used}.
// Before setup it seeds a restored setup session; after setup it puts back only what is
// missing (the keyring's key, "recovery.wrap", the key in memory) and leaves the session locked.
asio::awaitable<commands::Reply> restore_vault(commands::Call call, std::optional<std::string> kit_path,
                                               crypto::SecretString typed_key);
// {pin}, before setup only: resolves with null and a restored session holding only the key.
// The PIN copy's key must equal the keyring's "vault-key" when that entry exists; without it
// (a setup that stopped before storing it) the copy, which is this computer's, decides alone.
// Both refuse with "Kelvaris is already set up" once a finish has taken or completed the setup.
asio::awaitable<commands::Reply> restore_with_pin(commands::Call call, crypto::SecretString pin);

}  // namespace kelvaris::setup
