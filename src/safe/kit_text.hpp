// The recovery kit's text: the writer and the reader. Pure functions, no file and no Core.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/state/safe.hpp"
#include "crypto/secret.hpp"
#include "safe/error.hpp"

namespace kelvaris::safe {

inline constexpr std::string_view kNotAKitText = "That is not a Kelvaris Safe recovery kit.";
inline constexpr std::string_view kNewerKitText = "That kit is from a newer Kelvaris.";

// The kit file's text, CRLF line ends.
crypto::SecretString safe_kit_text(const core::Kit& kit, std::string_view entry);
// The compact JSON inside the kit's Base64 block, keys in the record's order.
crypto::SecretString kit_json(const core::Kit& kit);
// Message kNotAKitText or kNewerKitText.
SafeResult<core::Kit> read_kit(std::string_view text);

}  // namespace kelvaris::safe
