/*
 * Computes Argon2id version 0x13. When the cost, salt, output and password fit libsodium's
 * crypto_pwhash it takes that path, and otherwise it uses the reference library's argon2_ctx,
 * which also accepts a secret key and associated data. Both paths fill the whole out span and
 * report success as a bool, never by throwing.
 */
#include "crypto/argon2.hpp"

#include <argon2.h>
#include <sodium.h>

#include <limits>

namespace kelvaris::crypto {

bool argon2id_reference(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
                        std::span<const std::uint8_t> salt, Argon2Cost cost,
                        std::span<const std::uint8_t> secret,
                        std::span<const std::uint8_t> associated) noexcept {
    // argon2_context stores 32-bit lengths, so any span longer than 2^32 − 1 bytes is refused
    // before the casts below could truncate it.
    constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (out.size() > kMax || password.size() > kMax || salt.size() > kMax || secret.size() > kMax ||
        associated.size() > kMax)
        return false;
    // The library's context takes non-const pointers but only reads through them.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    ctx.pwd = const_cast<std::uint8_t*>(password.data());
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.secret = const_cast<std::uint8_t*>(secret.data());
    ctx.secretlen = static_cast<std::uint32_t>(secret.size());
    ctx.ad = const_cast<std::uint8_t*>(associated.data());
    ctx.adlen = static_cast<std::uint32_t>(associated.size());
    ctx.t_cost = cost.passes;
    ctx.m_cost = cost.memory_kib;
    ctx.lanes = cost.lanes;
    // One thread per lane lets every lane be filled in parallel.
    ctx.threads = cost.lanes;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    return argon2_ctx(&ctx, Argon2_id) == ARGON2_OK;
}

bool argon2id(std::span<std::uint8_t> out, std::span<const std::uint8_t> password,
              std::span<const std::uint8_t> salt, Argon2Cost cost) noexcept {
    // libsodium's single-lane Argon2id is about twice as fast as the reference code;
    // it covers only one lane, 16-byte salts and outputs of at least 16 bytes.
    const bool sodium_fits = cost.lanes == 1 && salt.size() == crypto_pwhash_SALTBYTES &&
                             out.size() >= crypto_pwhash_BYTES_MIN && cost.passes >= 1 &&
                             cost.memory_kib >= 8 && password.size() <= crypto_pwhash_PASSWD_MAX;
    // Anything outside the fast path goes to the reference code with no secret and no associated
    // data; examples are four lanes, a 32-byte salt or an 8-byte output.
    if (!sodium_fits) return argon2id_reference(out, password, salt, cost);
    if (sodium_init() < 0) return false;
    // crypto_pwhash takes memory in bytes, so memory_kib is widened before it is multiplied:
    // 4194304 KiB becomes 4294967296 bytes, which would wrap in 32 bits.
    return crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(password.data()),
                         password.size(), salt.data(), cost.passes, std::size_t{cost.memory_kib} * 1024,
                         crypto_pwhash_ALG_ARGON2ID13) == 0;
}

}  // namespace kelvaris::crypto
