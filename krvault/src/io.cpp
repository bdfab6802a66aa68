#include "krvault/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace krvault {
namespace {

std::error_code last_error() noexcept {
    return {errno, std::generic_category()};
}

// One system call moves at most this much; larger buffers take several.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

}  // namespace

Result<File> File::open_read(const std::filesystem::path& path) {
    // O_NONBLOCK so that opening a FIFO cannot hang; the type is checked right after.
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP means the name itself is a symbolic link.
        if (errno == ELOOP) return fail(VaultError::at(ErrorKind::not_a_file, path));
        return fail(map_errno(path, errno));
    }
    File file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(map_errno(path, errno));
    if (!S_ISREG(st.st_mode)) return fail(VaultError::at(ErrorKind::not_a_file, path));
    // Reads of a regular file should block as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(map_errno(path, errno));
    return file;
}

IoResult<File> File::create_new(const std::filesystem::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kelvaris::unexpected(last_error());
    return File(fd);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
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
    return {};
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
    int rc;
    do {
        rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return kelvaris::unexpected(last_error());
    return {};
}

}  // namespace krvault
