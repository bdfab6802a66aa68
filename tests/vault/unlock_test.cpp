// Unlocking an item for good through the page's command: the plain files in place, the list,
// the answer, an open copy's edits, items inside a folder, and failures that leave it listed.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/access.hpp"
#include "krvault/folder.hpp"
#include "open_fixture.hpp"
#include "support/disk_hook.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

// Fixture on VaultOpenTest that adds helpers for the unlock command: calling it and waiting,
// reading the saved list back, building the expected answers, and checking that an item carries no
// work marks.
class VaultUnlockTest : public VaultOpenTest {
  protected:
    // Expects the command call itself to succeed, then waits for every job to end, so the answer
    // is compared only after the worker has settled all files. On a failed call it returns an
    // empty Json, which makes the caller's comparison fail instead of dereferencing an error.
    Json unlock(const std::string& id) {
        const auto answer = call_id("vault_unlock", id);
        EXPECT_TRUE(answer) << answer.error();
        wait_for_workers();
        return answer ? *answer : Json();
    }
    // Loads the list file from the data folder with the fixture's key. The outer result is the
    // load and the inner optional its presence; if either is missing it returns an empty list, so
    // a later comparison also fails.
    std::vector<core::Entry> saved_list() const {
        const auto saved = load_vault_list(core_->data_dir / kListFileName, key_);
        EXPECT_TRUE(saved && *saved);
        return saved && *saved ? **saved : std::vector<core::Entry>{};
    }
    // Answer for an unlock that did not finish: ok is false, the error text is given, and kept is
    // 0.
    static Json failed(const std::string& error) {
        return Json{{"ok", false}, {"error", error}, {"kept", 0}};
    }
    // Answer for a finished unlock. kept is the count the command reports. The late-edit test
    // expects 1 when one edit was moved to the kept folder, and 0 when it could not be moved
    // there.
    static Json unlocked(std::uint64_t kept = 0) {
        return Json{{"ok", true}, {"error", nullptr}, {"kept", kept}};
    }
    // After any unlock, whether it succeeded or was refused, the item must hold none of the three
    // marks. A leftover busy or unlocking mark would make later commands on the item refuse it.
    void expect_settled(const std::string& id) {
        const core::VaultState now = state();
        EXPECT_FALSE(now.busy.contains(id));
        EXPECT_FALSE(now.unlocking.contains(id));
        EXPECT_FALSE(now.unlocking_at_lock.contains(id));
    }
};

