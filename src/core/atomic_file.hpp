// The program's own state files: written whole and atomically, read whole within a bound,
// set aside when start-up cannot use them, and their left-over temporary names swept.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"
#include "krvault/io.hpp"

namespace kelvaris::core {

// Errors of these helpers that the operating system has no code for.
enum class FileError {
    no_parent_dir = 1,   // "no parent dir"
    not_a_regular_file,  // "not a regular file"
    too_large,           // "larger than 4 MiB"
};
const std::error_category& file_error_category() noexcept;
std::error_code make_error_code(FileError error) noexcept;

// Replaces `target` so that readers see either the old or the new content, never a mixture.
// The bytes go to a new hidden sibling ("." + name + ".tmp-" + 12 hex digits, created
// exclusively with mode 0600 and never through a link), which is flushed to disk, renamed
// over the target, and then the folder is flushed. A missing parent folder is created. On
// a failure up to and including the rename the temporary sibling is removed and the old target is left as
// it was; a failure to flush the folder after the rename is still reported, because the new
// content might not survive a crash. The new file gets `permissions` (0700 for a script the
// desktop runs).
Expected<void, std::error_code> write_atomic(const std::filesystem::path& target,
                                             std::span<const std::uint8_t> bytes,
                                             std::uint32_t permissions = 0600);

// The most a state file may hold. The largest the program writes is an intruder record (a
// picture of at most 2 MiB as Base64 inside a sealed record), so anything larger is damage.
inline constexpr std::uint64_t kMaxStateFileSize = std::uint64_t{4} << 20;

// Reads a whole regular file of at most kMaxStateFileSize bytes. A file that does not exist
// gives std::nullopt; anything that is not a regular file is an error (EISDIR for a folder,
// not_a_regular_file for the rest), a FIFO is never waited on, and a larger file is
// too_large, found without reading more than the bound. With Follow::never a link in the
// file's place is an error (ELOOP) instead of being read through.
Expected<std::optional<std::string>, std::error_code> read_whole_file(
    const std::filesystem::path& path, krvault::Follow follow = krvault::Follow::links);

// A state file that start-up could not use.
struct SetAside {
    std::filesystem::path file;
    std::optional<std::filesystem::path> kept_as;  // none when it could not be moved

    bool operator==(const SetAside&) const = default;
};

// Moves an unusable state file to "<file>.unreadable-<now_ms>" (the next number when that is
// taken; never replacing anything), flushes the folder, and writes one line on standard
// error: "<what>: <file> could not be used (<problem>); kept it as <aside> and <outcome>", or
// when it cannot be moved "... and could not be moved aside (<error>); <outcome>". The next
// save then cannot destroy what the user had.
SetAside set_aside_unusable(const std::filesystem::path& file, std::uint64_t now_ms, std::string_view what,
                            std::string_view problem, std::string_view outcome);

// Whether a name has the form of write_atomic's temporary files: "." + a name + ".tmp-" +
// 12 lower-case hex digits.
bool is_atomic_temp_name(std::string_view name);

// Removes the regular files directly in the folder whose names have that form: what a
// write cut off by a crash left. Links and folders are left alone, and nothing is followed.
// Only for a folder that no writer uses yet; failures are ignored.
void remove_atomic_temp_files(const std::filesystem::path& folder);

// n bytes from the system random generator as 2n lower-case hex digits.
std::string random_hex_id(std::size_t n);

namespace detail {
// write_atomic with a chosen temporary suffix in place of the random one, so tests can
// plant something at the temporary name.
Expected<void, std::error_code> write_atomic_as(const std::filesystem::path& target,
                                                std::span<const std::uint8_t> bytes,
                                                std::string_view temp_suffix,
                                                std::uint32_t permissions = 0600);
}  // namespace detail

}  // namespace kelvaris::core

template <>
struct std::is_error_code_enum<kelvaris::core::FileError> : std::true_type {};
