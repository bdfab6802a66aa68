/*
 * Seals small secrets under a key derived from the master key. A blob is a version byte, a random
 * XChaCha20-Poly1305 nonce, then the ciphertext with its tag. The version and the purpose string
 * form the associated data, so open_sealed succeeds only with the same master key and purpose that
 * seal used.
 */
#include "krvault/seal.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "contexts.hpp"
#include "crypto/aead.hpp"
#include "crypto/blake3.hpp"
#include "crypto/random.hpp"

namespace krvault {
namespace {

namespace crypto = kelvaris::crypto;

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kNonceAt = 1;
constexpr std::size_t kCiphertextAt = kNonceAt + crypto::kAeadNonceSize;
// The nonce follows the version byte and the ciphertext follows the nonce; the assertion ties this
// layout to kSealedOverhead.
static_assert(kCiphertextAt + crypto::kAeadTagSize == kSealedOverhead);

crypto::Key32 seal_key(std::span<const std::uint8_t, 32> master_key) {
    // Sealing uses a derived key, so the master key is never given to the cipher directly.
    return crypto::blake3_derive_key(contexts::kSeal, master_key);
}

std::vector<std::uint8_t> seal_aad(std::string_view purpose) {
    std::vector<std::uint8_t> aad;
    aad.reserve(1 + purpose.size());
    aad.push_back(kVersion);
    const auto bytes = crypto::as_bytes(purpose);
    aad.insert(aad.end(), bytes.begin(), bytes.end());
    return aad;
}

}  // namespace

std::vector<std::uint8_t> seal(std::span<const std::uint8_t, 32> master_key,
                               std::span<const std::uint8_t> plaintext, std::string_view purpose) {
    // Example: 10 plaintext bytes give a blob of kSealedOverhead + 10 bytes.
    std::vector<std::uint8_t> out(kSealedOverhead + plaintext.size());
    out[0] = kVersion;
    const std::span<std::uint8_t, crypto::kAeadNonceSize> nonce(out.data() + kNonceAt,
                                                                crypto::kAeadNonceSize);
    crypto::random_bytes(nonce);
    const crypto::Key32 key = seal_key(master_key);
    crypto::XChaCha20Poly1305 cipher(key.span());
    // A cipher failure aborts the process instead of returning, so seal has no error result.
    if (!cipher.encrypt(nonce, seal_aad(purpose), plaintext, std::span(out).subspan(kCiphertextAt))) {
        std::fputs("krvault: sealing failed in the cipher\n", stderr);
        std::abort();
    }
    return out;
}

Result<crypto::SecretBytes> open_sealed(std::span<const std::uint8_t, 32> master_key,
                                        std::span<const std::uint8_t> sealed, std::string_view purpose) {
    // The length is checked before the version byte and nonce are read, so a short blob is never
    // indexed past its end.
    if (sealed.size() < kSealedOverhead) return fail(VaultError::corrupt("sealed blob too short"));
    // The version is checked before decryption, so an unknown version is reported as such rather
    // than as failed authentication.
    if (sealed[0] != kVersion) return fail(VaultError::unsupported_version(sealed[0]));
    const std::span<const std::uint8_t, crypto::kAeadNonceSize> nonce(sealed.data() + kNonceAt,
                                                                      crypto::kAeadNonceSize);
    const crypto::Key32 key = seal_key(master_key);
    crypto::SecretBytes plaintext;
    if (!crypto::aead_decrypt(key.span(), nonce, seal_aad(purpose), sealed.subspan(kCiphertextAt),
                              plaintext)) {
        return fail(VaultError::corrupt("sealed blob failed authentication (wrong key, aad or data)"));
    }
    return plaintext;
}

}  // namespace krvault
