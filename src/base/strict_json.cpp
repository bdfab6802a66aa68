#include "base/strict_json.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/strict_json_any.hpp"

namespace kelvaris::json {
namespace detail {
namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// True when one of the eight bytes may end a stretch of plain ASCII: a quote, a backslash, a
// control byte or a byte from 0x80 up. Exact when all eight are below 0x80.
bool has_stop_byte(std::uint64_t word) noexcept {
    const std::uint64_t quote = word ^ (kEachByte * '"');
    const std::uint64_t backslash = word ^ (kEachByte * '\\');
    const std::uint64_t found = ((quote - kEachByte) & ~quote) | ((backslash - kEachByte) & ~backslash) |
                                (word - kEachByte * 0x20) | word;
    return (found & kHighBits) != 0;
}

// Moves `i` past the well-formed UTF-8 sequence whose lead byte (0x80 or more) is at bytes[i]:
// no overlong form, no surrogate, nothing above U+10FFFF. Otherwise false, with `i` on the first
// byte that breaks it (`size` when the text ends first).
bool skip_utf8_sequence(const unsigned char* bytes, std::size_t size, std::size_t& i) noexcept {
    const unsigned char lead = bytes[i];
    unsigned char low = 0x80;  // the range of the first continuation byte
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (i + k == size || bytes[i + k] < low || bytes[i + k] > high) {
            i += k;
            return false;
        }
        low = 0x80;
        high = 0xBF;
    }
    i += length;
    return true;
}

bool is_digit(std::string_view text, std::size_t i) noexcept {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// Past the digits from i on.
std::size_t skip_digits(std::string_view text, std::size_t i) noexcept {
    while (is_digit(text, i)) ++i;
    return i;
}

// A double beyond what from_chars gives: a value too close to zero becomes a zero, one too
// large an infinity, exactly as strtod decides in the "C" locale (the conversion nlohmann-json
// makes).
double out_of_range_double(std::string_view number) {
    static const locale_t c_locale = ::newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    if (c_locale == locale_t{}) return HUGE_VAL;  // refused rather than guessed
    const std::string copy(number);               // a number, never a secret
    return ::strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace

PlainRun scan_plain_run(std::string_view text, std::size_t i) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    while (true) {
        while (size - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes + i, sizeof word);
            if (has_stop_byte(word)) break;
            i += 8;
        }
        if (i == size) return {i, true};
        const unsigned char c = bytes[i];
        if (c >= 0x80) {
            if (!skip_utf8_sequence(bytes, size, i)) return {i, false};
        } else if (c == '"' || c == '\\' || c < 0x20) {
            return {i, true};
        } else {
            ++i;
        }
    }
}

int read_hex4(std::string_view text, std::size_t at, std::size_t& bad) noexcept {
    int code = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        if (i >= text.size()) {
            bad = text.size();
            return -1;
        }
        const char c = text[i];
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            bad = i;
            return -1;
        }
        code = code * 16 + digit;
    }
    return code;
}

NumberToken scan_number(std::string_view text, std::size_t at) {
    NumberToken token;
    // A refusal names the first byte that does not fit the grammar (one past the end if none).
    const auto refuse = [&](std::size_t i) {
        token.kind = NumberToken::Kind::refused;
        token.end = i + 1;
        return token;
    };
    std::size_t i = at;
    const bool negative = text[i] == '-';
    if (negative && !is_digit(text, ++i)) return refuse(i);
    // A leading zero stands alone: "01" is the number 0 and then a stray "1".
    i = text[i] == '0' ? i + 1 : skip_digits(text, i);
    bool floating = false;
    if (i < text.size() && text[i] == '.') {
        floating = true;
        if (!is_digit(text, ++i)) return refuse(i);
        i = skip_digits(text, i);
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        floating = true;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!is_digit(text, i)) return refuse(i);
        i = skip_digits(text, i);
    }
    token.end = i;
    const char* first = text.data() + at;
    const char* last = text.data() + i;
    // Whole numbers that fit stay exact; the others become doubles.
    if (!floating && !negative) {
        if (std::from_chars(first, last, token.unsigned_value).ec == std::errc()) {
            token.kind = NumberToken::Kind::unsigned_integer;
            return token;
        }
    } else if (!floating) {
        if (std::from_chars(first, last, token.integer_value).ec == std::errc()) {
            token.kind = NumberToken::Kind::integer;
            return token;
        }
    }
    const auto converted = std::from_chars(first, last, token.float_value);
    if (converted.ec == std::errc::result_out_of_range) {
        token.float_value =
            out_of_range_double(std::string_view(first, static_cast<std::size_t>(last - first)));
    } else if (converted.ec != std::errc() || converted.ptr != last) {
        return refuse(i - 1);  // cannot happen: the grammar was checked
    }
    // Beyond the double's range: refused at the number's last byte, as nlohmann-json does.
    if (!std::isfinite(token.float_value)) return refuse(i - 1);
    token.kind = NumberToken::Kind::floating;
    return token;
}

}  // namespace detail

Expected<nlohmann::json, std::string> parse_strict(std::string_view text, std::size_t max_values) {
    return parse_strict_as<nlohmann::json>(text, max_values);
}

Expected<nlohmann::ordered_json, std::string> parse_strict_ordered(std::string_view text,
                                                                   std::size_t max_values) {
    return parse_strict_as<nlohmann::ordered_json>(text, max_values);
}

}  // namespace kelvaris::json
