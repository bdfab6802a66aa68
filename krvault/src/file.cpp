#include "krvault/file.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "crypto/secret.hpp"
#include "krvault/names.hpp"
#include "stream.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
namespace crypto = kelvaris::crypto;

constexpr int kTempAttempts = 8;
constexpr int kPublishAttempts = 4;
constexpr std::size_t kHashBlock = 262144;
// New files are handed to the disk every 8 MiB while they are written, so that the flush
// before publishing overlaps the encryption instead of following it.
constexpr std::uint64_t kWriteBehind = std::uint64_t{8} << 20;

std::string_view without_locked_extension(std::string_view name) noexcept {
    if (name.size() >= kLockedExtension.size() && name.ends_with(kLockedExtension))
        name.remove_suffix(kLockedExtension.size());
    return name;
}

SourceFacts facts_of(const FileStatus& status) noexcept {
    return SourceFacts{status.size, status.mtime, status.ctime, status.device, status.inode};
}

// The file that was opened must be the one that was examined (Linux cannot keep others from
// swapping or writing it in between).
Result<void> ensure_opened_is(const File& file, const fs::path& path, const SourceFacts& recorded) {
    auto status = file.status();
    if (!status) return fail(map_io_error(path, status.error()));
    if (facts_of(*status) != recorded) return fail(VaultError::at(ErrorKind::source_changed, path));
    return {};
}

// Flushes the written file and closes it; errors are mapped with its path.
Result<void> flush_and_close(TempFile& temp) {
    if (auto synced = temp.file().sync(); !synced) return fail(map_io_error(temp.path(), synced.error()));
    temp.file().close();
    return {};
}

// Writes the body into the temporary file and proves it reached the disk as decrypted.
Result<void> write_plain_copy(OpenedHeader& opened, File& source, const fs::path& source_path,
                              TempFile& temp) {
    auto hash = decrypt_body(opened, source, source_path, file_sink(temp.file(), temp.path()));
    if (!hash) return fail(std::move(hash).error());
    if (const auto time = stored_mtime(opened.header.info)) (void)temp.file().set_mtime(*time);
    if (auto flushed = flush_and_close(temp); !flushed) return flushed;
    return hash_plain_file(temp.path(), *hash);
}

}  // namespace

// ---- times ---------------------------------------------------------------------------------

void store_mtime(FileInfo& info, FileTime time) noexcept {
    info.mtime = time.seconds;
    info.mtime_nanos = time.nanos;
}

std::optional<FileTime> stored_mtime(const FileInfo& info) noexcept {
    if (info.mtime_nanos > 999'999'999) return std::nullopt;
    return FileTime{info.mtime, info.mtime_nanos};
}

// ---- the source ----------------------------------------------------------------------------

Result<SourceFacts> check_source_file(const fs::path& path) {
    auto status = path_status(path);
    if (!status) return fail(map_io_error(path, status.error()));
    if (status->type != FileType::regular) return fail(VaultError::at(ErrorKind::not_a_file, path));
    if (status->read_only()) return fail(VaultError::at(ErrorKind::read_only, path));
    return facts_of(*status);
}

Result<void> ensure_unchanged(const fs::path& path, const SourceFacts& recorded) {
    auto status = path_status(path);
    if (!status) return fail(map_io_error(path, status.error()));
    if (status->type != FileType::regular || facts_of(*status) != recorded)
        return fail(VaultError::at(ErrorKind::source_changed, path));
    return {};
}

// ---- temporary files and publishing --------------------------------------------------------

TempFile::TempFile(fs::path path, File file) noexcept : path_(std::move(path)), file_(std::move(file)) {}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      armed_(std::exchange(other.armed_, false)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::move(other.path_);
        file_ = std::move(other.file_);
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

TempFile::~TempFile() {
    discard();
}

void TempFile::discard() noexcept {
    file_.close();
    if (armed_) {
        armed_ = false;
        (void)remove_file(path_);
    }
}

Result<TempFile> create_temp_file(const fs::path& folder, std::string_view base) {
    const std::string_view cut = utf8_prefix(base, kMaxTempBaseSize);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = ".";
        name += cut;
        name += kTempMarker;
        name += random_suffix(kTempSuffixLength);
        fs::path path = folder / name;
        auto file = File::create_new(path);
        if (file) {
            file->set_write_behind(kWriteBehind);
            return TempFile(std::move(path), std::move(*file));
        }
        if (file.error() != std::errc::file_exists) return fail(map_io_error(folder, file.error()));
    }
    return fail(VaultError::io(folder, "could not create a temp file"));
}

