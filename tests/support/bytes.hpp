// Byte helpers for tests: hex literals and patterned or random buffers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/codec.hpp"
#include "crypto/random.hpp"

namespace kelvaris::testing {

// Decodes a hex literal of a test; a malformed literal is a fault in the test itself.
inline std::vector<std::uint8_t> unhex(std::string_view hex) {
    auto bytes = codec::hex_decode(hex);
    if (!bytes) std::abort();
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

inline std::string hex(std::span<const std::uint8_t> bytes) { return codec::hex_encode(bytes); }

// The input pattern of the published BLAKE3 test vectors: byte i is i mod 251.
inline std::vector<std::uint8_t> pattern_bytes(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i % 251);
    return out;
}

inline std::vector<std::uint8_t> random_buffer(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    crypto::random_bytes(out);
    return out;
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kelvaris::testing
