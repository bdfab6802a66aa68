// XChaCha20-Poly1305 (24-byte nonce, 16-byte tag).
//
// The subkey comes from HChaCha20 over the first 16 nonce bytes; the bulk runs through
// the IETF ChaCha20-Poly1305 of OpenSSL, which is much faster here than the portable
// code. A cipher keeps the last subkey, so chunked streams whose nonces share their first
// 16 bytes derive it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/secret.hpp"

namespace kelvaris::crypto {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 24;
inline constexpr std::size_t kAeadTagSize = 16;

class XChaCha20Poly1305 {
  public:
    explicit XChaCha20Poly1305(std::span<const std::uint8_t, kAeadKeySize> key);
    ~XChaCha20Poly1305();
    XChaCha20Poly1305(const XChaCha20Poly1305&) = delete;
    XChaCha20Poly1305& operator=(const XChaCha20Poly1305&) = delete;

    // Writes plaintext.size() + 16 bytes to out (ciphertext then tag). out may be the
    // same memory as plaintext (in place); otherwise they must not overlap.
    // Returns false only when the cipher library fails.
    [[nodiscard]] bool encrypt(std::span<const std::uint8_t, kAeadNonceSize> nonce,
                               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                               std::span<std::uint8_t> out);

    // Reads ciphertext followed by its tag and writes ciphertext.size() - 16 bytes to out
    // (may be in place). Returns false when the input is shorter than a tag or fails
    // authentication; out is then zeroed.
    [[nodiscard]] bool decrypt(std::span<const std::uint8_t, kAeadNonceSize> nonce,
                               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                               std::span<std::uint8_t> out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// One-shot forms for small buffers. Encrypting memory cannot fail short of a broken
// cipher library, which ends the process.
SecretBytes aead_encrypt(std::span<const std::uint8_t, kAeadKeySize> key,
                         std::span<const std::uint8_t, kAeadNonceSize> nonce,
                         std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext);
// Returns false on authentication failure and leaves out empty.
[[nodiscard]] bool aead_decrypt(std::span<const std::uint8_t, kAeadKeySize> key,
                                std::span<const std::uint8_t, kAeadNonceSize> nonce,
                                std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                                SecretBytes& out);

}  // namespace kelvaris::crypto
