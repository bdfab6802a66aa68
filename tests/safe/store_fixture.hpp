// A Safe folder on disk for the store tests: blobs made under chosen keys, indexes and journals
// written as the store writes them, and what a folder holds read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/sealed_file.hpp"
#include "core/state/safe.hpp"
#include "krvault/file.hpp"
#include "krvault/format.hpp"
#include "safe/contexts.hpp"
#include "safe/index.hpp"
#include "safe/open.hpp"
#include "support/bytes.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_credential_store.hpp"
#include "support/temp_dir.hpp"

namespace kelvaris::safe::testing {

namespace fs = std::filesystem;
using kelvaris::testing::read_file;
using kelvaris::testing::write_file;

inline fs::path blob_file(const fs::path& folder, const std::string& blob) {
    return folder / kBlobsFolder / (blob + std::string(kBlobSuffix));
}

// A blob under `key` named `blob`, holding `content` under the stored name `stored`. `scratch` is a
// folder for the plain file it is made from.
inline void put_blob(const fs::path& folder, const crypto::Key32& key, const std::string& blob,
                     const std::string& stored, const std::string& content, const fs::path& scratch) {
    fs::create_directories(folder / kBlobsFolder);
    fs::create_directories(scratch);
    const fs::path plain = scratch / stored;
    write_file(plain, content);
    auto locked = krvault::lock_file(key, plain, blob_file(folder, blob));
    ASSERT_TRUE(locked) << locked.error().message();
}

struct Plain {
    std::string name;
    std::string content;

    bool operator==(const Plain&) const = default;
};

// The stored name and content of a blob under `key`, or nothing when it does not decrypt whole.
inline std::optional<Plain> blob_plain(const fs::path& folder, const crypto::Key32& key,
                                       const std::string& blob, const fs::path& scratch) {
    const fs::path out = scratch / "decrypted";
    fs::remove_all(out);
    auto copy = krvault::decrypt_to(key, blob_file(folder, blob), out);
    if (!copy) return std::nullopt;
    Plain plain{copy->filename().string(), read_file(*copy)};
    fs::remove_all(out);
    return plain;
}

// The names without ".krv" of the blob files in "blobs".
inline std::set<std::string> blob_names(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder / kBlobsFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(kBlobSuffix)) out.insert(name.substr(0, name.size() - kBlobSuffix.size()));
    }
    return out;
}

inline core::FileRec file_rec(const std::string& id, const std::string& rel, std::uint64_t size,
                              const std::string& blob) {
    core::FileRec file;
    file.id = id;
    file.rel = rel;
    file.size = size;
    file.blob = blob;
    file.media = core::Media::other;
    return file;
}

inline core::Item file_item(const std::string& id, const std::string& name, std::vector<core::FileRec> files,
                            core::EntryKind kind = core::EntryKind::file) {
    core::Item item;
    item.id = id;
    item.name = name;
    item.kind = kind;
    item.added_at = 1'600'000'000'000;
    item.files = std::move(files);
    return item;
}

inline core::Login login(const std::string& id, const std::string& title, const std::string& password) {
    core::Login out;
    out.id = id;
    out.title = title;
    out.url = "https://example.org/";
    out.username = crypto::SecretString(std::string_view("me@example.org"));
    out.password = crypto::SecretString(std::string_view(password));
    out.notes = crypto::SecretString(std::string_view("ünïcödé notes"));
    out.updated = 1'600'000'000'123;
    return out;
}

// The journal "rotate.sealed" (or another rotation file) under `key` with these previous keys.
inline void write_journal(const fs::path& path, const crypto::Key32& key,
                          const std::vector<crypto::Key32>& keys) {
    crypto::SecretBytes plain;
    for (const auto& k : keys) plain.insert(plain.end(), k.span().begin(), k.span().end());
    ASSERT_TRUE(core::seal_and_write(path, key.span(), plain, kRotateContext));
}

// The journal's keys under `key`, or nothing when it does not open.
inline std::optional<std::vector<crypto::Key32>> read_journal_keys(const fs::path& path,
                                                                   const crypto::Key32& key) {
    auto read = core::read_sealed_file(path, key.span(), kRotateContext, krvault::Follow::never);
    if (!read || !*read) return std::nullopt;
    return split_keys(**read);
}

inline bool same_key(const crypto::Key32& a, const crypto::Key32& b) {
    return std::equal(a.span().begin(), a.span().end(), b.span().begin());
}

// A Safe folder with its state, on a fake clock and keyring.
class SafeFolderTest : public ::testing::Test {
  protected:
    SafeFolderTest() { fs::create_directories(folder() / kBlobsFolder); }

    fs::path folder() const { return dir_ / "Kelvaris Safe"; }
    fs::path scratch() const { return dir_ / "scratch"; }
    fs::path file(std::string_view name) const { return folder() / name; }

    SafeResult<core::Index> open(const crypto::Key32& key) {
        std::lock_guard lock(state_.open_lock);
        return open_store(state_, key, clock_->now_ms());
    }

    kelvaris::testing::TempDir dir_;
    std::shared_ptr<kelvaris::testing::FakeClock> clock_ = std::make_shared<kelvaris::testing::FakeClock>();
    std::shared_ptr<kelvaris::testing::FakeCredentialStore> keychain_ =
        std::make_shared<kelvaris::testing::FakeCredentialStore>();
    core::SafeState state_{dir_ / "Kelvaris Safe", keychain_, clock_, core::Throttle{}};
};

}  // namespace kelvaris::safe::testing
