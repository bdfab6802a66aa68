#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "crypto/codec.hpp"
#include "crypto/random.hpp"

namespace kelvaris::core {
namespace fs = std::filesystem;

namespace {

class FileErrorCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "kelvaris.file"; }
    std::string message(int value) const override {
        switch (static_cast<FileError>(value)) {
            case FileError::no_parent_dir:
                return "no parent dir";
            case FileError::not_a_regular_file:
                return "not a regular file";
        }
        return "unknown file error";
    }
};

std::error_code last_error() {
    return {errno, std::system_category()};
}

kelvaris::Unexpected<std::error_code> fail(std::error_code error) {
    return kelvaris::unexpected(error);
}

// Closes the descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    // Closes now, reporting the error, which for a written file can be the write's own.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

const std::error_category& file_error_category() noexcept {
    static const FileErrorCategory category;
    return category;
}

std::error_code make_error_code(FileError error) noexcept {
    return {static_cast<int>(error), file_error_category()};
}

Expected<void, std::error_code> create_folders(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(std::make_error_code(std::errc::not_a_directory));
    }
    if (errno != ENOENT) return fail(last_error());
    fs::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
        if (auto made = create_folders(parent); !made) return made;
    }
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    // Someone else may have made it in the meantime; that is only fine if it is a folder.
    if (errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(last_error());
}

namespace detail {

Expected<void, std::error_code> write_atomic_as(const fs::path& target, std::span<const std::uint8_t> bytes,
                                                std::string_view temp_suffix) {
    if (!target.has_filename()) return fail(FileError::no_parent_dir);
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (auto made = create_folders(parent); !made) return made;

    Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return fail(last_error());

    const std::string name = target.filename().native();
    std::string temp = "." + name + ".tmp-";
    temp.append(temp_suffix);

    // Exclusive and without following links: a name planted beforehand is never written through.
    Fd file(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.ok()) return fail(last_error());

    auto discard = [&](std::error_code error) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return fail(error);
    };
    if (!write_all(file.get(), bytes) || ::fsync(file.get()) != 0) {
        std::error_code error = last_error();
        file.close();
        return discard(error);
    }
    if (file.close() != 0) return discard(last_error());
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return discard(last_error());
    // The rename is durable only once the folder is.
    if (::fsync(dir.get()) != 0) return fail(last_error());
    return {};
}

}  // namespace detail

Expected<void, std::error_code> write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
    return detail::write_atomic_as(target, bytes, random_hex_id(6));
}

Expected<std::optional<std::string>, std::error_code> read_whole_file(const fs::path& path) {
    // Non-blocking open, so a FIFO in the file's place cannot stall the reader.
    Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.ok()) {
        if (errno == ENOENT) return std::optional<std::string>{};
        return fail(last_error());
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail(last_error());
    if (S_ISDIR(st.st_mode)) return fail(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return fail(FileError::not_a_regular_file);

    std::string content;
    content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_error());
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>(std::move(content));
}

std::string random_hex_id(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    crypto::random_bytes(bytes);
    return codec::hex_encode(bytes);
}

}  // namespace kelvaris::core
