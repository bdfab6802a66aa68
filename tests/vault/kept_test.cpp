// The notices' commands: showing "kept", wiping it with the errors that pointed there, and
// forgetting the restore note.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "krvault/error.hpp"
#include "open_fixture.hpp"
#include "support/disk_hook.hpp"

namespace kelvaris::vault {
namespace {

namespace fs = std::filesystem;

class VaultKeptTest : public VaultOpenTest {
  protected:
    // A copy as a sealing keeps it: "kept/<ms>-<id>/<name>".
    void keep(const std::string& id, const std::string& name, std::string_view content) {
        // Each copy sits in a folder named by a number, a dash and the item id, under its own
        // name.
        const fs::path folder = kept_folder() / ("1700000000000-" + id);
        fs::create_directories(folder);
        testing::write_file(folder / name, content);
    }
    void set_errors(const std::map<std::string, std::string>& errors) {
        // Replaces the whole error map rather than adding to it.
        core_->vault.state.with([&](core::VaultState& s) { s.errors = errors; });
    }
    std::map<std::string, std::string> errors() const { return state().errors; }

    const std::string edits_a_ =
        "Edits could not be saved back, so they were kept unencrypted (see the notice "
        "at the top): “a.txt”: no room";
    const std::string edits_b_ =
        "Edits could not be saved back, so they were kept unencrypted (see the notice "
        "at the top): “b.txt”: no room";
    const std::string opening_ = "“c.txt” could not be opened: the file is damaged";
    const std::string id_a_ = "v-00000000000000aa";
    const std::string id_b_ = "v-00000000000000bb";
    const std::string id_c_ = "v-00000000000000cc";
};

TEST_F(VaultKeptTest, ShowingKeptMakesTheFolderAndHandsItToTheFileManager) {
    const auto answer = call("vault_kept_open");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_TRUE(fs::is_directory(kept_folder()));
    // The folder is created first, and then its path alone is handed to the opener.
    EXPECT_EQ(opened_by_app(), std::vector<std::string>{kept_folder().string()});

    // When the opener fails, its message becomes the command's error.
    fakes_.opener->fail("no file manager");
    const auto failed = call("vault_kept_open");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no file manager");
}

TEST_F(VaultKeptTest, WipingRemovesTheCopiesAndOnlyTheErrorsAboutThem) {
    keep(id_a_, "a.txt", "an edit");
    // A folder named by no item, with a subfolder, goes along with the rest.
    fs::create_directories(kept_folder() / "1700000000000-unsaved-abcdef" / "sub");
    testing::write_file(kept_folder() / "1700000000000-unsaved-abcdef" / "sub" / "x.txt", "left over");
    set_errors({{id_a_, edits_a_}, {id_b_, edits_b_}, {id_c_, opening_}});

    const auto answer = call("vault_kept_clear");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_FALSE(fs::exists(kept_folder()));
    // Both "kept unencrypted" errors go, including id_b_'s, for which no copy existed; the opening
    // error stays.
    EXPECT_EQ(errors(), (std::map<std::string, std::string>{{id_c_, opening_}}));
    // One change event tells the page that the errors changed.
    EXPECT_EQ(payloads("vault://changed").size(), 1u);
    // Nothing of the copies is left anywhere in the local data folder.
    EXPECT_TRUE(list_files_recursive(core_->local_data_dir).empty());

    // Without a folder it still clears those errors and tells the page.
    set_errors({{id_a_, edits_a_}, {id_c_, opening_}});
    const auto again = call("vault_kept_clear");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(errors(), (std::map<std::string, std::string>{{id_c_, opening_}}));
    EXPECT_EQ(payloads("vault://changed").size(), 2u);
}

TEST_F(VaultKeptTest, ACopyKeptDuringTheWipeStaysWithItsError) {
    keep(id_a_, "a.txt", "an edit");
    set_errors({{id_a_, edits_a_}});
    // As the old copies are removed, a sealing keeps another item's copy and records why.
    bool kept_meanwhile = false;
    // On the first removal of a path containing ".kept-wiping-", the hook keeps a copy for id_b_
    // in a fresh kept folder and records its error; returning 0 lets the step go ahead.
    krvault::testing::ScopedDiskHook hook([&](krvault::DiskStep step, std::string_view path) {
        if (step == krvault::DiskStep::remove && path.find(".kept-wiping-") != std::string_view::npos &&
            !kept_meanwhile) {
            kept_meanwhile = true;
            keep(id_b_, "b.txt", "a new edit");
            core_->vault.state.with([&](core::VaultState& s) { s.errors[id_b_] = edits_b_; });
        }
        return 0;
    });
    const auto answer = call("vault_kept_clear");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(kept_meanwhile);
    // Only the copy kept during the wipe remains, and its error survives while id_a_'s goes.
    EXPECT_EQ(files_below(kept_folder()),
              (std::map<std::string, std::string>{{"1700000000000-" + id_b_ + "/b.txt", "a new edit"}}));
    EXPECT_EQ(errors(), (std::map<std::string, std::string>{{id_b_, edits_b_}}));
}

TEST_F(VaultKeptTest, AWipeThatFailsSaysWhyAndLeavesTheErrors) {
    set_errors({{id_a_, edits_a_}});
    fs::create_directories(core_->local_data_dir);
    // A file where the folder should be.
    testing::write_file(kept_folder(), "not a folder");
    const auto file = call("vault_kept_clear");
    ASSERT_FALSE(file);
    // A file in the folder's place is reported as not a directory and is left as it was.
    EXPECT_EQ(file.error(),
              krvault::VaultError::at(krvault::ErrorKind::not_a_directory, kept_folder()).message());
    EXPECT_EQ(testing::read_file(kept_folder()), "not a folder");
    fs::remove(kept_folder());

    // A link there: nothing it points to is touched.
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    testing::write_file(elsewhere / "mine.txt", "mine");
    fs::create_directory_symlink(elsewhere, kept_folder());
    // The wipe fails, and the link's target keeps its file.
    EXPECT_FALSE(call("vault_kept_clear"));
    EXPECT_EQ(testing::read_file(elsewhere / "mine.txt"), "mine");
    fs::remove(kept_folder());

    // The folder cannot be moved aside.
    keep(id_a_, "a.txt", "an edit");
    {
        // Renaming kept is refused with EACCES, so the command fails with a message and the copy
        // stays in kept.
        krvault::testing::ScopedInjection refuse(
            std::vector<krvault::testing::Injection>{{krvault::DiskStep::rename, "kept", EACCES}});
        const auto refused = call("vault_kept_clear");
        ASSERT_FALSE(refused);
        EXPECT_FALSE(refused.error().empty());
    }
    EXPECT_EQ(files_below(kept_folder()).size(), 1u);

    // A copy in it cannot be removed: what is left is shown again.
    {
        // When removing a.txt is refused, the copy ends up back in kept: the local data folder
        // holds exactly one file, and it is there.
        krvault::testing::ScopedInjection refuse(
            std::vector<krvault::testing::Injection>{{krvault::DiskStep::remove, "a.txt", EACCES, 0, 100}});
        EXPECT_FALSE(call("vault_kept_clear"));
    }
    EXPECT_EQ(list_files_recursive(core_->local_data_dir).size(), 1u);
    EXPECT_EQ(list_files_recursive(kept_folder()).size(), 1u);
    // No failure cleared an error or sent a change event.
    EXPECT_EQ(errors(), (std::map<std::string, std::string>{{id_a_, edits_a_}}));
    EXPECT_TRUE(payloads("vault://changed").empty());
}

TEST_F(VaultKeptTest, DismissingTheRestoreNoteForgetsIt) {
    core_->vault.state.with([](core::VaultState& s) { s.restored_note = "restored from the backup"; });
    // Dismissing twice succeeds both times, so dismissing with no note is allowed.
    for (int time = 0; time < 2; ++time) {
        const auto answer = call("vault_restored_dismiss");
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, Json(nullptr));
        EXPECT_FALSE(state().restored_note.has_value());
    }
    // Dismissing sends no event.
    EXPECT_TRUE(fakes_.shell->events().empty());
}

TEST_F(VaultKeptTest, WhileTheSessionIsLockedNothingChanges) {
    keep(id_a_, "a.txt", "an edit");
    set_errors({{id_a_, edits_a_}});
    core_->vault.state.with([](core::VaultState& s) { s.restored_note = "restored"; });
    core_->unlock.unlocked = false;
    // Each command refuses with "locked": the copy, the error and the note stay, nothing is opened
    // and no event goes out.
    for (const std::string command : {"vault_kept_open", "vault_kept_clear", "vault_restored_dismiss"}) {
        const auto answer = call(command);
        ASSERT_FALSE(answer) << command;
        EXPECT_EQ(answer.error(), "locked") << command;
    }
    EXPECT_EQ(files_below(kept_folder()).size(), 1u);
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_TRUE(state().restored_note.has_value());
    EXPECT_TRUE(opened_by_app().empty());
    EXPECT_TRUE(fakes_.shell->events().empty());
}

}  // namespace
}  // namespace kelvaris::vault
