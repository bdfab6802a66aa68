// Removal rules of the library: the sweep of its leftover temporary files, and removal that
// overwrites file contents and never acts through a link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "krvault/error.hpp"

namespace krvault {

// Deletes the temporary files of locks, unlocks and folder markers (by name; their content may
// be a published file's too) directly in the folder, and moves each retired file whose name it
// holds whole back under that name when it is free (never deleting one), passing over folders,
// links and names that are not UTF-8. Returns the count of files deleted.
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
// Nothing is overwritten before the file has been moved to a temporary name beside it, which
// proves it may be deleted: a file that cannot be deleted keeps its content.
Result<void> wipe_file(const std::filesystem::path& path);

}  // namespace krvault
