/*
 * Wraps a 32-byte master key under a secret. Argon2id turns the secret and a random salt into a
 * wrapping key, and XChaCha20-Poly1305 seals the master key under a random nonce, with every
 * header byte before the sealed part bound in as associated data. The result is a fixed-size
 * record: magic, version, KDF id, little-endian cost fields, salt and nonce, then the sealed key
 * and its tag. check_wrapped_key validates that header and caps the cost before unwrap_key spends
 * it. Recovery keys are random strings over kRecoveryAlphabet; a typed secret that reads as one is
 * reduced to canonical form before derivation.
 */
#include "krvault/key.hpp"

#include <algorithm>
#include <cstring>

#include "base/utf8.hpp"
#include "crypto/aead.hpp"
#include "crypto/random.hpp"

namespace krvault {
namespace {

namespace crypto = kelvaris::crypto;

constexpr std::array<std::uint8_t, 4> kMagic{'K', 'R', 'W', '1'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint8_t kKdfArgon2id = 1;

// Byte layout of a wrapped key.
constexpr std::size_t kVersionAt = 4;
// Offsets follow each other: magic at 0 to 3, version 4, KDF 5, then three four-byte cost fields
// at 6, 10 and 14, salt from 18 and nonce from 34.
constexpr std::size_t kKdfAt = 5;
constexpr std::size_t kMemoryAt = 6;
constexpr std::size_t kPassesAt = 10;
constexpr std::size_t kLanesAt = 14;
constexpr std::size_t kSaltAt = 18;
constexpr std::size_t kNonceAt = 34;
// Everything before this offset is authenticated, so altering the cost, salt or nonce makes
// decryption fail like a wrong secret.
constexpr std::size_t kSealedAt = 58;  // also the length of the associated data
static_assert(kSealedAt + 32 + crypto::kAeadTagSize == kWrappedKeySize);

// What a reader is willing to spend on one wrapped key: at most 1 GiB and 16 passes.
constexpr std::uint32_t kMaxReadLanes = 8;
constexpr std::uint32_t kMaxReadPasses = 16;
constexpr std::uint32_t kMaxReadMemoryKib = 1048576;

// What Argon2id itself allows.
constexpr std::uint32_t kMaxLanes = 16777215;
constexpr std::uint32_t kMinMemoryPerLaneKib = 8;

void put_u32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value) {
    // Little-endian: 0x01020304 is written as the bytes 04 03 02 01; get_u32 reads them back the
    // same way.
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(std::span<const std::uint8_t> in, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(in[at + i]) << (8 * i);
    return value;
}

bool lane_memory_ok(crypto::Argon2Cost cost) {
    // Argon2id needs at least 8 KiB per lane; the 64-bit product cannot overflow. Example: 4 lanes
    // need memory_kib of at least 32.
    return std::uint64_t{cost.memory_kib} >= std::uint64_t{kMinMemoryPerLaneKib} * cost.lanes;
}

// Characters a typed recovery key may contain between its symbols: Unicode white space,
// "-", "_", the dashes U+2010 to U+2015 and the minus sign.
bool is_separator(char32_t c) {
    switch (c) {
        case U'\t':
        case U'\n':
        case U'\v':
        case U'\f':
        case U'\r':
        case U' ':
        case U'\u0085':
        case U'\u00A0':
        case U'\u1680':
        case U'\u2028':
        case U'\u2029':
        case U'\u202F':
        case U'\u205F':
        case U'\u3000':
        case U'-':
        case U'_':
        case U'\u2212':
            return true;
        default:
            return (c >= U'\u2000' && c <= U'\u200A') || (c >= U'\u2010' && c <= U'\u2015');
    }
}

// The alphabet symbol a typed character stands for, or 0 when it stands for none.
char recovery_symbol(char32_t c) {
    // Lowercase ASCII is folded to uppercase first, so "l" and "o" map like "L" and "O".
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
    if (c == U'I' || c == U'L') return '1';
    if (c == U'O') return '0';
    // Anything outside ASCII that was not a separator is rejected here, before the narrowing cast
    // below.
    if (c >= 0x80) return 0;
    const char ascii = static_cast<char>(c);
    return kRecoveryAlphabet.find(ascii) == std::string_view::npos ? 0 : ascii;
}

}  // namespace

Result<WrappedKey> wrap_key(std::span<const std::uint8_t, 32> master_key, std::string_view secret) {
    return wrap_key_with_cost(master_key, secret, kWrapCost);
}

Result<WrappedKey> wrap_key_with_cost(std::span<const std::uint8_t, 32> master_key, std::string_view secret,
                                      crypto::Argon2Cost cost) {
    WrappedKey out{};
    std::copy(kMagic.begin(), kMagic.end(), out.begin());
    out[kVersionAt] = kVersion;
    out[kKdfAt] = kKdfArgon2id;
    put_u32(out, kMemoryAt, cost.memory_kib);
    put_u32(out, kPassesAt, cost.passes);
    put_u32(out, kLanesAt, cost.lanes);
    const std::span<std::uint8_t, kWrapSaltSize> salt(out.data() + kSaltAt, kWrapSaltSize);
    const std::span<std::uint8_t, crypto::kAeadNonceSize> nonce(out.data() + kNonceAt,
                                                                crypto::kAeadNonceSize);
    // A fresh salt and nonce for every wrap, so wrapping the same key twice gives different
    // records.
    crypto::random_bytes(salt);
    crypto::random_bytes(nonce);

    auto wrapping_key = derive_secret_key(secret, salt, cost);
    if (!wrapping_key) return fail(std::move(wrapping_key).error());

    crypto::XChaCha20Poly1305 cipher(wrapping_key->span());
    const std::span<const std::uint8_t> aad(out.data(), kSealedAt);
    const std::span<std::uint8_t> sealed(out.data() + kSealedAt, kWrappedKeySize - kSealedAt);
    // Encryption writes the 32 key bytes followed by the tag into the rest of the record.
    if (!cipher.encrypt(nonce, aad, master_key, sealed)) return fail(VaultError::corrupt("key wrap failed"));
    return out;
}

Result<crypto::Argon2Cost> check_wrapped_key(std::span<const std::uint8_t> wrapped) {
    // Fewer than six bytes cannot hold the version and KDF id, so they fail as not a wrapped key.
    if (wrapped.size() < kKdfAt + 1 || !std::equal(kMagic.begin(), kMagic.end(), wrapped.begin())) {
        return fail(VaultError::corrupt("not a Kelvaris wrapped key"));
    }
    // The version is checked before the size, so a record of another version reports that version
    // even if its length differs.
    if (wrapped[kVersionAt] != kVersion) return fail(VaultError::unsupported_version(wrapped[kVersionAt]));
    if (wrapped.size() != kWrappedKeySize || wrapped[kKdfAt] != kKdfArgon2id) {
        return fail(VaultError::corrupt("malformed wrapped key"));
    }
    const crypto::Argon2Cost cost{get_u32(wrapped, kMemoryAt), get_u32(wrapped, kPassesAt),
                                  get_u32(wrapped, kLanesAt)};
    // The reader caps the cost below Argon2id's own limits, so a crafted record cannot make
    // unwrap_key spend more than 1 GiB, 16 passes or 8 lanes.
    if (cost.lanes < 1 || cost.lanes > kMaxReadLanes || cost.passes < 1 || cost.passes > kMaxReadPasses ||
        !lane_memory_ok(cost) || cost.memory_kib > kMaxReadMemoryKib) {
        return fail(VaultError::corrupt("wrapped key has out-of-range KDF cost"));
    }
    return cost;
}

Result<crypto::Key32> unwrap_key(std::span<const std::uint8_t> wrapped, std::string_view secret) {
    auto checked = check_wrapped_key(wrapped);
    if (!checked) return fail(std::move(checked).error());
    const crypto::Argon2Cost cost = *checked;

    const std::span<const std::uint8_t, kWrapSaltSize> salt(wrapped.data() + kSaltAt, kWrapSaltSize);
    auto wrapping_key = derive_secret_key(secret, salt, cost);
    if (!wrapping_key) return fail(std::move(wrapping_key).error());

    crypto::XChaCha20Poly1305 cipher(wrapping_key->span());
    const std::span<const std::uint8_t, crypto::kAeadNonceSize> nonce(wrapped.data() + kNonceAt,
                                                                      crypto::kAeadNonceSize);
    crypto::Key32 master;
    // A wrong secret and altered bytes both fail authentication here and cannot be told apart, so
    // both report wrong_secret.
    if (!cipher.decrypt(nonce, wrapped.first(kSealedAt), wrapped.subspan(kSealedAt), master.span())) {
        return fail(VaultError(ErrorKind::wrong_secret));
    }
    return master;
}

Result<crypto::Key32> derive_secret_key(std::string_view secret,
                                        std::span<const std::uint8_t, kWrapSaltSize> salt,
                                        crypto::Argon2Cost cost) {
    if (secret.empty()) return fail(VaultError(ErrorKind::empty_secret));
    // A secret that reads as a recovery key is replaced by its canonical form, so "abcd-efgh"
    // typed with any spacing, dashes or case derives the same key as the plain uppercase symbols.
    const std::optional<crypto::SecretString> canonical = canonical_recovery_key(secret);
    const std::span<const std::uint8_t> password = crypto::as_bytes(canonical ? canonical->view() : secret);
    // These are Argon2id's own bounds; the tighter reader limits apply only in check_wrapped_key.
    if (cost.lanes < 1 || cost.lanes > kMaxLanes || cost.passes < 1 ||
        cost.memory_kib < kMinMemoryPerLaneKib || !lane_memory_ok(cost)) {
        return fail(VaultError::corrupt("KDF parameters out of range"));
    }
    crypto::Key32 key;
    if (!crypto::argon2id(key.span(), password, salt, cost)) return fail(VaultError::corrupt("KDF failed"));
    return key;
}

crypto::SecretString generate_recovery_key() {
    crypto::SecretArray<kRecoveryKeyLength> random;
    crypto::random_bytes(random.span());
    crypto::SecretString key;
    key.reserve(kRecoveryKeyLength);
    // 32 divides 256, so the low 5 bits of a uniform byte are uniform.
    for (std::size_t i = 0; i < kRecoveryKeyLength; ++i) key.push_back(kRecoveryAlphabet[random[i] & 0x1Fu]);
    return key;
}

crypto::SecretString format_recovery_key(std::string_view key) {
    crypto::SecretString out;
    // One dash per four characters at most: for an eight-character key, "ABCDEFGH" becomes
    // "ABCD-EFGH".
    out.reserve(key.size() + key.size() / 4 + 1);
    std::size_t characters = 0;
    for (const char c : key) {
        // UTF-8 continuation bytes start with bits 10, so only leading bytes count as characters
        // and a dash never splits one.
        const bool starts_character = (static_cast<std::uint8_t>(c) & 0xC0u) != 0x80u;
        if (starts_character) {
            if (characters > 0 && characters % 4 == 0) out.push_back('-');
            ++characters;
        }
        out.push_back(c);
    }
    return out;
}

std::optional<crypto::SecretString> canonical_recovery_key(std::string_view typed) {
    crypto::SecretString symbols;
    symbols.reserve(kRecoveryKeyLength);
    std::size_t i = 0;
    while (i < typed.size()) {
        // The loop depends on next_code_point moving i forward; invalid UTF-8 rejects the whole
        // input.
        const std::optional<char32_t> c = kelvaris::utf8::next_code_point(typed, i);
        if (!c) return std::nullopt;
        if (is_separator(*c)) continue;
        const char symbol = recovery_symbol(*c);
        // Stops at the first symbol past the full length instead of collecting an overlong string.
        if (symbol == 0 || symbols.size() == kRecoveryKeyLength) return std::nullopt;
        symbols.push_back(symbol);
    }
    if (symbols.size() != kRecoveryKeyLength) return std::nullopt;
    return symbols;
}

Result<crypto::SecretString> parse_recovery_key(std::string_view typed) {
    std::optional<crypto::SecretString> canonical = canonical_recovery_key(typed);
    if (!canonical) return fail(VaultError(ErrorKind::invalid_recovery_key));
    return std::move(*canonical);
}

}  // namespace krvault
