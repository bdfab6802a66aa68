/*
 * Implements XChaCha20-Poly1305 by deriving a 32-byte subkey with libsodium's HChaCha20 from the
 * key and the first 16 nonce bytes. It then runs OpenSSL's IETF ChaCha20-Poly1305 under that
 * subkey with a 12-byte nonce made of four zero bytes and the last 8 nonce bytes. The private
 * State owns the key, the cached subkey with the nonce prefix it came from, and the OpenSSL cipher
 * and context. prepare() runs before each cipher init so the subkey always matches the nonce.
 * encrypt and decrypt reinitialise the one shared context on every call, so one instance must not
 * be used by two threads at once.
 */
#include "crypto/aead.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvaris::crypto {
namespace {

// HChaCha20 reads a 16-byte input, so the other 24 − 16 = 8 nonce bytes are the ones that go into
// the IETF nonce.
constexpr std::size_t kSubkeyNonceSize = 16;  // nonce bytes consumed by HChaCha20
constexpr std::size_t kIetfNonceSize = 12;
// OpenSSL takes int lengths; larger buffers are fed in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Used where a failure means the cipher library or its setup is broken, so no caller ever holds a
// half-built cipher object.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "crypto: %s\n", what);
    std::abort();
}

}  // namespace

struct XChaCha20Poly1305::State {
    Key32 key;
    Key32 subkey;
    // The nonce prefix that subkey was derived from; it means something only while have_subkey is
    // true.
    std::array<std::uint8_t, kSubkeyNonceSize> subkey_nonce{};
    bool have_subkey = false;
    EVP_CIPHER* cipher = nullptr;
    EVP_CIPHER_CTX* ctx = nullptr;

    // Both OpenSSL free functions accept null, so this also works for a State whose fetch or
    // allocation came back empty.
    ~State() {
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }

    // Returns the IETF nonce and makes sure subkey belongs to this nonce.
    std::array<std::uint8_t, kIetfNonceSize> prepare(std::span<const std::uint8_t, kAeadNonceSize> nonce) {
        // The subkey is recomputed only when the 16-byte prefix changes: chunk nonces that share
        // bytes 0–15 and differ in bytes 16–23 pay for one HChaCha20.
        if (!have_subkey || std::memcmp(subkey_nonce.data(), nonce.data(), kSubkeyNonceSize) != 0) {
            std::memcpy(subkey_nonce.data(), nonce.data(), kSubkeyNonceSize);
            // The null last argument selects HChaCha20's standard constant.
            crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr);
            have_subkey = true;
        }
        std::array<std::uint8_t, kIetfNonceSize> iv{};
        // Bytes 0–3 stay zero from the value-initialised array, and bytes 4–11 take nonce bytes
        // 16–23.
        std::memcpy(iv.data() + 4, nonce.data() + kSubkeyNonceSize, kAeadNonceSize - kSubkeyNonceSize);
        return iv;
    }

    // Passes input to EVP_CipherUpdate in pieces of at most 2^30 bytes so the int length cannot
    // overflow; a 3 GiB buffer goes in as three 1 GiB pieces. A null out makes OpenSSL take the
    // bytes as AAD. out advances by the piece size because ChaCha20 writes exactly as many bytes
    // as it reads.
    bool feed(std::span<const std::uint8_t> in, std::uint8_t* out) {
        int len = 0;
        while (!in.empty()) {
            const std::size_t piece = std::min(in.size(), kMaxPiece);
            if (EVP_CipherUpdate(ctx, out, &len, in.data(), static_cast<int>(piece)) != 1) return false;
            in = in.subspan(piece);
            if (out != nullptr) out += piece;
        }
        return true;
    }
};

XChaCha20Poly1305::XChaCha20Poly1305(std::span<const std::uint8_t, kAeadKeySize> key)
    : state_(std::make_unique<State>()) {
    // libsodium must be initialised before crypto_core_hchacha20 is called, and calling
    // sodium_init again is harmless.
    if (sodium_init() < 0) die("libsodium could not be initialised");
    state_->key = Key32(key);
    state_->cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    state_->ctx = EVP_CIPHER_CTX_new();
    if (state_->cipher == nullptr || state_->ctx == nullptr) die("ChaCha20-Poly1305 is not available");
}

