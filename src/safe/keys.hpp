// The Safe key hierarchy and the header "safe.json".
//
// The Safe key is wrapped under HKDF(KEK || first half of the device key), where the KEK is
// Argon2id over the user's answers; the header's id, salt and KDF settings are the wrapping's
// associated data. The 64-byte device key lives in the keyring entry "safe-device"; its second
// half seals the gate. Nothing here takes a lock or logs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/state/safe.hpp"
#include "crypto/secret.hpp"
#include "platform/credential_store.hpp"
#include "safe/error.hpp"

namespace kelvaris::safe {

using DeviceKey = crypto::SecretArray<64>;

// The user's answers. Texts wipe themselves.
struct SafeSecrets {
    crypto::SecretString password;
    std::uint32_t question = 0;  // 0..11
    crypto::SecretString answer;
    std::array<std::uint32_t, 3> toys{};  // each 0..24, in the order picked
};

inline constexpr std::size_t kWrappedSkSize = 72;
inline constexpr std::size_t kSaltSize = 16;

// Message errors: "Enter your password.", "Pick a question from the list.", "Type the answer to
// your question.", "Pick three different toys.".
SafeResult<void> check_unlock_input(const SafeSecrets& secrets);
// NFKC, full lower-casing, White_Space runs joined by one space and trimmed.
crypto::SecretString normalise_answer(std::string_view answer);
// Unreadable "the Safe's KDF settings are out of range" unless 1 <= p <= 4, 1 <= t <= 16,
// 8p <= m_kib <= 1048576.
SafeResult<void> check_kdf_params(const core::KdfParams& params);
SafeResult<crypto::Key32> derive_kek(const SafeSecrets& secrets, std::span<const std::uint8_t> salt,
                                     const core::KdfParams& params);
crypto::Key32 derive_wrap_key(const crypto::Key32& kek, std::span<const std::uint8_t, 32> device_first_half);
std::vector<std::uint8_t> wrapped_key_aad(std::string_view safe_id, std::span<const std::uint8_t> salt,
                                          const core::KdfParams& params);

struct WrappedSafeKey {
    std::array<std::uint8_t, kSaltSize> salt{};
    std::array<std::uint8_t, kWrappedSkSize> wrapped_sk{};
};
SafeResult<WrappedSafeKey> wrap_safe_key(const SafeSecrets& secrets,
                                         std::span<const std::uint8_t, 32> device_first_half,
                                         std::string_view safe_id, const core::KdfParams& params,
                                         const crypto::Key32& safe_key);
// The Safe key, or WrongAnswers (a wrappedSk of another length than 72 or a tag that fails);
// other errors as derive_kek's. Base64 of salt and wrappedSk decoded here: Unreadable
// "safe.json: salt" or "safe.json: wrapped key" when they do not decode.
SafeResult<crypto::Key32> unwrap_safe_key(const core::Header& header, const SafeSecrets& secrets,
                                          std::span<const std::uint8_t, 32> device_first_half);

std::array<std::uint8_t, 16> device_check_value(std::span<const std::uint8_t, 32> device_first_half);
// Empty when the text is not strict Base64.
std::vector<std::uint8_t> decode_device_check(std::string_view text);

std::span<const std::uint8_t, 32> first_half(const DeviceKey& key) noexcept;
std::span<const std::uint8_t, 32> second_half(const DeviceKey& key) noexcept;

// none when there is no entry; Keychain with the store's text, or "the Safe's device key in the
// keychain is damaged" for a value that is not the Base64 of 64 bytes.
SafeResult<std::optional<DeviceKey>> read_device_key(platform::CredentialStore& keychain);
SafeResult<DeviceKey> get_or_create_device_key(platform::CredentialStore& keychain);

// The device key when this keyring's key is the one the Safe was made with. A store error is
// Keychain (the keyring is locked or failed): the caller must not take it for another computer.
// A missing entry, a damaged one or a mismatch is std::nullopt.
SafeResult<std::optional<DeviceKey>> check_device(platform::CredentialStore& keychain,
                                                  std::string_view device_check);

// ---- "safe.json" --------------------------------------------------------------------------------

// Pretty-printed with two spaces, keys in the record's order.
std::string header_json(const core::Header& header);
// Strict: all keys required (unknown ones skipped), none twice, or the array form; version 1
// (checked before anything else is looked at); check_kdf_params. The
// errors are Unreadable "safe.json: ..." (the version text "safe.json version N is from a newer
// Kelvaris", without the "safe.json: " prefix).
SafeResult<core::Header> parse_header(std::string_view text);
SafeResult<void> write_safe_header(const std::filesystem::path& folder, const core::Header& header);
// Bounded, never through a link or a FIFO.
SafeResult<core::Header> read_safe_header(const std::filesystem::path& folder);
bool safe_json_exists(const std::filesystem::path& folder);

}  // namespace kelvaris::safe
