// Placeholder: replaced by the real implementation.
#include "safe/keys.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

SafeResult<void> check_unlock_input(const SafeSecrets& secrets) {
    std::abort();
}
crypto::SecretString normalise_answer(std::string_view answer) {
    std::abort();
}
SafeResult<void> check_kdf_params(const core::KdfParams& params) {
    std::abort();
}
SafeResult<crypto::Key32> derive_kek(const SafeSecrets& secrets, std::span<const std::uint8_t> salt,
                                     const core::KdfParams& params) {
    std::abort();
}
crypto::Key32 derive_wrap_key(const crypto::Key32& kek, std::span<const std::uint8_t, 32> device_first_half) {
    std::abort();
}
std::vector<std::uint8_t> wrapped_key_aad(std::string_view safe_id, std::span<const std::uint8_t> salt,
                                          const core::KdfParams& params) {
    std::abort();
}
SafeResult<WrappedSafeKey> wrap_safe_key(const SafeSecrets& secrets,
                                         std::span<const std::uint8_t, 32> device_first_half,
                                         std::string_view safe_id, const core::KdfParams& params,
                                         const crypto::Key32& safe_key) {
    std::abort();
}
SafeResult<crypto::Key32> unwrap_safe_key(const core::Header& header, const SafeSecrets& secrets,
                                          std::span<const std::uint8_t, 32> device_first_half) {
    std::abort();
}
std::array<std::uint8_t, 16> device_check_value(std::span<const std::uint8_t, 32> device_first_half) {
    std::abort();
}
std::vector<std::uint8_t> decode_device_check(std::string_view text) {
    std::abort();
}
std::span<const std::uint8_t, 32> first_half(const DeviceKey& key) noexcept {
    std::abort();
}
std::span<const std::uint8_t, 32> second_half(const DeviceKey& key) noexcept {
    std::abort();
}
SafeResult<std::optional<DeviceKey>> read_device_key(platform::CredentialStore& keychain) {
    std::abort();
}
SafeResult<DeviceKey> get_or_create_device_key(platform::CredentialStore& keychain) {
    std::abort();
}
SafeResult<std::optional<DeviceKey>> check_device(platform::CredentialStore& keychain,
                                                  std::string_view device_check) {
    std::abort();
}
std::string header_json(const core::Header& header) {
    std::abort();
}
SafeResult<core::Header> parse_header(std::string_view text) {
    std::abort();
}
SafeResult<void> write_safe_header(const std::filesystem::path& folder, const core::Header& header) {
    std::abort();
}
SafeResult<core::Header> read_safe_header(const std::filesystem::path& folder) {
    std::abort();
}
bool safe_json_exists(const std::filesystem::path& folder) {
    std::abort();
}

}  // namespace kelvaris::safe
