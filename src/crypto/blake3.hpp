// BLAKE3 in hash mode and in key-derivation mode.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "crypto/secret.hpp"

namespace kelvaris::crypto {

using Hash32 = std::array<std::uint8_t, 32>;

class Blake3 {
  public:
    Blake3();                                                 // hash mode
    static Blake3 derive_key_mode(std::string_view context);  // key-derivation mode
    ~Blake3();
    Blake3(Blake3&&) noexcept;
    Blake3& operator=(Blake3&&) noexcept;

    void update(std::span<const std::uint8_t> data) noexcept;
    Hash32 finalize() const noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

Hash32 blake3_hash(std::span<const std::uint8_t> data) noexcept;

// BLAKE3's derive_key: 32 bytes from a context string and key material.
Key32 blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material) noexcept;

}  // namespace kelvaris::crypto
