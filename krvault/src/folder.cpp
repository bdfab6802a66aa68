/*
 * Finds the files of a folder tree to lock or unlock, runs a step on each one while reporting
 * progress, and writes or reads a small JSON marker for a locked folder. Walker moves through open
 * directory handles without following links and enters each folder (device, inode) only once. It
 * records every regular file it keeps together with the identity of its folder. The entry steps
 * later reopen that folder by path and refuse to act if it is no longer the same folder. The
 * marker is written under a temporary name, synced and renamed over the old one. Reading it checks
 * its type, size and identity before parsing.
 */
#include "krvault/folder.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <utility>

#include "base/strict_json.hpp"
#include "in_folder.hpp"
#include "krvault/file.hpp"
#include "krvault/io.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;

// Keeps the error's code and message with the file's path for the report.
FileFailure failure_of(const fs::path& path, const VaultError& error) {
    return FileFailure{path, error.code(), error.message()};
}

// A folder that turned out to be something else (a link, once it is opened without
// following) is not_a_directory; other failures take the usual mapping.
VaultError folder_error(const fs::path& path, std::error_code error) {
    if (error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels)
        return VaultError::at(ErrorKind::not_a_directory, path);
    return map_io_error(path, error);
}

// A clock set before the epoch gives 0 instead of wrapping around.
std::uint64_t now_seconds() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// ordered_json keeps the keys in this order, and dump(2) indents by two spaces.
std::string marker_json(const FolderMarker& marker) {
    nlohmann::ordered_json json;
    json["version"] = marker.version;
    json["locked_at"] = marker.locked_at;
    json["file_count"] = marker.file_count;
    return json.dump(2);
}

// Returns nullopt for text that is not a JSON object, a missing field, a field that is not an
// unsigned integer (such as "locked_at": -5), or a version above UINT32_MAX (such as 4294967296).
// Keys other than these three are not looked at here.
std::optional<FolderMarker> parse_marker(std::string_view text) {
    auto parsed = kelvaris::json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // The parser keeps every non-negative integer as unsigned; signs and fractions fail here.
    const auto field = [&](const char* key) -> std::optional<std::uint64_t> {
        const auto found = parsed->find(key);
        if (found == parsed->end() || !found->is_number_unsigned()) return std::nullopt;
        return found->get<std::uint64_t>();
    };
    const auto version = field("version");
    const auto locked_at = field("locked_at");
    const auto file_count = field("file_count");
    if (!version || *version > UINT32_MAX || !locked_at || !file_count) return std::nullopt;
    return FolderMarker{static_cast<std::uint32_t>(*version), *locked_at, *file_count};
}

