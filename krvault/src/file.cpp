/*
 * Encrypts ("locks") a file into a new file and decrypts ("unlocks") it back, always writing into
 * a temporary file first, reading that file back to prove it, then publishing it under its final
 * name without ever replacing an existing one. Before a source is deleted, its recorded facts
 * (size, times, device, inode, link count) are compared several times: at examination, against the
 * opened handle, and again before the commit. The source is deleted only through remove_if, which
 * moves it aside, checks it and then deletes it. A TempFile deletes its name when destroyed unless
 * it was disarmed after publishing. Path-based entry points open the parent folder and hand off to
 * the `_in` variants, which work on open folder handles.
 */
#include "krvault/file.hpp"

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/secret.hpp"
#include "in_folder.hpp"
#include "krvault/names.hpp"
#include "stream.hpp"

namespace krvault {
namespace {

namespace fs = std::filesystem;
namespace crypto = kelvaris::crypto;

// How many names are tried when creating a temporary file, or when moving a name aside in
// remove_if, while each try collides with an existing entry; any other error stops at once.
constexpr int kTempAttempts = 8;
// How many times decrypt_to picks a free name and tries to publish when another file takes the
// chosen name first.
constexpr int kPublishAttempts = 4;
// Bytes read per pass when hashing a plaintext copy; a read shorter than this ends the loop.
constexpr std::size_t kHashBlock = 262144;
// New files are handed to the disk every 8 MiB while they are written, so that the flush
// before publishing overlaps the encryption instead of following it.
constexpr std::uint64_t kWriteBehind = std::uint64_t{8} << 20;
// The longest extension a copy keeps apart from the stem: one byte of stem and " (9999)" still
// fit beside it. A longer one counts as part of the stem.
constexpr std::size_t kMaxKeptExtension = kMaxNameSize - 1 - 7;

// Removes kLockedExtension once from the end of the name if it is there; any other name is
// returned unchanged.
std::string_view without_locked_extension(std::string_view name) noexcept {
    if (name.size() >= kLockedExtension.size() && name.ends_with(kLockedExtension))
        name.remove_suffix(kLockedExtension.size());
    return name;
}

// Any difference in size, mtime, ctime, device, inode or link count makes two facts compare
// unequal, so the file counts as changed.
SourceFacts facts_of(const FileStatus& status) noexcept {
    return SourceFacts{status.size, status.mtime, status.ctime, status.device, status.inode, status.links};
}

// Accepts only a regular file that is not read-only. A failed status is mapped to an error that
// carries the path.
Result<SourceFacts> source_facts(const IoResult<FileStatus>& status, const fs::path& path) {
    if (!status) return fail(map_io_error(path, status.error()));
    if (status->type != FileType::regular) return fail(VaultError::at(ErrorKind::not_a_file, path));
    if (status->read_only()) return fail(VaultError::at(ErrorKind::read_only, path));
    return facts_of(*status);
}

// The ctime is part of the comparison, so a change to metadata alone also counts as
// source_changed, as does a name that now holds something other than a regular file.
Result<void> unchanged(const IoResult<FileStatus>& status, const fs::path& path,
                       const SourceFacts& recorded) {
    if (!status) return fail(map_io_error(path, status.error()));
    if (status->type != FileType::regular || facts_of(*status) != recorded)
        return fail(VaultError::at(ErrorKind::source_changed, path));
    return {};
}

// A file moved to another name keeps everything but its change time, which the move sets.
bool moved_unchanged(const FileStatus& status, const SourceFacts& recorded) noexcept {
    return status.type == FileType::regular && status.device == recorded.device &&
           status.inode == recorded.inode && status.size == recorded.size && status.mtime == recorded.mtime &&
           status.links == recorded.links;
}

// The file that was opened must be the one that was examined (Linux cannot keep others from
// swapping or writing it in between).
Result<void> ensure_opened_is(const File& file, const fs::path& path, const SourceFacts& recorded) {
    // Takes the status of the open handle, not of the path, so a file swapped in between
    // examination and open shows a different inode or device.
    auto status = file.status();
    if (!status) return fail(map_io_error(path, status.error()));
    if (facts_of(*status) != recorded) return fail(VaultError::at(ErrorKind::source_changed, path));
    return {};
}

// Flushes the written file and closes it; errors are mapped with its path.
Result<void> flush_and_close(TempFile& temp) {
    // The sync comes before the close so the data is on disk before it is read back and published.
    // On a failed sync the temp stays armed, and its destructor deletes it.
    if (auto synced = temp.file().sync(); !synced) return fail(map_io_error(temp.path(), synced.error()));
    temp.file().close();
    return {};
}

// Reads the header with the master key, requires the stored FileInfo to equal `expected`, then
// decrypts the whole body into a sink that keeps nothing and compares the resulting hash. Every
// failure, including I/O, is reported as verify_failed at `path`, and the underlying error is
// dropped.
Result<void> verify_open_locked(const Key32& master_key, File& file, const fs::path& path,
                                const FileInfo& expected, const Hash32& expected_hash) {
    const VaultError failed = VaultError::at(ErrorKind::verify_failed, path);
    auto opened = open_header(file, master_key, path);
    if (!opened) return fail(failed);
    if (opened->header.info != expected) return fail(failed);
    auto hash = decrypt_body(*opened, file, path, discarding_sink());
    if (!hash || *hash != expected_hash) return fail(failed);
    return {};
}

// Hashes from the current position in kHashBlock reads until one returns fewer bytes than the
// buffer; for 600000 bytes the reads are 262144, 262144 and 75712. An empty file gives one read of
// 0 bytes. The buffer is SecretBytes because it holds plaintext.
Result<void> hash_open_plain(File& file, const fs::path& path, const Hash32& expected_hash) {
    crypto::SecretBytes buffer(kHashBlock);
    crypto::Blake3 hasher;
    for (;;) {
        const auto got = file.read_up_to(buffer);
        if (!got) return fail(map_io_error(path, got.error()));
        hasher.update(std::span<const std::uint8_t>(buffer).first(*got));
        if (*got < buffer.size()) break;
    }
    if (hasher.finalize() != expected_hash) return fail(VaultError::at(ErrorKind::verify_failed, path));
    return {};
}

// Writes the body into the temporary file and proves it reached the disk as decrypted.
Result<void> write_plain_copy(OpenedHeader& opened, File& source, const fs::path& source_path,
                              TempFile& temp) {
    // The hash returned by decrypt_body is compared below with a Blake3 of the bytes read back
    // from disk.
    auto hash = decrypt_body(opened, source, source_path, file_sink(temp.file(), temp.path()));
    if (!hash) return fail(std::move(hash).error());
    // The stored time is applied only when its nanoseconds are in range; a failure to set it is
    // ignored and does not stop the copy.
    if (const auto time = stored_mtime(opened.header.info)) (void)temp.file().set_mtime(*time);
    if (auto flushed = flush_and_close(temp); !flushed) return flushed;
    // The copy is read back through a new handle opened by name after the flush, so the bytes
    // hashed are those the folder now holds.
    auto written = temp.folder().open_read(temp.name());
    if (!written) return fail(std::move(written).error());
    return hash_open_plain(*written, temp.path(), *hash);
}

// A folder and the name of the path's last component in it. The name is not checked here
// beyond having one; the file layer refuses a NUL in it.
struct Place {
    Dir folder;
    std::string name;
};

// A folder that cannot be opened is reported with the path, or with the folder's own path
// where the path is a file still to be made.
enum class Shown : std::uint8_t { path, folder };

// A path whose last component is empty (such as "/a/b/"), "." or ".." is refused as not_a_file
// before any folder is opened.
Result<Place> open_place(const fs::path& path, Shown shown) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return fail(VaultError::at(ErrorKind::not_a_file, path));
    auto folder = open_parent(path);
    // For Shown::folder the error names the parent folder, since the file itself does not exist
    // yet.
    if (!folder) return fail(map_io_error(shown == Shown::path ? path : parent_dir(path), folder.error()));
    return Place{std::move(*folder), name};
}

// Counts as locked only when the name opens and its contents start like a locked file; a failed
// open counts as not locked.
bool is_locked_in(const Dir& folder, const std::string& name) {
    auto file = folder.open_read(name);
    return file && starts_like_locked_file(*file);
}

// A name that the sweep would delete or move is never given to or stored in a locked file.
Result<void> refuse_reserved(const std::string& name) {
    if (is_reserved_name(name)) return fail(VaultError::invalid_name(name));
    return {};
}

// The outcome of remove_if when no error occurred: the entry was deleted, or it was found to be
// something else and left in place.
enum class Removal : std::uint8_t { removed, changed };

// Deletes `name` only when what is under it is the file `expected` accepts: the name is moved
// to a retired name first (never replacing), what was moved is examined, and only then deleted.
// Anything else is moved back (or, when its name was taken again meanwhile, left under the
// retired name, which the sweep moves back later) and the answer is `changed`. Errors are mapped
// with the name's path; nothing is deleted then.
Result<Removal> remove_if(const Dir& folder, const std::string& name,
                          const std::function<bool(const FileStatus&)>& expected) {
    const fs::path shown = folder.path_of(name);
    std::string retired;
    // A collision with an existing retired name tries another name. Any other error, or the
    // kTempAttempts-th collision, fails with nothing moved.
    for (int attempt = 1;; ++attempt) {
        retired = retired_name(name);
        auto moved = folder.rename(name, folder, retired);
        if (moved) break;
        if (moved.error() != std::errc::file_exists || attempt == kTempAttempts)
            return fail(map_io_error(shown, moved.error()));
    }
    const auto move_back = [&] { (void)folder.rename(retired, folder, name); };
    // The status is taken after the move, so the entry judged is the one that will be deleted; a
    // file put under `name` meanwhile is not touched.
    auto status = folder.status(retired);
    if (!status) {
        move_back();
        return fail(map_io_error(shown, status.error()));
    }
    if (!expected(*status)) {
        move_back();
        return Removal::changed;
    }
    if (auto removed = folder.remove_file(retired); !removed) {
        move_back();
        return fail(map_io_error(shown, removed.error()));
    }
    return Removal::removed;
}

// What is examined of a source before it is locked.
struct LockSource {
    SourceFacts facts;
    FileInfo info;
};

// Checks, in this order: the file facts, a UTF-8 and valid name, a name that is not reserved,
// contents that do not already look locked, and a single link. The FileInfo it builds carries the
// UTF-8 name, size and mtime that go into the locked file.
Result<LockSource> examine_for_lock(const Dir& folder, const std::string& name) {
    const fs::path path = folder.path_of(name);
    auto facts = check_source_in(folder, name);
    if (!facts) return fail(std::move(facts).error());
    auto text = file_name_utf8(path);
    if (!text) return fail(std::move(text).error());
    if (auto valid = validate_file_name(*text); !valid) return fail(std::move(valid).error());
    if (auto ours = refuse_reserved(*text); !ours) return fail(std::move(ours).error());
    if (is_locked_in(folder, name)) return fail(VaultError::at(ErrorKind::already_locked, path));
    // Deleting this name would leave the content readable under the others.
    if (facts->links > 1)
        return fail(
            VaultError::io(path, "it has other names (hard links) that would keep its content readable"));

    LockSource out{*facts, {}};
    out.info.name.assign(text->data(), text->size());
    out.info.size = facts->size;
    store_mtime(out.info, facts->mtime);
    return out;
}

// The destination's name as lock_file checks it.
Result<void> check_lock_destination_name(const fs::path& destination) {
    auto name = file_name_utf8(destination);
    if (!name) return fail(std::move(name).error());
    return refuse_reserved(*name);
}

// Steps: the destination must be free; the source is opened and must match its facts; it is
// encrypted into a temp named after the destination; the temp is flushed, reopened and fully
// verified; then the source is rechecked and the commit publishes and deletes the source.
Result<void> lock_examined(const Key32& master_key, const Dir& source_folder, const std::string& source_name,
                           const LockSource& source, const Dir& destination_folder,
                           const std::string& destination_name, const ByteProgress& byte_progress) {
    const fs::path source_path = source_folder.path_of(source_name);
    const fs::path destination = destination_folder.path_of(destination_name);
    // A successful status means something of any type already has the name. The publish step also
    // refuses to replace; this check only reports the problem before any work is done.
    if (destination_folder.status(destination_name))
        return fail(VaultError::at(ErrorKind::destination_exists, destination));
    if (auto valid = check_lock_destination_name(destination); !valid) return valid;

    auto input = source_folder.open_read(source_name);
    if (!input) return fail(std::move(input).error());
    if (auto same = ensure_opened_is(*input, source_path, source.facts); !same) return same;

    // The temp name is built from the destination name without its locked extension.
    auto temp = create_temp_in(destination_folder, without_locked_extension(destination_name));
    if (!temp) return fail(std::move(temp).error());
    auto hash = encrypt_stream(master_key, source.info, *input, source_path, temp->file(), temp->path(),
                               byte_progress);
    if (!hash) return fail(std::move(hash).error());
    if (auto flushed = flush_and_close(*temp); !flushed) return flushed;
    auto written = temp->folder().open_read(temp->name());
    if (!written) return fail(std::move(written).error());
    if (auto verified = verify_open_locked(master_key, *written, temp->path(), source.info, *hash); !verified)
        return verified;
    // Both handles are closed before the final check. Because the source is rechecked after the
    // whole encryption, a write made during it is caught as source_changed.
    written->close();

    input->close();
    if (auto same = ensure_unchanged_in(source_folder, source_name, source.facts); !same) return same;
    return commit_replacement_in(std::move(*temp), destination_folder, destination_name, source_folder,
                                 source_name, source.facts);
}

}  // namespace

