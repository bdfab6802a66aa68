#include "safe/totp_setup.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

Expected<TotpParams, std::string> parse_totp_setup(std::string_view text) {
    std::abort();
}
std::optional<crypto::SecretBytes> decode_base32(std::string_view text) {
    std::abort();
}
std::optional<std::string> otpauth_query_value(std::optional<std::string_view> query, std::string_view key) {
    std::abort();
}
std::string login_totp_code(const TotpParams& params, std::uint64_t unix_seconds) {
    std::abort();
}

}  // namespace kelvaris::safe