// Three items are listed and two are unlocked. The third is the check that unlocking removes only
// its own entry from both the memory list and the saved list.
TEST_F(VaultUnlockTest, AFileAndAFolderArePlainAgainAndLeaveTheList) {
    const core::Entry file = locked_file_item("notes.txt", "my notes");
    const core::Entry folder = locked_folder_item("docs", {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
    const core::Entry stays = locked_file_item("stays.txt", "stays");

    EXPECT_EQ(unlock(file.id), unlocked());
    EXPECT_EQ(unlock(folder.id), unlocked());

    // The plain file is back under its plain name in the files folder, and the locked file is
    // gone.
    EXPECT_EQ(testing::read_file(files_ / "notes.txt"), "my notes");
    EXPECT_FALSE(fs::exists(file.path));
    EXPECT_EQ(files_below(folder.path),
              (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}));
    // The folder's marker is removed along with the locking.
    EXPECT_FALSE(fs::exists(fs::path(folder.path) / ".kelvaris"));
    EXPECT_EQ(state().entries, std::vector<core::Entry>{stays});
    EXPECT_EQ(saved_list(), std::vector<core::Entry>{stays});
    expect_settled(file.id);
    expect_settled(folder.id);
    // No synced events. The last progress event counts the folder's two files, and the two unlocks
    // together send four changed events.
    EXPECT_TRUE(payloads("vault://synced").empty());
    EXPECT_EQ(payloads("vault://progress").back()["done"], 2);
    EXPECT_EQ(payloads("vault://changed").size(), 4u);
}

// Each case arranges one reason for refusal, checks the exact error text, and checks that the file
// is still locked and listed with no marks. The unknown-id case passes an id no item has, so the
// marks checked are those of the real file.
TEST_F(VaultUnlockTest, TheCommandRefusesWhatItCannotUnlockAndLeavesNoMark) {
    const core::Entry file = locked_file_item("a.txt", "words");
    struct Case {
        std::string what;
        std::function<void()> arrange;
        std::string id;
        std::string error;
    };
    const Case cases[] = {
        {"unknown id", [] {}, "v-0000000000000000", std::string(kNoSuchItem)},
        {"no key", [&] { core_->unlock.vault_key.set(std::nullopt); }, file.id,
         std::string(core::kNoVaultKey)},
        {"session locked", [&] { core_->unlock.unlocked = false; }, file.id, "locked"},
        {"job refused", [&] { ASSERT_TRUE(core_->jobs.registry->begin_install()); }, file.id,
         std::string(core::kRefusedWhileInstalling)},
    };
    // Each case runs against the same file, so the session, key and install flag are restored at
    // the end of the loop body before the next case.
    for (const Case& c : cases) {
        c.arrange();
        const auto answer = call_id("vault_unlock", c.id);
        ASSERT_FALSE(answer) << c.what;
        EXPECT_EQ(answer.error(), c.error) << c.what;
        expect_settled(file.id);
        EXPECT_TRUE(krvault::is_locked_file(file.path)) << c.what;
        EXPECT_EQ(state().entries.size(), 1u) << c.what;
        // Restores the key, the unlocked session and the install flag together, whichever one the
        // case changed.
        core_->unlock.vault_key.set(key_);
        core_->unlock.unlocked = true;
        core_->jobs.registry->clear_install_flag();
    }

    // An item under work (being opened, say) is busy; its mark is not the unlock's to take.
    core_->vault.state.with([&](core::VaultState& s) { s.busy.insert(file.id); });
    // The refusal must leave the busy mark it found and must not add an unlocking mark.
    const auto busy = call_id("vault_unlock", file.id);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), "“a.txt” is busy. Wait until it is done, then try again.");
    EXPECT_TRUE(state().busy.contains(file.id));
    EXPECT_FALSE(state().unlocking.contains(file.id));
}

// A plain file already holds the name. It must not be overwritten: the item stays locked and
// listed, and its entry has no pending operation in memory or in the saved list. The error is kept
// under the item's id.
TEST_F(VaultUnlockTest, AFileWhosePlainNameIsTakenStaysLockedAndListed) {
    const core::Entry file = locked_file_item("a.txt", "words");
    testing::write_file(files_ / "a.txt", "someone else's");
    const std::string text =
        "“a.txt” was not unlocked: a file called “a.txt” is already in that folder. Move or rename it, then "
        "unlock again";
    EXPECT_EQ(unlock(file.id), failed(text));
    EXPECT_TRUE(krvault::is_locked_file(file.path));
    EXPECT_EQ(testing::read_file(files_ / "a.txt"), "someone else's");
    const core::VaultState now = state();
    ASSERT_EQ(now.entries.size(), 1u);
    EXPECT_FALSE(now.entries[0].pending.has_value());
    EXPECT_EQ(now.errors.at(file.id), text);
    ASSERT_EQ(saved_list().size(), 1u);
    EXPECT_FALSE(saved_list()[0].pending.has_value());
    expect_settled(file.id);
}

// Ten files are locked and two are spoiled, at walk positions 3 and 7. The folder keeps its
// listing, and its marker is rewritten to count the two files still locked.
TEST_F(VaultUnlockTest, TwoOfTenFilesFailingLeaveTheFolderListedWithItsMarkerCountingThem) {
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 10; ++i) contents["f" + std::to_string(i) + ".txt"] = "content " + std::to_string(i);
    const core::Entry folder = locked_folder_item("ten", contents);
    // walk_order gives the locked files in the walk's own order, so the two spoiled files can be
    // named in the error check.
    const auto order = walk_order(folder.path);
    ASSERT_EQ(order.size(), 10u);
    spoil_body(order[3]);
    spoil_body(order[7]);

    const Json answer = unlock(folder.id);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["kept"], 0);
    const std::string error = answer["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("2 files could not be unlocked: ")) << error;
    EXPECT_NE(error.find(order[3].filename().string()), std::string::npos) << error;
    EXPECT_NE(error.find(order[7].filename().string()), std::string::npos) << error;

    const auto marker = krvault::read_folder_marker(folder.path);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->file_count, 2u);
    // 8 plain files, 2 locked files and the marker give 11.
    EXPECT_EQ(list_files_recursive(folder.path).size(), 11u);  // eight plain, two locked, the marker
    EXPECT_EQ(state().errors.at(folder.id), error);
    ASSERT_EQ(state().entries.size(), 1u);
    EXPECT_FALSE(state().entries[0].pending.has_value());
    expect_settled(folder.id);
}