XChaCha20Poly1305::~XChaCha20Poly1305() = default;

bool XChaCha20Poly1305::encrypt(std::span<const std::uint8_t, kAeadNonceSize> nonce,
                                std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                                std::span<std::uint8_t> out) {
    // The size must be exact: a 100-byte plaintext needs a 116-byte out.
    if (out.size() != plaintext.size() + kAeadTagSize) return false;
    State& s = *state_;
    const auto iv = s.prepare(nonce);
    int len = 0;
    // Reinitialising with the current subkey and IETF nonce clears whatever the previous call left
    // in the shared context; the final 1 selects encryption.
    if (EVP_CipherInit_ex(s.ctx, s.cipher, nullptr, s.subkey.data(), iv.data(), 1) != 1) return false;
    // AAD has to reach the context before any plaintext, or the tag would not cover it as
    // specified.
    if (!s.feed(aad, nullptr)) return false;
    if (!s.feed(plaintext, out.data())) return false;
    // Final writes no bytes for this stream cipher; the pointer it gets is where the tag then
    // lands.
    if (EVP_CipherFinal_ex(s.ctx, out.data() + plaintext.size(), &len) != 1) return false;
    return EVP_CIPHER_CTX_ctrl(s.ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize),
                               out.data() + plaintext.size()) == 1;
}

bool XChaCha20Poly1305::decrypt(std::span<const std::uint8_t, kAeadNonceSize> nonce,
                                std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                                std::span<std::uint8_t> out) {
    // Example: a 20-byte sealed input needs out to be exactly 4 bytes; any other size is refused.
    if (sealed.size() < kAeadTagSize || out.size() != sealed.size() - kAeadTagSize) {
        secure_zero(out.data(), out.size());
        return false;
    }
    State& s = *state_;
    const auto iv = s.prepare(nonce);
    // Copy the tag first: with in-place decryption the caller's buffer is overwritten.
    std::array<std::uint8_t, kAeadTagSize> tag;
    // The tag starts at offset out.size(), which equals sealed.size() − 16.
    std::memcpy(tag.data(), sealed.data() + out.size(), kAeadTagSize);
    int len = 0;
    // The tag must be set before Final, which checks it and fails on a mismatch. The && chain
    // stops at the first failing step. Plaintext is written to out before the check, which is why
    // out is zeroed whenever ok is false.
    const bool ok =
        EVP_CipherInit_ex(s.ctx, s.cipher, nullptr, s.subkey.data(), iv.data(), 0) == 1 &&
        s.feed(aad, nullptr) && s.feed(sealed.first(out.size()), out.data()) &&
        EVP_CIPHER_CTX_ctrl(s.ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize), tag.data()) == 1 &&
        EVP_CipherFinal_ex(s.ctx, out.data() + out.size(), &len) == 1;
    if (!ok) secure_zero(out.data(), out.size());
    return ok;
}

// Each call builds a new cipher, so no subkey is cached between calls; a library failure ends the
// process.
SecretBytes aead_encrypt(std::span<const std::uint8_t, kAeadKeySize> key,
                         std::span<const std::uint8_t, kAeadNonceSize> nonce,
                         std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext) {
    SecretBytes out(plaintext.size() + kAeadTagSize);
    XChaCha20Poly1305 cipher(key);
    if (!cipher.encrypt(nonce, aad, plaintext, out)) die("encryption of a memory buffer failed");
    return out;
}

bool aead_decrypt(std::span<const std::uint8_t, kAeadKeySize> key,
                  std::span<const std::uint8_t, kAeadNonceSize> nonce, std::span<const std::uint8_t> aad,
                  std::span<const std::uint8_t> sealed, SecretBytes& out) {
    // out is cleared first and receives the plaintext only after authentication succeeds, so every
    // failure path leaves it empty.
    out.clear();
    if (sealed.size() < kAeadTagSize) return false;
    SecretBytes plain(sealed.size() - kAeadTagSize);
    XChaCha20Poly1305 cipher(key);
    if (!cipher.decrypt(nonce, aad, sealed, plain)) return false;
    out = std::move(plain);
    return true;
}

}  // namespace kelvaris::crypto