Result<void> link_no_replace(const fs::path& from, const fs::path& to) {
    bool moved = false;
    if (auto linked = link_path(from, to); !linked) {
        if (linked.error() == std::errc::file_exists || path_exists(to))
            return fail(VaultError::at(ErrorKind::destination_exists, to));
        // No hard links here (a FAT volume, for one): move it, still never replacing.
        auto renamed = rename_no_replace(from, to);
        if (!renamed) {
            if (renamed.error() == std::errc::file_exists)
                return fail(VaultError::at(ErrorKind::destination_exists, to));
            return fail(map_io_error(to, renamed.error()));
        }
        moved = true;
    }
    // The new name must be on the disk before anyone deletes the source it replaces.
    const fs::path folder = parent_dir(to);
    if (auto synced = sync_dir(folder); !synced) {
        if (moved)
            (void)rename_no_replace(to, from);
        else
            (void)remove_file(to);
        return fail(map_io_error(folder, synced.error()));
    }
    return {};
}

Result<void> commit_replacement(TempFile temp, const fs::path& final_path, const fs::path& source,
                                const SourceFacts& recorded) {
    if (auto published = link_no_replace(temp.path(), final_path); !published) return published;
    (void)remove_file(temp.path());
    temp.disarm();

    const auto take_back = [&] {
        (void)remove_file(final_path);
        (void)sync_dir(parent_dir(final_path));
    };
    if (auto unchanged = ensure_unchanged(source, recorded); !unchanged) {
        take_back();
        return unchanged;
    }
    if (auto removed = remove_file(source); !removed) {
        take_back();
        return fail(map_io_error(source, removed.error()));
    }
    // Had the deletion not reached the disk, a crash would only leave both files.
    (void)sync_dir(parent_dir(source));
    return {};
}

// ---- verification --------------------------------------------------------------------------

Result<void> verify_locked_file(const Key32& master_key, const fs::path& path, const FileInfo& expected,
                                const Hash32& expected_hash) {
    auto file = File::open_read(path);
    if (!file) return fail(std::move(file).error());
    const VaultError failed = VaultError::at(ErrorKind::verify_failed, path);
    auto opened = open_header(*file, master_key, path);
    if (!opened) return fail(failed);
    if (opened->header.info != expected) return fail(failed);
    auto hash = decrypt_body(*opened, *file, path, discarding_sink());
    if (!hash || *hash != expected_hash) return fail(failed);
    return {};
}

Result<void> hash_plain_file(const fs::path& path, const Hash32& expected_hash) {
    auto file = File::open_read(path);
    if (!file) return fail(std::move(file).error());
    crypto::SecretBytes buffer(kHashBlock);
    crypto::Blake3 hasher;
    for (;;) {
        const auto got = file->read_up_to(buffer);
        if (!got) return fail(map_io_error(path, got.error()));
        hasher.update(std::span<const std::uint8_t>(buffer).first(*got));
        if (*got < buffer.size()) break;
    }
    if (hasher.finalize() != expected_hash) return fail(VaultError::at(ErrorKind::verify_failed, path));
    return {};
}

// ---- the pipelines -------------------------------------------------------------------------

