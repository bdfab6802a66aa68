// Wrapped keys (KRW1) and the recovery key.
//
// A 32-byte master key is kept wrapped under a human secret (a PIN, the recovery key, a
// password): the 106-byte KRW1 format carries the Argon2id costs, a random salt and nonce,
// and the key encrypted with XChaCha20-Poly1305 whose associated data is the first 58 bytes.
//
// The recovery key is 24 symbols of "0123456789ABCDEFGHJKMNPQRSTVWXYZ" (120 random bits). Its
// canonical form is those 24 characters; its display form is six groups of four joined by "-".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "crypto/argon2.hpp"
#include "crypto/secret.hpp"
#include "krvault/error.hpp"

namespace krvault {

inline constexpr std::size_t kWrappedKeySize = 106;
inline constexpr std::size_t kWrapSaltSize = 16;
inline constexpr std::size_t kRecoveryKeyLength = 24;
inline constexpr std::string_view kRecoveryAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The cost every new wrapped key is written with: 64 MiB, 3 passes, 1 lane.
inline constexpr kelvaris::crypto::Argon2Cost kWrapCost{65536, 3, 1};

// The wrapped bytes are encrypted and may be stored anywhere.
using WrappedKey = std::array<std::uint8_t, kWrappedKeySize>;

// Wraps the master key under the secret with kWrapCost. Fails with empty_secret for an empty
// secret, corrupt on a failure of the key derivation or the cipher.
Result<WrappedKey> wrap_key(std::span<const std::uint8_t, 32> master_key, std::string_view secret);

// The same with chosen costs. Only for tests and frozen test vectors, where the real cost
// would be too slow; the product always calls wrap_key.
Result<WrappedKey> wrap_key_with_cost(std::span<const std::uint8_t, 32> master_key, std::string_view secret,
                                      kelvaris::crypto::Argon2Cost cost);

// Recovers the master key. A wrong secret and a tampered wrapped key both give wrong_secret;
// a text that is not a wrapped key, or one whose costs are out of bounds, gives corrupt; a
// version other than 1 gives unsupported_version.
Result<kelvaris::crypto::Key32> unwrap_key(std::span<const std::uint8_t> wrapped, std::string_view secret);

// The checks of unwrap_key that need no secret, in the same order: the form, the version and
// the costs. Returns the costs of a well-formed wrapped key.
Result<kelvaris::crypto::Argon2Cost> check_wrapped_key(std::span<const std::uint8_t> wrapped);

// Argon2id (version 0x13) of the secret. A secret that reads as a recovery key is used in its
// canonical form, so every way of typing it gives the same key.
Result<kelvaris::crypto::Key32> derive_secret_key(std::string_view secret,
                                                  std::span<const std::uint8_t, kWrapSaltSize> salt,
                                                  kelvaris::crypto::Argon2Cost cost);

// A new random recovery key in canonical form.
kelvaris::crypto::SecretString generate_recovery_key();

// Groups of four characters joined by "-"; a last group may be shorter.
kelvaris::crypto::SecretString format_recovery_key(std::string_view key);

// Reads a typed recovery key: white space, "-", "_", dashes and the minus sign are skipped,
// lower case is taken as upper case, I and L read as 1 and O as 0. Anything else outside the
// alphabet, text that is not UTF-8, and any count other than 24 symbols give nothing.
std::optional<kelvaris::crypto::SecretString> canonical_recovery_key(std::string_view typed);

// canonical_recovery_key, failing with invalid_recovery_key.
Result<kelvaris::crypto::SecretString> parse_recovery_key(std::string_view typed);

}  // namespace krvault
