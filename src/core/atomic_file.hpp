// The program's own state files: written whole and atomically, read whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"

namespace kelvaris::core {

// Errors of these helpers that the operating system has no code for.
enum class FileError {
    no_parent_dir = 1,   // "no parent dir"
    not_a_regular_file,  // "not a regular file"
};
const std::error_category& file_error_category() noexcept;
std::error_code make_error_code(FileError error) noexcept;

// Replaces `target` so that readers see either the old or the new content, never a mixture.
// The bytes go to a new hidden sibling ("." + name + ".tmp-" + 12 hex digits, created
// exclusively with mode 0600 and never through a link), which is flushed to disk, renamed
// over the target, and then the folder is flushed. A missing parent folder is created. On
// a failure up to and including the rename the temporary sibling is removed and the old target is left as
// it was; a failure to flush the folder after the rename is still reported, because the new
// content might not survive a crash.
Expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                             std::span<const std::uint8_t> bytes);

// Reads a whole regular file. A file that does not exist gives std::nullopt; anything that
// is not a regular file is an error (EISDIR for a folder, not_a_regular_file for the rest),
// and a FIFO is never waited on.
Expected<std::optional<std::string>, std::error_code> read_whole_file(const std::filesystem::path& path);

// n bytes from the system random generator as 2n lower-case hex digits.
std::string random_hex_id(std::size_t n);

namespace detail {
// write_atomic with a chosen temporary suffix in place of the random one, so tests can
// plant something at the temporary name.
Expected<void, std::error_code> write_atomic_as(const std::filesystem::path& target,
                                                std::span<const std::uint8_t> bytes,
                                                std::string_view temp_suffix);
}  // namespace detail

}  // namespace kelvaris::core

template <>
struct std::is_error_code_enum<kelvaris::core::FileError> : std::true_type {};
