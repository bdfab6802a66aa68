#include "krvault/atomic_file.hpp"

#include <algorithm>
#include <string>

#include "crypto/random.hpp"

namespace krvault {
namespace fs = std::filesystem;

namespace {

// The file layer gives the system's errors in the generic category; the program has always
// given them in the system category, so callers compare and print them as before.
kelvaris::Unexpected<std::error_code> fail_os(std::error_code error) {
    if (error.category() == std::generic_category()) error = {error.value(), std::system_category()};
    return kelvaris::unexpected(error);
}

}  // namespace

namespace detail {

IoResult<void> write_atomic_as(const fs::path& target, std::span<const std::uint8_t> bytes,
                               std::string_view temp_suffix, std::uint32_t permissions) {
    if (!target.has_filename()) return fail_os(std::make_error_code(std::errc::is_a_directory));
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (auto made = make_dirs(parent); !made) return fail_os(made.error());

    // Opened first, so that a folder which cannot be flushed fails before anything is written.
    auto dir = Dir::open(parent, Follow::links);
    if (!dir) return fail_os(dir.error());

    std::string temp_name = "." + target.filename().native() + ".tmp-";
    temp_name.append(temp_suffix);
    const fs::path temp = parent / temp_name;

    // Exclusive and without following links: a name planted beforehand is never written through.
    auto file = File::create_new(temp);
    if (!file) return fail_os(file.error());

    auto discard = [&](std::error_code error) {
        file->close();
        (void)remove_file(temp);
        return fail_os(error);
    };
    if (permissions != 0600) {
        if (auto set = file->set_permissions(permissions); !set) return discard(set.error());
    }
    if (auto written = file->write_all(bytes); !written) return discard(written.error());
    if (auto synced = file->sync(); !synced) return discard(synced.error());
    file->close();
    if (auto renamed = rename_replace(temp, target); !renamed) return discard(renamed.error());
    // The rename is durable only once the folder is.
    if (auto synced = dir->sync(); !synced) return fail_os(synced.error());
    return {};
}

}  // namespace detail

IoResult<void> write_atomic(const fs::path& target, std::span<const std::uint8_t> bytes,
                            std::uint32_t permissions) {
    return detail::write_atomic_as(target, bytes, kelvaris::crypto::random_hex(6), permissions);
}

bool is_atomic_temp_name(std::string_view name) {
    constexpr std::string_view kMark = ".tmp-";
    constexpr std::size_t kDigits = 12;
    // "." + at least one character of the name + the mark + the digits.
    if (name.size() < 2 + kMark.size() + kDigits || name.front() != '.') return false;
    const std::string_view digits = name.substr(name.size() - kDigits);
    const std::string_view mark = name.substr(name.size() - kDigits - kMark.size(), kMark.size());
    return mark == kMark && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

void remove_atomic_temp_files(const fs::path& folder) {
    auto dir = Dir::open(folder, Follow::links);
    if (!dir) return;
    auto entries = dir->entries();
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (entry.type != FileType::regular || !is_atomic_temp_name(entry.name)) continue;
        // The name is removed relative to the open folder, never through a link.
        (void)dir->remove_file(entry.name);
    }
}

}  // namespace krvault