// A folder that was locked on its own and a single file sit inside a listed outer folder, and both
// are listed separately. Unlocking the outer folder makes only its own file plain. The nested
// items keep their locking, their marker and their entries, in their list order.
TEST_F(VaultUnlockTest, AnItemListedInsideAFolderStaysLockedAndListed) {
    const fs::path outer = files_ / "outer";
    fs::create_directories(outer / "inner");
    testing::write_file(outer / "inner" / "deep.txt", "deep");
    auto inner = lock_folder_in_place(key_, outer / "inner", new_id(), {});
    ASSERT_TRUE(inner) << inner.error();
    // The listed entry and the one compared at the end are the same object, so both carry this
    // value.
    inner->entry.added_at = 1;
    list_entry(inner->entry);
    const core::Entry lone = locked_file_item("outer/lone.txt", "lone");
    const core::Entry folder = locked_folder_item("outer", {{"top.txt", "top"}});

    EXPECT_EQ(unlock(folder.id), unlocked());
    EXPECT_EQ(testing::read_file(outer / "top.txt"), "top");
    EXPECT_TRUE(krvault::is_locked_file(lone.path));
    EXPECT_EQ(walk_order(outer / "inner").size(), 1u);
    EXPECT_TRUE(krvault::read_folder_marker(outer / "inner"));
    EXPECT_FALSE(krvault::read_folder_marker(outer));
    EXPECT_EQ(state().entries, (std::vector<core::Entry>{inner->entry, lone}));
}

// Returns true when the file lies at or below one of the nested listed paths. The match is by path
// components, so "inner2" is not under "inner". A marker's locked file is never kept locked, even
// inside a nested folder. An empty nested list keeps nothing.
TEST(NestedItemFilter, KeepsOnlyTheFilesOfListedItemsLocked) {
    const std::vector<fs::path> nested = {"/home/u/outer/inner", "/home/u/outer/lone.txt.krv"};
    struct Case {
        fs::path file;
        bool stays_locked;
    };
    const Case cases[] = {
        {"/home/u/outer/inner/a.txt.krv", true},
        {"/home/u/outer/inner/deep/b.txt.krv", true},
        {"/home/u/outer/lone.txt.krv", true},
        {"/home/u/outer/inner2/c.txt.krv", false},  // a sibling whose name starts the same
        {"/home/u/outer/top.txt.krv", false},
        {"/home/u/outer/inner/.kelvaris.krv", false},  // always unlocked with the folder
    };
    for (const Case& c : cases) EXPECT_EQ(nested_item_filter(nested, c.file), c.stays_locked) << c.file;
    EXPECT_FALSE(nested_item_filter({}, "/home/u/outer/top.txt.krv"));
}

// An edit saved into the open copy before the unlock becomes the plain file's content. The session
// folder and the opened record are removed, and nothing goes to the kept folder.
TEST_F(VaultUnlockTest, AnOpenFilesEditIsInThePlainFile) {
    const core::Entry file = locked_file_item("a.txt", "words");
    open_and_wait(file.id);
    testing::write_file(session(file.id) / "a.txt", "edited words");

    EXPECT_EQ(unlock(file.id), unlocked());
    EXPECT_EQ(testing::read_file(files_ / "a.txt"), "edited words");
    EXPECT_FALSE(fs::exists(session(file.id)));
    EXPECT_FALSE(state().opened.contains(file.id));
    EXPECT_TRUE(payloads("vault://synced").empty());
    EXPECT_TRUE(list_files_recursive(kept_folder()).empty());
    expect_settled(file.id);
}

