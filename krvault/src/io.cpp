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
#include <utility>

namespace krvault {
namespace {

std::error_code last_error() noexcept {
    return {errno, std::generic_category()};
}

// One system call moves at most this much; larger buffers take several.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

std::atomic<DiskHook> g_disk_hook{nullptr};

// The errno value the test hook wants this step to fail with, 0 to go ahead.
inline int injected(DiskStep step, const char* path) noexcept {
    const DiskHook hook = g_disk_hook.load(std::memory_order_relaxed);
    return hook == nullptr ? 0 : hook(step, path);
}

inline std::error_code as_error(int errno_value) noexcept {
    return {errno_value, std::generic_category()};
}

// Retries a system call that the kernel interrupted.
template <class Call>
int retry(Call call) noexcept {
    int rc;
    do {
        rc = call();
    } while (rc < 0 && errno == EINTR);
    return rc;
}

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
    const std::string& text = path.native();
    std::size_t end = text.size();
    while (end > 1 && text[end - 1] == '/') --end;
    if (end == text.size()) return path;
    return std::filesystem::path(text.substr(0, end));
}

}  // namespace

void set_disk_hook(DiskHook hook) noexcept {
    g_disk_hook.store(hook, std::memory_order_relaxed);
}

IoResult<FileStatus> path_status(const std::filesystem::path& given, Follow follow) {
    const std::filesystem::path path = follow == Follow::never ? entry_path(given) : given;
    if (const int e = injected(DiskStep::stat, path.c_str())) return kelvaris::unexpected(as_error(e));
    struct stat st {};
    const int rc = follow == Follow::never ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
    if (rc != 0) return kelvaris::unexpected(last_error());
    return to_status(st);
}

IoResult<File> File::open_existing(const std::filesystem::path& path, Follow follow) {
    if (const int e = injected(DiskStep::open, path.c_str())) return kelvaris::unexpected(as_error(e));
    // O_NONBLOCK so that opening a FIFO cannot hang; O_NOCTTY so that a terminal never
    // becomes the process's own.
    const int flags =
        O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow == Follow::never ? O_NOFOLLOW : 0);
    const int fd = retry([&] { return ::open(path.c_str(), flags); });
    if (fd < 0) return kelvaris::unexpected(last_error());
    return File(fd);
}

Result<File> File::open_read(const std::filesystem::path& path) {
    auto opened = open_existing(path, Follow::never);
    if (!opened) {
        // With O_NOFOLLOW, ELOOP means the name itself is a symbolic link.
        if (opened.error().value() == ELOOP) return fail(VaultError::at(ErrorKind::not_a_file, path));
        return fail(map_io_error(path, opened.error()));
    }
    File file = std::move(*opened);
    const int fd = file.fd_;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(map_errno(path, errno));
    if (!S_ISREG(st.st_mode)) return fail(VaultError::at(ErrorKind::not_a_file, path));
    // Reads of a regular file should block as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(map_errno(path, errno));
    return file;
}

IoResult<File> File::create_new(const std::filesystem::path& path) {
    if (const int e = injected(DiskStep::create, path.c_str())) return kelvaris::unexpected(as_error(e));
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kelvaris::unexpected(last_error());
    return File(fd);
}

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      write_behind_(std::exchange(other.write_behind_, 0)),
      written_from_(other.written_from_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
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

IoResult<std::size_t> File::read_up_to(std::span<std::uint8_t> out) {
    if (const int e = injected(DiskStep::read, nullptr)) return kelvaris::unexpected(as_error(e));
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t want = std::min(out.size() - done, kMaxTransfer);
        const ssize_t n = ::read(fd_, out.data() + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kelvaris::unexpected(last_error());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

IoResult<void> File::write_all(std::span<const std::uint8_t> data) {
    if (const int e = injected(DiskStep::write, nullptr)) return kelvaris::unexpected(as_error(e));
    while (!data.empty()) {
        const std::size_t want = std::min(data.size(), kMaxTransfer);
        const ssize_t n = ::write(fd_, data.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kelvaris::unexpected(last_error());
        }
        // A write that moves nothing would loop for ever; the disk is as good as full.
        if (n == 0) return kelvaris::unexpected(std::make_error_code(std::errc::no_space_on_device));
        data = data.subspan(static_cast<std::size_t>(n));
    }
    if (write_behind_ != 0) write_behind();
    return {};
}

void File::set_write_behind(std::uint64_t bytes) noexcept {
    write_behind_ = bytes;
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    written_from_ = position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

void File::write_behind() noexcept {
    const off_t position = ::lseek(fd_, 0, SEEK_CUR);
    if (position < 0) return;
    const auto end = static_cast<std::uint64_t>(position);
    if (end < written_from_ || end - written_from_ < write_behind_) return;
    // Only starts the writing; sync() still waits for it and flushes the metadata. A failure
    // here shows up there.
    (void)::sync_file_range(fd_, static_cast<off_t>(written_from_), static_cast<off_t>(end - written_from_),
                            SYNC_FILE_RANGE_WRITE);
    written_from_ = end;
}

IoResult<void> File::seek(std::uint64_t offset) {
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
    if (const int e = injected(DiskStep::sync, nullptr)) return kelvaris::unexpected(as_error(e));
    return done_or_error(retry([&] { return ::fsync(fd_); }));
}

IoResult<FileStatus> File::status() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return kelvaris::unexpected(last_error());
    return to_status(st);
}

IoResult<void> File::truncate(std::uint64_t size) {
    if (const int e = injected(DiskStep::truncate, nullptr)) return kelvaris::unexpected(as_error(e));
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return kelvaris::unexpected(std::make_error_code(std::errc::invalid_argument));
    return done_or_error(retry([&] { return ::ftruncate(fd_, static_cast<off_t>(size)); }));
}

IoResult<void> File::set_mtime(FileTime time) {
    if (const int e = injected(DiskStep::set_times, nullptr)) return kelvaris::unexpected(as_error(e));
    if (time.nanos > 999'999'999)
        return kelvaris::unexpected(std::make_error_code(std::errc::invalid_argument));
    struct timespec times[2]{};
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = static_cast<long>(time.nanos);
    return done_or_error(::futimens(fd_, times));
}

IoResult<void> File::set_permissions(std::uint32_t permissions) {
    if (const int e = injected(DiskStep::set_permissions, nullptr)) return kelvaris::unexpected(as_error(e));
    return done_or_error(::fchmod(fd_, static_cast<mode_t>(permissions & 07777)));
}

// ---- names in folders ----------------------------------------------------------------------

IoResult<void> link_path(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const int e = injected(DiskStep::link, to.c_str())) return kelvaris::unexpected(as_error(e));
    // No AT_SYMLINK_FOLLOW: a link at `from` gets a second name itself.
    return done_or_error(::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0));
}

IoResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const int e = injected(DiskStep::rename, to.c_str())) return kelvaris::unexpected(as_error(e));
    return done_or_error(::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE));
}

