// The library's small POSIX file layer: every read, write and flush of krvault goes through
// it, so failures are handled (and can be injected) in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/expected.hpp"
#include "krvault/error.hpp"

namespace krvault {

// A raw operating-system result. Callers map a failure with map_io_error and the path the
// operation works on.
template <class T>
using IoResult = kelvaris::Expected<T, std::error_code>;

// The raw error of every call below that is given a path or name holding a NUL byte: the system
// would read it only up to the NUL and act on another name. map_io_error makes it invalid_name.
std::error_code nul_in_name_error() noexcept;

// ---- facts about a file ---------------------------------------------------------------------

// A time as Linux keeps it: seconds since 1970-01-01 UTC, rounded towards minus infinity, and
// the nanoseconds after them (0 to 999999999).
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanos = 0;

    bool operator==(const FileTime&) const = default;
};

enum class FileType : std::uint8_t { regular, directory, symlink, other };

// What the system says about one file, never about a link's target unless it was opened.
struct FileStatus {
    FileType type = FileType::other;
    std::uint64_t size = 0;
    FileTime mtime;  // last modification of the content
    FileTime ctime;  // last change of the content or of the metadata
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t links = 0;        // hard-link count
    std::uint32_t permissions = 0;  // the mode's permission bits

    // No one has a write bit: the file is marked read-only.
    bool read_only() const noexcept { return (permissions & 0222) == 0; }
    bool same_file(const FileStatus& other) const noexcept {
        return device == other.device && inode == other.inode;
    }
};

enum class Follow : std::uint8_t { links, never };

// The path's own metadata: a link is described, not followed, even when the path ends in
// "/" (here and in remove_file, remove_dir and Dir::open with Follow::never, a trailing "/"
// still names the entry itself). With Follow::links a link is followed and its target is
// described, as the system resolves the path.
IoResult<FileStatus> path_status(const std::filesystem::path& path, Follow follow = Follow::never);

// Anything that yields bytes in order: an open file, or a reader that decrypts one.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Fills `out` unless the data ends first; returns the count, which is short only at the
    // end (0 when nothing is left).
    virtual IoResult<std::size_t> read_up_to(std::span<std::uint8_t> out) = 0;
};

// An open file descriptor, closed when the object is dropped.
class File final : public ByteSource {
  public:
    // Opens an existing file for reading. A link is not followed and a FIFO or device never
    // blocks the open; anything but a regular file is not_a_file (path), and other
    // failures are mapped with the path. (Linux has no read-only sharing; callers that need
    // the file to stay as it was check it with ensure_unchanged.)
    static Result<File> open_read(const std::filesystem::path& path);
    // Opens an existing file for reading and gives the raw error: with Follow::never a link at
    // the path fails with ELOOP. A FIFO or device never blocks the open and the descriptor
    // stays non-blocking; nothing checks what was opened, the caller looks with status().
    static IoResult<File> open_existing(const std::filesystem::path& path, Follow follow);
    // Creates a new file for reading and writing, mode 0600. It never replaces anything and
    // never follows a link: an existing name fails with std::errc::file_exists, which the
    // raw error lets a caller tell from other failures.
    static IoResult<File> create_new(const std::filesystem::path& path);

    File() noexcept = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() override;

    bool is_open() const noexcept { return fd_ >= 0; }
    int native_handle() const noexcept { return fd_; }

    // Retries interrupted and short reads until `out` is full or the file ends.
    IoResult<std::size_t> read_up_to(std::span<std::uint8_t> out) override;
    // Retries interrupted and short writes until everything is written.
    IoResult<void> write_all(std::span<const std::uint8_t> data);
    // Moves to an absolute offset.
    IoResult<void> seek(std::uint64_t offset);
    IoResult<std::uint64_t> size() const;
    // Flushes the file's data and metadata to the disk.
    IoResult<void> sync();
    // Closing a file that was only read, or already synced, has no failure worth reporting.
    void close() noexcept;

    IoResult<FileStatus> status() const;
    // Cuts or extends the file to `size` bytes.
    IoResult<void> truncate(std::uint64_t size);
    // Sets the modification time; the access time stays as it is.
    IoResult<void> set_mtime(FileTime time);
    // Sets the permission bits.
    IoResult<void> set_permissions(std::uint32_t permissions);
    // From now on, whenever `bytes` more have been written, the disk starts writing them in
    // the background, so that a later sync() has little left to wait for (0: off).
    void set_write_behind(std::uint64_t bytes) noexcept;

  private:
    friend class Dir;
    explicit File(int fd) noexcept : fd_(fd) {}
    // not_a_file (path) unless a regular file is open; then reads block as usual.
    Result<void> require_regular_blocking(const std::filesystem::path& path);
    void write_behind() noexcept;

    int fd_ = -1;
    std::uint64_t write_behind_ = 0;  // bytes between background write-outs, 0 when off
    std::uint64_t written_from_ = 0;  // the first byte not yet handed to the disk
};

