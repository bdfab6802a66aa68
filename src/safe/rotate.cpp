// The re-keying pass: after a re-set the Safe's blobs are still under the previous keys, listed
// in the journal "rotate.sealed". Each opening carries on: a file's new blob is named in the index
// before it is written, written beside it through a verified temporary file, published without
// replacing anything, and only then does the index switch to it and the old blob go. The journal
// goes once no blob needs it any more.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/sealed_file.hpp"
#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "krvault/format.hpp"
#include "krvault/fsutil.hpp"
#include "krvault/io.hpp"
#include "krvault/random_access.hpp"
#include "safe/contexts.hpp"
#include "safe/index.hpp"
#include "safe/items.hpp"
#include "safe/open.hpp"

namespace kelvaris::safe {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSaveEveryMs = 5000;

// Kinds that say the blob itself is at fault, wherever they come from, and kinds that do when
// the path they carry is the blob's.
bool about_blob(const krvault::VaultError& error, const fs::path& blob) {
    using krvault::ErrorKind;
    switch (error.kind()) {
        case ErrorKind::wrong_key:
        case ErrorKind::corrupt:
        case ErrorKind::unsupported_version:
            return true;
        case ErrorKind::not_locked:
        case ErrorKind::not_a_file:
        case ErrorKind::read_only:
        case ErrorKind::permission_denied:
        case ErrorKind::in_use:
        case ErrorKind::not_found:
        case ErrorKind::source_changed:
        case ErrorKind::io:
            return error.detail() == blob.string();
        default:
            return false;
    }
}

// The key among the journal's that the blob was written under: the only one, or the first whose
// header opens (the first when none does).
krvault::Result<const crypto::Key32*> old_key_of(const std::vector<crypto::Key32>& journal,
                                                 const fs::path& blob) {
    if (journal.empty()) return krvault::fail(krvault::VaultError(krvault::ErrorKind::wrong_key));
    if (journal.size() > 1) {
        for (const crypto::Key32& key : journal)
            if (blob_opens(key, blob)) return &key;
    }
    return &journal.front();
}

// Every chunk of the blob reads under the key: a damaged file is tried again only when it reads.
krvault::Result<void> read_every_chunk(const crypto::Key32& key, const fs::path& blob) {
    auto file = krvault::open_random_access(key, blob);
    if (!file) return krvault::fail(std::move(file).error());
    for (std::uint64_t i = 0; i < file->chunk_count(); ++i) {
        auto chunk = krvault::read_chunk(*file, i);
        if (!chunk) return krvault::fail(std::move(chunk).error());
    }
    return {};
}

// Writes the blob's content under `key` to `target` (which must not exist): a temporary file
// beside it, flushed, read back, then linked to the target name without replacing anything.
krvault::Result<void> reencrypt(const crypto::Key32& old_key, const crypto::Key32& key, const fs::path& blob,
                                const fs::path& target) {
    const auto status = krvault::path_status(blob, krvault::Follow::never);
    if (!status) return krvault::fail(krvault::map_io_error(blob, status.error()));
    if (status->type == krvault::FileType::directory || status->type == krvault::FileType::symlink)
        return krvault::fail(krvault::VaultError::at(krvault::ErrorKind::not_a_file, blob));
    if (krvault::path_status(target, krvault::Follow::never))
        return krvault::fail(krvault::VaultError::at(krvault::ErrorKind::destination_exists, target));
    auto source = krvault::open_random_access(old_key, blob);
    if (!source) return krvault::fail(std::move(source).error());
    const krvault::FileInfo info = source->info();
    std::string base = target.filename().string();
    base.resize(base.size() - kBlobSuffix.size());
    auto temp = krvault::create_temp_file(target.parent_path(), base);
    if (!temp) return krvault::fail(std::move(temp).error());
    krvault::PlaintextReader reader(std::move(*source));
    auto hash = krvault::reencrypt_into(key, info, reader, blob, temp->file(), temp->path());
    if (!hash) return krvault::fail(std::move(hash).error());
    if (auto synced = temp->file().sync(); !synced)
        return krvault::fail(krvault::map_io_error(temp->path(), synced.error()));
    temp->file().close();
    if (auto verified = krvault::verify_locked_file(key, temp->path(), info, *hash); !verified)
        return krvault::fail(std::move(verified).error());
    // The temporary name goes when `temp` is dropped (it is already gone when the volume had to
    // move the file instead of linking it).
    return krvault::link_no_replace(temp->path(), target);
}

// Whether a blob in "blobs" that no longer opens under the Safe's key still opens under a journal
// key: then the journal is the only way to it and must stay. A folder that cannot be listed
// counts as such a blob.
bool blob_needs_journal(const fs::path& blobs, const crypto::Key32& key,
                        const std::vector<crypto::Key32>& journal) {
    if (journal.empty()) return false;
    auto dir = krvault::Dir::open(blobs, krvault::Follow::never);
    if (!dir) return dir.error() != std::errc::no_such_file_or_directory;
    auto entries = dir->entries();
    if (!entries) return true;
    for (const auto& entry : *entries) {
        if (!entry.name.ends_with(kBlobSuffix)) continue;
        const auto status = dir->status(entry.name);
        if (!status || status->type != krvault::FileType::regular) continue;
        const fs::path path = blobs / entry.name;
        if (blob_opens(key, path)) continue;
        for (const crypto::Key32& old : journal)
            if (blob_opens(old, path)) return true;
    }
    return false;
}

class Pass {
  public:
    Pass(core::SafeState& state, const crypto::Key32& key, const std::vector<crypto::Key32>& journal,
         core::Index& index)
        : state_(state), key_(key), journal_(journal), index_(index), blobs_(state.folder / kBlobsFolder) {}

