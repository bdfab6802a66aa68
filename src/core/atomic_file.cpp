/*
 * Reads small files whole within size limits, and moves an unusable file to a new name so it is
 * kept instead of deleted and its original name is freed. read_whole_file answers no content for a
 * missing file and refuses anything but a regular file. set_aside_unusable renames the file
 * through move_aside and reports what happened on the standard error stream. Errors from the file
 * layer are given in the system category before they are returned.
 */
#include "core/atomic_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iostream>

#include "krvault/io.hpp"

namespace kelvaris::core {
namespace fs = std::filesystem;

namespace {

// FileError values get their own category, so they never compare equal to system error numbers
// with the same value.
class FileErrorCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "kelvaris.file"; }
    std::string message(int value) const override {
        switch (static_cast<FileError>(value)) {
            case FileError::not_a_regular_file:
                return "not a regular file";
            case FileError::too_large:
                return "larger than 4 MiB";
            case FileError::too_large_record:
                return "larger than 64 MiB";
        }
        return "unknown file error";
    }
};

// The file layer gives the system's errors in the generic category; this module has always
// given them in the system category, so callers compare and print them as before.
kelvaris::Unexpected<std::error_code> fail_os(std::error_code error) {
    // Only the category changes and the number stays: ENOENT from the generic category becomes the
    // same number in the system category.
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

// The record bound selects the larger limit and its own too-large error; every other bound uses
// the state-file limit.
Expected<std::optional<std::string>, std::error_code> read_whole_file(const fs::path& path,
                                                                      krvault::Follow follow,
                                                                      SizeBound bound) {
    const bool record = bound == SizeBound::record_file;
    const std::uint64_t max_size = record ? kMaxRecordFileSize : kMaxStateFileSize;
    const FileError too_large = record ? FileError::too_large_record : FileError::too_large;
    // A FIFO in the file's place cannot stall the open.
    auto file = krvault::File::open_existing(path, follow);
    if (!file) {
        // A missing file answers an empty optional instead of an error.
        if (file.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
        return fail_os(file.error());
    }
    auto status = file->status();
    if (!status) return fail_os(status.error());
    // A directory gets the standard is_a_directory code; any other non-regular type gets
    // not_a_regular_file.
    if (is_folder(*status)) return fail(std::make_error_code(std::errc::is_a_directory));
    if (status->type != krvault::FileType::regular) return fail(FileError::not_a_regular_file);
    if (status->size > max_size) return fail(too_large);

    // The size is only a hint: the file may grow while it is read, so the reading is bounded too.
    std::string content;
    content.reserve(static_cast<std::size_t>(status->size));
    std::array<std::uint8_t, 16384> buffer;
    // The loop ends on a short read, including zero bytes at end of file, so a file whose length
    // is a multiple of 16384 takes one more read that returns 0. The limit is checked before
    // appending: with the content already at the limit, one more byte fails.
    for (;;) {
        auto n = file->read_up_to(buffer);
        if (!n) return fail_os(n.error());
        if (content.size() + *n > max_size) return fail(too_large);
        content.append(reinterpret_cast<const char*>(buffer.data()), *n);
        if (*n < buffer.size()) break;
    }
    return std::optional<std::string>(std::move(content));
}

namespace {

// Tries up to 100 names, the timestamp plus 0 to 99: now_ms 1000 gives ".unreadable-1000", then
// "-1001" if that exists. A hard link comes first, so the data always has at least one name; the
// original is then removed and a failure there is ignored. rename_no_replace is tried only after
// link errors that mean links are not permitted or not supported; any other error stops the
// search.
Expected<fs::path, std::error_code> move_aside(const fs::path& file, std::uint64_t now_ms) {
    std::error_code error;
    for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
        fs::path aside = file;
        aside += ".unreadable-" + std::to_string(now_ms + attempt);
        auto linked = krvault::link_path(file, aside);
        if (linked) {
            (void)krvault::remove_file(file);
            return aside;
        }
        error = linked.error();
        const int e = error.value();
        if (e == EEXIST) continue;
        if (e != EPERM && e != EXDEV && e != EMLINK && e != EOPNOTSUPP && e != ENOSYS) break;
        auto moved = krvault::rename_no_replace(file, aside);
        if (moved) return aside;
        error = moved.error();
        if (error.value() != EEXIST) break;
    }
    // The last error is returned in the system category. If all 100 names were taken, that error
    // is EEXIST.
    return kelvaris::unexpected(std::error_code(error.value(), std::system_category()));
}

}  // namespace

// kept_as stays empty when the move failed, while file still names the original. Both outcomes are
// logged with the caller's what, problem and outcome texts.
SetAside set_aside_unusable(const fs::path& file, std::uint64_t now_ms, std::string_view what,
                            std::string_view problem, std::string_view outcome) {
    SetAside result{file, std::nullopt};
    auto aside = move_aside(file, now_ms);
    if (aside) {
        // Without this a crash could bring the file back; it would then only be set aside again.
        fs::path folder = file.parent_path();
        (void)krvault::sync_dir(folder.empty() ? fs::path(".") : folder);
        result.kept_as = *aside;
        std::cerr << what << ": " << file << " could not be used (" << problem << "); kept it as " << *aside
                  << " and " << outcome << '\n';
    } else {
        std::cerr << what << ": " << file << " could not be used (" << problem
                  << ") and could not be moved aside (" << aside.error().message() << "); " << outcome
                  << '\n';
    }
    return result;
}

}  // namespace kelvaris::core
