// Sealed blobs: a small record encrypted as a whole under a master key and a purpose string.
//
// Layout: version 1 (1 byte), a random 24-byte nonce, then the XChaCha20-Poly1305 ciphertext
// with its 16-byte tag, so n bytes of plaintext seal to n + 41 bytes. The key is derived from
// the master key alone with the seal context. The purpose string is authenticated (after the
// version byte, as associated data) but not stored: a blob sealed for one purpose does not
// open as another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/secret.hpp"
#include "krvault/error.hpp"

namespace krvault {

inline constexpr std::size_t kSealedOverhead = 41;

// Cannot fail: the cipher failing on memory means the process is broken, and it ends.
std::vector<std::uint8_t> seal(std::span<const std::uint8_t, 32> master_key,
                               std::span<const std::uint8_t> plaintext, std::string_view purpose);

// The plaintext, or corrupt ("sealed blob too short"; the authentication failure that a wrong
// key, a wrong purpose and damaged bytes all give alike) or unsupported_version.
Result<kelvaris::crypto::SecretBytes> open_sealed(std::span<const std::uint8_t, 32> master_key,
                                                  std::span<const std::uint8_t> sealed,
                                                  std::string_view purpose);

}  // namespace krvault
