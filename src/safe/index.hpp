// The Safe index "index.sealed": the catalogue of items, files and logins, sealed under the Safe
// key with the index context. Each save first copies the old file to "index.sealed.bak"; loading
// falls back to that copy. The JSON is read by the strict reader into self-wiping strings.
// Callers serialise these (the state mutex or the open lock); nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.hpp"
#include "core/state/safe.hpp"
#include "crypto/secret.hpp"
#include "safe/error.hpp"

namespace kelvaris::safe {

// The most values and keys the reader builds: far above what a 64 MiB index of real records holds,
// and a bound on the memory a damaged file can make it take.
inline constexpr std::size_t kMaxIndexValues = std::size_t{1} << 23;

// What the writers throw for a text JSON cannot carry (not UTF-8).
class IndexWriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Compact JSON, keys in the records' order, optional fields left out as the format says. Throws
// IndexWriteError (the serialiser's description) for a text that is not UTF-8.
crypto::SecretString write_index_json(const core::Index& index);
// The reading rules: objects in any key order (unknown keys skipped, none twice) or arrays of the
// values in order; defaults where the format gives them; only whitespace after the record. The
// error is the reader's description ("index is damaged: " is the caller's).
Expected<core::Index, std::string> parse_index_json(std::string_view text);

// Field writers shared with the page's list result (they append `"key":value` to `out`); they
// throw IndexWriteError for a text that is not UTF-8.
void write_interrupted_field(crypto::SecretString& out, const std::vector<core::Interrupted>& interrupted);
void write_left_field(crypto::SecretString& out, const std::optional<core::Left>& left);
void write_media_field(crypto::SecretString& out, core::Media media);
std::string_view media_word(core::Media media);

// Missing: the file does not exist.
struct IndexMissing {};
// An index, missing, or the reason ("index is damaged: ...", the system's or the sealing text).
using ParsedIndex = std::variant<core::Index, IndexMissing, std::string>;
ParsedIndex parse_index(std::span<const std::uint8_t, 32> key, const std::filesystem::path& path);

// Io with the failing step's description; "index.sealed" unchanged when the backup copy fails.
SafeResult<void> save_index(const std::filesystem::path& folder, std::span<const std::uint8_t, 32> key,
                            const core::Index& index);
// The index, std::nullopt when neither file exists, or Unreadable with the reason.
SafeResult<std::optional<core::Index>> load_index(const std::filesystem::path& folder,
                                                  std::span<const std::uint8_t, 32> key);
// Seals the index under `key` into `path`; no backup.
SafeResult<void> write_next_index(std::span<const std::uint8_t, 32> key, const core::Index& index,
                                  const std::filesystem::path& path);

}  // namespace kelvaris::safe
