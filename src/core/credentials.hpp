// The program's entries in the user's keyring. Every value is stored as standard Base64 text;
// the buffers that held it are zeroed before they are released.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "crypto/secret.hpp"
#include "platform/credential_store.hpp"

namespace kelvaris::core {

inline constexpr std::string_view kVaultKeyEntry = "vault-key";
inline constexpr std::string_view kPinWrapEntry = "pin-wrapped-vault-key";
inline constexpr std::string_view kRecoveryWrapEntry = "recovery-wrapped-vault-key";
inline constexpr std::string_view kAttemptGuardEntry = "attempt-guard";

// Creates or replaces the entry; a failure gives "keychain: " and the store's text.
Expected<void, std::string> store_credential(platform::CredentialStore& store, std::string_view entry,
                                             std::span<const std::uint8_t> bytes);
// None when there is no such entry; "keychain: ..." when the store fails or the value is not
// UTF-8 text ("keychain: Data is not UTF-8 encoded"); "keychain entry is damaged: ..." when the
// stored text is not strict Base64.
Expected<std::optional<crypto::SecretBytes>, std::string> load_credential(platform::CredentialStore& store,
                                                                          std::string_view entry);
// A missing entry counts as removed; other failures give "keychain: ...".
Expected<void, std::string> delete_credential(platform::CredentialStore& store, std::string_view entry);

// The vault key from "vault-key"; a value of any length but 32 gives "keychain vault key has
// the wrong length".
Expected<std::optional<crypto::Key32>, std::string> load_vault_key(platform::CredentialStore& store);

// The recovery file "keys/recovery.wrap" in the data folder: the primary copy of the vault key
// wrapped under the recovery key. Its mirror is the entry "recovery-wrapped-vault-key".
std::filesystem::path recovery_wrap_path(const std::filesystem::path& data_dir);
Expected<std::optional<std::vector<std::uint8_t>>, std::string> load_keychain_recovery_wrap(
    platform::CredentialStore& store);
// Stores the mirror. On failure prints "recovery data: no keychain copy (...)" and removes the
// entry, so that no stale mirror of an older copy remains. Never fails to its caller.
void mirror_recovery_wrap(platform::CredentialStore& store, std::span<const std::uint8_t> wrapped);
Expected<void, std::string> delete_keychain_recovery_wrap(platform::CredentialStore& store);
// The recovery file's bytes, or else the keychain's mirror; none when neither can be read.
std::optional<std::vector<std::uint8_t>> load_recovery_wrap(const std::filesystem::path& data_dir,
                                                            platform::CredentialStore& store);

// The vault key wrapped under the PIN, from "pin-wrapped-vault-key".
Expected<std::optional<std::vector<std::uint8_t>>, std::string> load_pin_wrap(
    platform::CredentialStore& store);

inline constexpr std::string_view kExistingVaultText =
    "EXISTING_VAULT: Kelvaris already has a vault on this computer. Restore it with your recovery key (or "
    "PIN) "
    "instead of starting over \u2014 a new vault would make your locked files unreadable.";
// Whether an earlier installation left a vault here: a vault key in the keyring, the recovery
// file or the vault list. Gives kExistingVaultText when one of them is there; what cannot be
// read counts as absent.
std::optional<std::string> vault_exists(const std::filesystem::path& data_dir,
                                        platform::CredentialStore& store);

}  // namespace kelvaris::core
