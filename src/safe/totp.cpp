// The Safe's own authenticator: its secret, the name of its entry in the app, HOTP and the
// time-based code check with its replay guard.
#include <algorithm>
#include <array>
#include <cstring>

#include "base/codec.hpp"
#include "base/utf8.hpp"
#include "crypto/random.hpp"
#include "safe/gate.hpp"
#include "safe/unicode.hpp"

namespace kelvaris::safe {
namespace {

// kModulus must stay 10 to the power kDigits, and otpauth_uri advertises kDigits and kStepSeconds,
// so the app's codes and the ones checked here agree.
constexpr std::uint64_t kStepSeconds = 30;
constexpr std::size_t kDigits = 6;
constexpr std::uint32_t kModulus = 1000000;

// Keeps the unreserved URI characters and writes every other byte as % and two upper-case hex
// digits, so a space becomes %20.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

// The six digits of a typed code once white space and hyphens are gone; none when anything else
// is left or the count is not six.
std::optional<std::uint32_t> typed_digits(std::string_view typed) {
    std::uint32_t value = 0;
    std::size_t digits = 0;
    std::size_t i = 0;
    while (i < typed.size()) {
        const auto c = utf8::next_code_point(typed, i);
        if (!c) return std::nullopt;
        if (*c == U'-' || is_white_space(*c)) continue;
        // A seventh digit fails at once. Leading zeros simply add nothing, so 012345 compares as
        // 12345 against the HOTP value modulo 10^6.
        if (*c < U'0' || *c > U'9' || digits == kDigits) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(*c - U'0');
        ++digits;
    }
    if (digits != kDigits) return std::nullopt;
    return value;
}

}  // namespace

// Draws random secrets until the entry name is not among avoid, wiping each rejected draw before
// the next.
crypto::SecretBytes new_totp_secret(const std::vector<std::string>& avoid) {
    crypto::SecretBytes secret(kTotpSecretSize);
    for (;;) {
        crypto::random_bytes(secret);
        const std::string name = authenticator_entry_name(secret);
        if (std::find(avoid.begin(), avoid.end(), name) == avoid.end()) return secret;
        crypto::secure_zero(secret.data(), secret.size());
    }
}

std::string authenticator_entry_name(std::span<const std::uint8_t> secret) {
    auto digest = crypto::sha1(secret);
    // The name is Safe plus the first four Base32 characters of the secret's first three SHA-1
    // bytes, so the same secret always gives the same name.
    std::string name = "Safe " + codec::base32_encode(std::span(digest).first(3)).substr(0, 4);
    crypto::secure_zero(digest.data(), digest.size());
    return name;
}

std::string base32_encode(std::span<const std::uint8_t> bytes) {
    return codec::base32_encode(bytes);
}

std::uint32_t hotp(crypto::HashAlgorithm algorithm, std::span<const std::uint8_t> key,
                   std::uint64_t counter) {
    std::array<std::uint8_t, 8> message{};
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(counter >> (8 * (message.size() - 1 - i)));
    const crypto::SecretBytes mac = crypto::hmac(algorithm, key, message);
    // Dynamic truncation: the low four bits of the last MAC byte pick four bytes, read big-endian
    // with the top bit cleared. The result is a 31-bit value that the caller reduces to its digit
    // count.
    const std::size_t offset = mac.back() & 0x0F;
    return (std::uint32_t{mac[offset]} & 0x7F) << 24 | std::uint32_t{mac[offset + 1]} << 16 |
           std::uint32_t{mac[offset + 2]} << 8 | std::uint32_t{mac[offset + 3]};
}

Expected<std::uint64_t, TotpFailure> check_totp_code(std::span<const std::uint8_t> secret,
                                                     std::string_view typed, std::uint64_t unix_seconds,
                                                     std::optional<std::uint64_t> last_step) {
    const auto value = typed_digits(typed);
    if (!value) return unexpected(TotpFailure::format);
    const std::uint64_t t = unix_seconds / kStepSeconds;
    bool used = false;
    // Steps t-1 to t+1 are tried, starting from 0 when t is 0; at unix time 90, t is 3 and steps
    // 2, 3 and 4 are tried.
    for (std::uint64_t step = t == 0 ? 0 : t - 1; step <= t + 1; ++step) {
        if (hotp(crypto::HashAlgorithm::sha1, secret, step) % kModulus != *value) continue;
        // A match only counts if its step is past last_step. With last_step 3, a code matching
        // step 3 answers used and one matching step 4 answers 4, which a later call can pass as
        // its last_step.
        if (!last_step || step > *last_step) return step;
        used = true;
    }
    return unexpected(used ? TotpFailure::used : TotpFailure::wrong);
}

// A malformed code gets the same text as a wrong one; the final return covers values outside the
// enum.
std::string totp_error_text(TotpFailure failure) {
    switch (failure) {
        case TotpFailure::format:
        case TotpFailure::wrong:
            return "That authenticator code is not right.";
        case TotpFailure::used:
            return "That authenticator code was already used. Wait for the next one.";
    }
    return "That authenticator code is not right.";
}

// The algorithm, digits and period fields name what check_totp_code computes, so an app scanning
// the link makes codes it accepts.
std::string otpauth_uri(std::span<const std::uint8_t> secret) {
    std::string secret_text = base32_encode(secret);
    std::string uri = "otpauth://totp/Kelvaris:" + percent_encode(authenticator_entry_name(secret)) +
                      "?secret=" + secret_text +
                      "&issuer=Kelvaris&algorithm=SHA1&digits=" + std::to_string(kDigits) +
                      "&period=" + std::to_string(kStepSeconds);
    crypto::secure_zero(secret_text.data(), secret_text.size());
    return uri;
}

}  // namespace kelvaris::safe
