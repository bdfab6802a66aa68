// A site's two-factor setup key as the user gives it (a Base32 key or an otpauth:// link) and
// the time-based codes made from it. Nothing here keeps state; the parsed secret wipes itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "crypto/hash.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::safe {

struct TotpParams {
    crypto::SecretBytes secret;  // at least 10 bytes
    std::uint64_t period = 30;   // seconds, above 0
    std::uint32_t digits = 6;    // 6, 7 or 8
    crypto::HashAlgorithm algorithm = crypto::HashAlgorithm::sha1;
};

// The parameters, or the sentence that says what is wrong with the text.
Expected<TotpParams, std::string> parse_totp_setup(std::string_view text);

// Lenient Base32 (RFC 4648 alphabet, either case; white space, "-" and "=" skipped anywhere;
// leftover bits dropped). Nothing for an empty text, a character outside the alphabet, or no
// alphabet character at all.
std::optional<crypto::SecretBytes> decode_base32(std::string_view text);

// The percent-decoded value of the first piece of the query whose name equals `key` ignoring
// ASCII case; nothing without a query or such a piece. Invalid UTF-8 becomes U+FFFD.
std::optional<std::string> otpauth_query_value(std::optional<std::string_view> query, std::string_view key);

// The code at a Unix second: HOTP at floor(t / period), reduced to `digits` decimal digits with
// leading zeros.
std::string login_totp_code(const TotpParams& params, std::uint64_t unix_seconds);

}  // namespace kelvaris::safe
