// The system random generator (getrandom). It cannot fail short of a broken kernel,
// in which case the process ends rather than run on weak randomness.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelvaris::crypto {

void random_bytes(std::span<std::uint8_t> out) noexcept;

// n bytes from the system random generator as 2n lower-case hex digits: ids and temporary names.
std::string random_hex(std::size_t n);

template <std::size_t N>
std::array<std::uint8_t, N> random_array() noexcept {
    std::array<std::uint8_t, N> out;
    random_bytes(out);
    return out;
}

}  // namespace kelvaris::crypto
