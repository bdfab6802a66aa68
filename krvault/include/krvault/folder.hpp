// Locked folders: the marker file ".kelvaris", the walk that collects the files of a folder
// tree, and the loop that locks or unlocks them one by one with progress and a per-file
// failure list. The vault combines these into its folder lock and unlock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "krvault/error.hpp"
#include "krvault/format.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/names.hpp"

namespace krvault {

// The marker file in a managed folder.
inline constexpr std::string_view kFolderMarkerName = ".kelvaris";
static_assert(kMarkerTempPrefix.starts_with(kFolderMarkerName));
// A larger marker is not read.
inline constexpr std::uint64_t kMaxFolderMarkerSize = 65536;
// Within one file, progress is reported each time this many bytes have been processed.
inline constexpr std::uint64_t kFolderProgressStep = 4194304;

// The content of ".kelvaris": JSON indented by two spaces, keys in this order.
struct FolderMarker {
    std::uint32_t version = 1;
    std::uint64_t locked_at = 0;   // whole seconds since 1970-01-01 UTC
    std::uint64_t file_count = 0;  // locked files the writer recorded

    bool operator==(const FolderMarker&) const = default;
};

// One file found by the walk, with the identity of the folder it was found in: a step acts in
// that same folder or not at all.
struct FolderEntry {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::uint64_t folder_device = 0;
    std::uint64_t folder_inode = 0;
};

// Kept by the caller across the walk and the processing.
struct FolderReport {
    std::vector<FileFailure> failures;
    std::uint64_t done = 0;     // files processed successfully
    std::uint64_t skipped = 0;  // links, FIFOs, sockets, devices and files the filter refused
};

// One progress report. The final one carries the folder's path and index == count.
struct FolderProgress {
    std::filesystem::path path;  // the current file
    std::uint64_t index = 0;     // of the current file, from 0
    std::uint64_t count = 0;     // files in all
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;

    bool operator==(const FolderProgress&) const = default;
};

using ProgressSink = std::function<void(const FolderProgress&)>;
// Answers for a regular file whether to take it.
using FolderFilter = std::function<bool(const std::filesystem::path& file)>;
// Answers true for a file that must be left alone.
using ExcludePredicate = std::function<bool(const std::filesystem::path& file)>;
// The work done on one file.
using EntryStep = std::function<Result<void>(const FolderEntry& entry, const ByteProgress& byte_progress)>;

// not_a_directory (path) unless the path itself is a folder (a link to one does not count).
Result<void> require_directory(const std::filesystem::path& path);

// Writes ".kelvaris" in the folder with the current time and `file_count`: through a new
// 0600 temporary file, flushed, renamed over the old marker, the folder flushed. A failure is
// mapped with the path concerned and leaves no temporary file.
Result<void> write_folder_marker(const std::filesystem::path& folder, std::uint64_t file_count);
// The folder's marker, or nothing when it is missing, not a regular file, larger than 64 KiB,
// unreadable, or not a JSON object holding the three keys as unsigned integers.
std::optional<FolderMarker> read_folder_marker(const std::filesystem::path& folder);

// Walks the tree under `root` depth first (a sub-folder's content right after it, entries in
// the order the system lists them), never following a link and entering each folder once.
// Links, FIFOs, sockets and devices are counted in report.skipped and never opened. The root's
// marker, valid markers of sub-folders and temporary files are left out silently; every other
// regular file is offered to the filter, and taken or counted in skipped. A folder or entry
// that cannot be read becomes a failure in the report and the walk goes on.
std::vector<FolderEntry> scan_folder(const std::filesystem::path& root, FolderReport& report,
                                     const FolderFilter& filter);

// For locking: an already locked file adds 1 to `already_locked` (which must outlive the
// filter) and is refused; any other file is taken unless `exclude` says so.
FolderFilter skip_locked_filter(std::uint64_t& already_locked, ExcludePredicate exclude = {});
// For unlocking: only locked files, unless `exclude` says so.
FolderFilter locked_only_filter(ExcludePredicate exclude = {});

// Runs `step` on every entry in order: progress before each file and every 4 MiB inside one,
// successes counted in report.done, failures appended to report.failures, and a final report
// (root, n, n, bytes, bytes). A failure never stops the others. Returns this call's successes.
std::uint64_t process_folder_entries(const std::filesystem::path& root,
                                     const std::vector<FolderEntry>& entries, FolderReport& report,
                                     const ProgressSink& sink, const EntryStep& step);

// The steps open the entry's folder again by its path and go on only when it is the folder the
// walk found the file in (source_changed otherwise: a folder swapped for a link meanwhile, say);
// from then on every name is resolved in that open folder.
//
// Locks the file beside itself under a free locked name (unique_path).
Result<void> lock_entry_step(const Key32& master_key, const FolderEntry& entry,
                             const ByteProgress& byte_progress = {});
// Unlocks the file beside itself; no byte progress.
Result<void> unlock_entry_step(const Key32& master_key, const FolderEntry& entry);

}  // namespace krvault
