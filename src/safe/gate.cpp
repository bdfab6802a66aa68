// Placeholder: replaced by the real implementation.
#include "safe/gate.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

crypto::SecretBytes new_totp_secret(const std::vector<std::string>& avoid) {
    std::abort();
}
std::string authenticator_entry_name(std::span<const std::uint8_t> secret) {
    std::abort();
}
std::string base32_encode(std::span<const std::uint8_t> bytes) {
    std::abort();
}
std::uint32_t hotp(crypto::HashAlgorithm algorithm, std::span<const std::uint8_t> key,
                   std::uint64_t counter) {
    std::abort();
}
Expected<std::uint64_t, TotpFailure> check_totp_code(std::span<const std::uint8_t> secret,
                                                     std::string_view typed, std::uint64_t unix_seconds,
                                                     std::optional<std::uint64_t> last_step) {
    std::abort();
}
std::string totp_error_text(TotpFailure failure) {
    std::abort();
}
SafeResult<Enrolment> build_enrolment(const core::SafeInner& state) {
    std::abort();
}
std::string otpauth_uri(std::span<const std::uint8_t> secret) {
    std::abort();
}
Expected<std::string, std::string> qr_svg(std::string_view text) {
    std::abort();
}
SafeResult<Gate> read_gate(const std::filesystem::path& folder, std::span<const std::uint8_t, 32> gate_key) {
    std::abort();
}
SafeResult<void> write_gate(const std::filesystem::path& folder, std::span<const std::uint8_t, 32> gate_key,
                            const Gate& gate) {
    std::abort();
}
crypto::SecretString gate_json(const Gate& gate) {
    std::abort();
}
Expected<Gate, std::string> parse_gate(std::string_view text) {
    std::abort();
}

}  // namespace kelvaris::safe
