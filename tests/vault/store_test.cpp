/*
 * Tests the vault list in two forms: its JSON text, written by `entries_json` and read back
 * strictly by `read_entries_json`, and its sealed files. `load_vault_list` reads one file and
 * reports each kind of damage by its text. `load_vault_state` chooses between the main file and
 * its backup and records an unreadable main file or a restored one. `save_vault_list` copies the
 * file it replaces to the backup, moves an unreadable main file aside, and refuses damaged states
 * or lists past the size bound. The fixture works in one temporary folder holding `vault.sealed`
 * and `vault.sealed.bak`, and makes sealed bytes by saving into a scratch folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "krvault/seal.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"
#include "vault/vault.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Part of the error for sealed bytes that do not open under the key, whether the key is wrong or
// the bytes are changed.
constexpr std::string_view kAuthFailed = "sealed blob failed authentication";

// Every field is set, so the JSON shows each required key. `pending` is optional and absent by
// default.
core::Entry file_entry(std::string id, std::optional<core::PendingOp> pending = std::nullopt) {
    core::Entry entry;
    entry.id = std::move(id);
    entry.path = "/home/u/Pictures/beach.jpg.krv";
    entry.name = "beach.jpg";
    entry.is_image = true;
    entry.size = 123456;
    entry.file_count = 1;
    entry.added_at = 1700000000123;
    entry.pending = pending;
    return entry;
}

// The second `not_locked` file name holds curly quotes, so the expected JSON shows them passed
// through as UTF-8 rather than escaped.
core::Entry folder_entry(std::string id) {
    core::Entry entry;
    entry.id = std::move(id);
    entry.path = "/home/u/Taxes";
    entry.name = "Taxes";
    entry.kind = core::EntryKind::folder;
    entry.file_count = 3;
    entry.added_at = 5;
    entry.not_locked = {{"a/b.txt", "it is in use"}, {"c \u201cq\u201d.pdf", "no room"}};
    return entry;
}

// ---- the JSON form

TEST(VaultListJson, KeysInStoredOrderWithTheOptionalOnesOnlyWhenPresent) {
    // An empty list is an empty JSON array.
    EXPECT_EQ(entries_json({}), "[]");
    // The keys come in a fixed order, `isImage` and `size` included even when false or 0, and
    // `pending` and `notLocked` appear only when set.
    EXPECT_EQ(entries_json({file_entry("v-0123456789abcdef")}),
              R"([{"id":"v-0123456789abcdef","path":"/home/u/Pictures/beach.jpg.krv","name":"beach.jpg",)"
              R"("kind":"file","isImage":true,"size":123456,"fileCount":1,"addedAt":1700000000123}])");
    core::Entry big = file_entry("v-1", core::PendingOp::unlock);
    // The largest 64-bit size is written as its exact digits, so no floating-point rounding takes
    // place.
    big.size = 18446744073709551615ull;
    EXPECT_EQ(entries_json({big, folder_entry("v-2")}),
              R"([{"id":"v-1","path":"/home/u/Pictures/beach.jpg.krv","name":"beach.jpg","kind":"file",)"
              R"("isImage":true,"size":18446744073709551615,"fileCount":1,"addedAt":1700000000123,)"
              R"("pending":"unlock"},)"
              R"({"id":"v-2","path":"/home/u/Taxes","name":"Taxes","kind":"folder","isImage":false,"size":0,)"
              R"("fileCount":3,"addedAt":5,"notLocked":[{"file":"a/b.txt","why":"it is in use"},)"
              "{\"file\":\"c \u201cq\u201d.pdf\",\"why\":\"no room\"}]}]");
}

TEST(VaultListJson, ReadsBackWhatItWrites) {
    const std::vector<core::Entry> entries = {file_entry("v-1", core::PendingOp::lock), folder_entry("v-2"),
                                              file_entry("v-3")};
    // Writing then reading gives back equal entries, `pending` and `not_locked` included.
    auto read = read_entries_json(entries_json(entries));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, entries);
}

TEST(VaultListJson, TheStrictReader) {
    const std::string item =
        R"({"id":"v-1","path":"/p.krv","name":"p","kind":"file","isImage":false,"size":1,"fileCount":1,)"
        R"("addedAt":2)";
    const struct Case {
        const char* what;
        std::string text;
        // An empty error means the text must read. Any other error is the whole message expected.
        // For example, `"fractional addedAt"` drops the last `2` of `item` and appends `2.5}`, so
        // `addedAt` becomes `2.5` and is refused.
        std::string error;  // empty: it reads
    } cases[] = {
        {"pending and notLocked absent", "[" + item + "}]", ""},
        {"unknown keys skipped",
         "[" + item + R"(,"colour":"red","notLocked":[{"file":"f","why":"w","x":1}]}])", ""},
        {"an empty list", "[]", ""},
        {"missing fileCount",
         R"([{"id":"v-1","path":"/p","name":"p","kind":"file","isImage":false,"size":1,"addedAt":2}])",
         "registry is damaged: missing field `fileCount`"},
        {"missing id", R"([{"path":"/p"}])", "registry is damaged: missing field `id`"},
        {"missing why", "[" + item + R"(,"notLocked":[{"file":"f"}]}])",
         "registry is damaged: missing field `why`"},
        {"repeated key", "[" + item + R"(,"size":1}])", "registry is damaged: duplicate field `size`"},
        {"repeated key in notLocked", "[" + item + R"(,"notLocked":[{"file":"f","why":"w","why":"v"}]}])",
         "registry is damaged: duplicate field `why`"},
        {"unknown kind",
         R"([{"id":"v-1","path":"/p","name":"p","kind":"link","isImage":false,"size":1,)"
         R"("fileCount":1,"addedAt":2}])",
         "registry is damaged: field `kind` is neither \"file\" nor \"folder\""},
        {"unknown pending", "[" + item + R"(,"pending":"move"}])",
         "registry is damaged: field `pending` is neither \"lock\" nor \"unlock\""},
        {"negative size",
         R"([{"id":"v-1","path":"/p","name":"p","kind":"file","isImage":false,"size":-1,)"
         R"("fileCount":1,"addedAt":2}])",
         "registry is damaged: field `size` is not a whole number of 0 or more"},
        {"fractional addedAt", "[" + item.substr(0, item.size() - 1) + "2.5}]",
         "registry is damaged: field `addedAt` is not a whole number of 0 or more"},
        {"isImage a text",
         R"([{"id":"v-1","path":"/p","name":"p","kind":"file","isImage":"no","size":1,)"
         R"("fileCount":1,"addedAt":2}])",
         "registry is damaged: field `isImage` is not true or false"},
        {"an object, not a list", "{}", "registry is damaged: the list is not a JSON array"},
        {"an item not an object", "[1]", "registry is damaged: an item of the list is not an object"},
        {"not JSON", "[", "registry is damaged: unexpected end of JSON text"},
    };
    for (const Case& c : cases) {
        auto read = read_entries_json(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << c.what << ": " << read.error();
            // A text that reads must give items unless it is the empty array itself.
            ASSERT_FALSE(read->empty() && c.text != "[]") << c.what;
            if (!read->empty()) {
                // Each readable case but the empty one starts with `item`'s fields, which have no
                // `pending` and a `fileCount` of 1, so extra keys must not change them.
                EXPECT_FALSE(read->front().pending) << c.what;
                EXPECT_EQ(read->front().file_count, 1u) << c.what;
            }
        } else {
            ASSERT_FALSE(read) << c.what;
            EXPECT_EQ(read.error(), c.error) << c.what;
        }
    }
}

// ---- the files

class VaultStoreTest : public testing::TempDirTest {
  protected:
    // One random key per test, used for every seal unless a case needs another.
    const crypto::Key32 key_ = testing::random_key();
    // The paths `load_vault_state` and `save_vault_list` use inside the data folder.
    const fs::path main_ = dir_ / "vault.sealed";
    const fs::path backup_ = dir_ / "vault.sealed.bak";

    static core::VaultState state_of(std::vector<core::Entry> entries) {
        core::VaultState state;
        state.entries = std::move(entries);
        return state;
    }

    // The bytes of a list file holding these entries, sealed under the key.
    std::string sealed(const std::vector<core::Entry>& entries, const crypto::Key32& key) const {
        // A scratch folder, so making these bytes never touches the files under test.
        testing::TempDir scratch;
        EXPECT_TRUE(save_vault_list(state_of(entries), scratch.path(), key));
        return read_file(scratch / "vault.sealed");
    }

    // Any text sealed as the list is: the purpose is part of the format and never changes.
    std::string sealed_text(std::string_view json) const {
        // Seals any text under `key_`, so a test can plant a list file with chosen JSON that save
        // would never write.
        const auto bytes = krvault::seal(key_.span(), testing::bytes_of(json), "Kelvaris vault v1 registry");
        return {bytes.begin(), bytes.end()};
    }

    // Sorted, so the folder's contents compare the same whatever order the directory listing
    // gives.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& item : fs::directory_iterator(dir_.path())) out.push_back(item.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// The one-entry list most tests put in the main file.
const std::vector<core::Entry> kMainEntries = {file_entry("v-main")};

TEST_F(VaultStoreTest, EachWayAListFileCannotBeReadGivesItsText) {
    // A list that opens under `key_`; most cases below are made from it.
    const std::string good = sealed(kMainEntries, key_);
    const struct Case {
        const char* what;
        std::function<void(const fs::path&)> plant;
        std::string error_part;
    } cases[] = {
        {"another key",
         [&](const fs::path& file) { write_file(file, sealed(kMainEntries, testing::random_key())); },
         std::string(kAuthFailed)},
        {"truncated", [&](const fs::path& file) { write_file(file, good.substr(0, good.size() / 2)); },
         std::string(kAuthFailed)},
        {"too short to be sealed", [&](const fs::path& file) { write_file(file, good.substr(0, 20)); },
         "sealed blob too short"},
        {"one bit flipped",
         [&](const fs::path& file) {
             std::string flipped = good;
             // Flips one bit in the middle of the sealed bytes, so authentication fails.
             flipped[flipped.size() / 2] ^= 0x10;
             write_file(file, flipped);
         },
         std::string(kAuthFailed)},
        {"a link to a good list",
         [&](const fs::path& file) {
             write_file(dir_ / "elsewhere", good);
             // The list path is a link to a good list. The expected text is the system's message
             // for a loop of links, so the link is refused rather than followed.
             fs::create_symlink(dir_ / "elsewhere", file);
         },
         "Too many levels of symbolic links"},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
         "not a regular file"},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }, "Is a directory"},
        {"over the bound",
         [](const fs::path& file) { testing::write_sparse_file(file, kMaxListFileBytes + 1); },
         "larger than 64 MiB"},
        {"sealed, but not a list",
         [&](const fs::path& file) { write_file(file, sealed_text(R"([{"id":"v-1"}])")); },
         "registry is damaged: missing field `path`"},
        {"a repeated key",
         [&](const fs::path& file) { write_file(file, sealed_text("[{\"id\":\"a\",\"id\":\"b\"}]")); },
         "registry is damaged: duplicate field `id`"},
    };
    // Each case plants its file at its own path, so none disturbs another. The FIFO must fail
    // rather than block, and the file past the bound is sparse, so it costs no disk space.
    for (const Case& c : cases) {
        const fs::path file = dir_ / (std::string("list-") + c.what);
        c.plant(file);
        auto read = load_vault_list(file, key_);
        ASSERT_FALSE(read) << c.what;
        EXPECT_NE(read.error().find(c.error_part), std::string::npos) << c.what << ": " << read.error();
    }
    // Nothing read from a link's target or waited for on the FIFO; nothing moved.
    EXPECT_EQ(read_file(dir_ / "elsewhere"), good);
}

TEST_F(VaultStoreTest, TheListIsSealedUnderItsOwnPurpose) {
    // Sealed JSON under the list's purpose reads back as the list.
    write_file(main_, sealed_text(entries_json(kMainEntries)));
    auto read = load_vault_list(main_, key_);
    ASSERT_TRUE(read && *read) << (read ? "" : read.error());
    EXPECT_EQ(**read, kMainEntries);
    // The file is exactly the JSON plus `kSealedOverhead`, so nothing besides the sealed JSON is
    // stored.
    EXPECT_EQ(read_file(main_).size(), entries_json(kMainEntries).size() + krvault::kSealedOverhead);
}

TEST_F(VaultStoreTest, AnEmptyListIsNotAnAbsentOne) {
    // A missing file is no error: the result holds an empty optional.
    auto absent = load_vault_list(main_, key_);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    ASSERT_TRUE(save_vault_list(state_of({}), dir_.path(), key_));
    // After saving an empty list, the optional is present and holds no entries.
    auto empty = load_vault_list(main_, key_);
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->empty());
}

TEST_F(VaultStoreTest, TheStateFollowsTheMainFileElseItsBackup) {
    // Distinct from `kMainEntries`, so the test can tell which file the state came from.
    const std::vector<core::Entry> backup_entries = {file_entry("v-backup"), folder_entry("v-folder")};
    enum class File { reads, absent, unreadable };
    const struct Case {
        File main;
        File backup;
        bool from_backup;  // else from the main file, or empty when neither reads
        bool unreadable;
        // `"E"` stands for the main file's own error text. The rule: a readable main file wins.
        // Otherwise a readable backup is used with a note, `"the list was missing"` or the main
        // file's error. An unreadable main file with no readable backup sets `unreadable`, but an
        // absent main file never does.
        std::optional<std::string> note;  // "E": the main file's error
    } cases[] = {
        {File::reads, File::reads, false, false, std::nullopt},
        {File::reads, File::unreadable, false, false, std::nullopt},
        {File::absent, File::reads, true, false, "the list was missing"},
        {File::absent, File::absent, false, false, std::nullopt},
        {File::absent, File::unreadable, false, false, std::nullopt},
        {File::unreadable, File::reads, true, false, "E"},
        {File::unreadable, File::absent, false, true, std::nullopt},
        {File::unreadable, File::unreadable, false, true, std::nullopt},
    };
    const std::string main_bytes = sealed(kMainEntries, key_);
    const std::string backup_bytes = sealed(backup_entries, key_);
    // A list sealed under another key, which makes the main file fail authentication.
    const std::string foreign = sealed(kMainEntries, testing::random_key());
    for (const Case& c : cases) {
        fs::remove(main_);
        fs::remove(backup_);
        if (c.main == File::reads) write_file(main_, main_bytes);
        if (c.main == File::unreadable) write_file(main_, foreign);
        if (c.backup == File::reads) write_file(backup_, backup_bytes);
        if (c.backup == File::unreadable) write_file(backup_, "damaged");
        const std::string what =
            std::to_string(static_cast<int>(c.main)) + "/" + std::to_string(static_cast<int>(c.backup));

        const core::VaultState state = load_vault_state(dir_.path(), key_);
        const bool from_main = c.main == File::reads;
        EXPECT_EQ(state.entries, from_main       ? kMainEntries
                                 : c.from_backup ? backup_entries
                                                 : std::vector<core::Entry>{})
            << what;
        // The main file is read again to get the exact error text the state must carry.
        const auto main_error = load_vault_list(main_, key_);
        if (c.unreadable) {
            ASSERT_TRUE(state.unreadable) << what;
            EXPECT_EQ(*state.unreadable, main_error.error()) << what;
            EXPECT_NE(state.unreadable->find(kAuthFailed), std::string::npos) << what;
        } else {
            EXPECT_FALSE(state.unreadable) << what;
        }
        if (c.note == "E") {
            ASSERT_TRUE(state.restored_note) << what;
            EXPECT_EQ(*state.restored_note, main_error.error()) << what;
        } else {
            EXPECT_EQ(state.restored_note, c.note) << what;
        }
        EXPECT_TRUE(state.busy.empty() && state.errors.empty() && state.queued.empty()) << what;
        // The file count matches what was planted, so loading moved, copied and wrote nothing.
        EXPECT_EQ(names().size(), (c.main != File::absent ? 1u : 0u) + (c.backup != File::absent ? 1u : 0u))
            << "reading changes nothing: " << what;
    }
}

TEST_F(VaultStoreTest, EachSaveBacksUpTheListItReplaces) {
    ASSERT_TRUE(save_vault_list(state_of({file_entry("v-1")}), dir_.path(), key_));
    // The first save finds no main file, so no backup is made.
    EXPECT_EQ(names(), (std::vector<std::string>{"vault.sealed"})) << "nothing to back up at first";
    const std::string first = read_file(main_);

    ASSERT_TRUE(save_vault_list(state_of({file_entry("v-1"), file_entry("v-2")}), dir_.path(), key_));
    // The backup is the former main file byte for byte, not a fresh seal.
    EXPECT_EQ(read_file(backup_), first) << "a byte copy";
    const std::string second = read_file(main_);
    ASSERT_TRUE(save_vault_list(state_of({}), dir_.path(), key_));
    EXPECT_EQ(read_file(backup_), second);
    EXPECT_EQ(names(), (std::vector<std::string>{"vault.sealed", "vault.sealed.bak"}));
    // `value()` throws if the read failed, failing the test.
    EXPECT_TRUE(load_vault_list(main_, key_).value()->empty());
    EXPECT_EQ(load_vault_list(backup_, key_).value()->size(), 2u);
}

TEST_F(VaultStoreTest, AnUnreadableListIsMovedAsideNeverCopiedToTheBackup) {
    const std::string good_backup = sealed({file_entry("v-old")}, key_);
    const struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"another key", [&] { write_file(main_, sealed(kMainEntries, testing::random_key())); }},
        {"truncated", [&] { write_file(main_, good_backup.substr(0, good_backup.size() - 1)); }},
        {"a link",
         [&] {
             write_file(dir_ / "target", good_backup);
             fs::create_symlink("target", main_);
         }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(main_.c_str(), 0600), 0); }},
        {"over the bound", [&] { testing::write_sparse_file(main_, kMaxListFileBytes + 1); }},
    };
    for (const Case& c : cases) {
        // Empties the folder, including the moved-aside file of the case before.
        for (const auto& item : fs::directory_iterator(dir_.path())) fs::remove(item.path());
        write_file(backup_, good_backup);
        c.plant();
        const core::VaultState loaded = load_vault_state(dir_.path(), key_);
        // Loading falls back on the good backup, so the state carries a restored note and no
        // `unreadable` mark, and saving is allowed.
        ASSERT_TRUE(loaded.restored_note) << c.what;

        ASSERT_TRUE(save_vault_list(loaded, dir_.path(), key_)) << c.what;
        // The backup keeps its good bytes; the unreadable main file never replaces it.
        EXPECT_EQ(read_file(backup_), good_backup) << c.what;
        auto saved = load_vault_list(main_, key_);
        ASSERT_TRUE(saved && *saved) << c.what;
        EXPECT_EQ(**saved, loaded.entries) << c.what;
        std::vector<std::string> aside;
        for (const std::string& name : names()) {
            if (name.starts_with(kDamagedPrefix)) aside.push_back(name);
        }
        ASSERT_EQ(aside.size(), 1u) << c.what;
        // After `kDamagedPrefix` the name holds a non-empty run of digits and nothing else.
        const std::string stamp = aside[0].substr(kDamagedPrefix.size());
        EXPECT_TRUE(!stamp.empty() && stamp.find_first_not_of("0123456789") == std::string::npos) << aside[0];
        // In the link case the link itself is moved aside, so the name is still a link, while its
        // target keeps `good_backup`.
        EXPECT_TRUE(fs::is_symlink(dir_ / aside[0]) == (std::string_view(c.what) == "a link")) << c.what;
        if (fs::exists(dir_ / "target")) {
            EXPECT_EQ(read_file(dir_ / "target"), good_backup) << "never followed";
        }
    }
}

TEST_F(VaultStoreTest, ABackupThatCannotBeWrittenStopsTheSave) {
    ASSERT_TRUE(save_vault_list(state_of(kMainEntries), dir_.path(), key_));
    const std::string before = read_file(main_);
    // A folder where the backup goes: the copy cannot replace it, as a read-only file could not be.
    fs::create_directories(backup_ / "inside");
    auto saved = save_vault_list(state_of({}), dir_.path(), key_);
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().empty());
    // The save stops before the main file is replaced.
    EXPECT_EQ(read_file(main_), before) << "the main file is left as it was";
    EXPECT_EQ(names(), (std::vector<std::string>{"vault.sealed", "vault.sealed.bak"}))
        << "no temporary file left";
}

TEST_F(VaultStoreTest, AnUnreadableStateRefusesToSave) {
    // Bytes that are not a sealed list make the loaded state unreadable.
    write_file(main_, "damaged");
    const core::VaultState state = load_vault_state(dir_.path(), key_);
    ASSERT_TRUE(state.unreadable);
    auto saved = save_vault_list(state, dir_.path(), key_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "the vault list could not be read (" + *state.unreadable +
                                 "); use Find locked files to rebuild it");
    // Neither the file nor the folder changes: no backup, and nothing moved aside.
    EXPECT_EQ(read_file(main_), "damaged");
    EXPECT_EQ(names(), (std::vector<std::string>{"vault.sealed"}));
}

TEST_F(VaultStoreTest, AListPastTheBoundIsNotSaved) {
    ASSERT_TRUE(save_vault_list(state_of(kMainEntries), dir_.path(), key_));
    const std::string before = read_file(main_);
    core::Entry huge = file_entry("v-huge");
    // A name of `kMaxListFileBytes` characters alone pushes the JSON past the bound.
    huge.name.assign(kMaxListFileBytes, 'n');
    auto saved = save_vault_list(state_of({huge}), dir_.path(), key_);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "the vault list has grown larger than 64 MiB and cannot be saved");
    EXPECT_EQ(read_file(main_), before);
    // No backup exists after the refusal, though a main file was there to copy, so the bound is
    // checked before any backup is made.
    EXPECT_EQ(names(), (std::vector<std::string>{"vault.sealed"}));
}

}  // namespace
}  // namespace kelvaris::vault
