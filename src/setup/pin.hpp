// The PIN: its rules, and the vault key wrapped under it. One set of rules and one wrapping step
// serve the setup's PIN and a later change of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "crypto/secret.hpp"
#include "krvault/key.hpp"

namespace kelvaris::setup {

inline constexpr std::string_view kPinTooLong = "Use at most 12 digits.";
inline constexpr std::string_view kPinTooEasy =
    "Too easy to guess \u2014 avoid repeats like 111111 and runs like 123456.";

// The first rule the PIN breaks, as the user reads it, or none: at least 6 characters, all of
// them ASCII digits (the library's invalid_pin text, also for a letter in a longer PIN); at most
// 12; not one digit repeated and not a run up or down, which may pass from 9 to 0 or 0 to 9.
std::optional<std::string> check_pin_rules(std::string_view pin);

// The rules, then the key wrapped under the PIN with the product's cost (one Argon2id
// derivation: call it off the task pool, holding no lock). The key copy is zeroed on return.
Expected<krvault::WrappedKey, std::string> wrap_with_pin(std::string_view pin, crypto::Key32 key);

}  // namespace kelvaris::setup
