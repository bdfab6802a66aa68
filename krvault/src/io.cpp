/*
 * Wraps the Linux system calls the vault needs: files and folders opened by path or relative to an
 * open folder's descriptor, plus stat, link, rename, remove and sync. Each call that touches the
 * disk goes through a Step. A test hook can make the call fail with an injected errno before it
 * runs, and then sees the outcome and any new descriptor; without a hook nothing is reported.
 * Every name is first checked for a NUL byte, which would cut the string the kernel sees. Dir
 * holds a folder's descriptor together with its path, and the path serves messages, hook events
 * and the paths of folders opened beneath it.
 */
#include "krvault/io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace krvault {
namespace {

// Reads errno as it stands, so it must run before any other call can overwrite errno.
std::error_code last_error() noexcept {
    return {errno, std::generic_category()};
}

// One system call moves at most this much; larger buffers take several.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// Read with relaxed order by every Step and written by set_disk_hook; a hook installed while a
// step runs is seen only by later steps.
std::atomic<DiskHook> g_disk_hook{nullptr};

// One step as the test hook sees it. Without a hook (production) it costs the one atomic load
// of the constructor and a few tests of a null pointer; the paths shown to the hook are only
// built when there is one.
class Step {
  public:
    // The hook is loaded once here, so before() and after() of one step always reach the same
    // hook.
    Step(DiskStep step, int fd) noexcept : hook_(g_disk_hook.load(std::memory_order_relaxed)) {
        event_.step = step;
        event_.fd = fd;
    }
    Step(DiskStep step, int fd, const std::filesystem::path& path) noexcept : Step(step, fd) {
        // Stores only the pointer, so `path` must outlive the Step.
        event_.path = path.c_str();
    }
    // The step works on `name` inside `folder`.
    Step(DiskStep step, int fd, const std::filesystem::path& folder, const std::string& name)
        : Step(step, fd) {
        // event_.path points into path_, so the Step must not be copied or moved while the hook
        // may still read the event.
        if (hook_ != nullptr) event_.path = shown(path_, folder, name);
    }
    // A link or rename from `from` to `to`.
    void set_from(const std::filesystem::path& from) noexcept { event_.from = from.c_str(); }
    void set_from(const std::filesystem::path& folder, const std::string& name) {
        if (hook_ != nullptr) event_.from = shown(from_, folder, name);
    }

    // The errno value the hook wants the step to fail with, 0 to go ahead.
    int before() const noexcept { return hook_ == nullptr ? 0 : hook_(event_); }
    // Reports the outcome: 0 or an errno value, and the new descriptor of an open or create.
    void after(int error, int new_fd = -1) noexcept {
        // The same event is sent a second time with `after` set, so the hook can match the outcome
        // to the earlier before() call.
        if (hook_ == nullptr) return;
        event_.after = true;
        event_.error = error;
        if (new_fd >= 0) event_.fd = new_fd;
        (void)hook_(event_);
    }
    // Reports a call's return value (negative: failed with errno) and passes it on, with errno
    // as the call left it.
    int done(int rc) noexcept {
        if (hook_ == nullptr) return rc;
        // The hook may make calls of its own that change errno; callers read errno after done(),
        // so it is saved and restored.
        const int saved = errno;
        after(rc < 0 ? saved : 0);
        errno = saved;
        return rc;
    }

  private:
    static const char* shown(std::string& out, const std::filesystem::path& folder, const std::string& name) {
        out = (folder / name).native();
        return out.c_str();
    }

    DiskHook hook_;
    DiskEvent event_{};
    std::string path_;
    std::string from_;
};

// The category reports one message whatever the code; nul_in_name_error is its only user and
// passes 1.
class NameCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "krvault.name"; }
    std::string message(int) const override { return "the name holds a NUL byte"; }
};

// A path with an embedded NUL would reach the kernel cut at that byte and name a different file,
// so every public entry point refuses it.
bool has_nul(std::string_view text) noexcept {
    return text.find('\0') != std::string_view::npos;
}

inline std::error_code as_error(int errno_value) noexcept {
    return {errno_value, std::generic_category()};
}

