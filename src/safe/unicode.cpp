// Placeholder: replaced by the real implementation.
#include "safe/unicode.hpp"

#include <cstdlib>

#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace kelvaris::safe {

crypto::SecretString to_nfc(std::string_view text) {
    std::abort();
}
crypto::SecretString to_nfkc(std::string_view text) {
    std::abort();
}
crypto::SecretString to_lower(std::string_view text) {
    std::abort();
}
bool is_white_space(char32_t c) noexcept {
    std::abort();
}
bool is_alphabetic(char32_t c) noexcept {
    std::abort();
}
bool is_alphanumeric(char32_t c) noexcept {
    std::abort();
}
bool is_numeric(char32_t c) noexcept {
    std::abort();
}
bool is_lower_case(char32_t c) noexcept {
    std::abort();
}
bool is_upper_case(char32_t c) noexcept {
    std::abort();
}
std::u32string code_points(std::string_view text) {
    std::abort();
}
crypto::SecretString remove_white_space(std::string_view text) {
    std::abort();
}

}  // namespace kelvaris::safe
