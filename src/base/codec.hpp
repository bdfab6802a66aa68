// Text encodings of binary data: Base64, Base32, hex and Z85, one implementation each.
//
// Every decoder is strict and canonical: it accepts exactly the texts its encoder produces and
// nothing else (no whitespace, no other case, no stray padding, no non-zero unused bits), so
// each byte string has exactly one accepted text. A refused text gives std::nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaris::codec {

// Base64 (RFC 4648 standard alphabet with "+" and "/"), padded with "=".
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The same into buffers the caller sized, so that callers with their own buffer types (the
// secret buffers, for one) share this implementation. A decode fails when `out` is not
// exactly base64_decoded_size long or the text is refused; `out` may then hold part of it.
std::size_t base64_encoded_size(std::size_t byte_count) noexcept;
void base64_encode_into(std::span<const std::uint8_t> bytes, std::span<char> out) noexcept;
std::optional<std::size_t> base64_decoded_size(std::string_view text) noexcept;
bool base64_decode_into(std::string_view text, std::span<std::uint8_t> out) noexcept;

// Base32 (RFC 4648 alphabet "A".."Z" "2".."7"), upper case, without "=" padding: n bytes give
// ceil(8n/5) characters, a last partial group is filled with zero bits.
std::string base32_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base32_decode(std::string_view text);

// Hex, lower case only in both directions: every hex text this system stores is lower case.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

// Z85 (ZeroMQ RFC 32 alphabet and digit order): each 4-byte group, read big-endian, becomes
// 5 digits, most significant first. Encoding needs a byte count that is a multiple of 4
// (std::nullopt otherwise); decoding refuses a group whose value does not fit in 32 bits.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace kelvaris::codec
