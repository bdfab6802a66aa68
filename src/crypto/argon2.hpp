// Argon2id, version 0x13.
#pragma once

#include <cstdint>
#include <span>

namespace kelvaris::crypto {

struct Argon2Cost {
    std::uint32_t memory_kib;
    std::uint32_t passes;
    std::uint32_t lanes;
};

// Fills out with Argon2id(password, salt) at the given cost. Returns false when the
// parameters are outside what Argon2 accepts or memory cannot be had.
[[nodiscard]] bool argon2id(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                            std::span<const std::uint8_t> salt, Argon2Cost cost) noexcept;

// The reference implementation alone, for comparison in tests and benchmarks.
[[nodiscard]] bool argon2id_reference(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                                      std::span<const std::uint8_t> salt, Argon2Cost cost,
                                      std::span<const std::uint8_t> secret = {},
                                      std::span<const std::uint8_t> associated = {}) noexcept;

}  // namespace kelvaris::crypto