// ---- names in folders ----------------------------------------------------------------------

// Publishes `to` as a second name of `from`. Never replaces: an existing `to` fails with
// std::errc::file_exists. A link at `from` is linked itself, never its target.
IoResult<void> link_path(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` to `to` only when nothing exists at `to` (std::errc::file_exists otherwise).
IoResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves `from` to `to`, replacing whatever file is there: only where replacing is the intent.
IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// Deletes a name that is not a folder (a link itself, never its target).
IoResult<void> remove_file(const std::filesystem::path& path);
// Deletes an empty folder.
IoResult<void> remove_dir(const std::filesystem::path& path);
// Creates a folder, mode 0700.
IoResult<void> make_dir(const std::filesystem::path& path);
// Creates the folder and every missing ancestor, each new one mode 0700 and flushed into its
// parent: the program's one way of making folders. An existing folder, or a link to one, is
// fine; anything else already there is ENOTDIR.
IoResult<void> make_dirs(const std::filesystem::path& path);
// Flushes a folder's entries to the disk, so that names created or deleted in it last.
IoResult<void> sync_dir(const std::filesystem::path& path);

// An open folder. Names are resolved relative to it, so a folder swapped for a link after it
// was opened cannot redirect what is done inside it. It keeps the path it was opened by, only
// to show (in errors and to the test hook).
class Dir {
  public:
    struct Entry {
        std::string name;
        FileType type = FileType::other;
    };

    // With Follow::never, a link at the path fails (ELOOP) instead of being entered.
    static IoResult<Dir> open(const std::filesystem::path& path, Follow follow);

    Dir() noexcept = default;
    Dir(Dir&& other) noexcept;
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir();

    const std::filesystem::path& path() const noexcept { return path_; }
    // The path shown for a name inside.
    std::filesystem::path path_of(const std::string& name) const { return path_ / name; }
    // A second handle on the same folder, for an object that outlives this one.
    IoResult<Dir> duplicate() const;

    // A sub-folder; a link there is never entered (ELOOP or ENOTDIR).
    IoResult<Dir> open_dir(const std::string& name) const;
    // The entries other than "." and "..", in the order the system lists them.
    IoResult<std::vector<Entry>> entries() const;
    // A name's own metadata; "." describes the folder itself.
    IoResult<FileStatus> status(const std::string& name) const;
    // Opens a file inside for reading or for writing. A link is never followed and a FIFO
    // never blocks; the caller checks what it got with File::status.
    IoResult<File> open_file(const std::string& name, bool for_writing) const;
    // Opens a file inside for reading as File::open_read does, errors mapped with path_of(name).
    Result<File> open_read(const std::string& name) const;
    // Creates a new file inside, as File::create_new does.
    IoResult<File> create_file(const std::string& name) const;
    // Gives the file `name` a second name `to` in `to_dir`; never replaces (file_exists) and
    // never follows a link at `name`.
    IoResult<void> link(const std::string& name, const Dir& to_dir, const std::string& to) const;
    // Moves `name` to `to` in `to_dir`. Replace::never fails with file_exists when something is
    // there; Replace::allowed only where replacing is the intent.
    enum class Replace : std::uint8_t { never, allowed };
    IoResult<void> rename(const std::string& name, const Dir& to_dir, const std::string& to,
                          Replace replace = Replace::never) const;
    IoResult<void> remove_file(const std::string& name) const;
    IoResult<void> remove_dir(const std::string& name) const;
    IoResult<void> sync() const;

  private:
    Dir(int fd, std::filesystem::path path) noexcept : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::filesystem::path path_;
};

// ---- a hook for tests ----------------------------------------------------------------------

// The steps of this layer that look at, open or change something on disk.
enum class DiskStep : std::uint8_t {
    stat,
    open,
    read,
    create,
    write,
    sync,
    truncate,
    set_times,
    set_permissions,
    link,
    rename,
    remove,
    remove_dir,
    make_dir,
};

// One step as the test hook sees it: once before the step is done, and once after.
struct DiskEvent {
    DiskStep step;
    bool after = false;  // false: before the step; true: after it
    int error = 0;       // after: 0 when the step succeeded, else its errno value
    // The path the step works on (for a name inside an open folder, the folder's path joined
    // with the name; for a link or rename, the new name); null for a step on an open file or
    // folder.
    const char* path = nullptr;
    const char* from = nullptr;  // a link's or rename's existing name; null for other steps
    // The descriptor of the open file or folder the step works on, or of the folder a name is
    // looked up in; after a successful create, the new file's; -1 for a step on a path alone.
    int fd = -1;
};

// Tests only: when set, the hook is called before and after every step. A non-zero return
// before a step is an errno value with which the step then fails without being done; the
// return after a step is ignored. Unset (null) in production, where it costs one relaxed
// atomic load per step.
using DiskHook = int (*)(const DiskEvent& event);
void set_disk_hook(DiskHook hook) noexcept;

}  // namespace krvault
