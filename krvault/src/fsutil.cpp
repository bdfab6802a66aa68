#include "krvault/fsutil.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include "krvault/io.hpp"
#include "krvault/names.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWipeBlock = 65536;
constexpr int kAsideAttempts = 8;

// Keeps the first error of a removal that goes on after errors.
class FirstError {
  public:
    void add(VaultError error) {
        if (!error_) error_ = std::move(error);
    }
    void add(const Result<void>& result) {
        if (!result) add(result.error());
    }
    Result<void> result() && {
        if (error_) return fail(std::move(*error_));
        return {};
    }

  private:
    std::optional<VaultError> error_;
};

Result<void> remove_link_at(const Dir& dir, const std::string& name, const fs::path& shown) {
    if (dir.remove_file(name)) return {};
    auto as_folder = dir.remove_dir(name);
    if (!as_folder) return fail(map_io_error(shown, as_folder.error()));
    return {};
}

Result<void> delete_by_name(const Dir& dir, const std::string& name, const fs::path& shown) {
    auto removed = dir.remove_file(name);
    if (!removed) return fail(map_io_error(shown, removed.error()));
    (void)dir.sync();
    return {};
}

// The body of wipe_file for the entry `name` of an open folder; `shown` goes into errors.
Result<void> wipe_at(const Dir& dir, const std::string& name, const fs::path& shown) {
    auto examined = dir.status(name);
    if (!examined) return fail(map_io_error(shown, examined.error()));
    if (examined->type == FileType::directory) return fail(VaultError::at(ErrorKind::not_a_file, shown));
    // A link, FIFO, socket or device has no content of its own to overwrite.
    if (examined->type != FileType::regular) return delete_by_name(dir, name, shown);

    auto reader = dir.open_file(name, false);
    if (!reader) return delete_by_name(dir, name, shown);
    const auto opened = reader->status();
    // Another file under the name by now, or one whose content other names still reach.
    if (!opened || !opened->same_file(*examined) || opened->links >= 2)
        return delete_by_name(dir, name, shown);

    bool made_writable = false;
    if (opened->read_only()) {
        if (auto writable = reader->set_permissions(opened->permissions | 0200); !writable)
            return fail(map_io_error(shown, writable.error()));
        made_writable = true;
    }
    const auto put_back = [&] {
        if (made_writable) (void)reader->set_permissions(opened->permissions);
    };
    auto writer = dir.open_file(name, true);
    if (!writer) {
        put_back();
        // The name was swapped for a link meanwhile: the link only goes.
        if (writer.error() == std::errc::too_many_symbolic_link_levels)
            return delete_by_name(dir, name, shown);
        return fail(map_io_error(shown, writer.error()));
    }
    const auto written_to = writer->status();
    if (!written_to || !written_to->same_file(*opened)) {
        put_back();
        writer->close();
        return delete_by_name(dir, name, shown);
    }

    // Moving the file to a temporary name first proves that it may be deleted: a file that is not
    // ours to delete (in a folder of another user, say) keeps its content. Should the process die
    // now, the sweep deletes it under that name.
    std::string aside;
    for (int attempt = 1;; ++attempt) {
        aside = temp_file_name(name);
        auto moved = dir.rename(name, dir, aside);
        if (moved) break;
        if (moved.error() != std::errc::file_exists || attempt == kAsideAttempts) {
            put_back();
            return fail(map_io_error(shown, moved.error()));
        }
    }
    reader->close();
    const auto moved = dir.status(aside);
    if (!moved || !moved->same_file(*opened)) {
        // Another file took the name between the open and the move: it is deleted by name only.
        writer->close();
        return delete_by_name(dir, aside, shown);
    }
    // The move lasts before the zeros do: a power cut must never leave them under the old name.
    if (!dir.sync()) {
        writer->close();
        return delete_by_name(dir, aside, shown);
    }

    std::optional<std::error_code> first;
    const std::array<std::uint8_t, kWipeBlock> zeros{};
    for (std::uint64_t left = examined->size; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        if (auto ok = writer->write_all(std::span(zeros).first(n)); !ok) {
            first = ok.error();
            break;
        }
        left -= n;
    }
    const auto keep_first = [&](const IoResult<void>& ok) {
        if (!ok && !first) first = ok.error();
    };
    keep_first(writer->sync());
    keep_first(writer->truncate(0));
    keep_first(writer->sync());
    keep_first(dir.remove_file(aside));
    writer->close();
    (void)dir.sync();
    if (first) return fail(map_io_error(shown, *first));
    return {};
}