    SafeResult<bool> run() {
        const bool moving =
            state_.moving_files.with([](const std::set<std::string>& ids) { return !ids.empty(); });
        if (!moving) (void)krvault::remove_temp_files(blobs_);
        restart_timer();
        for (core::Item& item : index_.items) {
            for (core::FileRec& file : item.files) {
                if (file.moving_from) continue;
                const std::string display =
                    item.kind == core::EntryKind::folder ? item.name + "/" + file.rel : item.name;
                if (auto done = rekey_file(file, display); !done) return fail(std::move(done).error());
            }
        }
        if (failures_ > 0 && !changed_) return false;

        std::erase_if(index_.damaged, [&](const std::string& name) { return repaired_.contains(name); });
        for (const std::string& name : newly_damaged_)
            if (std::find(index_.damaged.begin(), index_.damaged.end(), name) == index_.damaged.end())
                index_.damaged.push_back(name);
        // Twice, so that "index.sealed.bak" holds the re-keyed index too.
        if (auto saved = save(); !saved) return fail(std::move(saved).error());
        if (auto saved = save(); !saved) return fail(std::move(saved).error());
        if (failures_ == 0 && !blob_needs_journal(blobs_, key_, journal_)) {
            const fs::path journal_file = state_.folder / kRotateFile;
            // A folder in the journal's place holds no keys; it is left where it is.
            if (auto removed = krvault::remove_file(journal_file);
                !removed && removed.error() != std::errc::no_such_file_or_directory &&
                removed.error() != std::errc::is_a_directory)
                return fail(SafeError::io(removed.error().message()));
            (void)krvault::sync_dir(state_.folder);
        }
        return true;
    }

  private:
    SafeResult<void> rekey_file(core::FileRec& file, const std::string& display) {
        const fs::path blob = blob_path(state_.folder, file.blob);
        // A: already under the Safe's key.
        if (blob_opens(key_, blob)) {
            if (file.rotating_to) {
                if (*file.rotating_to != file.blob) forget_blob(*file.rotating_to);
                file.rotating_to.reset();
                changed_ = true;
            }
            if (file.damaged) {
                file.damaged = false;
                repaired_.insert(display);
                changed_ = true;
            }
            return {};
        }
        // B: a target written before an interruption needs only the switch.
        const bool named = file.rotating_to.has_value();
        const std::string target = named ? *file.rotating_to : crypto::random_hex(16);
        const fs::path target_path = blob_path(state_.folder, target);
        if (named && blob_opens(key_, target_path)) return switch_to(file, display);

        // C: write the target again from the blob.
        (void)krvault::remove_file(target_path);
        auto old_key = old_key_of(journal_, blob);
        krvault::Result<void> written;
        if (!old_key) written = krvault::fail(old_key.error());
        if (written && file.damaged) written = read_every_chunk(**old_key, blob);
        if (written && !named) {
            // Named in the index before it is written, so that it is never taken for an orphan.
            file.rotating_to = target;
            changed_ = true;
            if (auto saved = save(); !saved) {
                if (!file.damaged) return saved;
                std::fprintf(stderr, "safe: %s read again, but the index could not be saved: %s\n",
                             file.rel.c_str(), saved.error().text().c_str());
                ++failures_;
                return {};
            }
        }
        if (written) written = reencrypt(**old_key, key_, blob, target_path);
        if (written) return switch_to(file, display);
        if (!file.damaged && !about_blob(written.error(), blob))
            return fail(SafeError::io("re-encrypting " + file.rel + ": " + written.error().message()));
        // I: kept as it was, marked.
        (void)krvault::remove_file(target_path);
        if (file.damaged) {
            if (!about_blob(written.error(), blob))
                std::fprintf(stderr, "safe: %s is still marked, trying it again failed: %s\n",
                             file.rel.c_str(), written.error().message().c_str());
        } else {
            std::fprintf(stderr, "safe: %s cannot be re-encrypted, kept as it was: %s\n", file.rel.c_str(),
                         written.error().message().c_str());
            newly_damaged_.push_back(display);
            file.damaged = true;
            changed_ = true;
        }
        ++failures_;
        return {};
    }