// ---- times ---------------------------------------------------------------------------------

void store_mtime(FileInfo& info, FileTime time) noexcept {
    // Seconds and nanoseconds are stored apart, exactly as given, with no range check here.
    info.mtime = time.seconds;
    info.mtime_nanos = time.nanos;
}

std::optional<FileTime> stored_mtime(const FileInfo& info) noexcept {
    // A value read from a file may hold any number of nanoseconds; 1'000'000'000 or more gives
    // nullopt, so callers skip setting the time.
    if (info.mtime_nanos > 999'999'999) return std::nullopt;
    return FileTime{info.mtime, info.mtime_nanos};
}

// ---- the source ----------------------------------------------------------------------------

IoResult<Dir> open_parent(const fs::path& path) {
    // The parent folder is opened following links.
    return Dir::open(parent_dir(path), Follow::links);
}

Result<SourceFacts> check_source_file(const fs::path& path) {
    return source_facts(path_status(path), path);
}

// Same check as check_source_file, but the status is taken by name inside an open folder rather
// than by walking the path again.
Result<SourceFacts> check_source_in(const Dir& folder, const std::string& name) {
    return source_facts(folder.status(name), folder.path_of(name));
}

Result<void> ensure_unchanged(const fs::path& path, const SourceFacts& recorded) {
    return unchanged(path_status(path), path, recorded);
}

