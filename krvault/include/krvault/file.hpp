// Locking and unlocking a file in place, and copying a locked file's plaintext out.
//
// Every pipeline writes into a temporary sibling file, flushes it, reads it back to verify
// it, checks that the source was not changed meanwhile, publishes the result under its final
// name with a hard link that never replaces an existing file, flushes the folder, and only
// then removes the source: it moves the source to a retired name, compares what it moved with
// what it examined, and deletes it only when they match. Every step works on names inside
// folders opened once, never on paths resolved again. A crash at any point leaves the source,
// or the complete published file, or both, and at most a temporary file (which
// remove_temp_files deletes) or a retired file (which it moves back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "krvault/error.hpp"
#include "krvault/format.hpp"
#include "krvault/io.hpp"

namespace krvault {

// ---- times ---------------------------------------------------------------------------------

// The one rule between a file's modification time and FileInfo's "mtime"/"mtime_nanos":
// both count whole seconds rounded towards minus infinity and 0..999999999 nanoseconds, so
// the values carry over unchanged.
void store_mtime(FileInfo& info, FileTime time) noexcept;
// The time to give a plain file written from `info`; nothing when "mtime_nanos" is out of range.
std::optional<FileTime> stored_mtime(const FileInfo& info) noexcept;

// ---- the source ----------------------------------------------------------------------------

// What is recorded of a file before it is processed and compared again before it goes.
struct SourceFacts {
    std::uint64_t size = 0;
    FileTime mtime;
    FileTime ctime;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;  // hard links

    bool operator==(const SourceFacts&) const = default;
};

// The path's own metadata: anything but a regular file (a folder, a link, a FIFO) is
// not_a_file, a file without any write permission bit is read_only.
Result<SourceFacts> check_source_file(const std::filesystem::path& path);
// source_changed (path) unless the path is still the same regular file with the same size,
// modification time, change time, inode and number of links.
Result<void> ensure_unchanged(const std::filesystem::path& path, const SourceFacts& recorded);

// ---- temporary files and publishing --------------------------------------------------------

// A temporary file: deleted when dropped unless it was published (disarmed). It keeps a handle
// on the folder it was created in and is deleted through it, so a folder swapped for a link
// meanwhile cannot make it stay behind.
class TempFile {
  public:
    TempFile(Dir folder, std::string name, File file);
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // The folder's path joined with the name, as shown in errors.
    const std::filesystem::path& path() const noexcept { return path_; }
    const Dir& folder() const noexcept { return folder_; }
    const std::string& name() const noexcept { return name_; }
    File& file() noexcept { return file_; }
    // Whether `status` describes this file (the same device and inode), under any name.
    bool is(const FileStatus& status) const noexcept {
        return status.device == device_ && status.inode == inode_;
    }
    bool armed() const noexcept { return armed_; }
    // The file now lives on under another name: keep it.
    void disarm() noexcept { armed_ = false; }

  private:
    void discard() noexcept;

    Dir folder_;
    std::string name_;
    std::filesystem::path path_;
    File file_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    bool armed_ = true;
};

// Creates "." + base (cut to 233 bytes) + ".krv.tmp-" + 12 random characters in the folder,
// new (never replacing or following anything), mode 0600, open for reading and writing.
// After 8 names that exist already: io (folder) "could not create a temp file".
Result<TempFile> create_temp_file(const std::filesystem::path& folder, std::string_view base);

// Gives the file `from` the name `to` without ever replacing: destination_exists (to) when
// something is there. Where hard links are not possible, moves it with a rename that refuses
// to replace. The folder of `to` is flushed afterwards.
Result<void> link_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Publishes the temporary file as final_path, then removes the source if it is unchanged: the
// source is moved to a retired name in its folder, compared with `recorded` (all but the change
// time, which the move sets), and deleted only when it matches; a file saved over the source
// meanwhile is moved back and the result is source_changed. Either the source is gone and the
// final file exists, or the final file is removed again and the source stays.
Result<void> commit_replacement(TempFile temp, const std::filesystem::path& final_path,
                                const std::filesystem::path& source, const SourceFacts& recorded);

// ---- verification --------------------------------------------------------------------------

// Reads a freshly written locked file back: verify_failed (path) unless its header opens,
// records `expected` and its body authenticates to a plaintext with `expected_hash`.
Result<void> verify_locked_file(const Key32& master_key, const std::filesystem::path& path,
                                const FileInfo& expected, const Hash32& expected_hash);
// verify_failed (path) unless the file's content has the BLAKE3 hash `expected_hash`.
Result<void> hash_plain_file(const std::filesystem::path& path, const Hash32& expected_hash);

// Encrypts the regular file `source` (not followed when a link) into a new temporary file in
// `folder` named after `base` (create_temp_file), under a header holding `info`, whose size
// must be the source's (source_changed otherwise). The file is flushed, closed and read back
// to verify before it is handed over; publishing it, and checking that the source stayed as
// examined, is the caller's. For a plain copy to go back over its locked file under the name
// the locked file already stores, which is not the copy's own.
Result<TempFile> encrypt_to_temp(const Key32& master_key, const std::filesystem::path& source,
                                 const FileInfo& info, const std::filesystem::path& folder,
                                 std::string_view base);

// ---- the pipelines -------------------------------------------------------------------------

// Locks `source` into a new locked file at `destination` (which must not exist) and removes
// the source. Returns the destination. A source with other hard links is refused (io, "it has
// other names (hard links) that would keep its content readable"), and so are a source or
// destination name that the sweep acts on (is_reserved_name: invalid_name).
Result<std::filesystem::path> lock_file(const Key32& master_key, const std::filesystem::path& source,
                                        const std::filesystem::path& destination,
                                        const ByteProgress& byte_progress = {});
// Restores the plain file beside the locked one, under the name stored in its header (which
// must not exist, and must not be a name the sweep acts on: invalid_name), and removes the
// locked file. Returns the plain file's path.
Result<std::filesystem::path> unlock_file(const Key32& master_key, const std::filesystem::path& locked);
// Writes the plaintext into `folder` (created if missing) under the stored name, or
// "name (N).ext" when that is taken; a stored name longer than 255 bytes has its stem cut to
// fit. The locked file stays. Returns the copy's path.
Result<std::filesystem::path> decrypt_to(const Key32& master_key, const std::filesystem::path& locked,
                                         const std::filesystem::path& folder);

}  // namespace krvault
