// Naming and removal rules for locked files: the name a locked file gets, a free name when
// that is taken, the library's temporary names and the sweep of leftovers, and removal that
// overwrites file contents and never acts through a link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "krvault/error.hpp"

namespace krvault {

// The extension of locked files.
inline constexpr std::string_view kLockedExtension = ".krv";

// name + ".krv"; a name longer than 251 bytes is cut to at most 242 bytes (at a UTF-8
// boundary) and followed by "~", 8 random characters and ".krv", so the result fits in 255.
std::string locked_file_name(std::string_view name);

// folder / locked_file_name (name) when nothing is there, else the first free
// "name (N).krv" for N = 2 to 9999, else 16 random characters + ".krv" (unchecked).
std::filesystem::path unique_path(const std::filesystem::path& folder, std::string_view name);

// Whether the name is a temporary name of a lock or unlock: it starts with "." and exactly 12
// ASCII digits or lower-case letters follow the last ".krv.tmp-".
bool is_temp_file_name(std::string_view name);

// Temporary files of a folder marker being written are ".kelvaris.tmp-" + 12 characters.
inline constexpr std::string_view kMarkerTempPrefix = ".kelvaris.tmp-";
// Whether the name is exactly such a name: 12 ASCII digits or lower-case letters follow the
// prefix.
bool is_marker_temp_name(std::string_view name);

// Deletes the temporary files of locks, unlocks and folder markers (by name; their content may
// be a published file's too) directly in the folder, passing over folders, links and names
// that are not UTF-8. Returns the count.
Result<std::size_t> remove_temp_files(const std::filesystem::path& folder);

// Removes a folder and everything in it, files overwritten first. Each folder is worked on
// through an open handle, so a folder swapped for a link midway never redirects the removal;
// links are removed, never followed. A missing path is a success; a link at the path is
// removed itself; any other non-folder is not_a_directory. Goes on after errors and returns
// the first.
Result<void> remove_tree(const std::filesystem::path& path);

// Removes one file (overwritten first), link or empty folder; a missing path is a success.
Result<void> remove_path(const std::filesystem::path& path);

// Deletes the name as a file (a link itself, never its target), else as an empty folder.
Result<void> remove_link(const std::filesystem::path& path);

// Overwrites a regular file's content with zeros, cuts it to nothing and deletes it. Never
// acts through a link: a link, FIFO or device is only deleted by name, and nothing is
// overwritten unless the opened file is the one examined. A file with other hard links is
// deleted by name only, as its content stays reachable through them. A folder is not_a_file.
Result<void> wipe_file(const std::filesystem::path& path);

}  // namespace krvault
