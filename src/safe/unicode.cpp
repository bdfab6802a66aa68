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
    // The White_Space property's whole list; it has not changed since Unicode 6.3.
    switch (c) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U' ':
        case U'\u0085':
        case U'\u00A0':
        case U'\u1680':
        case U'\u2028':
        case U'\u2029':
        case U'\u202F':
        case U'\u205F':
        case U'\u3000':
            return true;
        default:
            return c >= U'\u2000' && c <= U'\u200A';
    }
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