Result<fs::path> lock_file(const Key32& master_key, const fs::path& source, const fs::path& destination,
                           const ByteProgress& byte_progress) {
    auto facts = check_source_file(source);
    if (!facts) return fail(std::move(facts).error());
    auto name = file_name_utf8(source);
    if (!name) return fail(std::move(name).error());
    if (auto valid = validate_file_name(*name); !valid) return fail(std::move(valid).error());
    if (is_locked_file(source)) return fail(VaultError::at(ErrorKind::already_locked, source));
    if (path_exists(destination)) return fail(VaultError::at(ErrorKind::destination_exists, destination));
    const fs::path folder = parent_dir(destination);
    auto destination_name = file_name_utf8(destination);
    if (!destination_name) return fail(std::move(destination_name).error());

    FileInfo info;
    info.name = std::move(*name);
    info.size = facts->size;
    store_mtime(info, facts->mtime);

    auto input = File::open_read(source);
    if (!input) return fail(std::move(input).error());
    if (auto same = ensure_opened_is(*input, source, *facts); !same) return fail(std::move(same).error());

    auto temp = create_temp_file(folder, without_locked_extension(*destination_name));
    if (!temp) return fail(std::move(temp).error());
    auto hash = encrypt_stream(master_key, info, *input, source, temp->file(), temp->path(), byte_progress);
    if (!hash) return fail(std::move(hash).error());
    if (auto flushed = flush_and_close(*temp); !flushed) return fail(std::move(flushed).error());
    if (auto verified = verify_locked_file(master_key, temp->path(), info, *hash); !verified)
        return fail(std::move(verified).error());

    input->close();
    if (auto unchanged = ensure_unchanged(source, *facts); !unchanged)
        return fail(std::move(unchanged).error());
    if (auto committed = commit_replacement(std::move(*temp), destination, source, *facts); !committed)
        return fail(std::move(committed).error());
    return destination;
}

Result<fs::path> unlock_file(const Key32& master_key, const fs::path& locked) {
    auto facts = check_source_file(locked);
    if (!facts) return fail(std::move(facts).error());
    const fs::path folder = parent_dir(locked);

    auto input = File::open_read(locked);
    if (!input) return fail(std::move(input).error());
    if (auto same = ensure_opened_is(*input, locked, *facts); !same) return fail(std::move(same).error());
    auto opened = open_header(*input, master_key, locked);
    if (!opened) return fail(std::move(opened).error());

    fs::path destination = folder / opened->header.info.name;
    if (path_exists(destination)) return fail(VaultError::at(ErrorKind::destination_exists, destination));

    const auto own_name = file_name_utf8(locked);
    const std::string base = own_name ? std::string(without_locked_extension(*own_name)) : "file";
    auto temp = create_temp_file(folder, base);
    if (!temp) return fail(std::move(temp).error());
    if (auto written = write_plain_copy(*opened, *input, locked, *temp); !written)
        return fail(std::move(written).error());

    input->close();
    if (auto unchanged = ensure_unchanged(locked, *facts); !unchanged)
        return fail(std::move(unchanged).error());
    if (auto committed = commit_replacement(std::move(*temp), destination, locked, *facts); !committed)
        return fail(std::move(committed).error());
    return destination;
}

Result<fs::path> decrypt_to(const Key32& master_key, const fs::path& locked, const fs::path& folder) {
    auto status = path_status(locked);
    if (!status) return fail(map_io_error(locked, status.error()));
    if (status->type != FileType::regular) return fail(VaultError::at(ErrorKind::not_a_file, locked));
    if (auto made = make_dirs(folder); !made) return fail(map_io_error(folder, made.error()));

    auto input = File::open_read(locked);
    if (!input) return fail(std::move(input).error());
    auto opened = open_header(*input, master_key, locked);
    if (!opened) return fail(std::move(opened).error());
    const std::string& stored = opened->header.info.name;

    auto temp = create_temp_file(folder, stored);
    if (!temp) return fail(std::move(temp).error());
    if (auto written = write_plain_copy(*opened, *input, locked, *temp); !written)
        return fail(std::move(written).error());
    input->close();

    // "photo.jpg" becomes "photo (2).jpg"; ".profile" has no extension and becomes ".profile (2)".
    const std::size_t dot = stored.rfind('.');
    const bool has_extension = dot != std::string::npos && dot != 0;
    const std::string_view stem = std::string_view(stored).substr(0, has_extension ? dot : stored.size());
    const std::string_view extension =
        has_extension ? std::string_view(stored).substr(dot) : std::string_view{};
    for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
        fs::path chosen = folder / stored;
        if (path_exists(chosen)) chosen = numbered_path(folder, stem, extension);
        auto published = link_no_replace(temp->path(), chosen);
        if (published) {
            (void)remove_file(temp->path());
            temp->disarm();
            return chosen;
        }
        if (published.error().kind() != ErrorKind::destination_exists)
            return fail(std::move(published).error());
    }
    return fail(VaultError::at(ErrorKind::destination_exists, folder / stored));
}

}  // namespace krvault
