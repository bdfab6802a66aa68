// What a start finds left over in "session": copies equal to their locked file go, anything else
// moves to "kept" whole, and nothing the user wrote is ever lost.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "core/credentials.hpp"
#include "core/meta.hpp"
#include "crypto/random.hpp"
#include "krvault/file.hpp"
#include "krvault/names.hpp"
#include "support/temp_dir.hpp"
#include "vault/opened.hpp"
#include "vault/vault.hpp"
#include "vault_sync_fixture.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Exercises how a start settles the "session" folder: clear_session_temp_files removes the
// program's working files, and recover_leftover_session removes each open copy that still equals
// its locked file and moves whatever remains into "kept". The fixture makes locked items and open
// copies of them under session_, one folder per item id. A test calls the functions with the list
// and the key, or with null for both, and checks what stays in session and what reaches kept. In
// these tests recover_leftover_session returns 1 when one file reaches kept and 0 otherwise. The
// last test runs a whole core start instead.
class LeftoverTest : public testing::LockedItemsTest {
  protected:
    // Every file below local_/"kept", at any depth.
    std::vector<fs::path> kept_files() const { return list_files_recursive(local_ / "kept"); }
    std::vector<fs::path> session_files() const { return list_files_recursive(session_); }
};

TEST_F(LeftoverTest, TheProgramsWorkingFilesGoFirst) {
    const auto report = locked_file("report.txt", "quarterly");
    const fs::path copy = open_copy(report);
    // A save snapshot folder, a half-written locked file and a thumbnail at the top of session all
    // go, while the open copy beside them stays.
    put(session_ / report.entry.id / ".kelvaris-save-0123456789ab" / "copy", "a snapshot");
    put(session_ / report.entry.id / krvault::temp_file_name("report.txt.krv"), "half sealed");
    put(session_ / ".thumb-v-0000000000000001", "a thumbnail");

    clear_session_temp_files(local_);

    EXPECT_EQ(session_files(), std::vector<fs::path>{copy});
}

TEST_F(LeftoverTest, CopiesEqualToTheirLockedFilesAreRemoved) {
    const auto report = locked_file("report.txt", "quarterly");
    const auto album = locked_folder("album", {{"a.txt", "first"}, {"sub/b.txt", "second"}});
    open_copy(report);
    open_folder_copies(album);
    const std::vector<core::Entry> list{report.entry, album.entry};

    // Both copies match their locked files, so nothing is kept and the count is 0.
    EXPECT_EQ(recover_leftover_session(local_, &list, &key_), 0u);

    EXPECT_TRUE(session_files().empty());
    // The session folder itself stays, emptied.
    EXPECT_TRUE(fs::is_directory(session_));
    EXPECT_TRUE(kept_files().empty());
}

TEST_F(LeftoverTest, OneEditedCopyMovesWhatIsLeftToKeptWhole) {
    const auto report = locked_file("report.txt", "quarterly");
    const auto album = locked_folder("album", {{"a.txt", "first"}, {"sub/b.txt", "second"}});
    open_copy(report);
    open_folder_copies(album);
    // Only b.txt now differs from its locked content.
    put(session_ / album.entry.id / "sub" / "b.txt", "second, edited");
    const std::vector<core::Entry> list{report.entry, album.entry};

    // The equal copies are removed, and only the edited b.txt moves, keeping its path under the
    // album id inside a folder whose name ends in "-unsaved-session".
    EXPECT_EQ(recover_leftover_session(local_, &list, &key_), 1u);

    ASSERT_EQ(kept_files().size(), 1u);
    const fs::path kept = kept_files().front();
    EXPECT_EQ(read_file(kept), "second, edited");
    const fs::path moved = kept.lexically_relative(local_ / "kept");
    EXPECT_TRUE(moved.begin()->string().ends_with("-unsaved-session")) << moved;
    EXPECT_EQ(moved.lexically_relative(*moved.begin()), fs::path(album.entry.id) / "sub" / "b.txt");
    EXPECT_TRUE(session_files().empty());
    EXPECT_TRUE(fs::is_directory(session_));
}

