// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above U+10FFFF, no
// cut-off sequences. Names and typed secrets are checked with it before they are used.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaris::utf8 {

// Decodes the character at text[i] and moves i past it; nothing (and i unchanged) when the
// bytes there are not one well-formed character. i must be below text.size().
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) noexcept;

bool is_valid(std::string_view text) noexcept;

// How many bytes at text[i] begin a well-formed character without completing it, at least 1:
// the bytes that one U+FFFD stands for when each ill-formed sequence is replaced as a whole. For
// a text where next_code_point fails at i; i must be below text.size().
std::size_t ill_formed_length(std::string_view text, std::size_t i) noexcept;

// The text with each byte that is not part of a well-formed character replaced by U+FFFD, for
// showing bytes from outside (a file or process name) as text.
std::string with_replacements(std::string_view text);

}  // namespace kelvaris::utf8
