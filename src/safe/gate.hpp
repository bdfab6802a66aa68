// The authenticator gate: the Safe's own TOTP secret in "gate.sealed", sealed under the second
// half of the device key so a code can be checked before the answers give the Safe key, and the
// enrolment the setup shows (otpauth link, grouped secret, QR code as SVG).
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/safe.hpp"
#include "crypto/hash.hpp"
#include "crypto/secret.hpp"
#include "safe/error.hpp"

namespace kelvaris::safe {

inline constexpr std::size_t kTotpSecretSize = 20;

// The record inside "gate.sealed". The secret's Base64 wipes itself.
struct Gate {
    crypto::SecretString totp_secret;  // Base64 of the 20 bytes
    std::optional<std::uint64_t> last_step;
    std::optional<std::string> entry;
};

crypto::SecretBytes new_totp_secret(const std::vector<std::string>& avoid);
// "Safe " and the first 4 Base32 characters of SHA-1(secret).
std::string authenticator_entry_name(std::span<const std::uint8_t> secret);
std::string base32_encode(std::span<const std::uint8_t> bytes);
// RFC 4226 dynamic truncation, top bit cleared; the caller reduces it.
std::uint32_t hotp(crypto::HashAlgorithm algorithm, std::span<const std::uint8_t> key, std::uint64_t counter);

enum class TotpFailure : std::uint8_t { format, wrong, used };
// The accepted step, or why not. Tries max(t-1,0)..t+1 with t = seconds / 30.
Expected<std::uint64_t, TotpFailure> check_totp_code(std::span<const std::uint8_t> secret,
                                                     std::string_view typed, std::uint64_t unix_seconds,
                                                     std::optional<std::uint64_t> last_step);
std::string totp_error_text(TotpFailure failure);

// What the page shows to enrol (its JSON form is the page's AuthenticatorEnrolment).
struct Enrolment {
    std::string uri;
    std::string secret;  // Base32 in groups of 4 joined by spaces
    std::string qr_svg;
    bool reset = false;
    std::string entry;
    std::optional<std::string> old_entry;
    std::vector<std::string> unused;
};
// The page's AuthenticatorEnrolment: uri, secret, qrSvg, reset, entry, oldEntry (null when none),
// unused, in this order.
nlohmann::ordered_json enrolment_json(const Enrolment& enrolment);
// NotSetUp without a pending setup; Io with the encoder's text when the QR encoder refuses.
// Called under the state mutex: reads only the record.
SafeResult<Enrolment> build_enrolment(const core::SafeInner& state);
// The otpauth link of a secret, and its QR code as SVG (level M, smallest version, 4-module
// quiet zone, module size max(1, ceil(232 / W))).
std::string otpauth_uri(std::span<const std::uint8_t> secret);
Expected<std::string, std::string> qr_svg(std::string_view text);
// The SVG of a square module matrix of `modules` × `modules`, row by row, non-zero = dark.
std::string qr_svg_from_modules(std::size_t modules, std::span<const std::uint8_t> dark);

// Unreadable "the Safe's authenticator data is missing", "gate: ..." for the rest.
SafeResult<Gate> read_gate(const std::filesystem::path& folder, std::span<const std::uint8_t, 32> gate_key);
SafeResult<void> write_gate(const std::filesystem::path& folder, std::span<const std::uint8_t, 32> gate_key,
                            const Gate& gate);
// The gate's JSON: compact, keys totpSecret, lastStep (null when none), entry (when present).
crypto::SecretString gate_json(const Gate& gate);
// Strict: a key twice fails, unknown keys are ignored, `totpSecret` is required.
Expected<Gate, std::string> parse_gate(std::string_view text);
// The secret's bytes; none (empty) when its Base64 is not canonical.
crypto::SecretBytes gate_secret(const Gate& gate);

}  // namespace kelvaris::safe
