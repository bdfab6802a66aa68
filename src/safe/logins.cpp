#include "safe/logins.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

core::Login* find_login(std::vector<core::Login>& logins, std::string_view id) {
    std::abort();
}
const core::Login* find_login(const std::vector<core::Login>& logins, std::string_view id) {
    std::abort();
}
Expected<TotpParams, std::string> login_totp_params(const core::Login& login) {
    std::abort();
}
std::optional<UnusableTotp> unusable_totp_reason(const core::Login& login) {
    std::abort();
}
bool login_has_totp(const core::Login& login) {
    std::abort();
}
std::string group_thousands(std::uint64_t n) {
    std::abort();
}

}  // namespace kelvaris::safe
