// SHA-1, SHA-256, HMAC and HKDF-SHA256.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/secret.hpp"

namespace kelvaris::crypto {

enum class HashAlgorithm { sha1, sha256, sha512 };

std::size_t digest_size(HashAlgorithm algorithm) noexcept;

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// The MAC is as long as the algorithm's digest.
SecretBytes hmac(HashAlgorithm algorithm, std::span<const std::uint8_t> key,
                 std::span<const std::uint8_t> data);

// RFC 5869 with SHA-256. Returns false when out is longer than 255 * 32 bytes.
[[nodiscard]] bool hkdf_sha256(std::span<std::uint8_t> out, std::span<const std::uint8_t> ikm,
                               std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info);

}  // namespace kelvaris::crypto