Result<void> ensure_unchanged_in(const Dir& folder, const std::string& name, const SourceFacts& recorded) {
    return unchanged(folder.status(name), folder.path_of(name), recorded);
}

// ---- temporary files and publishing --------------------------------------------------------

TempFile::TempFile(Dir folder, std::string name, File file)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      path_(folder_.path_of(name_)),
      file_(std::move(file)) {
    // Device and inode come from the open handle, so the file published later under another name
    // can still be recognised; if the status fails they are left unset here.
    if (const auto status = file_.status()) {
        device_ = status->device;
        inode_ = status->inode;
    }
}

// armed_ is taken with exchange, so the moved-from object will not delete the file.
TempFile::TempFile(TempFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      device_(other.device_),
      inode_(other.inode_),
      armed_(std::exchange(other.armed_, false)) {}

// The current temporary file is discarded first (closed, and deleted if still armed) before this
// object takes over the other's.
TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        discard();
        folder_ = std::move(other.folder_);
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        file_ = std::move(other.file_);
        device_ = other.device_;
        inode_ = other.inode_;
        armed_ = std::exchange(other.armed_, false);
    }
    return *this;
}

TempFile::~TempFile() {
    discard();
}

// Clears armed_ before deleting, so a second call only closes. A failed delete is ignored.
void TempFile::discard() noexcept {
    file_.close();
    if (armed_) {
        armed_ = false;
        (void)folder_.remove_file(name_);
    }
}