// What cannot be compared is never removed: each row leaves one file, which goes to "kept".
TEST_F(LeftoverTest, WhatCannotBeComparedGoesToKept) {
    struct Case {
        const char* what;
        bool with_list;
        std::function<void(const testing::LockedItem&)> arrange;
    };
    // Each case starts afresh with one locked report.txt and leaves one file that cannot be
    // matched to a locked file.
    const std::vector<Case> cases = {
        {"no list", false, [this](const testing::LockedItem& item) { open_copy(item); }},
        {"a folder named by no item", true,
         [this](const testing::LockedItem&) { put(session_ / "v-ffffffffffffffff" / "x.txt", "x"); }},
        {"a file loose in session", true,
         [this](const testing::LockedItem&) { put(session_ / "x.txt", "x"); }},
        {"a file item's copy one folder down", true,
         [this](const testing::LockedItem& item) {
             // The item is a file, so its copy is looked for directly in its id folder; one level
             // deeper it is not matched.
             put(session_ / item.entry.id / "deeper" / "report.txt", "quarterly");
         }},
        {"a copy of another name", true,
         [this](const testing::LockedItem& item) {
             const fs::path copy = open_copy(item);
             fs::rename(copy, copy.parent_path() / "renamed.txt");
         }},
        {"a copy whose locked file is gone", true,
         [this](const testing::LockedItem& item) {
             open_copy(item);
             fs::remove(item.entry.path);
         }},
        {"a copy whose time moved", true,
         [this](const testing::LockedItem& item) {
             const fs::path copy = open_copy(item);
             // Only the modification time moves, by one second, and that alone keeps the copy from
             // counting as equal.
             fs::last_write_time(copy, fs::last_write_time(copy) + std::chrono::seconds(1));
         }},
        {"a copy locked under another key", true,
         [this](const testing::LockedItem& item) {
             open_copy(item);
             const auto other = testing::random_vault_key();
             fs::remove(item.entry.path);
             // The locked file is replaced by one with the same content under another key, which
             // key_ cannot open.
             put(files_ / "report.txt", "quarterly");
             ASSERT_TRUE(krvault::lock_file(other, files_ / "report.txt", item.entry.path).has_value());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        const auto item = locked_file("report.txt", "quarterly");
        c.arrange(item);
        const std::vector<core::Entry> list{item.entry};
        EXPECT_EQ(
            recover_leftover_session(local_, c.with_list ? &list : nullptr, c.with_list ? &key_ : nullptr),
            1u);
        EXPECT_EQ(kept_files().size(), 1u);
        EXPECT_TRUE(session_files().empty());
    }
}

TEST_F(LeftoverTest, AnAppsLockAndJunkFilesAloneAreRemoved) {
    const auto album = locked_folder("album", {{"a.txt", "first"}});
    open_folder_copies(album);
    // These two files sit beside an unchanged copy, and all three are removed with nothing kept.
    put(session_ / album.entry.id / "~$a.txt", "owner");
    put(session_ / album.entry.id / "desktop.ini", "[x]");
    const std::vector<core::Entry> list{album.entry};

    EXPECT_EQ(recover_leftover_session(local_, &list, &key_), 0u);

    EXPECT_TRUE(session_files().empty());
    EXPECT_TRUE(kept_files().empty());
}

TEST_F(LeftoverTest, AKeptThatCannotBeWrittenLeavesSessionAsItIs) {
    const auto report = locked_file("report.txt", "quarterly");
    const fs::path copy = open_copy(report);
    put(copy, "edited");
    // kept is a plain file, so nothing can move there: the count is 0 and the edited copy stays in
    // session.
    put(local_ / "kept", "a file where the folder should be");
    const std::vector<core::Entry> list{report.entry};

    EXPECT_EQ(recover_leftover_session(local_, &list, &key_), 0u);

    EXPECT_EQ(read_file(copy), "edited");
    EXPECT_EQ(read_file(local_ / "kept"), "a file where the folder should be");
}

TEST_F(LeftoverTest, ASessionThatIsALinkIsNeverFollowed) {
    const fs::path elsewhere = dir_ / "elsewhere";
    put(elsewhere / "v-0000000000000001" / "notes.txt", "someone's notes");
    fs::remove_all(session_);
    // The link's target holds a file laid out like a copy, and it stays where it is while nothing
    // reaches kept.
    fs::create_directory_symlink(elsewhere, session_);

    EXPECT_EQ(recover_leftover_session(local_, nullptr, nullptr), 0u);

    EXPECT_EQ(read_file(elsewhere / "v-0000000000000001" / "notes.txt"), "someone's notes");
    EXPECT_TRUE(kept_files().empty());
}

// The start: with the key from the keyring, copies equal to their locked files go and the rest
// is kept; without it (none in the keyring, or no setup) every copy is kept. Working files never
// reach "kept", and "session" starts empty.
TEST_F(LeftoverTest, TheStartSettlesSessionWithOrWithoutTheKey) {
    struct Case {
        const char* what;
        bool set_up;
        bool key_in_keyring;
        std::size_t kept;
    };
    // With the key only the edited copy is kept (1); without it both copies are kept (2).
    const std::vector<Case> cases = {
        {"the key in the keyring", true, true, 1},
        {"no key in the keyring", true, false, 2},
        {"no setup", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start_afresh();
        // Removing the data folder makes each case begin with no meta and no list.
        fs::remove_all(dir_ / "data");
        const auto untouched = locked_file("untouched.txt", "as locked");
        const auto edited = locked_file("edited.txt", "before");
        open_copy(untouched);
        put(open_copy(edited), "after");
        // A half-written locked file beside the edited copy must never reach kept.
        put(session_ / edited.entry.id / krvault::temp_file_name("edited.txt.krv"), "half sealed");

        testing::FakeServices fakes;
        core::CoreConfig config = testing::fake_core_config(dir_);
        // These are the program's own start hooks, so building the core opens the vault with or
        // without the key.
        config.open_vault = open_vault_at_start;
        config.open_vault_without_key = open_vault_without_key;
        fs::create_directories(config.data_dir);
        if (c.set_up) {
            ASSERT_TRUE(core::save_meta(config.data_dir, core::Meta{1000, 1000, std::nullopt, 0}));
        }
        // The key goes into the fake keyring base64-encoded under kVaultKeyEntry.
        if (c.key_in_keyring) fakes.credentials->put(core::kVaultKeyEntry, codec::base64_encode(key_.span()));
        core::VaultState listed;
        listed.entries = {untouched.entry, edited.entry};
        // The list is saved under key_ in every case, so only the setup and the keyring differ.
        ASSERT_TRUE(save_vault_list(listed, config.data_dir, key_));

        // Building the core is the start, and the checks below see its effect on session.
        const auto core = testing::make_fake_core(fakes, config);

        EXPECT_EQ(kept_files().size(), c.kept);
        for (const fs::path& file : kept_files()) EXPECT_NE(read_file(file), "half sealed");
        EXPECT_TRUE(session_files().empty());
        EXPECT_TRUE(fs::is_directory(session_));
    }
}

}  // namespace
}  // namespace kelvaris::vault
