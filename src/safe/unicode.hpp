// The Unicode rules of the Safe (ICU): normal forms, full lower-casing and the character classes
// its texts are cleaned and measured by. Input that is not UTF-8 is taken as it stands where a
// rule cannot apply (each function says how).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret.hpp"

namespace kelvaris::safe {

// NFC and NFKC of UTF-8 text; invalid UTF-8 is returned unchanged.
crypto::SecretString to_nfc(std::string_view text);
crypto::SecretString to_nfkc(std::string_view text);
// Full Unicode lower-casing (root locale); invalid UTF-8 is returned unchanged.
crypto::SecretString to_lower(std::string_view text);
// Whether the code point has the White_Space property.
bool is_white_space(char32_t c) noexcept;
// The code point classes of the strength rules and the answer's length.
bool is_alphabetic(char32_t c) noexcept;
bool is_alphanumeric(char32_t c) noexcept;  // alphabetic or numeric
bool is_numeric(char32_t c) noexcept;
bool is_lower_case(char32_t c) noexcept;
bool is_upper_case(char32_t c) noexcept;
// The text's code points; a byte that does not decode counts as U+FFFD.
std::u32string code_points(std::string_view text);
// The same for secret text (a password): the buffer wipes itself.
using SecretCodePoints = std::vector<char32_t, crypto::ZeroingAllocator<char32_t>>;
SecretCodePoints secret_code_points(std::string_view text);
// The text with every White_Space character removed (the kit's Base64 block, typed codes).
crypto::SecretString remove_white_space(std::string_view text);
// The text without White_Space characters at either end; a byte that does not decode stays.
std::string_view trim_white_space(std::string_view text);
// How many characters (Unicode scalar values) the text holds; a byte that does not decode counts
// as one.
std::size_t scalar_count(std::string_view text) noexcept;

}  // namespace kelvaris::safe