Result<TempFile> create_temp_file(const fs::path& folder, std::string_view base) {
    auto dir = Dir::open(folder, Follow::links);
    if (!dir) return fail(map_io_error(folder, dir.error()));
    return create_temp_in(*dir, base);
}

// The TempFile keeps its own duplicate of the folder handle. Only a name collision is retried with
// a new name; any other error fails at once. Write-behind is turned on for every new temp.
Result<TempFile> create_temp_in(const Dir& folder, std::string_view base) {
    auto own = folder.duplicate();
    if (!own) return fail(map_io_error(folder.path(), own.error()));
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = temp_file_name(base);
        auto file = own->create_file(name);
        if (file) {
            file->set_write_behind(kWriteBehind);
            return TempFile(std::move(*own), std::move(name), std::move(*file));
        }
        if (file.error() != std::errc::file_exists) return fail(map_io_error(folder.path(), file.error()));
    }
    return fail(VaultError::io(folder.path(), "could not create a temp file"));
}

// The source's error names the source path; the target's error names the target's folder.
Result<void> link_no_replace(const fs::path& from, const fs::path& to) {
    auto source = open_place(from, Shown::path);
    if (!source) return fail(std::move(source).error());
    auto target = open_place(to, Shown::folder);
    if (!target) return fail(std::move(target).error());
    return link_no_replace_in(source->folder, source->name, target->folder, target->name);
}

