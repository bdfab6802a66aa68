/*
 * Wraps the BLAKE3 C hasher behind a heap-held State so the header does not need blake3.h. The
 * default constructor gives hash mode, and derive_key_mode reinitialises a fresh hasher in
 * key-derivation mode. finalize reads the hasher without changing it, so more data can be added
 * after a digest is taken. Key material is wiped from the hasher when the State goes away, and
 * from the intermediate digest in blake3_derive_key.
 */
#include "crypto/blake3.hpp"

#include <blake3.h>

namespace kelvaris::crypto {

struct Blake3::State {
    blake3_hasher hasher;
    // A hasher in key-derivation mode holds key material.
    ~State() { secure_zero(&hasher, sizeof hasher); }
};

Blake3::Blake3() : state_(std::make_unique<State>()) {
    blake3_hasher_init(&state_->hasher);
}

Blake3 Blake3::derive_key_mode(std::string_view context) {
    Blake3 b;
    // The raw variant takes the context as a pointer and a length, so the string_view need not be
    // null-terminated.
    blake3_hasher_init_derive_key_raw(&b.state_->hasher, context.data(), context.size());
    return b;
}

Blake3::~Blake3() = default;
// A moved-from Blake3 holds no State, and it may only be assigned to or destroyed.
Blake3::Blake3(Blake3&&) noexcept = default;
Blake3& Blake3::operator=(Blake3&&) noexcept = default;

void Blake3::update(std::span<const std::uint8_t> data) noexcept {
    blake3_hasher_update(&state_->hasher, data.data(), data.size());
}

Hash32 Blake3::finalize() const noexcept {
    Hash32 out;
    blake3_hasher_finalize(&state_->hasher, out.data(), out.size());
    return out;
}

Hash32 blake3_hash(std::span<const std::uint8_t> data) noexcept {
    Blake3 h;
    h.update(data);
    return h.finalize();
}

Key32 blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material) noexcept {
    Blake3 h = Blake3::derive_key_mode(context);
    h.update(material);
    Hash32 digest = h.finalize();
    // The digest is copied into a zeroing Key32, then wiped, because Hash32 is a plain array that
    // would keep the key bytes.
    Key32 out{std::span<const std::uint8_t, 32>(digest)};
    secure_zero(digest.data(), digest.size());
    return out;
}

}  // namespace kelvaris::crypto