// The marker of an open folder: examined without following a link, opened without blocking
// on a FIFO, and read only when the opened file is the one examined.
std::optional<FolderMarker> read_marker_in(const Dir& dir) {
    // Any failure (missing, not regular, too large, swapped, unreadable or unparsable) gives
    // nullopt; the reasons are not told apart.
    const std::string name(kFolderMarkerName);
    const auto examined = dir.status(name);
    if (!examined || examined->type != FileType::regular || examined->size > kMaxFolderMarkerSize)
        return std::nullopt;
    auto file = dir.open_file(name, false);
    if (!file) return std::nullopt;
    const auto opened = file->status();
    if (!opened || opened->type != FileType::regular || !opened->same_file(*examined)) return std::nullopt;
    // One byte more than allowed tells a file that grew since it was examined.
    std::string text(kMaxFolderMarkerSize + 1, '\0');
    const auto got = file->read_up_to(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
    // A read longer than the limit means the file grew after it was examined, so the marker is
    // refused.
    if (!got || *got > kMaxFolderMarkerSize) return std::nullopt;
    text.resize(*got);
    return parse_marker(text);
}

// True only when file_name_utf8 accepts the name.
bool is_utf8_name(const std::string& name) {
    return file_name_utf8(fs::path(name)).has_value();
}

// The walk of scan_folder over open folders, so that a folder swapped for a link midway is
// never entered.
class Walker {
  public:
    // report_ and filter_ are references, so the caller's report and filter must outlive run.
    Walker(FolderReport& report, const FolderFilter& filter) : report_(report), filter_(filter) {}

    // The root is opened without following links; a failure is recorded in the report and an empty
    // list is returned. found_ is moved out, so each Walker runs once.
    std::vector<FolderEntry> run(const fs::path& root) {
        auto dir = Dir::open(root, Follow::never);
        if (!dir) {
            report_.failures.push_back(failure_of(root, folder_error(root, dir.error())));
        } else if (const auto self = first_visit(*dir, root)) {
            walk(*dir, *self, root, true);
        }
        return std::move(found_);
    }

  private:
    // The folder's own status, or nothing for a folder already walked (a bind mount of one of
    // its ancestors, say).
    std::optional<FileStatus> first_visit(const Dir& dir, const fs::path& shown) {
        // The status of "." through the open handle gives the identity of the folder actually
        // opened.
        const auto status = dir.status(".");
        if (!status) {
            report_.failures.push_back(failure_of(shown, map_io_error(shown, status.error())));
            return std::nullopt;
        }
        // emplace fails for a (device, inode) pair already in visited_, so that folder is not
        // walked again.
        if (!visited_.emplace(status->device, status->inode).second) return std::nullopt;
        return *status;
    }

    // Recurses once for each level of subfolder. Every entry is examined by name through the open
    // handle. An entry whose status fails, or a subfolder that cannot be opened, goes into the
    // report, and the walk goes on with the next entry.
    void walk(const Dir& dir, const FileStatus& self, const fs::path& shown, bool is_root) {
        auto entries = dir.entries();
        if (!entries) {
            report_.failures.push_back(failure_of(shown, map_io_error(shown, entries.error())));
            return;
        }
        for (const Dir::Entry& entry : *entries) {
            const fs::path item = shown / entry.name;
            const auto status = dir.status(entry.name);
            if (!status) {
                report_.failures.push_back(failure_of(item, map_io_error(item, status.error())));
                continue;
            }
            switch (status->type) {
                case FileType::directory: {
                    auto sub = dir.open_dir(entry.name);
                    if (!sub) {
                        report_.failures.push_back(failure_of(item, folder_error(item, sub.error())));
                    } else if (const auto sub_self = first_visit(*sub, item)) {
                        walk(*sub, *sub_self, item, false);
                    }
                    break;
                }
                case FileType::symlink:
                case FileType::other:  // FIFOs, sockets and devices are never opened
                    ++report_.skipped;
                    break;
                case FileType::regular:
                    take_file(dir, self, entry.name, item, status->size, is_root);
                    break;
            }
        }
    }

    // A name that is not UTF-8 becomes empty here, but its full path still goes to the filter. A
    // marker file is always skipped in the root; in a subfolder it is skipped only if it reads as
    // a valid marker, and otherwise it is treated as an ordinary file. Temporary and marker-temp
    // files are skipped without being counted; files the filter rejects add to skipped.
    void take_file(const Dir& dir, const FileStatus& self, const std::string& raw_name, const fs::path& item,
                   std::uint64_t size, bool is_root) {
        // A name that is not UTF-8 is never taken for a marker or a temporary file.
        const std::string_view name =
            is_utf8_name(raw_name) ? std::string_view(raw_name) : std::string_view{};
        if (name == kFolderMarkerName && (is_root || read_marker_in(dir))) return;
        if (is_temp_file_name(name) || name.starts_with(kMarkerTempPrefix)) return;
        if (!filter_ || filter_(item)) {
            // The containing folder's identity is stored so the step can later confirm the folder
            // is unchanged.
            found_.push_back(FolderEntry{item, size, self.device, self.inode});
        } else {
            ++report_.skipped;
        }
    }

    FolderReport& report_;
    const FolderFilter& filter_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited_;
    std::vector<FolderEntry> found_;
};

}  // namespace

// Only a directory passes; anything else gives not_a_directory, and a failed status is mapped with
// the path.
Result<void> require_directory(const fs::path& path) {
    auto status = path_status(path);
    if (!status) return fail(map_io_error(path, status.error()));
    if (status->type != FileType::directory) return fail(VaultError::at(ErrorKind::not_a_directory, path));
    return {};
}

// Writes version 1 with the current time and the count. The temp is created through a duplicate
// folder handle so the TempFile can own it and delete it on any failure. The rename may replace an
// existing marker. The folder is then synced so the rename is on disk.
Result<void> write_folder_marker(const fs::path& folder, std::uint64_t file_count) {
    const std::string json = marker_json(FolderMarker{1, now_seconds(), file_count});
    const std::string temp_name = std::string(kMarkerTempPrefix) + random_suffix(kTempSuffixLength);
    const fs::path temp_path = folder / temp_name;
    auto dir = Dir::open(folder, Follow::links);
    if (!dir) return fail(map_io_error(temp_path, dir.error()));
    auto own = dir->duplicate();
    if (!own) return fail(map_io_error(temp_path, own.error()));
    auto created = own->create_file(temp_name);
    if (!created) return fail(map_io_error(temp_path, created.error()));
    // Deletes the temporary file on every failure below.
    TempFile temp(std::move(*own), temp_name, std::move(*created));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(json.data()),
                                              json.size());
    if (auto written = temp.file().write_all(bytes); !written)
        return fail(map_io_error(temp_path, written.error()));
    if (auto synced = temp.file().sync(); !synced) return fail(map_io_error(temp_path, synced.error()));
    temp.file().close();

    const std::string marker(kFolderMarkerName);
    if (auto renamed = dir->rename(temp_name, *dir, marker, Dir::Replace::allowed); !renamed)
        return fail(map_io_error(folder / marker, renamed.error()));
    // The temp name is gone after the rename, so the file must not be deleted under it.
    temp.disarm();
    if (auto synced = dir->sync(); !synced) return fail(map_io_error(folder, synced.error()));
    return {};
}