    // F: the index takes the target, and the old blob goes.
    SafeResult<void> switch_to(core::FileRec& file, const std::string& display) {
        const std::string old = std::exchange(file.blob, *file.rotating_to);
        file.rotating_to.reset();
        if (file.damaged) {
            file.damaged = false;
            repaired_.insert(display);
        }
        changed_ = true;
        forget_blob(old);
        if (elapsed_ms() > kSaveEveryMs) {
            if (auto saved = save(); !saved) return saved;
        }
        return {};
    }

    // Deletes a blob no record names any more. Its name must be gone from the disk before an
    // index without it is saved: after a power cut a blob back under a journal key would be taken
    // for an orphan and adopted a second time.
    void forget_blob(const std::string& name) {
        if (krvault::remove_file(blob_path(state_.folder, name))) unsynced_removals_ = true;
    }

    SafeResult<void> save() {
        if (unsynced_removals_) {
            if (auto synced = krvault::sync_dir(blobs_); !synced)
                return fail(SafeError::io(synced.error().message()));
            unsynced_removals_ = false;
        }
        auto saved = save_index(state_.folder, key_.span(), index_);
        if (saved) restart_timer();
        return saved;
    }

    void restart_timer() { timer_ = state_.clock->monotonic(); }
    std::uint64_t elapsed_ms() const {
        const auto now = state_.clock->monotonic();
        if (now < timer_) return 0;
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - timer_).count());
    }

    core::SafeState& state_;
    const crypto::Key32& key_;
    const std::vector<crypto::Key32>& journal_;
    core::Index& index_;
    const fs::path blobs_;
    std::chrono::nanoseconds timer_{};
    std::size_t failures_ = 0;
    bool changed_ = false;
    bool unsynced_removals_ = false;
    std::set<std::string> repaired_;
    std::vector<std::string> newly_damaged_;
};

}  // namespace

std::vector<crypto::Key32> split_keys(std::span<const std::uint8_t> journal) {
    std::vector<crypto::Key32> keys;
    keys.reserve(journal.size() / 32);
    for (std::size_t at = 0; at + 32 <= journal.size(); at += 32)
        keys.emplace_back(journal.subspan(at).first<32>());
    return keys;
}

bool blob_opens(const crypto::Key32& key, const std::filesystem::path& blob) {
    return krvault::read_header_at(key, blob).has_value();
}

SafeResult<std::optional<std::vector<crypto::Key32>>> read_journal(const std::filesystem::path& folder,
                                                                   const crypto::Key32& key) {
    const fs::path journal_file = folder / kRotateFile;
    const fs::path previous_file = folder / kRotatePrevFile;
    auto journal = core::read_sealed_file(journal_file, key.span(), kRotateContext, krvault::Follow::never);
    if (journal && !*journal) return std::optional<std::vector<crypto::Key32>>{};
    if (journal) {
        (void)krvault::remove_file(previous_file);
        return std::optional<std::vector<crypto::Key32>>(split_keys(**journal));
    }
    // A re-set that never took effect left its journal under the new key: the one before it is
    // in "rotate.prev.sealed" under this key.
    auto previous = core::read_sealed_file(previous_file, key.span(), kRotateContext, krvault::Follow::never);
    if (previous && *previous) {
        if (auto renamed = krvault::rename_replace(previous_file, journal_file); !renamed)
            return fail(SafeError::io(renamed.error().message()));
        if (auto synced = krvault::sync_dir(folder); !synced)
            return fail(SafeError::io(synced.error().message()));
        return std::optional<std::vector<crypto::Key32>>(split_keys(**previous));
    }
    std::fprintf(
        stderr,
        "safe: rotate.sealed does not open with the Safe's key (%s): left by a re-set that never took "
        "effect\n",
        journal.error().c_str());
    return std::optional<std::vector<crypto::Key32>>(std::vector<crypto::Key32>{});
}

SafeResult<bool> rekey_pass(core::SafeState& state, const crypto::Key32& key,
                            const std::vector<crypto::Key32>& journal, core::Index& index) {
    return Pass(state, key, journal, index).run();
}

}  // namespace kelvaris::safe
