// The program's own state files: read whole within a bound and set aside when start-up cannot
// use them. They are written with krvault::write_atomic (krvault/atomic_file.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"
#include "krvault/io.hpp"

namespace kelvaris::core {

// Errors of these helpers that the operating system has no code for.
enum class FileError {
    not_a_regular_file = 2,  // "not a regular file"
    too_large,               // "larger than 4 MiB"
    too_large_record,        // "larger than 64 MiB"
};
const std::error_category& file_error_category() noexcept;
std::error_code make_error_code(FileError error) noexcept;

// The most a state file may hold. The largest the program writes is an intruder record (a
// picture of at most 2 MiB as Base64 inside a sealed record), so anything larger is damage.
inline constexpr std::uint64_t kMaxStateFileSize = std::uint64_t{4} << 20;
// The most a file of records that grows with the user's data may hold (the vault list).
inline constexpr std::uint64_t kMaxRecordFileSize = std::uint64_t{64} << 20;

// Which of the two bounds a read keeps to; each has its own error, so the text names the bound.
enum class SizeBound : std::uint8_t { state_file, record_file };

// Reads a whole regular file of at most kMaxStateFileSize bytes (kMaxRecordFileSize with
// SizeBound::record_file). A file that does not exist gives std::nullopt; anything that is not
// a regular file is an error (EISDIR for a folder, not_a_regular_file for the rest), a FIFO is
// never waited on, and a larger file is too_large (too_large_record), found without reading more
// than the bound. With Follow::never a link in the file's place is an error (ELOOP) instead of
// being read through.
Expected<std::optional<std::string>, std::error_code> read_whole_file(
    const std::filesystem::path& path, krvault::Follow follow = krvault::Follow::links,
    SizeBound bound = SizeBound::state_file);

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

}  // namespace kelvaris::core

template <>
struct std::is_error_code_enum<kelvaris::core::FileError> : std::true_type {};