// The hook writes into the open copy once, at the moment the plain file is linked into place. The
// plain file keeps the content it was published with, the late edit is moved to the kept folder,
// and the answer counts one kept.
TEST_F(VaultUnlockTest, AnEditSavedWhileTheFileUnlocksIsKept) {
    const core::Entry file = locked_file_item("a.txt", "words");
    open_and_wait(file.id);
    const fs::path copy = session(file.id) / "a.txt";
    // The app saves again as the plain file is published.
    bool saved = false;
    // Returning 0 lets every disk step go ahead. The hook only adds the write as a side effect.
    krvault::testing::ScopedDiskHook hook([&](krvault::DiskStep step, std::string_view path) {
        if (step == krvault::DiskStep::link && path == (files_ / "a.txt").string() && !saved) {
            saved = true;
            testing::write_file(copy, "a late edit");
        }
        return 0;
    });
    EXPECT_EQ(unlock(file.id), unlocked(1));
    EXPECT_TRUE(saved);
    EXPECT_EQ(testing::read_file(files_ / "a.txt"), "words");
    std::vector<std::string> kept;
    for (const auto& [path, content] : files_below(kept_folder())) kept.push_back(content);
    EXPECT_EQ(kept, std::vector<std::string>{"a late edit"});
    EXPECT_FALSE(fs::exists(session(file.id)));
    expect_settled(file.id);
}

// Same late edit as above, but every rename, create, directory creation or link whose path
// contains "/kept" fails with EACCES. The edit then stays in its session copy, the answer counts
// none kept, and the item still leaves the list.
TEST_F(VaultUnlockTest, ACopyThatCanGoNowhereKeepsItsSessionFolder) {
    const core::Entry file = locked_file_item("a.txt", "words");
    open_and_wait(file.id);
    const fs::path copy = session(file.id) / "a.txt";
    bool saved = false;
    krvault::testing::ScopedDiskHook hook([&](krvault::DiskStep step, std::string_view path) {
        if (step == krvault::DiskStep::link && path == (files_ / "a.txt").string() && !saved) {
            saved = true;
            testing::write_file(copy, "a late edit");
        }
        // Nothing can be moved or copied into "kept".
        if (path.find("/kept") != std::string_view::npos &&
            (step == krvault::DiskStep::rename || step == krvault::DiskStep::create ||
             step == krvault::DiskStep::make_dir || step == krvault::DiskStep::link))
            return EACCES;
        return 0;
    });
    EXPECT_EQ(unlock(file.id), unlocked(0));
    EXPECT_EQ(testing::read_file(copy), "a late edit");
    EXPECT_TRUE(state().entries.empty());
    expect_settled(file.id);
}

// The unlocking_at_lock mark is set, and a started install makes the job refuse. The refusal must
// clear the mark and seal the opened copy's edit back into the locked file, which stays listed and
// locked.
TEST_F(VaultUnlockTest, ARefusedJobSealsBackACopyASessionLockLeftToIt) {
    const core::Entry file = locked_file_item("a.txt", "words");
    open_and_wait(file.id);
    testing::write_file(session(file.id) / "a.txt", "edited");
    // As if a sealing of all items ran while this unlock was being started.
    core_->vault.state.with([&](core::VaultState& s) { s.unlocking_at_lock.insert(file.id); });
    ASSERT_TRUE(core_->jobs.registry->begin_install());

    const auto answer = call_id("vault_unlock", file.id);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), core::kRefusedWhileInstalling);
    core_->jobs.registry->clear_install_flag();
    expect_settled(file.id);
    EXPECT_FALSE(state().opened.contains(file.id));
    EXPECT_TRUE(krvault::is_locked_file(file.path));
    EXPECT_TRUE(state().entries.size() == 1u);
    // The edit went into the locked file.
    fs::remove_all(session(file.id));
    open_and_wait(file.id);
    EXPECT_EQ(testing::read_file(session(file.id) / "a.txt"), "edited");
}

}  // namespace
}  // namespace kelvaris::vault