// A folder that cannot be opened gives nullopt, the same answer as a missing or invalid marker.
std::optional<FolderMarker> read_folder_marker(const fs::path& folder) {
    auto dir = Dir::open(folder, Follow::links);
    if (!dir) return std::nullopt;
    return read_marker_in(*dir);
}

std::vector<FolderEntry> scan_folder(const fs::path& root, FolderReport& report, const FolderFilter& filter) {
    return Walker(report, filter).run(root);
}

// already_locked is captured by reference and must outlive the filter. A locked file is counted
// before exclude is asked, so an excluded locked file still counts; with no exclude, every
// unlocked file passes.
FolderFilter skip_locked_filter(std::uint64_t& already_locked, ExcludePredicate exclude) {
    return [&already_locked, exclude = std::move(exclude)](const fs::path& file) {
        if (is_locked_file(file)) {
            ++already_locked;
            return false;
        }
        return !(exclude && exclude(file));
    };
}

// Keeps locked files only, minus any that exclude matches; with no exclude, every locked file
// passes.
FolderFilter locked_only_filter(ExcludePredicate exclude) {
    return [exclude = std::move(exclude)](const fs::path& file) {
        return is_locked_file(file) && !(exclude && exclude(file));
    };
}

// The total comes from the sizes found in the scan. Progress is sent before each entry, then every
// kFolderProgressStep bytes within it. After each step bytes_done grows by the scanned size,
// whether or not the step succeeded. For sizes 10 and 30, the reports are (0, done 0/40), (1, done
// 10/40) and the final (2, done 40/40). Returns this call's successes; report.done is also
// incremented.
std::uint64_t process_folder_entries(const fs::path& root, const std::vector<FolderEntry>& entries,
                                     FolderReport& report, const ProgressSink& sink, const EntryStep& step) {
    const auto tell = [&](const FolderProgress& progress) {
        if (sink) sink(progress);
    };
    std::uint64_t bytes_total = 0;
    for (const FolderEntry& entry : entries) bytes_total += entry.size;
    const std::uint64_t count = entries.size();
    std::uint64_t bytes_done = 0;
    std::uint64_t succeeded = 0;

    for (std::uint64_t i = 0; i < count; ++i) {
        const FolderEntry& entry = entries[i];
        tell(FolderProgress{entry.path, i, count, bytes_done, bytes_total});
        std::uint64_t file_bytes = 0;
        std::uint64_t unreported = 0;
        const ByteProgress byte_progress = [&](std::uint64_t bytes) {
            file_bytes += bytes;
            unreported += bytes;
            if (unreported >= kFolderProgressStep) {
                unreported = 0;
                tell(FolderProgress{entry.path, i, count, bytes_done + file_bytes, bytes_total});
            }
        };
        if (auto result = step(entry, byte_progress)) {
            ++report.done;
            ++succeeded;
        } else {
            report.failures.push_back(failure_of(entry.path, result.error()));
        }
        bytes_done += entry.size;
    }
    tell(FolderProgress{root, count, count, bytes_done, bytes_total});
    return succeeded;
}

namespace {

// The folder the walk found the entry in, opened again by its path.
Result<Dir> open_entry_folder(const FolderEntry& entry) {
    // The folder is reopened following links, but its device and inode must match those recorded
    // by the walk. A folder replaced by a different folder, or by a link to another folder, gives
    // source_changed, as does a path component that is now a file.
    auto dir = Dir::open(parent_dir(entry.path), Follow::links);
    if (!dir) {
        if (dir.error() == std::errc::not_a_directory)
            return fail(VaultError::at(ErrorKind::source_changed, entry.path));
        return fail(map_io_error(entry.path, dir.error()));
    }
    const auto self = dir->status(".");
    if (!self) return fail(map_io_error(entry.path, self.error()));
    if (self->device != entry.folder_device || self->inode != entry.folder_inode)
        return fail(VaultError::at(ErrorKind::source_changed, entry.path));
    return std::move(*dir);
}

}  // namespace

// Locks into the same folder under a locked name that unique_locked_name_in picks from what is
// present there.
Result<void> lock_entry_step(const Key32& master_key, const FolderEntry& entry,
                             const ByteProgress& byte_progress) {
    auto name = file_name_utf8(entry.path);
    if (!name) return fail(std::move(name).error());
    auto folder = open_entry_folder(entry);
    if (!folder) return fail(std::move(folder).error());
    const std::string target = unique_locked_name_in(*folder, *name);
    return lock_in(master_key, *folder, *name, *folder, target, byte_progress);
}

// The name is taken as it is, not converted to UTF-8, because unlock_in opens by that name; the
// unlocked name it returns is discarded.
Result<void> unlock_entry_step(const Key32& master_key, const FolderEntry& entry) {
    const std::string name = entry.path.filename().string();
    if (name.empty() || name == "." || name == "..")
        return fail(VaultError::at(ErrorKind::not_a_file, entry.path));
    auto folder = open_entry_folder(entry);
    if (!folder) return fail(std::move(folder).error());
    auto unlocked = unlock_in(master_key, *folder, name);
    if (!unlocked) return fail(std::move(unlocked).error());
    return {};
}

}  // namespace krvault
