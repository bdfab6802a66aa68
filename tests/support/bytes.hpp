// Byte helpers for tests: hex literals, patterned or random buffers and keys.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "crypto/random.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::testing {

// Decodes a hex literal of a test; a malformed literal is a fault in the test itself.
inline std::vector<std::uint8_t> unhex(std::string_view hex) {
    auto bytes = codec::hex_decode(hex);
    if (!bytes) std::abort();
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
    return codec::hex_encode(bytes);
}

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

// Random bytes in a string, as file content.
inline std::string random_string(std::size_t size) {
    std::string out(size, '\0');
    crypto::random_bytes({reinterpret_cast<std::uint8_t*>(out.data()), out.size()});
    return out;
}

// The same bytes for the same size and seed, so that a failing case can be run again.
inline std::string pseudo_random(std::size_t size, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// A fixed key: byte i is seed + i, so different seeds give different keys.
inline crypto::Key32 make_key(std::uint8_t seed) {
    crypto::Key32 key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i);
    return key;
}

inline crypto::Key32 random_key() {
    crypto::Key32 key;
    crypto::random_bytes(key.span());
    return key;
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline std::string text_of(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace kelvaris::testing
