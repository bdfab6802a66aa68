// The Safe's logins: finding one, what its saved two-factor key gives, the input a save takes and
// its limits. The commands over them are in login_commands.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "core/state/safe.hpp"
#include "crypto/secret.hpp"
#include "safe/totp_setup.hpp"

namespace kelvaris::safe {

// The first login whose id equals `id` byte for byte.
core::Login* find_login(std::vector<core::Login>& logins, std::string_view id);
const core::Login* find_login(const std::vector<core::Login>& logins, std::string_view id);

// "No two-factor secret saved." without a key; otherwise parse_totp_setup's answer.
Expected<TotpParams, std::string> login_totp_params(const core::Login& login);

// Why a saved key gives no codes.
struct UnusableTotp {
    std::string value;  // the saved text as stored
    std::string why;    // parse_totp_setup's refusal
};
// None when there is no key, it is blank, or it parses.
std::optional<UnusableTotp> unusable_totp_reason(const core::Login& login);
// Whether the login's saved key gives codes.
bool login_has_totp(const core::Login& login);

// 1234567 -> "1,234,567".
std::string group_thousands(std::uint64_t n);

}  // namespace kelvaris::safe