// A hard link is tried first, so the old name stays in place until it is deleted on purpose. Where
// links are not possible, a rename is used instead. The target folder is then synced; if that
// fails, the step is undone by moving the file back or removing the new link.
Result<void> link_no_replace_in(const Dir& from_folder, const std::string& from, const Dir& to_folder,
                                const std::string& to) {
    const fs::path shown = to_folder.path_of(to);
    bool moved = false;
    if (auto linked = from_folder.link(from, to_folder, to); !linked) {
        // A link refused for another reason while the target name exists still counts as a taken
        // name.
        if (linked.error() == std::errc::file_exists || to_folder.status(to))
            return fail(VaultError::at(ErrorKind::destination_exists, shown));
        // No hard links here (a FAT volume, for one): move it, still never replacing.
        auto renamed = from_folder.rename(from, to_folder, to);
        if (!renamed) {
            if (renamed.error() == std::errc::file_exists)
                return fail(VaultError::at(ErrorKind::destination_exists, shown));
            return fail(map_io_error(shown, renamed.error()));
        }
        moved = true;
    }
    // The new name must be on the disk before anyone deletes the source it replaces.
    if (auto synced = to_folder.sync(); !synced) {
        if (moved)
            (void)to_folder.rename(to, from_folder, from);
        else
            (void)to_folder.remove_file(to);
        return fail(map_io_error(to_folder.path(), synced.error()));
    }
    return {};
}

// Path form of commit_replacement_in; each parent folder is opened, and errors name the path or
// folder as open_place reports them.
Result<void> commit_replacement(TempFile temp, const fs::path& final_path, const fs::path& source,
                                const SourceFacts& recorded) {
    auto target = open_place(final_path, Shown::folder);
    if (!target) return fail(std::move(target).error());
    auto from = open_place(source, Shown::path);
    if (!from) return fail(std::move(from).error());
    return commit_replacement_in(std::move(temp), target->folder, target->name, from->folder, from->name,
                                 recorded);
}

// Publishes the temp under the final name, then rechecks the source and deletes it through
// remove_if. If the recheck or the deletion fails, or the source turns out to have changed, the
// published file is removed again (when it is still ours) and the folder is synced. The source
// then stays the only copy.
Result<void> commit_replacement_in(TempFile temp, const Dir& final_folder, const std::string& final_name,
                                   const Dir& source_folder, const std::string& source_name,
                                   const SourceFacts& recorded) {
    if (auto published = link_no_replace_in(temp.folder(), temp.name(), final_folder, final_name); !published)
        return published;
    (void)temp.folder().remove_file(temp.name());
    // From here the temp name is no longer owned, and the destructor must not delete under it.
    temp.disarm();

    // Only the file published here is taken back, never one saved under its name meanwhile.
    const auto take_back = [&] {
        (void)remove_if(final_folder, final_name, [&](const FileStatus& status) { return temp.is(status); });
        (void)final_folder.sync();
    };
    const fs::path source_path = source_folder.path_of(source_name);
    // A last check just before the deletion, which narrows the window for changes made after
    // encryption.
    if (auto same = ensure_unchanged_in(source_folder, source_name, recorded); !same) {
        take_back();
        return same;
    }
    // The ctime is left out of this comparison because remove_if's own rename to a retired name
    // changes it.
    auto removed = remove_if(source_folder, source_name,
                             [&](const FileStatus& status) { return moved_unchanged(status, recorded); });
    if (!removed || *removed == Removal::changed) {
        take_back();
        if (!removed) return fail(std::move(removed).error());
        return fail(VaultError::at(ErrorKind::source_changed, source_path));
    }
    // Had the deletion not reached the disk, a crash would only leave both files.
    (void)source_folder.sync();
    return {};
}

