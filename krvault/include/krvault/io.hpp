// The library's small POSIX file layer: every read, write and flush of krvault goes through
// it, so failures are handled (and can be injected) in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

#include "crypto/expected.hpp"
#include "krvault/error.hpp"

namespace krvault {

// A raw operating-system result. Callers map a failure with map_io_error and the path the
// operation works on.
template <class T>
using IoResult = kelvaris::Expected<T, std::error_code>;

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
    // failures are mapped with the path.
    static Result<File> open_read(const std::filesystem::path& path);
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

  private:
    explicit File(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace krvault
