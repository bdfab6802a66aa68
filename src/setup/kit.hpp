// The recovery kit: the small text file the user keeps away from the computer. It holds the
// recovery key in display form, the date it was written, two warnings and the "Vault backup",
// the vault key wrapped under the recovery key, so that the key alone restores the vault on a
// computer where nothing else survived. Pure functions only: no file, no Core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "crypto/secret.hpp"

namespace kelvaris::setup {

// The kit's text, dated `now_ms` (UTC, to the minute). Every line ends with CR LF; the last
// line is the wrapped key in standard Base64.
crypto::SecretString recovery_kit_text(std::string_view display_key, std::span<const std::uint8_t> wrapped,
                                       std::uint64_t now_ms);

// A kit is read only up to this size; one byte more and it is not a kit.
inline constexpr std::size_t kMaxKitSize = 65536;

// What restoring takes from a kit.
struct KitContents {
    std::vector<std::uint8_t> backup;         // a well-formed wrapped key (its form checked, not opened)
    std::optional<crypto::SecretString> key;  // the text after "Recovery key:", trimmed
};

enum class KitProblem {
    not_a_kit,  // too large, or not UTF-8 text
    no_backup,  // no Base64 of a well-formed wrapped key where the backup belongs
};

// Reads a kit's text. The backup is the first line after the one holding "Vault backup" that
// is not empty once trimmed; a text without that heading is read as the bare Base64 of a
// backup. Lines may end in CR LF or LF alone.
Expected<KitContents, KitProblem> read_kit(std::string_view text);

// The recovery key a restore tries: the typed one unless it is only white space, else the
// kit's own (empty when there is none).
std::string_view key_to_try(std::string_view typed, const std::optional<crypto::SecretString>& kit_key);

}  // namespace kelvaris::setup
