/*
 * Decodes and checks strict UTF-8 one code point at a time. lead_of reads what a leading byte
 * promises, and continues checks each following byte against it. next_code_point uses both to
 * decode a character and move the index past it. is_valid and with_replacements walk a whole text
 * by calling next_code_point over and over.
 */
#include "base/utf8.hpp"

#include <cstdint>

namespace kelvaris::utf8 {

namespace {

// What a byte of 0x80 or more announces: the length of the character it leads (0 when it cannot
// lead one) and the range of the first continuation byte, which rules out overlong forms,
// surrogates and values above U+10FFFF.
struct Lead {
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
};

constexpr Lead lead_of(std::uint8_t lead) noexcept {
    if (lead >= 0xC2 && lead <= 0xDF) return {2};
    if (lead == 0xE0) return {3, 0xA0};        // overlong
    if (lead == 0xED) return {3, 0x80, 0x9F};  // surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return {3};
    if (lead == 0xF0) return {4, 0x90};        // overlong
    if (lead == 0xF4) return {4, 0x80, 0x8F};  // above U+10FFFF
    if (lead >= 0xF1 && lead <= 0xF3) return {4};
    return {};
}

constexpr bool continues(const Lead& lead, std::size_t k, std::uint8_t next) noexcept {
    return next >= (k == 1 ? lead.low : 0x80) && next <= (k == 1 ? lead.high : 0xBF);
}

}  // namespace

// Needs i < text.size(). On failure, i is left unchanged.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t first = byte(i);
    if (first < 0x80) {
        ++i;
        return first;
    }
    const Lead lead = lead_of(first);
    // A sequence cut short by the text's end is refused whole, even when the bytes that are there
    // are valid.
    if (lead.length == 0 || text.size() - i < lead.length) return std::nullopt;
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
    // example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t value = first & (0x7Fu >> lead.length);
    for (std::size_t k = 1; k < lead.length; ++k) {
        const std::uint8_t next = byte(i + k);
        if (!continues(lead, k, next)) return std::nullopt;
        value = (value << 6) | (next & 0x3Fu);
    }
    i += lead.length;
    return value;
}

std::size_t ill_formed_length(std::string_view text, std::size_t i) noexcept {
    const Lead lead = lead_of(static_cast<std::uint8_t>(text[i]));
    // Counts the lead plus each continuation byte that fits. A byte that cannot lead a character
    // gives 1.
    std::size_t k = 1;
    while (k < lead.length && i + k < text.size() &&
           continues(lead, k, static_cast<std::uint8_t>(text[i + k])))
        ++k;
    return k;
}

bool is_valid(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();)
        if (!next_code_point(text, i)) return false;
    return true;
}

std::string with_replacements(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (next_code_point(text, i)) {
            shown.append(text, start, i - start);
        } else {
            shown += "\xEF\xBF\xBD";  // U+FFFD
            // Moves on by one byte, so every byte of a broken sequence gets its own U+FFFD.
            ++i;
        }
    }
    return shown;
}

}  // namespace kelvaris::utf8
