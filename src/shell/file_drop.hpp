// Files dropped on the main window, as the shell hands them to its page: the `text/uri-list` that
// a drag from a file manager carries, read into the paths of this computer's files it names.
// Kept apart from the toolkit so that the fake shell and the tests read drops the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"

namespace kelvaris::shell {

// A drop names at most this many files; the page gets the first ones.
inline constexpr std::size_t kMaxDroppedPaths = 1000;
// The paths of one drop take at most this many bytes together. Even if every byte were a control
// character, which JSON writes as six, the page's call with all of them stays within the bridge's
// 8 MiB.
inline constexpr std::size_t kMaxDroppedBytes = std::size_t{1} << 20;
// A `text/uri-list` larger than this is not read at all.
inline constexpr std::size_t kMaxUriListBytes = std::size_t{4} << 20;

struct DroppedFiles {
    std::vector<std::string> paths;  // in the order the list names them
    std::size_t skipped = 0;         // lines that name no file of this computer
    std::size_t left_out = 0;        // files past kMaxDroppedPaths or kMaxDroppedBytes
    bool too_large = false;          // the list passed kMaxUriListBytes: nothing was read
};

// Reads a `text/uri-list`: one URI a line (CRLF or LF), '#' lines are comments, empty lines are
// ignored. A `file:` URI of no host, "localhost" or this computer's own host name gives its path,
// its escapes decoded (an escaped line break stays in the name, as a name may hold one). Any
// other URI, and one that does not convert or gives a path that is not UTF-8, is skipped.
DroppedFiles read_dropped_uri_list(std::string_view uri_list);

// What the page of the main window hears with kDropEvent.
Json dropped_files_payload(const std::vector<std::string>& paths);

}  // namespace kelvaris::shell