// Removes everything inside an open folder, depth first, recording errors and going on.
void remove_contents(const Dir& dir, const fs::path& shown, FirstError& errors) {
    auto entries = dir.entries();
    if (!entries) {
        errors.add(map_io_error(shown, entries.error()));
        return;
    }
    for (const Dir::Entry& entry : *entries) {
        const fs::path item = shown / entry.name;
        auto status = dir.status(entry.name);
        if (!status) {
            errors.add(map_io_error(item, status.error()));
            continue;
        }
        switch (status->type) {
            case FileType::directory: {
                // Opened without following: a folder swapped for a link meanwhile fails here.
                auto sub = dir.open_dir(entry.name);
                if (!sub) {
                    errors.add(map_io_error(item, sub.error()));
                    break;
                }
                remove_contents(*sub, item, errors);
                if (auto removed = dir.remove_dir(entry.name); !removed)
                    errors.add(map_io_error(item, removed.error()));
                break;
            }
            case FileType::symlink:
                errors.add(remove_link_at(dir, entry.name, item));
                break;
            case FileType::regular:
                errors.add(wipe_at(dir, entry.name, item));
                break;
            case FileType::other:
                if (auto removed = dir.remove_file(entry.name); !removed)
                    errors.add(map_io_error(item, removed.error()));
                break;
        }
    }
    (void)dir.sync();
}

}  // namespace

Result<std::size_t> remove_temp_files(const fs::path& folder) {
    auto dir = Dir::open(folder, Follow::links);
    if (!dir) return fail(map_io_error(folder, dir.error()));
    auto entries = dir->entries();
    if (!entries) return fail(map_io_error(folder, entries.error()));
    std::size_t removed = 0;
    bool changed = false;
    for (const Dir::Entry& entry : *entries) {
        if (entry.type != FileType::regular) continue;
        if (!file_name_utf8(fs::path(entry.name))) continue;  // not UTF-8
        if (is_temp_file_name(entry.name) || is_marker_temp_name(entry.name)) {
            if (dir->remove_file(entry.name)) ++removed;
            continue;
        }
        // A retired file may be the only copy of what it holds: it goes back under its name
        // when that name is free, and is never deleted here.
        const auto original = retired_original(entry.name);
        if (original && *original != "." && *original != ".." && !is_reserved_name(*original) &&
            dir->rename(entry.name, *dir, *original))
            changed = true;
    }
    if (removed > 0 || changed) (void)dir->sync();
    return removed;
}

Result<void> remove_tree(const fs::path& path) {
    auto status = path_status(path);
    if (!status) {
        if (status.error() == std::errc::no_such_file_or_directory) return {};
        return fail(map_io_error(path, status.error()));
    }
    if (status->type == FileType::symlink) return remove_link(path);
    if (status->type != FileType::directory) return fail(VaultError::at(ErrorKind::not_a_directory, path));

    auto dir = Dir::open(path, Follow::never);
    if (!dir) return fail(map_io_error(path, dir.error()));
    FirstError errors;
    remove_contents(*dir, path, errors);
    if (auto removed = remove_dir(path); !removed) errors.add(map_io_error(path, removed.error()));
    (void)sync_dir(parent_dir(path));
    return std::move(errors).result();
}

Result<void> remove_path(const fs::path& path) {
    auto status = path_status(path);
    if (!status) {
        if (status.error() == std::errc::no_such_file_or_directory) return {};
        return fail(map_io_error(path, status.error()));
    }
    if (status->type == FileType::directory || status->type == FileType::symlink) return remove_link(path);
    return wipe_file(path);
}

Result<void> remove_link(const fs::path& path) {
    if (!remove_file(path)) {
        auto as_folder = remove_dir(path);
        if (!as_folder) return fail(map_io_error(path, as_folder.error()));
    }
    (void)sync_dir(parent_dir(path));
    return {};
}

Result<void> wipe_file(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return fail(VaultError::at(ErrorKind::not_a_file, path));
    auto dir = Dir::open(parent_dir(path), Follow::links);
    if (!dir) return fail(map_io_error(path, dir.error()));
    return wipe_at(*dir, name, path);
}

}  // namespace krvault