IoResult<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (const int e = injected(DiskStep::rename, to.c_str())) return kelvaris::unexpected(as_error(e));
    return done_or_error(::renameat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()));
}

IoResult<void> remove_file(const std::filesystem::path& given) {
    const std::filesystem::path path = entry_path(given);
    if (const int e = injected(DiskStep::remove, path.c_str())) return kelvaris::unexpected(as_error(e));
    return done_or_error(::unlink(path.c_str()));
}

IoResult<void> remove_dir(const std::filesystem::path& given) {
    const std::filesystem::path path = entry_path(given);
    if (const int e = injected(DiskStep::remove_dir, path.c_str())) return kelvaris::unexpected(as_error(e));
    return done_or_error(::rmdir(path.c_str()));
}

IoResult<void> make_dir(const std::filesystem::path& path) {
    if (const int e = injected(DiskStep::make_dir, path.c_str())) return kelvaris::unexpected(as_error(e));
    return done_or_error(::mkdir(path.c_str(), 0700));
}

IoResult<void> make_dirs(const std::filesystem::path& path) {
    const auto is_folder = [&] {
        auto status = path_status(path, Follow::links);
        if (!status) return IoResult<bool>(kelvaris::unexpected(status.error()));
        return IoResult<bool>(status->type == FileType::directory);
    };
    if (auto folder = is_folder(); folder) {
        if (*folder) return {};
        return kelvaris::unexpected(std::make_error_code(std::errc::not_a_directory));
    } else if (folder.error() != std::errc::no_such_file_or_directory) {
        return kelvaris::unexpected(folder.error());
    }
    const std::filesystem::path parent = path.parent_path();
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
    auto dir = Dir::open(path, Follow::links);
    if (!dir) return kelvaris::unexpected(dir.error());
    return dir->sync();
}

// ---- Dir -----------------------------------------------------------------------------------

IoResult<Dir> Dir::open(const std::filesystem::path& given, Follow follow) {
    const std::filesystem::path path = follow == Follow::never ? entry_path(given) : given;
    if (const int e = injected(DiskStep::open, path.c_str())) return kelvaris::unexpected(as_error(e));
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == Follow::never ? O_NOFOLLOW : 0);
    const int fd = retry([&] { return ::open(path.c_str(), flags); });
    if (fd < 0) return kelvaris::unexpected(last_error());
    return Dir(fd);
}

Dir::Dir(Dir&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Dir::~Dir() {
    if (fd_ >= 0) ::close(fd_);
}

IoResult<Dir> Dir::open_dir(const std::string& name) const {
    if (const int e = injected(DiskStep::open, name.c_str())) return kelvaris::unexpected(as_error(e));
    const int fd =
        retry([&] { return ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) return kelvaris::unexpected(last_error());
    return Dir(fd);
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
        errno = 0;
        const struct dirent* item = ::readdir(listing);
        if (item == nullptr) {
            if (errno != 0) error = last_error();
            break;
        }
        const std::string_view name = item->d_name;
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
                if (::fstatat(fd_, item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    error = last_error();
                    break;
                }
                entry.type = to_file_type(st.st_mode);
                break;
            }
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
    if (const int e = injected(DiskStep::stat, name.c_str())) return kelvaris::unexpected(as_error(e));
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return kelvaris::unexpected(last_error());
    return to_status(st);
}

IoResult<File> Dir::open_file(const std::string& name, bool for_writing) const {
    if (const int e = injected(DiskStep::open, name.c_str())) return kelvaris::unexpected(as_error(e));
    const int flags = (for_writing ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = retry([&] { return ::openat(fd_, name.c_str(), flags); });
    if (fd < 0) return kelvaris::unexpected(last_error());
    return File(fd);
}

IoResult<void> Dir::remove_file(const std::string& name) const {
    if (const int e = injected(DiskStep::remove, name.c_str())) return kelvaris::unexpected(as_error(e));
    return done_or_error(::unlinkat(fd_, name.c_str(), 0));
}

IoResult<void> Dir::remove_dir(const std::string& name) const {
    if (const int e = injected(DiskStep::remove_dir, name.c_str())) return kelvaris::unexpected(as_error(e));
    return done_or_error(::unlinkat(fd_, name.c_str(), AT_REMOVEDIR));
}

IoResult<void> Dir::sync() const {
    if (const int e = injected(DiskStep::sync, nullptr)) return kelvaris::unexpected(as_error(e));
    return done_or_error(retry([&] { return ::fsync(fd_); }));
}

}  // namespace krvault
