/*
 * Reads and writes the program's keyring entries as Base64 text, and finds the vault key, the PIN
 * wrap and the recovery wrap. The recovery wrap is read from its file first and from the keyring
 * mirror after. store_credential, load_credential and delete_credential are the only calls here
 * that reach the store. Every other function builds on them. Every store failure is reported as
 * "keychain: " followed by the store's text.
 */
#include "core/credentials.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "base/utf8.hpp"
#include "core/atomic_file.hpp"
#include "crypto/secret_codec.hpp"

namespace kelvaris::core {
namespace {

// Shared by store, load and delete, so every failure of the store itself carries the same prefix.
std::string keychain_error(std::string_view store_text) {
    return "keychain: " + std::string(store_text);
}

// The vault list of the file vault, in the data folder.
constexpr std::string_view kVaultListFileName = "vault.sealed";

// Gives three outcomes: a load error is passed up as it is, a missing entry is an empty optional,
// and a value is copied into a plain byte vector.
Expected<std::optional<std::vector<std::uint8_t>>, std::string> load_bytes(platform::CredentialStore& store,
                                                                           std::string_view entry) {
    auto loaded = load_credential(store, entry);
    if (!loaded) return unexpected(std::move(loaded).error());
    if (!*loaded) return std::optional<std::vector<std::uint8_t>>{};
    return std::optional<std::vector<std::uint8_t>>(std::in_place, (*loaded)->begin(), (*loaded)->end());
}

// Any successful stat counts as present, even for a folder or an unreadable file. Any stat failure
// counts as absent.
bool has_metadata(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

Expected<void, std::string> store_credential(platform::CredentialStore& store, std::string_view entry,
                                             std::span<const std::uint8_t> bytes) {
    // The Base64 text is kept in a SecretString, so its buffer is zeroed like the bytes it
    // encodes.
    const crypto::SecretString text = codec::base64_encode_secret(bytes);
    auto written = store.write(entry, text.view());
    if (!written) return unexpected(keychain_error(written.error()));
    return {};
}

Expected<std::optional<crypto::SecretBytes>, std::string> load_credential(platform::CredentialStore& store,
                                                                          std::string_view entry) {
    auto read = store.read(entry);
    if (!read) return unexpected(keychain_error(read.error()));
    if (!*read) return std::optional<crypto::SecretBytes>{};
    // Values are text; a keyring holds bytes, which another program may have put there.
    if (!utf8::is_valid((*read)->view())) return unexpected(keychain_error("Data is not UTF-8 encoded"));
    auto bytes = codec::base64_decode_secret((*read)->view());
    // Unlike the store's own failures, this error has no "keychain: " prefix, so callers can tell
    // a damaged value from a store that failed.
    if (!bytes) return unexpected(std::string("keychain entry is damaged: not valid Base64 text"));
    return std::optional<crypto::SecretBytes>(std::move(*bytes));
}

Expected<void, std::string> delete_credential(platform::CredentialStore& store, std::string_view entry) {
    auto removed = store.remove(entry);
    if (!removed) return unexpected(keychain_error(removed.error()));
    return {};
}

Expected<std::optional<crypto::Key32>, std::string> load_vault_key(platform::CredentialStore& store) {
    auto loaded = load_credential(store, kVaultKeyEntry);
    if (!loaded) return unexpected(std::move(loaded).error());
    if (!*loaded) return std::optional<crypto::Key32>{};
    const crypto::SecretBytes& bytes = **loaded;
    // A value of 31 or 33 bytes is refused rather than cut or padded, so the span below always
    // covers exactly 32 bytes.
    if (bytes.size() != crypto::Key32::size()) {
        return unexpected(std::string("keychain vault key has the wrong length"));
    }
    return std::optional<crypto::Key32>(crypto::Key32(std::span<const std::uint8_t, 32>(bytes.data(), 32)));
}

std::filesystem::path recovery_wrap_path(const std::filesystem::path& data_dir) {
    return data_dir / "keys" / "recovery.wrap";
}

Expected<std::optional<std::vector<std::uint8_t>>, std::string> load_keychain_recovery_wrap(
    platform::CredentialStore& store) {
    return load_bytes(store, kRecoveryWrapEntry);
}

std::optional<std::vector<std::uint8_t>> load_recovery_wrap(const std::filesystem::path& data_dir,
                                                            platform::CredentialStore& store) {
    // A missing file or a failed read of the file both fall through to the keyring mirror.
    if (auto file = read_whole_file(recovery_wrap_path(data_dir)); file && *file) {
        return std::vector<std::uint8_t>((*file)->begin(), (*file)->end());
    }
    auto mirror = load_keychain_recovery_wrap(store);
    // A keyring error gives none. A missing entry also ends as none, because the moved optional is
    // empty.
    if (!mirror) return std::nullopt;
    return std::move(*mirror);
}

Expected<std::optional<std::vector<std::uint8_t>>, std::string> load_pin_wrap(
    platform::CredentialStore& store) {
    return load_bytes(store, kPinWrapEntry);
}

std::optional<std::string> vault_exists(const std::filesystem::path& data_dir,
                                        platform::CredentialStore& store) {
    // All three are looked at, so the answer never depends on which one a failure hides.
    auto key = load_vault_key(store);
    const bool key_found = key && *key;
    const bool recovery_file = has_metadata(recovery_wrap_path(data_dir));
    const bool vault_list = has_metadata(data_dir / kVaultListFileName);
    if (key_found || recovery_file || vault_list) return std::string(kExistingVaultText);
    return std::nullopt;
}

void mirror_recovery_wrap(platform::CredentialStore& store, std::span<const std::uint8_t> wrapped) {
    auto stored = store_credential(store, kRecoveryWrapEntry, wrapped);
    // On success the new mirror replaced the old one.
    if (stored) return;
    // The copy failed, so the entry is removed to keep no mirror of an older wrap. The result of
    // the removal is dropped.
    std::fprintf(stderr, "recovery data: no keychain copy (%s)\n", stored.error().c_str());
    (void)delete_keychain_recovery_wrap(store);
}

Expected<void, std::string> delete_keychain_recovery_wrap(platform::CredentialStore& store) {
    return delete_credential(store, kRecoveryWrapEntry);
}

}  // namespace kelvaris::core
