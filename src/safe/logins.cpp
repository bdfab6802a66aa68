/*
 * Lookups and two-factor helpers over a Safe's logins, plus digit grouping for messages. Both
 * find_login overloads share one template, so the mutable and const searches cannot drift apart.
 * The three key helpers each run parse_totp_setup on the saved text to decide whether it gives
 * codes.
 */
#include "safe/logins.hpp"

#include "safe/unicode.hpp"

namespace kelvaris::safe {
namespace {

// The cast of null to the loop's pointer type makes both returns agree, giving a const pointer for
// a const vector and a mutable one otherwise.
template <class Logins>
auto* first_with_id(Logins& logins, std::string_view id) {
    for (auto& login : logins)
        if (login.id == id) return &login;
    return static_cast<decltype(&logins.front())>(nullptr);
}

}  // namespace

core::Login* find_login(std::vector<core::Login>& logins, std::string_view id) {
    return first_with_id(logins, id);
}

const core::Login* find_login(const std::vector<core::Login>& logins, std::string_view id) {
    return first_with_id(logins, id);
}

Expected<TotpParams, std::string> login_totp_params(const core::Login& login) {
    if (!login.totp_secret) return unexpected(std::string("No two-factor secret saved."));
    return parse_totp_setup(login.totp_secret->view());
}

std::optional<UnusableTotp> unusable_totp_reason(const core::Login& login) {
    // A blank saved key counts as no key at all, not as an unusable one.
    if (!login.totp_secret || trim_white_space(login.totp_secret->view()).empty()) return std::nullopt;
    auto parsed = parse_totp_setup(login.totp_secret->view());
    if (parsed) return std::nullopt;  // the parsed secret wipes itself here
    return UnusableTotp{std::string(login.totp_secret->view()), std::move(parsed.error())};
}

bool login_has_totp(const core::Login& login) {
    return login.totp_secret && parse_totp_setup(login.totp_secret->view()).has_value();
}

// Puts a comma before each digit that has a multiple of three digits after it. For 20000, index 2
// has three digits after it, giving "20,000".
std::string group_thousands(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace kelvaris::safe
