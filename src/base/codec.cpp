/*
 * Implements the four text codecs over shared alphabets: each alphabet string drives its encoder
 * directly and, through make_digit_table, a 256-entry lookup built at compile time that its
 * decoder uses to reject any byte outside the alphabet. Base64 works in 3-byte groups, Base32
 * through a running bit buffer, hex per nibble and Z85 in 4-byte groups. The sized-buffer Base64
 * functions do the work, and the allocating Base64 wrappers only size a string or vector around
 * them.
 */
#include "base/codec.hpp"

#include <array>
#include <cstddef>

namespace kelvaris::codec {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view kHexAlphabet = "0123456789abcdef";
constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Maps each byte to its digit value in the alphabet, or -1 for a byte outside it.
using DigitTable = std::array<std::int8_t, 256>;

// Every byte not in the alphabet stays -1; the largest alphabet has 85 characters, so each index
// fits in int8_t.
constexpr DigitTable make_digit_table(std::string_view alphabet) {
    DigitTable table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr DigitTable kBase64Digits = make_digit_table(kBase64Alphabet);
constexpr DigitTable kBase32Digits = make_digit_table(kBase32Alphabet);
constexpr DigitTable kHexDigits = make_digit_table(kHexAlphabet);
constexpr DigitTable kZ85Digits = make_digit_table(kZ85Alphabet);

// The cast to unsigned char puts bytes from 0x80 up at 128..255 instead of a negative index.
int digit(const DigitTable& table, char c) {
    return table[static_cast<unsigned char>(c)];
}

}  // namespace

// Rounds up to whole 4-character groups: 0 bytes give 0, 1 byte gives 4, 4 bytes give 8.
std::size_t base64_encoded_size(std::size_t byte_count) noexcept {
    return (byte_count + 2) / 3 * 4;
}

// out must hold base64_encoded_size(bytes.size()) characters; no terminator is written.
void base64_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out) noexcept {
    char* text = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        *text++ = kBase64Alphabet[group >> 18];
        *text++ = kBase64Alphabet[(group >> 12) & 63];
        *text++ = kBase64Alphabet[(group >> 6) & 63];
        *text++ = kBase64Alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One or two leftover bytes are filled with zero bits, e.g. "Ma" (0x4D 0x61) gives the group
    // 0x4D6100 and the text "TWE=".
    if (rest > 0) {
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
        *text++ = kBase64Alphabet[group >> 18];
        *text++ = kBase64Alphabet[(group >> 12) & 63];
        *text++ = rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
        *text++ = '=';
    }
}

std::optional<std::size_t> base64_decoded_size(std::string_view text) noexcept {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Only the last two characters are looked at here; the decoder checks where padding may really
    // sit.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    return text.size() / 4 * 3 - padding;
}

bool base64_decode_into(std::string_view text, std::span<std::uint8_t> out) noexcept {
    const auto size = base64_decoded_size(text);
    if (!size || *size != out.size()) return false;
    // Derived from the size, e.g. "TWE=" decodes to 2 bytes, so padding is 3 - 2 = 1.
    const std::size_t padding = text.size() / 4 * 3 - *size;
    std::uint8_t* bytes = out.data();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        // Only the last group may end in padding; any other "=" is outside the alphabet.
        const std::size_t digits = i + 4 == text.size() ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            int value = 0;
            if (j < digits) {
                value = digit(kBase64Digits, text[i + j]);
                if (value < 0) return false;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        // Bits past the last whole byte must be zero, or two texts would give the same bytes.
        if (digits == 2 && (group & 0xFFFF) != 0) return false;
        // "TWF=" would also give "Ma", but its last digit leaves the bits 01 at the top of the low
        // byte (group & 0xFF is 0x40), so it is refused and only "TWE=" is accepted.
        if (digits == 3 && (group & 0xFF) != 0) return false;
        *bytes++ = static_cast<std::uint8_t>(group >> 16);
        if (digits >= 3) *bytes++ = static_cast<std::uint8_t>(group >> 8);
        if (digits == 4) *bytes++ = static_cast<std::uint8_t>(group);
    }
    return true;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string text(base64_encoded_size(bytes.size()), '\0');
    base64_encode_into(bytes, text);
    return text;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    const auto size = base64_decoded_size(text);
    if (!size) return std::nullopt;
    std::vector<std::uint8_t> bytes(*size);
    if (!base64_decode_into(text, bytes)) return std::nullopt;
    return bytes;
}

std::string base32_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    // ceil(8n/5) characters, e.g. 1 byte reserves 2.
    text.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t pending = 0;  // the low `bits` bits are not yet written
    int bits = 0;
    for (const std::uint8_t byte : bytes) {
        pending = pending << 8 | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            text.push_back(kBase32Alphabet[(pending >> bits) & 31]);
        }
        // Only the unwritten bits are kept, so pending never holds more than 12 bits.
        pending &= (1u << bits) - 1;
    }
    // The 1 to 4 remaining bits move to the top of a 5-bit digit: the byte 0xFF gives "7" for
    // 11111, then "4" for 11100.
    if (bits > 0) text.push_back(kBase32Alphabet[(pending << (5 - bits)) & 31]);
    return text;
}

std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text) {
    // Only the lengths the encoder produces: fewer than 5 bits may be left over.
    const std::size_t byte_count = text.size() * 5 / 8;
    // A length that no byte count produces is refused, e.g. 3 characters give byte_count 1, whose
    // encoding has 2.
    if ((byte_count * 8 + 4) / 5 != text.size()) return std::nullopt;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(byte_count);
    std::uint32_t pending = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = digit(kBase32Digits, c);
        if (value < 0) return std::nullopt;
        pending = pending << 5 | static_cast<std::uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(pending >> bits));
            pending &= (1u << bits) - 1;
        }
    }
    if (pending != 0) return std::nullopt;  // the fill bits of the last character
    return bytes;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kHexAlphabet[byte >> 4]);
        text.push_back(kHexAlphabet[byte & 15]);
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
    // Odd lengths cannot hold whole bytes; upper-case digits are outside the table and are
    // refused.
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(kHexDigits, text[i]);
        const int low = digit(kHexDigits, text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 4 != 0) return std::nullopt;
    std::string text(bytes.size() / 4 * 5, '\0');
    // value % 85 yields the least significant digit, so each 5-character group is filled from its
    // end backwards; four zero bytes give "00000".
    for (std::size_t i = 0, out = 0; i < bytes.size(); i += 4, out += 5) {
        std::uint32_t value = std::uint32_t{bytes[i]} << 24 | std::uint32_t{bytes[i + 1]} << 16 |
                              std::uint32_t{bytes[i + 2]} << 8 | bytes[i + 3];
        for (std::size_t j = 5; j-- > 0;) {
            text[out + j] = kZ85Alphabet[value % 85];
            value /= 85;
        }
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
    if (text.size() % 5 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 5 * 4);
    for (std::size_t i = 0; i < text.size(); i += 5) {
        // Accumulated in 64 bits because five digits can exceed 32 bits before the range check.
        std::uint64_t value = 0;
        for (std::size_t j = 0; j < 5; ++j) {
            const int d = digit(kZ85Digits, text[i + j]);
            if (d < 0) return std::nullopt;
            value = value * 85 + static_cast<std::uint64_t>(d);
        }
        // Five digits reach 85^5 - 1, past 2^32 - 1; such groups name no 4 bytes.
        if (value > 0xFFFFFFFFu) return std::nullopt;
        // Bytes come out big-endian, the same order the encoder read them in.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return bytes;
}

}  // namespace kelvaris::codec
