#include "core/atomic_file.hpp"

#include <array>
#include <vector>

#include "base/codec.hpp"
#include "crypto/random.hpp"
#include "krvault/io.hpp"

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

// The file layer gives the system's errors in the generic category; this module has always
// given them in the system category, so callers compare and print them as before.
kelvaris::Unexpected<std::error_code> fail_os(std::error_code error) {
    if (error.category() == std::generic_category()) error = {error.value(), std::system_category()};
    return kelvaris::unexpected(error);
}

kelvaris::Unexpected<std::error_code> fail(std::error_code error) {
    return kelvaris::unexpected(error);
}

bool is_folder(const krvault::FileStatus& status) {
    return status.type == krvault::FileType::directory;
}

}  // namespace

const std::error_category& file_error_category() noexcept {
    static const FileErrorCategory category;
    return category;
}

std::error_code make_error_code(FileError error) noexcept {
    return {static_cast<int>(error), file_error_category()};
}

namespace detail {

Expected<void, std::error_code> write_atomic_as(const fs::path& target, std::span<const std::uint8_t> bytes,
                                                std::string_view temp_suffix) {
    if (!target.has_filename()) return fail(FileError::no_parent_dir);
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (auto made = krvault::make_dirs(parent); !made) return fail_os(made.error());

    // Opened first, so that a folder which cannot be flushed fails before anything is written.
    auto dir = krvault::Dir::open(parent, krvault::Follow::links);
    if (!dir) return fail_os(dir.error());

    std::string temp_name = "." + target.filename().native() + ".tmp-";
    temp_name.append(temp_suffix);
    const fs::path temp = parent / temp_name;

    // Exclusive and without following links: a name planted beforehand is never written through.
    auto file = krvault::File::create_new(temp);
    if (!file) return fail_os(file.error());

    auto discard = [&](std::error_code error) {
        file->close();
        (void)krvault::remove_file(temp);
        return fail_os(error);
    };
    if (auto written = file->write_all(bytes); !written) return discard(written.error());
    if (auto synced = file->sync(); !synced) return discard(synced.error());
    file->close();
    if (auto renamed = krvault::rename_replace(temp, target); !renamed) return discard(renamed.error());
    // The rename is durable only once the folder is.
    if (auto synced = dir->sync(); !synced) return fail_os(synced.error());
    return {};
}

}  // namespace detail

Expected<void, std::error_code> write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
    return detail::write_atomic_as(target, bytes, random_hex_id(6));
}

Expected<std::optional<std::string>, std::error_code> read_whole_file(const fs::path& path) {
    // A link is followed as any reader would; a FIFO in the file's place cannot stall the open.
    auto file = krvault::File::open_existing(path, krvault::Follow::links);
    if (!file) {
        if (file.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
        return fail_os(file.error());
    }
    auto status = file->status();
    if (!status) return fail_os(status.error());
    if (is_folder(*status)) return fail(std::make_error_code(std::errc::is_a_directory));
    if (status->type != krvault::FileType::regular) return fail(FileError::not_a_regular_file);

    std::string content;
    content.reserve(static_cast<std::size_t>(status->size));
    std::array<std::uint8_t, 16384> buffer;
    for (;;) {
        auto n = file->read_up_to(buffer);
        if (!n) return fail_os(n.error());
        content.append(reinterpret_cast<const char*>(buffer.data()), *n);
        if (*n < buffer.size()) break;
    }
    return std::optional<std::string>(std::move(content));
}

std::string random_hex_id(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    crypto::random_bytes(bytes);
    return codec::hex_encode(bytes);
}

}  // namespace kelvaris::core