// Retries a system call that the kernel interrupted.
template <class Call>
int retry(Call call) noexcept {
    // Only a result below zero with EINTR repeats; any other failure returns at once with errno
    // intact for last_error.
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Any nonzero rc counts as failure, which suits calls that return 0 or -1.
IoResult<void> done_or_error(int rc) {
    if (rc != 0) return kelvaris::unexpected(last_error());
    return {};
}

FileTime to_file_time(const struct timespec& t) noexcept {
    // Linux already keeps negative times as whole seconds below and nanoseconds above.
    return FileTime{static_cast<std::int64_t>(t.tv_sec), static_cast<std::uint32_t>(t.tv_nsec)};
}

FileType to_file_type(mode_t mode) noexcept {
    if (S_ISREG(mode)) return FileType::regular;
    if (S_ISDIR(mode)) return FileType::directory;
    if (S_ISLNK(mode)) return FileType::symlink;
    return FileType::other;
}

// Only the file type and the permission, setuid, setgid and sticky bits of st_mode are kept (mask
// 07777); the type goes to `type`.
FileStatus to_status(const struct stat& st) noexcept {
    FileStatus out;
    out.type = to_file_type(st.st_mode);
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.mtime = to_file_time(st.st_mtim);
    out.ctime = to_file_time(st.st_ctim);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    out.links = static_cast<std::uint64_t>(st.st_nlink);
    out.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    return out;
}

// The path without trailing "/": POSIX resolves "name/" through a link to a folder, while
// the calls below mean the entry itself. The root stays "/".
std::filesystem::path entry_path(const std::filesystem::path& path) {
    // Example: "a/b//" ends at "a/b", while "///" stops at its first character and stays "/". A
    // path with no trailing slash is returned unchanged.
    const std::string& text = path.native();
    std::size_t end = text.size();
    while (end > 1 && text[end - 1] == '/') --end;
    if (end == text.size()) return path;
    return std::filesystem::path(text.substr(0, end));
}

}  // namespace

// One static category shared by all callers, so codes from it compare equal across calls.
std::error_code nul_in_name_error() noexcept {
    static const NameCategory category;
    return {1, category};
}

void set_disk_hook(DiskHook hook) noexcept {
    g_disk_hook.store(hook, std::memory_order_relaxed);
}

namespace {

IoResult<void> refused_name() {
    return kelvaris::unexpected(nul_in_name_error());
}

// The outcome of a step that returns 0 or -1 with errno.
IoResult<void> finish(Step& step, int rc) {
    return done_or_error(step.done(rc));
}

}  // namespace

IoResult<FileStatus> path_status(const std::filesystem::path& given, Follow follow) {
    if (has_nul(given.native())) return kelvaris::unexpected(nul_in_name_error());
    // Only Follow::never trims the slashes; when links are followed, "name/" may resolve through a
    // link to a folder.
    const std::filesystem::path path = follow == Follow::never ? entry_path(given) : given;
    Step step(DiskStep::stat, -1, path);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    struct stat st {};
    const int rc =
        step.done(follow == Follow::never ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st));
    if (rc != 0) return kelvaris::unexpected(last_error());
    return to_status(st);
}

IoResult<File> File::open_existing(const std::filesystem::path& path, Follow follow) {
    if (has_nul(path.native())) return kelvaris::unexpected(nul_in_name_error());
    Step step(DiskStep::open, -1, path);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // O_NONBLOCK so that opening a FIFO cannot hang; O_NOCTTY so that a terminal never
    // becomes the process's own.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow == Follow::never ? O_NOFOLLOW : 0);
    const int fd = retry([&] { return ::open(path.c_str(), flags); });
    if (fd < 0) {
        // Reports the failure with errno to the hook before last_error reads it; done() restores
        // errno for that read.
        step.done(fd);
        return kelvaris::unexpected(last_error());
    }
    // The hook sees the new descriptor in place of the -1 given at construction.
    step.after(0, fd);
    return File(fd);
}

Result<File> File::open_read(const std::filesystem::path& path) {
    auto opened = open_existing(path, Follow::never);
    if (!opened) {
        // With O_NOFOLLOW, ELOOP means the name itself is a symbolic link.
        if (opened.error().value() == ELOOP && opened.error().category() == std::generic_category())
            return fail(VaultError::at(ErrorKind::not_a_file, path));
        return fail(map_io_error(path, opened.error()));
    }
    File file = std::move(*opened);
    // The file was opened non-blocking so a FIFO could not hang the open; this rejects anything
    // that is not a regular file and makes reads block again.
    if (auto checked = file.require_regular_blocking(path); !checked) return fail(std::move(checked).error());
    return file;
}

