// Random passwords for the login editor: 8 to 128 characters without look-alikes, at least one
// of each class in use, drawn without bias from the system generator.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "crypto/secret.hpp"

namespace kelvaris::safe {

// Fills the span with random bytes; the system generator in the program, a script in tests.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// Uniform in 0..n-1 (n >= 1), drawing 4 little-endian bytes per try.
std::uint32_t random_below(std::uint32_t n, const RandomSource& random);

// `length` clamped to 8..128.
crypto::SecretString generate_password(std::uint64_t length, bool symbols, const RandomSource& random);

// The system generator.
RandomSource system_random();

}  // namespace kelvaris::safe