// ---- verification --------------------------------------------------------------------------

Result<void> verify_locked_file(const Key32& master_key, const fs::path& path, const FileInfo& expected,
                                const Hash32& expected_hash) {
    // Opens by path with no fact check and verifies as verify_open_locked does.
    auto file = File::open_read(path);
    if (!file) return fail(std::move(file).error());
    return verify_open_locked(master_key, *file, path, expected, expected_hash);
}

Result<void> hash_plain_file(const fs::path& path, const Hash32& expected_hash) {
    auto file = File::open_read(path);
    if (!file) return fail(std::move(file).error());
    return hash_open_plain(*file, path, expected_hash);
}

// Runs the same encrypt, flush, reopen and verify sequence as lock_examined, but by paths, with no
// source-fact checks and no progress. It returns the temp still armed, so dropping it deletes the
// file; the caller publishes it.
Result<TempFile> encrypt_to_temp(const Key32& master_key, const fs::path& source, const FileInfo& info,
                                 const fs::path& folder, std::string_view base) {
    auto input = File::open_read(source);
    if (!input) return fail(std::move(input).error());
    auto temp = create_temp_file(folder, base);
    if (!temp) return fail(std::move(temp).error());
    auto hash = encrypt_stream(master_key, info, *input, source, temp->file(), temp->path());
    if (!hash) return fail(std::move(hash).error());
    if (auto flushed = flush_and_close(*temp); !flushed) return fail(std::move(flushed).error());
    auto written = temp->folder().open_read(temp->name());
    if (!written) return fail(std::move(written).error());
    if (auto verified = verify_open_locked(master_key, *written, temp->path(), info, *hash); !verified)
        return fail(std::move(verified).error());
    written->close();
    return std::move(*temp);
}

// ---- the pipelines -------------------------------------------------------------------------

Result<void> lock_in(const Key32& master_key, const Dir& source_folder, const std::string& source_name,
                     const Dir& destination_folder, const std::string& destination_name,
                     const ByteProgress& byte_progress) {
    // The source is fully examined before the destination is checked or anything is written.
    auto source = examine_for_lock(source_folder, source_name);
    if (!source) return fail(std::move(source).error());
    return lock_examined(master_key, source_folder, source_name, *source, destination_folder,
                         destination_name, byte_progress);
}

// The source is examined before the destination folder is opened. On success the destination path
// is returned as it was given.
Result<fs::path> lock_file(const Key32& master_key, const fs::path& source, const fs::path& destination,
                           const ByteProgress& byte_progress) {
    auto from = open_place(source, Shown::path);
    if (!from) return fail(std::move(from).error());
    auto examined = examine_for_lock(from->folder, from->name);
    if (!examined) return fail(std::move(examined).error());
    auto to = open_place(destination, Shown::folder);
    if (!to) {
        // Nothing exists in a folder that cannot be opened; the name is judged before the folder.
        if (auto valid = check_lock_destination_name(destination); !valid)
            return fail(std::move(valid).error());
        return fail(std::move(to).error());
    }
    auto locked =
        lock_examined(master_key, from->folder, from->name, *examined, to->folder, to->name, byte_progress);
    if (!locked) return fail(std::move(locked).error());
    return destination;
}

// Examines the locked file, opens it and confirms it is the same file, then reads the header with
// the key, so a wrong key or a damaged header fails before anything is written. The stored name
// must not be reserved and must be free in the same folder. After the plaintext copy is written
// and verified, the commit publishes it under the stored name and deletes the locked file.
Result<std::string> unlock_in(const Key32& master_key, const Dir& folder, const std::string& locked_name) {
    const fs::path locked = folder.path_of(locked_name);
    auto facts = check_source_in(folder, locked_name);
    if (!facts) return fail(std::move(facts).error());

    auto input = folder.open_read(locked_name);
    if (!input) return fail(std::move(input).error());
    if (auto same = ensure_opened_is(*input, locked, *facts); !same) return fail(std::move(same).error());
    auto opened = open_header(*input, master_key, locked);
    if (!opened) return fail(std::move(opened).error());

    std::string stored(opened->header.info.name);
    if (auto ours = refuse_reserved(stored); !ours) return fail(std::move(ours).error());
    if (folder.status(stored))
        return fail(VaultError::at(ErrorKind::destination_exists, folder.path_of(stored)));

    const auto own_name = file_name_utf8(locked);
    // When the locked file's own name is not UTF-8, the temp name is built from "file".
    const std::string base = own_name ? std::string(without_locked_extension(*own_name)) : "file";
    auto temp = create_temp_in(folder, base);
    if (!temp) return fail(std::move(temp).error());
    if (auto written = write_plain_copy(*opened, *input, locked, *temp); !written)
        return fail(std::move(written).error());

    input->close();
    if (auto same = ensure_unchanged_in(folder, locked_name, *facts); !same)
        return fail(std::move(same).error());
    if (auto committed = commit_replacement_in(std::move(*temp), folder, stored, folder, locked_name, *facts);
        !committed)
        return fail(std::move(committed).error());
    return stored;
}