Result<void> File::require_regular_blocking(const std::filesystem::path& path) {
    struct stat st {};
    // Checked on the open descriptor, not the path, so a name swapped after the open cannot change
    // the answer.
    if (::fstat(fd_, &st) != 0) return fail(map_errno(path, errno));
    if (!S_ISREG(st.st_mode)) return fail(VaultError::at(ErrorKind::not_a_file, path));
    // Reads of a regular file should block as usual.
    const int flags = ::fcntl(fd_, F_GETFL);
    // Clears only O_NONBLOCK and keeps the other status flags as F_GETFL returned them.
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(map_errno(path, errno));
    return {};
}

namespace {

// Creates a new file relative to `at` (a folder's descriptor or AT_FDCWD) for `step` and
// returns its descriptor.
IoResult<int> create_at(Step& step, int at, const char* name) {
    // An injected error returns before any file is created.
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    const int fd =
        retry([&] { return ::openat(at, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (fd < 0) {
        step.done(fd);
        return kelvaris::unexpected(last_error());
    }
    step.after(0, fd);
    return fd;
}

}  // namespace

// Relative paths resolve against the current directory through AT_FDCWD.
IoResult<File> File::create_new(const std::filesystem::path& path) {
    if (has_nul(path.native())) return kelvaris::unexpected(nul_in_name_error());
    Step step(DiskStep::create, -1, path);
    auto fd = create_at(step, AT_FDCWD, path.c_str());
    if (!fd) return kelvaris::unexpected(fd.error());
    return File(*fd);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      write_behind_(std::exchange(other.write_behind_, 0)),
      written_from_(other.written_from_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The current descriptor is closed before the other one is taken over; the self-assignment
        // check keeps it from closing the descriptor it is about to keep.
        close();
        fd_ = std::exchange(other.fd_, -1);
        write_behind_ = std::exchange(other.write_behind_, 0);
        written_from_ = other.written_from_;
    }
    return *this;
}

File::~File() {
    close();
}

void File::close() noexcept {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

// Loops until the buffer is full or the file ends, so a short count means end of file; the hook
// sees the whole loop as one read step.
IoResult<std::size_t> File::read_up_to(std::span<std::uint8_t> out) {
    Step step(DiskStep::read, fd_);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t want = std::min(out.size() - done, kMaxTransfer);
        const ssize_t n = ::read(fd_, out.data() + done, want);
        if (n < 0) {
            // EINTR is retried here rather than through retry(), because bytes already read must
            // be kept.
            if (errno == EINTR) continue;
            step.done(-1);
            return kelvaris::unexpected(last_error());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    step.after(0);
    return done;
}

// On failure some of the data may already be written; the file offset has moved by that much.
IoResult<void> File::write_all(std::span<const std::uint8_t> data) {
    Step step(DiskStep::write, fd_);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    while (!data.empty()) {
        const std::size_t want = std::min(data.size(), kMaxTransfer);
        // A short write is not an error; the loop writes the rest from where it stopped.
        const ssize_t n = ::write(fd_, data.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            step.done(-1);
            return kelvaris::unexpected(last_error());
        }
        // A write that moves nothing would loop for ever; the disk is as good as full.
        if (n == 0) {
            step.after(ENOSPC);
            return kelvaris::unexpected(std::make_error_code(std::errc::no_space_on_device));
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    step.after(0);
    // Runs only after the whole buffer is written, and a byte count of 0 leaves it off.
    if (write_behind_ != 0) write_behind();
    return {};
}

// Example: with 8 MiB set at offset 0, write_all starts writeback of [0, 8 MiB) once the offset
// reaches 8 MiB and then counts again from there. If lseek fails, counting starts from 0.
void File::set_write_behind(std::uint64_t bytes) noexcept {
    write_behind_ = bytes;
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    written_from_ = position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

void File::write_behind() noexcept {
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) return;
    const auto end = static_cast<std::uint64_t>(position);
    // An offset behind written_from_ (after a seek backwards) skips the flush rather than passing
    // a negative length.
    if (end < written_from_ || end - written_from_ < write_behind_) return;
    // Only starts the writing; sync() still waits for it and flushes the metadata. A failure
    // here shows up there.
    (void)::sync_file_range(fd_, static_cast<off_t>(written_from_), static_cast<off_t>(end - written_from_),
                            SYNC_FILE_RANGE_WRITE);
    written_from_ = end;
}

IoResult<void> File::seek(std::uint64_t offset) {
    // off_t is signed, so offsets above its maximum would turn negative in the cast; they fail
    // with invalid_argument instead.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return kelvaris::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return kelvaris::unexpected(last_error());
    return {};
}

IoResult<std::uint64_t> File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return kelvaris::unexpected(last_error());
    return static_cast<std::uint64_t>(st.st_size);
}

IoResult<void> File::sync() {
    Step step(DiskStep::sync, fd_);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // fsync is retried on EINTR like the other single calls.
    return finish(step, retry([&] { return ::fsync(fd_); }));
}

IoResult<FileStatus> File::status() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return kelvaris::unexpected(last_error());
    return to_status(st);
}

IoResult<void> File::truncate(std::uint64_t size) {
    // The same signed off_t limit applies here as in seek.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return kelvaris::unexpected(std::make_error_code(std::errc::invalid_argument));
    Step step(DiskStep::truncate, fd_);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    return finish(step, retry([&] { return ::ftruncate(fd_, static_cast<off_t>(size)); }));
}

IoResult<void> File::set_mtime(FileTime time) {
    // futimens takes nanoseconds below one second, so larger values are refused before the hook is
    // consulted.
    if (time.nanos > 999'999'999)
        return kelvaris::unexpected(std::make_error_code(std::errc::invalid_argument));
    Step step(DiskStep::set_times, fd_);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    struct timespec times[2]{};
    // UTIME_OMIT leaves the access time as it is; only the modification time changes.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = static_cast<long>(time.nanos);
    return finish(step, ::futimens(fd_, times));
}

IoResult<void> File::set_permissions(std::uint32_t permissions) {
    Step step(DiskStep::set_permissions, fd_);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // Bits above 07777 are dropped, so a file type in `permissions` has no effect.
    return finish(step, ::fchmod(fd_, static_cast<mode_t>(permissions & 07777)));
}

// ---- names in folders ----------------------------------------------------------------------

IoResult<void> link_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (has_nul(from.native()) || has_nul(to.native())) return refused_name();
    // The hook sees the new name as the path and `from` as the source.
    Step step(DiskStep::link, -1, to);
    step.set_from(from);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // No AT_SYMLINK_FOLLOW: a link at `from` gets a second name itself.
    return finish(step, ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0));
}

IoResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (has_nul(from.native()) || has_nul(to.native())) return refused_name();
    Step step(DiskStep::rename, -1, to);
    step.set_from(from);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // RENAME_NOREPLACE makes the kernel fail with EEXIST when `to` exists, in the same call as the
    // rename, so no check-then-rename window opens.
    return finish(step, ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (has_nul(from.native()) || has_nul(to.native())) return refused_name();
    Step step(DiskStep::rename, -1, to);
    step.set_from(from);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // renameat replaces an existing `to` in one step.
    return finish(step, ::renameat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()));
}

IoResult<void> remove_file(const std::filesystem::path& given) {
    if (has_nul(given.native())) return refused_name();
    // Trimmed so that "link/" unlinks the entry itself, not something the link points to.
    const std::filesystem::path path = entry_path(given);
    Step step(DiskStep::remove, -1, path);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    return finish(step, ::unlink(path.c_str()));
}

IoResult<void> remove_dir(const std::filesystem::path& given) {
    if (has_nul(given.native())) return refused_name();
    const std::filesystem::path path = entry_path(given);
    Step step(DiskStep::remove_dir, -1, path);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    return finish(step, ::rmdir(path.c_str()));
}

IoResult<void> make_dir(const std::filesystem::path& path) {
    if (has_nul(path.native())) return refused_name();
    Step step(DiskStep::make_dir, -1, path);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // New folders are open to their owner only.
    return finish(step, ::mkdir(path.c_str(), 0700));
}

IoResult<void> make_dirs(const std::filesystem::path& path) {
    if (has_nul(path.native())) return refused_name();
    // Follows links, so a symbolic link to a folder counts as an existing folder.
    const auto is_folder = [&] {
        auto status = path_status(path, Follow::links);
        if (!status) return IoResult<bool>(kelvaris::unexpected(status.error()));
        return IoResult<bool>(status->type == FileType::directory);
    };
    // Example for "a/b/c" when only "a" exists: "c" is missing, so make_dirs("a/b") runs, which
    // finds "a", makes "a/b" and syncs "a"; then "a/b/c" is made and "a/b" synced.
    if (auto folder = is_folder(); folder) {
        if (*folder) return {};
        return kelvaris::unexpected(std::make_error_code(std::errc::not_a_directory));
    } else if (folder.error() != std::errc::no_such_file_or_directory) {
        return kelvaris::unexpected(folder.error());
    }
    const std::filesystem::path parent = path.parent_path();
    // parent_path of "/" is "/" itself, so this check ends the recursion at the root.
    if (!parent.empty() && parent != path) {
        if (auto made = make_dirs(parent); !made) return made;
    }
    auto made = make_dir(path);
    // A new folder lasts through a crash only once its parent is flushed.
    if (made) return sync_dir(parent.empty() ? std::filesystem::path(".") : parent);
    if (made.error() != std::errc::file_exists) return made;
    // Someone else made it in the meantime: fine only when it is a folder.
    auto folder = is_folder();
    if (!folder) return kelvaris::unexpected(folder.error());
    if (!*folder) return kelvaris::unexpected(std::make_error_code(std::errc::not_a_directory));
    return {};
}

IoResult<void> sync_dir(const std::filesystem::path& path) {
    // Opened following links, as the folder make_dirs just used.
    auto dir = Dir::open(path, Follow::links);
    if (!dir) return kelvaris::unexpected(dir.error());
    return dir->sync();
}

// ---- Dir -----------------------------------------------------------------------------------

IoResult<Dir> Dir::open(const std::filesystem::path& given, Follow follow) {
    if (has_nul(given.native())) return kelvaris::unexpected(nul_in_name_error());
    // Like path_status, trailing slashes are trimmed only when links must not be followed.
    std::filesystem::path path = follow == Follow::never ? entry_path(given) : given;
    Step step(DiskStep::open, -1, path);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == Follow::never ? O_NOFOLLOW : 0);
    const int fd = retry([&] { return ::open(path.c_str(), flags); });
    if (fd < 0) {
        step.done(fd);
        return kelvaris::unexpected(last_error());
    }
    step.after(0, fd);
    // The path kept is the trimmed one and serves as the prefix of names in messages and hook
    // events.
    return Dir(fd, std::move(path));
}

Dir::Dir(Dir&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Dir::~Dir() {
    if (fd_ >= 0) ::close(fd_);
}

IoResult<Dir> Dir::duplicate() const {
    // The copy refers to the same open folder, so it keeps pointing there even if the path is
    // renamed; only the descriptor is new.
    const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return kelvaris::unexpected(last_error());
    return Dir(fd, path_);
}

IoResult<Dir> Dir::open_dir(const std::string& name) const {
    if (has_nul(name)) return kelvaris::unexpected(nul_in_name_error());
    Step step(DiskStep::open, fd_, path_, name);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    const int fd =
        retry([&] { return ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        step.done(fd);
        return kelvaris::unexpected(last_error());
    }
    step.after(0, fd);
    return Dir(fd, path_ / name);
}

IoResult<std::vector<Dir::Entry>> Dir::entries() const {
    // A second descriptor for the listing, so that this one keeps no read position.
    const int fd = retry([&] { return ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) return kelvaris::unexpected(last_error());
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        const std::error_code error = last_error();
        ::close(fd);
        return kelvaris::unexpected(error);
    }
    std::vector<Entry> out;
    std::error_code error;
    for (;;) {
        // readdir returns null both at the end and on error; clearing errno first is the only way
        // to tell them apart.
        errno = 0;
        const struct dirent* item = ::readdir(listing);
        if (item == nullptr) {
            if (errno != 0) error = last_error();
            break;
        }
        const std::string_view name = item->d_name;
        // The entries "." and ".." never appear in the result.
        if (name == "." || name == "..") continue;
        Entry entry{std::string(name), FileType::other};
        switch (item->d_type) {
            case DT_REG:
                entry.type = FileType::regular;
                break;
            case DT_DIR:
                entry.type = FileType::directory;
                break;
            case DT_LNK:
                entry.type = FileType::symlink;
                break;
            case DT_UNKNOWN: {
                // Some file systems do not fill in the type.
                struct stat st {};
                // Uses the name relative to fd_ without following links, so a link is reported as
                // a link.
                if (::fstatat(fd_, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    error = last_error();
                    // This break leaves only the switch; the check below ends the loop.
                    break;
                }
                entry.type = to_file_type(st.st_mode);
                break;
            }
            // Sockets, FIFOs and devices stay FileType::other.
            default:
                break;
        }
        if (error) break;
        out.push_back(std::move(entry));
    }
    ::closedir(listing);
    if (error) return kelvaris::unexpected(error);
    return out;
}

IoResult<FileStatus> Dir::status(const std::string& name) const {
    if (has_nul(name)) return kelvaris::unexpected(nul_in_name_error());
    Step step(DiskStep::stat, fd_, path_, name);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW reports a link at `name` as a link rather than its target.
    if (step.done(::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW)) != 0)
        return kelvaris::unexpected(last_error());
    return to_status(st);
}

IoResult<File> Dir::open_file(const std::string& name, bool for_writing) const {
    if (has_nul(name)) return kelvaris::unexpected(nul_in_name_error());
    Step step(DiskStep::open, fd_, path_, name);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO from blocking the open; without O_CREAT
    // the name must already exist. A file opened for writing keeps O_NONBLOCK.
    const int flags = (for_writing ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    const int fd = retry([&] { return ::openat(fd_, name.c_str(), flags); });
    if (fd < 0) {
        step.done(fd);
        return kelvaris::unexpected(last_error());
    }
    step.after(0, fd);
    return File(fd);
}

IoResult<File> Dir::create_file(const std::string& name) const {
    if (has_nul(name)) return kelvaris::unexpected(nul_in_name_error());
    Step step(DiskStep::create, fd_, path_, name);
    auto fd = create_at(step, fd_, name.c_str());
    if (!fd) return kelvaris::unexpected(fd.error());
    return File(*fd);
}

Result<File> Dir::open_read(const std::string& name) const {
    // Built before the open so that error messages name the full path.
    const std::filesystem::path shown = path_of(name);
    auto opened = open_file(name, false);
    if (!opened) {
        // ELOOP here means `name` is a symbolic link, reported as not a file.
        if (opened.error().value() == ELOOP && opened.error().category() == std::generic_category())
            return fail(VaultError::at(ErrorKind::not_a_file, shown));
        return fail(map_io_error(shown, opened.error()));
    }
    if (auto checked = opened->require_regular_blocking(shown); !checked)
        return fail(std::move(checked).error());
    return std::move(*opened);
}

IoResult<void> Dir::link(const std::string& name, const Dir& to_dir, const std::string& to) const {
    if (has_nul(name) || has_nul(to)) return refused_name();
    // Both names are resolved relative to their folders' descriptors, not their paths.
    Step step(DiskStep::link, to_dir.fd_, to_dir.path_, to);
    step.set_from(path_, name);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    return finish(step, ::linkat(fd_, name.c_str(), to_dir.fd_, to.c_str(), 0));
}

IoResult<void> Dir::rename(const std::string& name, const Dir& to_dir, const std::string& to,
                           Replace replace) const {
    if (has_nul(name) || has_nul(to)) return refused_name();
    Step step(DiskStep::rename, to_dir.fd_, to_dir.path_, to);
    step.set_from(path_, name);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // With Replace::never the kernel refuses an existing target with EEXIST; otherwise `to` is
    // replaced atomically.
    const unsigned flags = replace == Replace::never ? RENAME_NOREPLACE : 0;
    return finish(step, ::renameat2(fd_, name.c_str(), to_dir.fd_, to.c_str(), flags));
}

IoResult<void> Dir::remove_file(const std::string& name) const {
    if (has_nul(name)) return refused_name();
    Step step(DiskStep::remove, fd_, path_, name);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // Flag 0 removes only non-folders; a folder fails, as unlinkat does.
    return finish(step, ::unlinkat(fd_, name.c_str(), 0));
}

IoResult<void> Dir::remove_dir(const std::string& name) const {
    if (has_nul(name)) return refused_name();
    Step step(DiskStep::remove_dir, fd_, path_, name);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // AT_REMOVEDIR removes only an empty folder.
    return finish(step, ::unlinkat(fd_, name.c_str(), AT_REMOVEDIR));
}

IoResult<void> Dir::sync() const {
    Step step(DiskStep::sync, fd_);
    if (const int e = step.before()) return kelvaris::unexpected(as_error(e));
    // Flushes the folder's entries, so new or renamed names inside it survive a crash.
    return finish(step, retry([&] { return ::fsync(fd_); }));
}

}  // namespace krvault
