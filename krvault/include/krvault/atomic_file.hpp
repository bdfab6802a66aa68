// Whole files replaced atomically, and the temporary files a crash left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "krvault/io.hpp"

namespace krvault {

// Replaces `target` so that readers see either the old or the new content, never a mixture: the
// program's one way to write a whole file.
// The bytes go to a new hidden sibling ("." + name + ".tmp-" + 12 hex digits, created
// exclusively with mode 0600 and never through a link), which is flushed to disk, renamed
// over the target, and then the folder is flushed. A missing parent folder is created. On
// a failure up to and including the rename the temporary sibling is removed and the old target is left as
// it was; a failure to flush the folder after the rename is still reported, because the new
// content might not survive a crash. The new file gets `permissions` (0700 for a script the
// desktop runs). A target without a file name ("/", "folder/") is is_a_directory. Errors are in
// the system category, as the program prints and compares them.
IoResult<void> write_atomic(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                            std::uint32_t permissions = 0600);

// Whether a name has the form of write_atomic's temporary files: "." + a name + ".tmp-" +
// 12 lower-case hex digits.
bool is_atomic_temp_name(std::string_view name);

// Removes the regular files directly in the folder whose names have that form: what a
// write cut off by a crash left. Links and folders are left alone, and nothing is followed.
// Only for a folder that no writer uses yet; failures are ignored.
void remove_atomic_temp_files(const std::filesystem::path& folder);

namespace detail {
// write_atomic with a chosen temporary suffix in place of the random one, so tests can
// plant something at the temporary name.
IoResult<void> write_atomic_as(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                               std::string_view temp_suffix, std::uint32_t permissions = 0600);
}  // namespace detail

}  // namespace krvault