// Returns the unlocked file's path: the locked file's parent folder joined with the name stored in
// its header.
Result<fs::path> unlock_file(const Key32& master_key, const fs::path& locked) {
    auto place = open_place(locked, Shown::path);
    if (!place) return fail(std::move(place).error());
    auto name = unlock_in(master_key, place->folder, place->name);
    if (!name) return fail(std::move(name).error());
    return parent_dir(locked) / *name;
}

// Writes a decrypted copy into `folder` and leaves the locked file in place. The folder is created
// if it is missing. The copy takes the stored name, or a numbered form of it if that name is
// taken.
Result<fs::path> decrypt_to(const Key32& master_key, const fs::path& locked, const fs::path& folder) {
    auto status = path_status(locked);
    if (!status) return fail(map_io_error(locked, status.error()));
    if (status->type != FileType::regular) return fail(VaultError::at(ErrorKind::not_a_file, locked));
    // make_dirs is called before the folder is opened below.
    if (auto made = make_dirs(folder); !made) return fail(map_io_error(folder, made.error()));

    auto input = File::open_read(locked);
    if (!input) return fail(std::move(input).error());
    auto opened = open_header(*input, master_key, locked);
    if (!opened) return fail(std::move(opened).error());
    const std::string stored(opened->header.info.name);

    auto out = Dir::open(folder, Follow::links);
    if (!out) return fail(map_io_error(folder, out.error()));
    // The temp name is built from the stored name.
    auto temp = create_temp_in(*out, stored);
    if (!temp) return fail(std::move(temp).error());
    if (auto written = write_plain_copy(*opened, *input, locked, *temp); !written)
        return fail(std::move(written).error());
    input->close();

    // "photo.jpg" becomes "photo (2).jpg"; ".profile" has no extension and becomes ".profile (2)".
    // A stored name may be longer than a name on disk can be: its stem is cut to fit.
    const std::size_t dot = stored.rfind('.');
    // "photo.jpg" has its dot at 5, and 9 - 5 = 4 fits within kMaxKeptExtension, so the stem is
    // "photo" and the extension ".jpg". Since rfind is used, "a.tar.gz" keeps only ".gz".
    const bool has_extension =
        dot != std::string::npos && dot != 0 && stored.size() - dot <= kMaxKeptExtension;
    const std::string_view stem = std::string_view(stored).substr(0, has_extension ? dot : stored.size());
    const std::string_view extension =
        has_extension ? std::string_view(stored).substr(dot) : std::string_view{};
    // The stem is cut on a UTF-8 boundary so that stem plus extension fit in kMaxNameSize; short
    // names pass through unchanged.
    const std::string first =
        std::string(utf8_prefix(stem, kMaxNameSize - extension.size())) + std::string(extension);
    // If the first name is taken, numbered_name_in picks a numbered one. If another file takes the
    // chosen name before the link, destination_exists causes a retry; other errors fail. After
    // kPublishAttempts losses, the error names the stored name and the temp is deleted by its
    // destructor.
    for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
        const std::string chosen = out->status(first) ? numbered_name_in(*out, stem, extension) : first;
        auto published = link_no_replace_in(temp->folder(), temp->name(), *out, chosen);
        if (published) {
            (void)temp->folder().remove_file(temp->name());
            temp->disarm();
            return folder / chosen;
        }
        if (published.error().kind() != ErrorKind::destination_exists)
            return fail(std::move(published).error());
    }
    return fail(VaultError::at(ErrorKind::destination_exists, folder / stored));
}

}  // namespace krvault
